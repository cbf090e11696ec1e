/*
 * Counts up, down or back to zero in response to values published by up to three other objects.
 * ReadConfig reads each input's name and its trigger value, warns when only one half of a pair is
 * given, and fixes the data format to long. Link then looks up the named objects and registers the
 * counter as their listener, so a trigger value arrives here as an up, down or clear command.
 * SetValue and writes to .All or .Val apply such a command to the stored long and mark the data
 * changed.
 */
#include "core/objects/updown_counter.h"

#include <cstdlib>

#include "core/files/config_reader.h"
#include "core/model/rtdb.h"
#include "core/model/services.h"

namespace rn {

namespace {
// Out-of-range numbers are clamped, so 3000000000 gives INT32_MAX; text without leading digits
// gives 0, since strtoll converts nothing.
int32_t ReadInt(const std::string& text) {
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}
}  // namespace

C_UDC::C_UDC(const std::string& name) : C_DAT(name) { m_Type = kTypeUDC; }

C_UDC::~C_UDC() = default;

bool C_UDC::ReadConfig(const std::vector<std::string>& lines) {
    const std::vector<const char*> names = {"Unit",      "UpInput",   "UpValue",   "DownInput",
                                            "DownValue", "ClearInput", "ClearValue"};
    std::vector<bool> seen;
    const bool ok = ReadAttributeEntries(
        m_Name, lines, names,
        [&](size_t index, const std::vector<std::string>& words, const std::string&) {
            const std::string value = CleanValue(words[2]);
            // Index 0, Unit, falls to the default case and is read afterwards by UnitOf.
            switch (index) {
                case 1: m_UpName = value; break;
                case 2: m_UpValue = ReadInt(value); break;
                case 3: m_DownName = value; break;
                case 4: m_DownValue = ReadInt(value); break;
                case 5: m_ClearName = value; break;
                case 6: m_ClearValue = ReadInt(value); break;
                default: break;
            }
            return true;
        },
        seen);
    if (!ok) return false;
    // Only the missing half of a pair is worth a warning.
    for (size_t i = 1; i + 1 < names.size(); i += 2) {
        if (seen[i] && !seen[i + 1]) LogMessage('W', 25, names[i + 1], m_Name);
        if (!seen[i] && seen[i + 1]) LogMessage('W', 25, names[i], m_Name);
    }
    const std::string unit = UnitOf(lines);
    ApplyFormatAndUnit("long", unit);
    return true;
}

void C_UDC::Link() {
    struct Input {
        std::string& name;
        CItem*& item;
        int32_t key;
        int32_t target;
    };
    // The references bind to the members, so setting in.item stores the found object in m_UpInput
    // and the others; the configured value becomes the listener key, so a command arrives only
    // when the input publishes that value.
    Input inputs[] = {{m_UpName, m_UpInput, m_UpValue, kUdcUp},
                      {m_DownName, m_DownInput, m_DownValue, kUdcDown},
                      {m_ClearName, m_ClearInput, m_ClearValue, kUdcClear}};
    CRtdb* rtdb = Services().Rtdb;
    for (Input& in : inputs) {
        if (!in.name.empty() && rtdb) {
            in.item = rtdb->Find(in.name);
            if (in.item) in.item->AddListener(this, in.key, in.target);
        }
        // The names are released after the lookup, so a later Link adds no listener.
        std::string().swap(in.name);
    }
}

void C_UDC::SetValue(int32_t value) {
    // The step is done unsigned, so leaving the range wraps instead of overflowing: INT32_MAX plus
    // one becomes INT32_MIN.
    const uint32_t current = static_cast<uint32_t>(m_Data.GetLong());
    switch (value) {
        case kUdcClear: m_Data.SetLong(0); break;
        case kUdcUp: m_Data.SetLong(static_cast<int32_t>(current + 1u)); break;
        case kUdcDown: m_Data.SetLong(static_cast<int32_t>(current - 1u)); break;
        // Any other value is ignored and does not mark the data changed.
        default: return;
    }
    MarkChanged();
}

bool C_UDC::SetAttribute(int code, const std::string& text) {
    if (code == kAttrAll || code == kAttrVal) {
        // The text is read as a command; an unknown number is ignored, yet the write still reports
        // success.
        SetValue(ReadInt(text));
        return true;
    }
    return C_DAT::SetAttribute(code, text);
}

}  // namespace rn
