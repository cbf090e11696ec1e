/*
 * Implements the extended data object and the table on top of CItem, with shared helpers for the
 * value and trace attributes. C_XDA sizes its zero-filled block from the Size keyword. C_TAB reads
 * its element names in ReadConfig and resolves them in Link. Link registers the table with each
 * element under that element's complemented index, so SetValue handles both a new selection and a
 * change report from an element. A per-thread depth counter bounds the recursion of tables that
 * select tables.
 */
#include "core/objects/extended_data.h"

#include <cstdlib>
#include <limits>

#include "core/files/config_reader.h"
#include "core/model/number_text.h"
#include "core/model/rtdb.h"
#include "core/model/services.h"
#include "core/model/trace_record.h"

namespace rn {
namespace {

// The attributes both classes answer to: the value (".Val", or code 0) and
// the trace flag. A value text that is not a number is refused.
bool GetValueAttribute(CItem& item, int code, std::string& out) {
    switch (code) {
        case kAttrAll:
        // Code 0 (all) and .Val answer the same decimal text.
        case kAttrVal: out = std::to_string(item.GetValue()); return true;
        case kAttrTrc: out.assign(1, item.GetTrace() ? '1' : '0'); return true;
        default: out.clear(); return false;
    }
}

bool SetValueAttribute(CItem& item, int code, const std::string& text) {
    if (code == kAttrTrc) {
        // Only the exact text "1" sets the flag; any other text, such as "true" or "01", clears
        // it.
        item.SetTrace(text == "1");
        return true;
    }
    if (code != kAttrAll && code != kAttrVal) return false;
    int32_t n = 0;
    // Refused text leaves the value untouched and reports false.
    if (!ParseIntegerPrefix(text, n)) return false;
    item.SetValue(n);
    return true;
}

// Tables may select tables. A cycle of them (a table that lists itself, or
// two that list each other) would otherwise recurse without end through
// GetData and through the CHANGED notifications; past this depth a table
// answers the default value and tells nobody.
constexpr int kMaxTableNesting = 16;
// Being thread_local, each thread counts only its own nesting, so tables used at once from
// different threads do not add to each other's depth.
thread_local int t_TableDepth = 0;

class CNestingGuard {
public:
    CNestingGuard() { ++t_TableDepth; }
    ~CNestingGuard() { --t_TableDepth; }
    CNestingGuard(const CNestingGuard&) = delete;
    CNestingGuard& operator=(const CNestingGuard&) = delete;
    // The guard has already counted itself, so depths 1 to 16 pass and the seventeenth nested call
    // is the first that is too deep.
    bool TooDeep() const { return t_TableDepth > kMaxTableNesting; }
};

}  // namespace

// -------------------------------------------------------------------- C_XDA

C_XDA::C_XDA(const std::string& name) : CItem(name) { m_Type = kTypeXDA; }

bool C_XDA::ReadConfig(const std::vector<std::string>& lines) {
    long long size = 0;
    if (!ReadAttributes(m_Name, lines, {"Size"}, [&](size_t, const std::string& v) {
            // Text that is not a number reads as 0 and gives no block.
            size = std::strtoll(v.c_str(), nullptr, 10);
            if (size > kMaxBlockSize) {
                // A size this large is a typing error, not a working area.
                LogMessage('E', 23, "Size", m_Name);
                return false;
            }
            return true;
        }))
        return false;
    // A negative size counts as 0. Sizes above kMaxBlockSize were refused above, so the cast
    // cannot overflow.
    m_BlockSize = size > 0 ? static_cast<int32_t>(size) : 0;
    // The old block is freed first, so a re-read that gives size 0 leaves no block behind.
    m_Block.reset();
    if (m_BlockSize > 0) m_Block = std::make_unique<uint8_t[]>(m_BlockSize);  // zero-filled
    return true;
}

void C_XDA::SetValue(int32_t value) {
    // A repeated value returns before the CItem update, so neither code 0 nor .Val is sent.
    if (value == m_Value) return;
    CItem::SetValue(value);
    NotifyAttributeChanged(kAttrAll);
    NotifyAttributeChanged(kAttrVal);
}

bool C_XDA::GetAttribute(int code, std::string& out) { return GetValueAttribute(*this, code, out); }

bool C_XDA::SetAttribute(int code, const std::string& text) {
    return SetValueAttribute(*this, code, text);
}

// -------------------------------------------------------------------- C_TAB

C_TAB::C_TAB(const std::string& name) : CItem(name) { m_Type = kTypeTAB; }

bool C_TAB::ReadConfig(const std::vector<std::string>& lines) {
    std::vector<Entry> elements;
    bool failed = false;
    for (const std::string& line : lines) {
        const std::vector<std::string> words = SplitWords(line);
        // The third token is the element's name; the first token, if any, appears in the error
        // message.
        if (words.size() < 3) {
            LogMessage('E', 20, words.empty() ? std::string() : words[0], m_Name);
            failed = true;
            continue;
        }
        elements.push_back(Entry{CleanValue(words[2]), nullptr});
    }
    // One bad entry rejects the whole table, and a rejected table keeps its previous element list.
    if (failed || elements.empty()) return false;
    m_Elements = std::move(elements);
    return true;
}

void C_TAB::Link() {
    CRtdb* rtdb = Services().Rtdb;
    for (size_t i = 0; i < m_Elements.size(); ++i) {
        Entry& element = m_Elements[i];
        const std::string name = std::move(element.Name);
        element.Name.clear();
        element.Object = rtdb ? rtdb->Find(name) : nullptr;
        if (element.Object == nullptr) {
            // Warning 13 names the element by its index, because its name has already been
            // consumed.
            LogMessage('W', 13, std::to_string(i), m_Name);
            continue;
        }
        // The command is the complement of the index: element 0 registers -1 and element 2
        // registers -3. When that element reports CHANGED (3), the table therefore receives a
        // negative value, and ~value gives back the index.
        element.Object->AddListener(this, 3, ~static_cast<int32_t>(i));
    }
}

CItem* C_TAB::Element(int i) const {
    if (i < 0 || i >= ElementCount()) return nullptr;
    return m_Elements[i].Object;
}

void C_TAB::SetValue(int32_t value) {
    const int32_t old = m_Value;
    CNestingGuard nesting;
    // A negative value matters only for the selected element. For example, with m_Value 2, -3
    // passes the notifications on and -1 is ignored. A report never changes m_Value.
    if (value >= 0) {
        m_Value = value;
        // Past the nesting limit, the selection is still stored and .Val is still sent, but
        // listeners and observers are not told.
        if (!nesting.TooDeep()) NotifyListeners(3);
        NotifyAttributeChanged(kAttrVal);
        if (!nesting.TooDeep()) NotifyObservers(1);
    } else if (~value == m_Value && !nesting.TooDeep()) {
        NotifyListeners(3);
        NotifyObservers(1);
    }
    // Only a real change of selection is traced.
    if (m_Value != old) m_TraceRecord.TraceValue(m_Value);
}

const CValue& C_TAB::GetData() {
    CNestingGuard nesting;
    CItem* element = Element(m_Value);
    // An index outside the list, an element that was not found, or too deep a nesting all fall
    // back to the CItem default.
    if (element == nullptr || nesting.TooDeep()) return CItem::GetData();
    return element->GetData();
}

bool C_TAB::GetAttribute(int code, std::string& out) { return GetValueAttribute(*this, code, out); }

bool C_TAB::SetAttribute(int code, const std::string& text) {
    return SetValueAttribute(*this, code, text);
}

}  // namespace rn
