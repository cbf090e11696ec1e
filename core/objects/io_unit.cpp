/*
 * Builds an I/O unit from its configuration block and turns it into an ordered table of channels.
 * ReadConfig collects Type, CommPort and PhysAddr until PhysAddr appears, then treats every later
 * entry as a channel, keeping both its keyword and the object it names; the values are stored only
 * when no entry failed. Link must follow ReadConfig: it resolves the names through the RTDB into
 * m_Channels and then discards the names. The accessors read that table with 1-based indices, and
 * OnObservedChange passes changes on to whichever handler is attached at that moment.
 */
#include "core/objects/io_unit.h"

#include <cstdlib>

#include "core/files/config_reader.h"
#include "core/model/rtdb.h"
#include "core/model/services.h"
#include "core/objects/io_handler.h"

namespace rn {

C_UNIT::C_UNIT(const std::string& name) : CItem(name) { m_Type = kTypeUNIT; }

// Values are gathered in locals and assigned to the members only at the end, so a refused block
// leaves kind, port, address and channels unchanged (an empty kind, "None" and 0 on a fresh unit).
bool C_UNIT::ReadConfig(const std::vector<std::string>& lines) {
    std::string kind;
    std::string port = "None";
    int32_t address = 0;
    bool haveKind = false;
    bool havePort = false;
    bool haveAddress = false;
    std::vector<std::string> channels;
    std::vector<std::string> keywords;
    bool failed = false;
    for (const std::string& line : lines) {
        const std::vector<std::string> words = SplitWords(line);
        // An entry needs a keyword, a sign and a value. The error names the first word, or nothing
        // for an empty line, and reading goes on so that every bad entry is reported.
        if (words.size() < 3) {
            LogMessage('E', 20, words.empty() ? std::string() : words[0], m_Name);
            failed = true;
            continue;
        }
        // Once PhysAddr has been seen the keyword is no longer checked: "Type = Z" after it
        // becomes a channel whose object is named Z.
        if (haveAddress) {
            channels.push_back(CleanValue(words[2]));
            keywords.push_back(words[0]);
        } else if (words[0] == "Type") {
            kind = CleanValue(words[2]);
            haveKind = true;
        } else if (words[0] == "CommPort") {
            port = CleanValue(words[2]);
            havePort = true;
        } else if (words[0] == "PhysAddr") {
            // Base-10 prefix of the value; text without leading digits gives address 0.
            address = static_cast<int32_t>(std::strtol(CleanValue(words[2]).c_str(), nullptr, 10));
            haveAddress = true;
        } else {
            LogMessage('E', 21, words[0], m_Name);
            failed = true;
        }
    }
    // Without PhysAddr every entry was read as a keyword: the unit has no
    // channels.
    if (!haveKind) LogMessage('W', 25, "Type", m_Name);
    if (!havePort) LogMessage('W', 25, "CommPort", m_Name);
    if (!haveAddress) LogMessage('W', 25, "PhysAddr", m_Name);
    if (failed) return false;
    m_Kind = kind;
    m_CommPort = port;
    m_PhysAddr = address;
    m_ChannelNames = std::move(channels);
    m_ChannelKeywords = std::move(keywords);
    // One slot per channel, all null until Link resolves them.
    m_Channels.assign(m_ChannelNames.size(), nullptr);
    return true;
}

void C_UNIT::Link() {
    CRtdb* rtdb = Services().Rtdb;
    // The table is rebuilt from the names, and the names are freed afterwards, so from then on
    // this table is all the accessors read.
    m_Channels.assign(m_ChannelNames.size(), nullptr);
    for (size_t i = 0; i < m_ChannelNames.size(); ++i)
        m_Channels[i] = rtdb ? rtdb->Find(m_ChannelNames[i]) : nullptr;
    m_ChannelNames.clear();
    m_ChannelNames.shrink_to_fit();
    for (size_t i = 0; i < m_Channels.size(); ++i)
        if (m_Channels[i] == nullptr) LogMessage('W', 19, std::to_string(i + 1), m_Name);
}

const std::vector<CItem*>* C_UNIT::GetItemList() { return &m_Channels; }

std::string C_UNIT::GetKindName(std::string& out) {
    out = m_Kind;
    return out;
}

bool C_UNIT::GetAttribute(int code, std::string& out) {
    out.clear();
    switch (code) {
        case kAttrAIL:
            // Each channel gives one line: its type name, a space and its object name. An
            // unresolved slot gives "NONE " with nothing after the space.
            for (CItem* item : m_Channels) {
                out += item ? item->GetTypeName() : "NONE";
                out += ' ';
                if (item) out += item->GetName();
                out += '\n';
            }
            return true;
        case kAttrTyp: out = m_Kind; return true;
        case kAttrPAd: out = std::to_string(m_PhysAddr); return true;
        case kAttrCom: out = m_CommPort; return true;
        default: return false;
    }
}

int C_UNIT::GetItemCount() { return static_cast<int>(m_Channels.size()); }

CItem* C_UNIT::GetItemAt(int index) {
    // Indices are 1-based: 1 reads m_Channels[0], while 0 and count + 1 give null.
    if (index < 1 || index > GetItemCount()) return nullptr;
    return m_Channels[index - 1];
}

std::string C_UNIT::ChannelKeyword(int index) const {
    if (index < 1 || static_cast<size_t>(index) > m_ChannelKeywords.size()) return std::string();
    return m_ChannelKeywords[index - 1];
}

void C_UNIT::OnObservedChange(CItem* source, int reason) {
    // The acquire load pairs with SetHandler's release store; when no handler is attached, the
    // change is dropped.
    if (CIO_Handler* handler = m_Handler.load(std::memory_order_acquire))
        handler->OnObservedChange(source, reason);
}

}  // namespace rn
