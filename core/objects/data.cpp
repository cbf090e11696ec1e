/*
 * Implements the data object, whose state in m_Value is shared by every operation. ReadConfig and
 * ApplyFormatAndUnit set the type and format, reset the state to UNDEF, and resolve the unit text
 * and an optional enumeration. Every write path ends in the same sequence: the state becomes
 * CHANGED, .StN and .Dat are sent, the trace record and listeners are told, then .Val is sent.
 * GetData turns CHANGED back into DEF, with its own notifications, so any typed getter
 * acknowledges a change. The enumeration works in both directions: ParseDataText maps text to a
 * number, and .Dat and DataText map a number back to text.
 */
#include "core/objects/data.h"

#include "core/files/config_reader.h"
#include "core/files/string_resources.h"
#include "core/model/database_lock.h"
#include "core/model/services.h"
#include "core/model/trace_record.h"
#include "core/objects/enum_registry.h"

namespace rn {

// Sets the state directly, without MarkChanged or Publish, so no listener, trace record or
// attribute subscriber sees a restore. The type check keeps the configured type from being
// replaced.
bool C_DAT::RestoreRetained(int32_t state, const CValue& data) {
    if (data.GetType() != m_Data.GetType()) return false;
    // The payload only: the format stays.
    if (data.GetType() == kDtString)
        m_Data.SetText(data.GetText());
    else
        m_Data.AssignFrom(data);
    m_Value = state;
    return true;
}

namespace {
// Indexed by DataState value, so the order must follow the enum: GetStateName uses kDataSet as the
// last valid index.
const char* const kStateNames[] = {"OFF", "UNDEF", "DEF", "CHANGED", "INIT", "SET"};
}

C_DAT::C_DAT(const std::string& name) : CItem(name) { m_Type = kTypeDAT; }

C_DAT::~C_DAT() = default;

// Every line is scanned and the unit is cleared on each match, so the last "Unit" line wins. The
// test line Unit = "m3 per" h yields "m3 per h". A line with fewer than three words is ignored.
std::string C_DAT::UnitOf(const std::vector<std::string>& lines) {
    bool found = false;
    std::string unit;
    for (const std::string& line : lines) {
        const std::vector<std::string> words = SplitWords(line);
        if (words.size() < 3 || words[0] != "Unit") continue;
        found = true;
        unit.clear();
        for (size_t i = 2; i < words.size(); ++i) {
            if (i > 2) unit += ' ';
            unit += CleanValue(words[i]);
        }
    }
    return found ? unit : std::string(1, '-');
}

// The lambda keeps only index 0 (Format); the Unit value is taken by UnitOf instead, because it
// may span several words. When ReadAttributes fails, the object is not configured and the test
// shows it never reaches the database.
bool C_DAT::ReadConfig(const std::vector<std::string>& lines) {
    std::string format = "int";
    if (!ReadAttributes(m_Name, lines, {"Format", "Unit"}, [&](size_t index, const std::string& v) {
            if (index == 0) format = v;
            return true;
        }))
        return false;
    const std::string unit = UnitOf(lines);
    ApplyFormatAndUnit(format, unit);
    return true;
}

// The braces are stripped only when the first character is '{', and pop_back then drops the last
// character whatever it is, so "{IDS_VALVE}" becomes the key "IDS_VALVE". m_Enumeration is reset
// first so that a reconfiguration never keeps an older enumeration. An enumeration is looked up
// only when the resolved text holds both braces; because it is keyed by the stripped key,
// "IDS_VALVE" and "{IDS_VALVE}" share one.
void C_DAT::ApplyFormatAndUnit(const std::string& format, const std::string& unit) {
    m_Data.SetFormat(format);
    m_Value = kDataUndef;
    std::string key = unit;
    if (!key.empty() && key.front() == '{') {
        key.erase(0, 1);
        if (!key.empty()) key.pop_back();
    }
    m_Unit = ResolveText(key, m_Name);
    m_Enumeration = nullptr;
    if (m_Unit.find('{') != std::string::npos && m_Unit.find('}') != std::string::npos)
        if (CEnumRegistry* enums = Services().Enums)
            m_Enumeration = enums->GetUnitEnumeration(key, m_Unit);
}

// out is written on both paths, so a caller always gets printable text.
bool C_DAT::GetStateName(int32_t value, std::string& out) {
    if (value >= 0 && value <= kDataSet) {
        out = kStateNames[value];
        return true;
    }
    out = "invalid";
    return false;
}

// The copy keeps m_Data's type and format but takes the traced words, so m_Data itself is
// untouched. With long data, words 123 and 0 give "123".
bool C_DAT::FormatData(std::string& out, uint32_t word0, uint32_t word1) {
    if (m_Data.GetType() == kDtString) {
        // A string's text is not in the payload words; the trace shows the
        // current text.
        return m_Data.ToText(out);
    }
    CValue copy(m_Data);
    copy.SetPayloadWords(word0, word1);
    return copy.ToText(out);
}

// The trace record gets the current payload words before any listener runs.
void C_DAT::Publish(int32_t state) {
    m_TraceRecord.TraceData(state, m_Data.PayloadWord(0), m_Data.PayloadWord(1));
    NotifyListeners(state);
}

// The state is set before any notification, so subscribers already read CHANGED. This runs
// unconditionally, even when the new value equals the old one.
void C_DAT::MarkChanged() {
    m_Value = kDataChanged;
    NotifyAttributeChanged(kAttrStN);
    NotifyAttributeChanged(kAttrDat);
    Publish(kDataChanged);
    NotifyAttributeChanged(kAttrVal);
}

// Only CHANGED is acknowledged; UNDEF, INIT or DEF are returned silently. A second read therefore
// sends nothing.
const CValue& C_DAT::GetData() {
    if (m_Value == kDataChanged) {
        m_Value = kDataDef;
        Publish(kDataDef);
        NotifyAttributeChanged(kAttrVal);
        NotifyAttributeChanged(kAttrStN);
    }
    return m_Data;
}

// Each typed getter reads through GetData, so it acknowledges a pending change.
bool C_DAT::GetDataBool() { return GetData().GetBool(); }
int8_t C_DAT::GetDataChar() { return GetData().GetChar(); }
uint8_t C_DAT::GetDataUChar() { return GetData().GetUChar(); }
int16_t C_DAT::GetDataInt() { return GetData().GetInt(); }
uint16_t C_DAT::GetDataUInt() { return GetData().GetUInt(); }
int32_t C_DAT::GetDataLong() { return GetData().GetLong(); }
float C_DAT::GetDataFloat() { return GetData().GetFloat(); }

// The return value of GetStateName is ignored, so an out-of-range state still answers true with
// "invalid".
bool C_DAT::GetAttribute(int code, std::string& out) {
    out.clear();
    switch (code) {
        case kAttrAll:
        case kAttrVal: out = std::to_string(m_Value); return true;
        case kAttrStN: GetStateName(m_Value, out); return true;
        case kAttrFrm: out = CValue::TypeName(m_Data.GetType()); return true;
        case kAttrUni: out = m_Unit; return true;
        case kAttrDat:
            // The enumeration lookup goes through GetDataInt, which acknowledges CHANGED. A value
            // without an entry, such as 2 for an empty item, falls back to its plain text.
            if (m_Enumeration && m_Enumeration->TextOf(GetDataInt(), out)) return true;
            m_Data.ToText(out);
            return true;
        case kAttrTrc: out = GetTrace() ? "1" : "0"; return true;
        default: return false;
    }
}

// For .Dat the answer is true even when ParseDataText reports no change, so writing the current
// value is accepted but marks nothing. Unreadable text for which SetFromText reports true still
// marks CHANGED, as the test with "abc" shows.
bool C_DAT::SetAttribute(int code, const std::string& text) {
    switch (code) {
        case kAttrDat:
            if (ParseDataText(text)) {
                m_Value = kDataChanged;
                NotifyObservers(kAttrDat);
                NotifyAttributeChanged(kAttrStN);
                NotifyAttributeChanged(kAttrDat);
                Publish(kDataChanged);
                NotifyAttributeChanged(kAttrVal);
            }
            return true;
        // Only the exact text "1" enables tracing; "yes" disables it.
        case kAttrTrc: SetTrace(text == "1"); return true;
        // Every other attribute, such as .Val or .Frm, cannot be written here.
        default: return false;
    }
}

bool C_DAT::SetDataFromText(const std::string& text) {
    const bool changed = m_Data.SetFromText(text);
    if (changed) MarkChanged();
    return changed;
}

// The copy always marks CHANGED, whether or not the types match.
void C_DAT::SetDataValue(const CValue& value) {
    if (m_Data.GetType() == kDtString && value.GetType() == kDtString)
        m_Data.SetText(value.GetText());
    else
        m_Data.AssignFrom(value);
    MarkChanged();
}

// CValue converts to the data's type; the tests show clamping, such as 300.7 into char giving 127.
// Each setter marks even when the value does not change.
void C_DAT::SetDataFloat(float value) { m_Data.SetFloat(value); MarkChanged(); }
void C_DAT::SetDataLong(int32_t value) { m_Data.SetLong(value); MarkChanged(); }
void C_DAT::SetDataUInt(uint16_t value) { m_Data.SetUInt(value); MarkChanged(); }
void C_DAT::SetDataInt(int16_t value) { m_Data.SetInt(value); MarkChanged(); }
void C_DAT::SetDataUChar(uint8_t value) { m_Data.SetUChar(value); MarkChanged(); }
void C_DAT::SetDataChar(int8_t value) { m_Data.SetChar(value); MarkChanged(); }
void C_DAT::SetDataBool(bool value) { m_Data.SetBool(value); MarkChanged(); }

// The enumeration lookup is case-sensitive: "Fault" becomes 3, while "fault" is not found and goes
// to SetFromText as raw text.
bool C_DAT::ParseDataText(const std::string& text) {
    int32_t number = 0;
    if (m_Enumeration && m_Enumeration->NumberOf(text, number))
        return m_Data.SetFromText(std::to_string(number));
    return m_Data.SetFromText(text);
}

// For a non-string value, a copy keeps the type and format while only the payload words are
// zeroed. The value is marked CHANGED even if it was already zero.
void C_DAT::ClearData() {
    if (m_Data.GetType() == kDtString) {
        m_Data.SetText(std::string());
    } else {
        CValue zero(m_Data);
        zero.SetPayloadWords(0, 0);
        m_Data.AssignFrom(zero);
    }
    MarkChanged();
}

// Publish is not used because only the listener notification must run under CDatabaseGuard; the
// trace record is written before the guard is taken. .Val is sent after the guard is released. No
// .Dat notification is sent.
void C_DAT::SetUndefined() {
    m_Value = kDataUndef;
    NotifyAttributeChanged(kAttrStN);
    m_TraceRecord.TraceData(kDataUndef, m_Data.PayloadWord(0), m_Data.PayloadWord(1));
    {
        CDatabaseGuard guard;
        NotifyListeners(kDataUndef);
    }
    NotifyAttributeChanged(kAttrVal);
}

// With an enumeration the unit is never appended, because the unit text is the list itself.
// Without one, the unit follows with no separator, so 42 with unit "m3 per h" gives "42m3 per h".
std::string C_DAT::DataText() {
    std::string text;
    if (m_Enumeration) {
        if (m_Enumeration->TextOf(GetDataInt(), text)) return text;
        m_Data.ToText(text);
        return text;
    }
    m_Data.ToText(text);
    return text + m_Unit;
}

std::string C_DAT::GetDataString() {
    // The type is checked before GetData, so reading a non-string object never acknowledges its
    // state.
    if (m_Data.GetType() != kDtString) return std::string();
    return GetData().GetText();
}

}  // namespace rn
