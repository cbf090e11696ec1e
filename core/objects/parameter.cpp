#include "core/objects/parameter.h"

#include <cstdlib>

#include "core/files/config_reader.h"
#include "core/model/services.h"
#include "core/objects/enum_registry.h"

namespace rn {

namespace {
// The text between the first two double quotes of a line; after a single
// quote, the rest of the line; empty without quotes.
std::string QuotedText(const std::string& line) {
    const size_t open = line.find('"');
    if (open == std::string::npos) return std::string();
    const size_t close = line.find('"', open + 1);
    std::string text = line.substr(open + 1, close == std::string::npos ? std::string::npos
                                                                        : close - open - 1);
    if (close == std::string::npos && !text.empty() && text.back() == '\r') text.pop_back();
    return text;
}

double FloatPrefix(const std::string& text) { return std::strtod(text.c_str(), nullptr); }
}  // namespace

C_PAR::C_PAR(const std::string& name) : C_DAT(name) { m_Type = kTypePAR; }

C_PAR::~C_PAR() = default;

bool C_PAR::ReadConfig(const std::vector<std::string>& lines) {
    enum { kCat, kUnit, kInit, kFormat, kLow, kHigh };
    std::string cat = "EP", format = "int", initText, initQuoted, low, high;
    std::vector<bool> seen;
    const bool ok = ReadAttributeEntries(
        m_Name, lines, {"Cat", "Unit", "InitValue", "Format", "LimitLow", "LimitHigh"},
        [&](size_t index, const std::vector<std::string>& words, const std::string& line) {
            const std::string value = CleanValue(words[2]);
            switch (index) {
                case kCat: cat = value; break;
                case kInit:
                    initText = value;
                    initQuoted = QuotedText(line);
                    break;
                case kFormat: format = value; break;
                case kLow: low = value; break;
                case kHigh: high = value; break;
                default: break;
            }
            return true;
        },
        seen);
    if (!ok) return false;
    const bool isString = format == "string";
    const std::vector<const char*> names = {"Cat",    "Unit",     "InitValue",
                                            "Format", "LimitLow", "LimitHigh"};
    const size_t checked = isString ? 3 : names.size();
    for (size_t i = 0; i < checked; ++i)
        if (!seen[i]) LogMessage('W', 25, names[i], m_Name);

    const std::string unit = UnitOf(lines);

    ApplyFormatAndUnit(isString ? "string" : format, unit);
    if (isString) {
        m_InitValue.SetType(kDtString);
    } else {
        m_InitValue.SetFormat(format);
        m_LimitLow.SetFormat(format);
        m_LimitHigh.SetFormat(format);
    }
    m_Category = CategoryOf(cat);
    m_Value = (m_Category == kCatPP || m_Category == kCatPPCoded) ? kDataUndef : kDataInit;
    if (IsStoredCategory(m_Category)) m_Store.Open(Services().ConfigDirectory);

    const int32_t type = m_Data.GetType();
    if (isString) {
        m_Data.SetText(initQuoted);
        m_InitValue.SetText(initQuoted);
        // The unit of a string parameter shows as configured.
        m_Unit = unit;
    } else if (type == kDtBool) {
        m_InitValue.SetBool(FloatPrefix(initText) != 0.0);
        m_LimitLow.SetBool(false);
        m_LimitHigh.SetBool(true);
    } else if (type > kDtFloat) {
        m_Value = kDataOff;
        CValue zero(m_Data);
        zero.SetPayloadWords(0, 0);
        m_Data.AssignFrom(zero);
        return true;
    } else {
        m_InitValue.SetFloat(static_cast<float>(FloatPrefix(initText)));
        m_LimitLow.SetFloat(static_cast<float>(FloatPrefix(low)));
        m_LimitHigh.SetFloat(static_cast<float>(FloatPrefix(high)));
    }
    m_Data = m_InitValue;

    if (IsStoredCategory(m_Category)) {
        std::string stored;
        if (m_Store.Read(m_Name, stored, m_Category) == 0) m_Data.SetFromText(stored);
    }
    return true;
}

bool C_PAR::GetAttribute(int code, std::string& out) {
    switch (code) {
        case kAttrCat: out = CategoryName(m_Category); return true;
        case kAttrLiL: m_LimitLow.ToText(out); return true;
        case kAttrLiH: m_LimitHigh.ToText(out); return true;
        case kAttrIVa: m_InitValue.ToText(out); return true;
        default: return C_DAT::GetAttribute(code, out);
    }
}

bool C_PAR::SetAttribute(int code, const std::string& text) {
    // Only a .Dat write reaches the parameter file: the other attributes are
    // either not writable or not stored.
    const bool stores = code == kAttrDat && m_Category != kCatPP && m_Category != kCatPPCoded;
    if (!stores) return C_DAT::SetAttribute(code, text);

    // The file gets the value the write will give, formatted as the parameter
    // formats it, before the data changes: a file that cannot be written
    // refuses the write, and a process that dies at any moment leaves in the
    // file either the old value or the new one, never a text the parameter
    // would not take back at the next start (the client's text may be no
    // number at all, which leaves the data as it was).
    CValue result(m_Data);
    int32_t number = 0;
    if (m_Enumeration && m_Enumeration->NumberOf(text, number))
        result.SetFromText(std::to_string(number));
    else
        result.SetFromText(text);
    std::string formatted;
    result.ToText(formatted);
    if (!m_Store.Write(m_Name, formatted, m_Category)) return false;

    const bool accepted = C_DAT::SetAttribute(code, text);
    std::string after;
    m_Data.ToText(after);
    if (after != formatted) m_Store.Write(m_Name, after, m_Category);
    return accepted;
}

}  // namespace rn
