/*
 * Implements the numeric input and output objects and the scale-mode names they share. An input
 * takes a raw channel value and stores it either directly (mode None) or through sf × r + of,
 * optionally followed by log or exp. It then reports CHANGED with its attribute notifications, all
 * under the database mutex. An output follows its output data object: Link resolves that object
 * and listens to it, SetValue turns commands into copies of its data, and every data change ends
 * in WriteOutput, which converts the data back into a saturated 16-bit raw value for the bound
 * handler.
 */
#include "core/objects/numeric_io.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/files/config_reader.h"
#include "core/model/database_lock.h"
#include "core/model/number_text.h"
#include "core/model/rtdb.h"
#include "core/model/services.h"
#include "core/model/trace_record.h"
#include "core/objects/io_handler.h"

namespace rn {
namespace {

// The table is indexed by the ScaleMode value, so its order must match the enum from 0 to 5.
const char* const kScaleModeNames[] = {"None", "Lin", "Log", "Exp", "Sin", "ASin"};

// The ReadAttributes callbacks switch on the keyword's position in this list. Unit, at index 1, is
// read separately by UnitOf.
const std::vector<const char*> kInputKeywords = {"Format", "Unit", "ScaleMode",
                                                 "ScaleFactor", "Offset", "Threshold"};
const std::vector<const char*> kOutputKeywords = {"Format", "Unit", "ScaleMode",
                                                  "ScaleFactor", "Offset", "OutData"};

CValue FloatValue(float f) {
    CValue v;
    v.SetType(kDtFloat);
    v.SetFloat(f);
    return v;
}

// The floating-point prefix of a configuration value (0 when there is none).
float FloatPrefix(const std::string& text) { return std::strtof(text.c_str(), nullptr); }

// This relies on the type codes from Bool to Float forming one contiguous range.
bool IsNumericType(int32_t t) { return t >= kDtBool && t <= kDtFloat; }

// A truncated raw result saturated to T; NaN gives 0, infinities the ends of
// the range.
template <class T>
T SaturateRaw(double d) {
    // Example for int16_t: 40000.7 gives 32767, -3.9 truncates to -3, and -1e9 gives -32768.
    if (std::isnan(d)) return 0;
    if (d <= static_cast<double>(std::numeric_limits<T>::min()))
        return std::numeric_limits<T>::min();
    if (d >= static_cast<double>(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    return static_cast<T>(std::trunc(d));
}

// `value` read as the type of `target`: raw bytes for the same type (and the
// text for strings), a converted number between two different numeric types.
CValue AsTypeOf(const CValue& target, const CValue& value) {
    // Starting from a copy of target keeps its type; only the content is taken from value.
    CValue out(target);
    if (target.GetType() == kDtString) {
        out.SetText(value.GetText());
    } else if (target.GetType() != value.GetType() && IsNumericType(target.GetType()) &&
               IsNumericType(value.GetType())) {
        // Example: a Long 7 written into a Float target becomes 7.0, not the raw bytes of the
        // long.
        out.ConvertFrom(value);
    } else {
        out.AssignFrom(value);
    }
    return out;
}

}  // namespace

const char* ScaleModeName(int32_t mode) {
    if (mode < kScaleNone || mode > kScaleASin) return "invalid";
    return kScaleModeNames[mode];
}

int32_t ScaleModeOfName(const std::string& name) {
    for (int32_t i = kScaleNone; i <= kScaleASin; ++i)
        if (name == kScaleModeNames[i]) return i;
    // Names that do not match exactly, such as "lin", fall back to None.
    return kScaleNone;
}

// --------------------------------------------------------------------- C_NI

C_NI::C_NI(const std::string& name) : C_DAT(name) {
    m_Type = kTypeNI;
    // These defaults hold for an object that is never configured: factor 1, offset 0, threshold 0,
    // and a limit at the float maximum.
    m_ScaleFactor = FloatValue(1.0f);
    m_Offset = FloatValue(0.0f);
    m_Threshold = FloatValue(0.0f);
    m_ExpLimit = FloatValue(kScaleMaxFloat);
}

bool C_NI::ReadConfig(const std::vector<std::string>& lines) {
    std::string format = "int";
    std::string mode = "Lin";
    float factor = 1.0f;
    float offset = 0.0f;
    float threshold = 0.0f;
    // The callback accepts every value, so ReadAttributes alone decides whether the block is
    // refused. If it is, no member changes.
    if (!ReadAttributes(m_Name, lines, kInputKeywords, [&](size_t index, const std::string& v) {
            switch (index) {
                case 0: format = v; break;
                case 2: mode = v; break;
                case 3: factor = FloatPrefix(v); break;
                case 4: offset = FloatPrefix(v); break;
                case 5: threshold = FloatPrefix(v); break;
                default: break;
            }
            return true;
        }))
        return false;
    const std::string unit = UnitOf(lines);
    ApplyFormatAndUnit(format, unit);
    m_ScaleMode = ScaleModeOfName(mode);
    m_ScaleFactor = FloatValue(factor);
    m_Offset = FloatValue(offset);
    m_Threshold = FloatValue(threshold);

    // The raw value at which exp(sf × r + of) leaves the float range.
    float limit = kScaleMaxFloat;
    if (m_ScaleMode == kScaleExp) {
        // Here t is ln(3.4e38) − of, about 88.72 − of. Example: factor 2 and offset 0 give a limit
        // near 44.36, and factor −2 gives about −44.36. When t is not above sf / 3.4e38, for
        // instance offset 100 with factor 1, the limit stays at 3.4e38.
        const float t = static_cast<float>(std::log(static_cast<double>(kScaleMaxFloat)) - offset);
        if (t > factor / kScaleMaxFloat) limit = static_cast<float>(t / factor);
    }
    m_ExpLimit = FloatValue(limit);
    return true;
}

float C_NI::Linear(double raw) const {
    // Example: factor 0.5, offset 10 and raw 100 give 60.
    return static_cast<float>(static_cast<double>(m_ScaleFactor.GetFloat()) * raw +
                              static_cast<double>(m_Offset.GetFloat()));
}

void C_NI::StoreScaled(double raw) {
    switch (m_ScaleMode) {
        case kScaleLin: m_Data.SetFloat(Linear(raw)); break;
        // For a linear value at or below zero, std::log gives -infinity or NaN, which is stored as
        // it is.
        case kScaleLog: m_Data.SetFloat(static_cast<float>(std::log(Linear(raw)))); break;
        case kScaleExp: m_Data.SetFloat(static_cast<float>(std::exp(Linear(raw)))); break;
        default: break;  // Sin and ASin store nothing
    }
}

void C_NI::ReportRaw() {
    // The order is fixed: the state first, then .StN, .Dat and .Raw, then the trace record of the
    // two payload words, then the listeners, and .Val last.
    m_Value = kDataChanged;
    NotifyAttributeChanged(kAttrStN);
    NotifyAttributeChanged(kAttrDat);
    NotifyAttributeChanged(kAttrRaw);
    m_TraceRecord.TraceData(kDataChanged, m_Data.PayloadWord(0), m_Data.PayloadWord(1));
    NotifyListeners(kDataChanged);
    NotifyAttributeChanged(kAttrVal);
}

// The raw entries hold the database mutex from the store to the last
// notification: the data is written by an I/O thread or a server session
// while the time base may be reading it, and the listeners must see the
// value that was stored with their CHANGED.

template <typename T>
void C_NI::TakeRaw(T raw, CValue (CValue::*store)(T)) {
    // The member-function pointer selects the unscaled setter for T, so the float, long and uint
    // entries share one body. Scaled values always pass through StoreScaled as a double.
    CDatabaseGuard guard;
    if (m_ScaleMode == kScaleNone)
        (m_Data.*store)(raw);
    else
        StoreScaled(raw);
    ReportRaw();
}

void C_NI::SetRawFloat(float raw) { TakeRaw(raw, &CValue::SetFloat); }
void C_NI::SetRawLong(int32_t raw) { TakeRaw(raw, &CValue::SetLong); }
void C_NI::SetRawUInt(uint16_t raw) { TakeRaw(raw, &CValue::SetUInt); }

void C_NI::SetRawInt(int16_t raw) {
    CDatabaseGuard guard;
    if (m_ScaleMode == kScaleNone) {
        m_Data.SetInt(raw);
    } else if (m_ScaleMode == kScaleExp && m_ScaleFactor.GetFloat() != 0.0f) {
        // The 16-bit channel guards the exponential against overflow. The
        // limit is the raw value where sf × r + of reaches ln(3.4e38): beyond
        // it upwards for a positive factor, downwards for a negative one.
        const int16_t limit = m_ExpLimit.GetInt();
        // For a negative factor the raw value also counts as overflowing only if ReadConfig
        // actually computed a limit, rather than leaving it at 3.4e38.
        const bool overflows = m_ScaleFactor.GetFloat() > 0.0f
                                   ? raw >= limit
                                   : raw <= limit && m_ExpLimit.GetFloat() != kScaleMaxFloat;
        if (overflows)
            m_Data.SetFloat(kScaleMaxFloat);
        else
            StoreScaled(raw);
    } else {
        StoreScaled(raw);
    }
    ReportRaw();
}

bool C_NI::GetAttribute(int code, std::string& out) {
    switch (code) {
        case kAttrLiL: m_Threshold.ToText(out); return true;
        case kAttrScF: m_ScaleFactor.ToText(out); return true;
        case kAttrOfs: m_Offset.ToText(out); return true;
        case kAttrScM: out = ScaleModeName(m_ScaleMode); return true;
        // On an input, .Raw can be written but not read: reading it clears the text and fails.
        case kAttrRaw: out.clear(); return false;
        default: return C_DAT::GetAttribute(code, out);
    }
}

bool C_NI::SetAttribute(int code, const std::string& text) {
    // .Trc is passed to C_DAT, and every code other than .Raw is refused, .Dat included.
    if (code == kAttrTrc) return C_DAT::SetAttribute(code, text);
    if (code != kAttrRaw) return false;
    // A malformed write is refused instead of being taken as raw 0; integers
    // saturate to the channel's type.
    int32_t n = 0;
    switch (m_Data.GetType()) {
        case kDtInt:
            if (!ParseIntegerPrefix(text, n)) return false;
            // Out-of-range integers are clamped before they enter. For example, "70000" on an Int
            // channel enters as 32767, and "-5" on a UInt channel enters as 0.
            SetRawInt(static_cast<int16_t>(std::clamp<int32_t>(n, INT16_MIN, INT16_MAX)));
            return true;
        case kDtUInt:
            if (!ParseIntegerPrefix(text, n)) return false;
            SetRawUInt(static_cast<uint16_t>(std::clamp<int32_t>(n, 0, UINT16_MAX)));
            return true;
        case kDtLong:
            if (!ParseIntegerPrefix(text, n)) return false;
            SetRawLong(n);
            return true;
        // At least one character must parse as a float: "abc" leaves end at begin and is refused,
        // while "2.5x" enters 2.5.
        case kDtFloat: {
            const char* begin = text.c_str();
            char* end = nullptr;
            const float f = std::strtof(begin, &end);
            if (end == begin) return false;
            SetRawFloat(f);
            return true;
        }
        // Bool, String and any other data types have no raw entry.
        default: return false;
    }
}

// --------------------------------------------------------------------- C_NO

C_NO::C_NO(const std::string& name) : C_DAT(name) {
    m_Type = kTypeNO;
    // An output has no threshold or exponential limit, because its raw value saturates in RawInt
    // instead.
    m_ScaleFactor = FloatValue(1.0f);
    m_Offset = FloatValue(0.0f);
}

bool C_NO::ReadConfig(const std::vector<std::string>& lines) {
    std::string format = "int";
    // An output defaults to mode None, so an unconfigured output writes its data unscaled.
    std::string mode = "None";
    float factor = 1.0f;
    float offset = 0.0f;
    std::string outData;
    if (!ReadAttributes(m_Name, lines, kOutputKeywords, [&](size_t index, const std::string& v) {
            switch (index) {
                case 0: format = v; break;
                case 2: mode = v; break;
                case 3: factor = FloatPrefix(v); break;
                case 4: offset = FloatPrefix(v); break;
                case 5: outData = v; break;
                default: break;
            }
            return true;
        }))
        return false;
    const std::string unit = UnitOf(lines);
    ApplyFormatAndUnit(format, unit);
    m_ScaleMode = ScaleModeOfName(mode);
    m_ScaleFactor = FloatValue(factor);
    m_Offset = FloatValue(offset);
    // Only the name is kept here; Link resolves it once the RTDB holds every object.
    m_OutDataName = outData;
    return true;
}

void C_NO::AttachOutput(CIO_Handler* driver, int channel) {
    // The channel is stored first, so a thread that sees the handler sees
    // its channel too.
    m_Channel.store(channel, std::memory_order_relaxed);
    m_Handler.store(driver, std::memory_order_release);
}

// The channel is left as it was; WriteOutput uses it only while a handler is bound.
void C_NO::DetachOutput() { m_Handler.store(nullptr, std::memory_order_release); }

void C_NO::Link() {
    // Without output data, the output starts at Long 0 in state Init and never follows any object.
    if (m_OutDataName.empty()) {
        m_Data.SetLong(0);
        m_Value = kDataInit;
        return;
    }
    // The name is moved out and then cleared, because a moved-from string has no guaranteed
    // content; it is needed only this once.
    const std::string name = std::move(m_OutDataName);
    m_OutDataName.clear();
    CItem* source = Services().Rtdb ? Services().Rtdb->Find(name) : nullptr;
    if (source == nullptr || source == this) {
        // An output cannot feed itself: following its own CHANGED would
        // never end.
        LogMessage('W', 7, name, m_Name);
        return;
    }
    m_OutData = source;
    // Only these types are listened to. Data objects, parameters and counters start the output in
    // Off, which makes it ignore Follow until another command arrives. A table starts it in Init,
    // so Start writes the table's value.
    switch (source->GetType()) {
        case kTypePAR:
        case kTypeDAT:
        case kTypeUDC:
            source->AddListener(this, kDataChanged, kNoFollow);
            m_Value = kDataOff;
            break;
        case kTypeTAB:
            source->AddListener(this, kDataChanged, kNoFollow);
            m_Value = kDataInit;
            break;
        default: break;  // kept, but not followed
    }
}

void C_NO::Start() {
    // Only table-fed outputs write at start; every other output waits for a command.
    if (m_OutData == nullptr || m_OutData->GetType() != kTypeTAB) return;
    // The data is assigned directly, with no state change or notification, and then written out.
    m_Data = AsTypeOf(m_Data, m_OutData->GetData());
    WriteOutput();
}

// This dereferences m_OutData without a check; each caller tests it first.
void C_NO::TakeOutputData() { C_DAT::SetDataValue(AsTypeOf(m_Data, m_OutData->GetData())); }

void C_NO::SetValue(int32_t command) {
    switch (command) {
        case kNoOff:
            // Off clears the data and writes the cleared value before the state and its
            // notifications change.
            ClearData();
            WriteOutput();
            m_Value = kDataOff;
            Publish(kDataOff);
            NotifyAttributeChanged(kAttrStN);
            NotifyAttributeChanged(kAttrVal);
            break;
        case kNoOn:
            // On without output data does nothing. With output data, the data is copied and
            // written, but SetValue itself sets no state.
            if (m_OutData == nullptr) break;
            TakeOutputData();
            WriteOutput();
            break;
        case kNoSet:
            // Set writes even without output data, sending the current data. Afterwards Follow
            // commands are ignored, just as after Off.
            if (m_OutData != nullptr) TakeOutputData();
            WriteOutput();
            m_Value = kDataSet;
            Publish(kDataSet);
            NotifyAttributeChanged(kAttrStN);
            NotifyAttributeChanged(kAttrVal);
            break;
        case kNoFollow:
            if (m_OutData == nullptr || m_Value == kDataOff || m_Value == kDataSet) break;
            TakeOutputData();
            WriteOutput();
            break;
        default: break;
    }
}

// Each C_DAT setter is followed at once by a write, so direct data changes reach the handler
// immediately.
void C_NO::SetDataValue(const CValue& value) { C_DAT::SetDataValue(value); WriteOutput(); }
void C_NO::SetDataFloat(float value) { C_DAT::SetDataFloat(value); WriteOutput(); }
void C_NO::SetDataLong(int32_t value) { C_DAT::SetDataLong(value); WriteOutput(); }
void C_NO::SetDataUInt(uint16_t value) { C_DAT::SetDataUInt(value); WriteOutput(); }
void C_NO::SetDataInt(int16_t value) { C_DAT::SetDataInt(value); WriteOutput(); }

double C_NO::ScaledRaw() const {
    // Example: factor 10, offset 0 and data 2.5 give 25 in Lin mode and ln 25 ≈ 3.22 in Log mode.
    const float linear = static_cast<float>(static_cast<double>(m_ScaleFactor.GetFloat()) *
                                                static_cast<double>(m_Data.GetFloat()) +
                                            static_cast<double>(m_Offset.GetFloat()));
    switch (m_ScaleMode) {
        case kScaleLin: return linear;
        case kScaleLog: return std::log(linear);
        case kScaleExp: return std::exp(linear);
        default: return 0.0;  // Sin, ASin and unknown modes write 0
    }
}

int16_t C_NO::RawInt() const {
    if (m_Data.GetType() == kDtString) return 0;
    if (m_ScaleMode == kScaleNone) return m_Data.GetInt();
    // Scaled results saturate at this width: 1e6 becomes 32767 here, but fits unchanged in
    // RawLong.
    return SaturateRaw<int16_t>(ScaledRaw());
}

int32_t C_NO::RawLong() const {
    if (m_Data.GetType() == kDtString) return 0;
    if (m_ScaleMode == kScaleNone) return m_Data.GetLong();
    return SaturateRaw<int32_t>(ScaledRaw());
}

float C_NO::RawFloat() const {
    if (m_Data.GetType() == kDtString) return 0.0f;
    if (m_ScaleMode == kScaleNone) return m_Data.GetFloat();
    const double raw = ScaledRaw();
    if (std::isnan(raw)) return 0.0f;
    // The result is truncated toward zero like the integer widths, so 25.9 gives 25.0, but it is
    // not saturated.
    return static_cast<float>(std::trunc(raw));
}

void C_NO::WriteOutput() {
    CIO_Handler* handler = m_Handler.load(std::memory_order_acquire);
    const int channel = m_Channel.load(std::memory_order_relaxed);
    // In refresh mode, or with string data, only the channel is handed over: the handler fetches
    // the value itself, and no .Raw notification is sent.
    if (m_Refresh.load(std::memory_order_relaxed) || m_Data.GetType() == kDtString) {
        if (handler) handler->RefreshAnalog(channel);
        return;
    }
    // The raw value is computed, and .Raw notified, even when no handler is bound.
    const int16_t raw = RawInt();
    if (handler) handler->WriteAnalog(raw, channel);
    NotifyAttributeChanged(kAttrRaw);
}

bool C_NO::GetAttribute(int code, std::string& out) {
    switch (code) {
        case kAttrScF: m_ScaleFactor.ToText(out); return true;
        case kAttrOfs: m_Offset.ToText(out); return true;
        case kAttrScM: out = ScaleModeName(m_ScaleMode); return true;
        case kAttrRaw:
            // The raw value is sign-extended and then shown as unsigned, so raw -1 reads
            // "4294967295".
            out = std::to_string(static_cast<uint32_t>(static_cast<int32_t>(RawInt())));
            return true;
        default: return C_DAT::GetAttribute(code, out);
    }
}

bool C_NO::SetAttribute(int code, const std::string& text) {
    if (code == kAttrTrc) return C_DAT::SetAttribute(code, text);
    // Both .All and .Val take a command number. A number outside 1 to 4 parses and is accepted,
    // but SetValue ignores it.
    if (code != kAttrAll && code != kAttrVal) return false;
    int32_t n = 0;
    if (!ParseIntegerPrefix(text, n)) return false;
    SetValue(n);
    return true;
}

}  // namespace rn
