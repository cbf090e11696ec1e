#include "core/model/value.h"

#include <cassert>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace rn {
namespace {

const char* const kTypeNames[] = {"none", "bool",  "char",   "uchar", "int",   "uint",
                                  "long", "float", "string", "ptr",   "pitem", "inval"};
const char* const kDefaultFormats[] = {"%08x", "%d", "%d", "%u",   "%d",   "%u",
                                       "%ld",  "%g", "%s", "%08X", "%08X", "%08x"};
constexpr int32_t kTypeNameCount = 12;

bool IsNumeric(int32_t t) { return t >= kDtBool && t <= kDtFloat; }

// Truncates toward zero and clamps into the range of the integer type T; NaN
// reads as 0. Every integer conversion of the table goes through here, so the
// cast below never sees a value outside T.
template <class T>
T Saturate(double d) {
    if (std::isnan(d)) return 0;
    constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
    constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
    if (d <= lo) return std::numeric_limits<T>::min();
    if (d >= hi) return std::numeric_limits<T>::max();
    return static_cast<T>(std::trunc(d));
}

// printf into a std::string, sized exactly (two passes), so no format/value
// pair can overrun a buffer.
template <class T>
std::string Print(const char* fmt, T arg) {
    char small[64];
    const int n = std::snprintf(small, sizeof small, fmt, arg);
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), fmt, arg);
    out.resize(static_cast<size_t>(n));
    return out;
}

// What a format built by SetType/SetFormat expects as its argument. The formats
// are all of the fixed shapes in kDefaultFormats or "%1.<digit><gGeEfF>", but
// ToText still picks the vararg type from the conversion letter itself, so a
// mismatch can at worst print a wrong number, never read a wrong argument.
enum class ArgKind { kInt, kLong, kUnsigned, kUnsignedLong, kDouble, kString, kBad };

ArgKind KindOfFormat(const std::string& fmt) {
    if (fmt.size() < 2 || fmt[0] != '%') return ArgKind::kBad;
    // Exactly one conversion: no further '%' after the first.
    if (fmt.find('%', 1) != std::string::npos) return ArgKind::kBad;
    const char conv = fmt.back();
    const bool isLong = fmt.size() >= 3 && fmt[fmt.size() - 2] == 'l';
    // Everything between '%' and the conversion must be flags, width,
    // precision or the one 'l'.
    for (size_t i = 1; i + 1 < fmt.size(); ++i) {
        const char c = fmt[i];
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' ||
              c == ' ' || c == '#' || (c == 'l' && i + 2 == fmt.size())))
            return ArgKind::kBad;
    }
    switch (conv) {
        case 'd':
        case 'i':
            return isLong ? ArgKind::kLong : ArgKind::kInt;
        case 'u':
        case 'x':
        case 'X':
            return isLong ? ArgKind::kUnsignedLong : ArgKind::kUnsigned;
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
            return isLong ? ArgKind::kBad : ArgKind::kDouble;
        case 's':
            return isLong ? ArgKind::kBad : ArgKind::kString;
        default:
            return ArgKind::kBad;
    }
}

// An integer payload printed with `fmt`; "%ld" gets a long, "%x" an unsigned.
std::string PrintInteger(const std::string& fmt, int64_t v) {
    switch (KindOfFormat(fmt)) {
        case ArgKind::kInt:
            return Print(fmt.c_str(), static_cast<int>(v));
        case ArgKind::kLong:
            return Print(fmt.c_str(), static_cast<long>(v));
        case ArgKind::kUnsigned:
            return Print(fmt.c_str(), static_cast<unsigned>(v));
        case ArgKind::kUnsignedLong:
            return Print(fmt.c_str(), static_cast<unsigned long>(static_cast<uint32_t>(v)));
        case ArgKind::kDouble:
            return Print(fmt.c_str(), static_cast<double>(v));
        default:
            return std::to_string(v);
    }
}

}  // namespace

CValue::CValue() : m_Format(kDefaultFormats[kDtNone]) {
    std::memset(&m_Payload, 0, sizeof m_Payload);
}

CValue::~CValue() { FreeString(); }

CValue::CValue(const CValue& other)
    : m_Payload(other.m_Payload),
      m_String(other.m_String ? new std::string(*other.m_String) : nullptr),
      m_DataType(other.m_DataType),
      m_Format(other.m_Format) {}

CValue& CValue::operator=(const CValue& other) {
    if (this == &other) return *this;
    // Copy first so that a failing allocation leaves this value intact.
    std::string* copy = other.m_String ? new std::string(*other.m_String) : nullptr;
    FreeString();
    m_String = copy;
    m_Payload = other.m_Payload;
    m_DataType = other.m_DataType;
    m_Format = other.m_Format;
    return *this;
}

void CValue::FreeString() {
    delete m_String;
    m_String = nullptr;
}

const char* CValue::TypeName(int32_t t) {
    return t >= 0 && t < kTypeNameCount ? kTypeNames[t] : "";
}

const char* CValue::DefaultFormat(int32_t t) {
    return t >= 0 && t < kTypeNameCount ? kDefaultFormats[t] : kDefaultFormats[kDtNone];
}

int32_t CValue::TypeCodeOfName(const std::string& name) {
    // "inval" (11) is a name only; it is deliberately not searched.
    for (int32_t t = kDtNone; t <= kDtPItem; ++t)
        if (name == kTypeNames[t]) return t;
    return kDtNone;
}

void CValue::SetType(int32_t t) {
    if (t != m_DataType) {
        if (m_DataType == kDtString) {
            // The string is gone and the value counts as 0 for the conversion.
            FreeString();
            std::memset(&m_Payload, 0, sizeof m_Payload);
            m_DataType = kDtNone;
        }
        if (IsNumeric(t)) {
            // The old value (never a string here) read as the new type.
            CValue old;
            old.m_Payload = m_Payload;
            old.m_DataType = m_DataType;
            m_DataType = t;
            ConvertFrom(old);
        } else if (t == kDtString) {
            std::memset(&m_Payload, 0, sizeof m_Payload);
            m_String = new std::string();
            m_DataType = t;
        } else {
            // none, ptr, pitem, inval and any corrupt code keep the payload bits.
            m_DataType = t;
        }
    }
    m_Format = DefaultFormat(t);
}

void CValue::SetFormat(const std::string& text) {
    static const char kFloatLetters[] = "gGeEfF";
    if (text.size() >= 3 && text[0] == '%' && text[1] != '\0' &&
        std::strchr(kFloatLetters, text[1]) != nullptr &&
        std::isdigit(static_cast<unsigned char>(text[2]))) {
        // Built from the two checked characters only; the rest of the text is
        // ignored, so no caller text ever becomes a printf format.
        std::string fmt = "%1.";
        fmt += text[2];
        fmt += text[1];
        SetType(kDtFloat);
        m_Format = fmt;
        return;
    }
    SetType(TypeCodeOfName(text));
}

// Typed reads. Every numeric type widens exactly into a double, so a read is
// "to double, then saturate into the asked type"; only bool has its own rule
// (a float is true when positive, an integer when nonzero).

bool CValue::GetBool() const {
    switch (m_DataType) {
        case kDtBool:
        case kDtChar:
        case kDtUChar:
            return m_Payload.bytes[0] != 0;
        case kDtInt:
        case kDtUInt:
            return m_Payload.ui != 0;
        case kDtLong:
            return m_Payload.l != 0;
        case kDtFloat:
            return m_Payload.f > 0.0f;
        default:
            return false;
    }
}

namespace {
// The numeric value of a payload of type `t` as a double; false for the
// types that read as 0.
bool AsDouble(int32_t t, const uint8_t* bytes, double& d) {
    int8_t c;
    uint8_t uc;
    int16_t i;
    uint16_t ui;
    int32_t l;
    float f;
    switch (t) {
        case kDtBool:
            d = bytes[0] != 0 ? 1.0 : 0.0;
            return true;
        case kDtChar:
            std::memcpy(&c, bytes, 1);
            d = c;
            return true;
        case kDtUChar:
            uc = bytes[0];
            d = uc;
            return true;
        case kDtInt:
            std::memcpy(&i, bytes, 2);
            d = i;
            return true;
        case kDtUInt:
            std::memcpy(&ui, bytes, 2);
            d = ui;
            return true;
        case kDtLong:
            std::memcpy(&l, bytes, 4);
            d = l;
            return true;
        case kDtFloat:
            std::memcpy(&f, bytes, 4);
            d = f;
            return true;
        default:
            return false;
    }
}
}  // namespace

int8_t CValue::GetChar() const {
    double d;
    return AsDouble(m_DataType, m_Payload.bytes, d) ? Saturate<int8_t>(d) : 0;
}

uint8_t CValue::GetUChar() const {
    double d;
    return AsDouble(m_DataType, m_Payload.bytes, d) ? Saturate<uint8_t>(d) : 0;
}

int16_t CValue::GetInt() const {
    double d;
    return AsDouble(m_DataType, m_Payload.bytes, d) ? Saturate<int16_t>(d) : 0;
}

uint16_t CValue::GetUInt() const {
    double d;
    return AsDouble(m_DataType, m_Payload.bytes, d) ? Saturate<uint16_t>(d) : 0;
}

int32_t CValue::GetLong() const {
    double d;
    return AsDouble(m_DataType, m_Payload.bytes, d) ? Saturate<int32_t>(d) : 0;
}

float CValue::GetFloat() const {
    double d;
    // A long rounds to the nearest float; all other types are exact.
    return AsDouble(m_DataType, m_Payload.bytes, d) ? static_cast<float>(d) : 0.0f;
}

namespace {
// Stores `d` into a payload of numeric type `t`, saturating. The payload is
// cleared first so that the unused bytes (which the trace carries as words)
// are always 0 after a typed store. `fromFloat` selects the bool rule.
void StoreNumber(int32_t t, uint8_t* bytes, double d, bool fromFloat) {
    std::memset(bytes, 0, 8);
    switch (t) {
        case kDtBool:
            bytes[0] = fromFloat ? (d > 0.0) : (d != 0.0);
            break;
        case kDtChar: {
            int8_t v = Saturate<int8_t>(d);
            std::memcpy(bytes, &v, 1);
            break;
        }
        case kDtUChar:
            bytes[0] = Saturate<uint8_t>(d);
            break;
        case kDtInt: {
            int16_t v = Saturate<int16_t>(d);
            std::memcpy(bytes, &v, 2);
            break;
        }
        case kDtUInt: {
            uint16_t v = Saturate<uint16_t>(d);
            std::memcpy(bytes, &v, 2);
            break;
        }
        case kDtLong: {
            int32_t v = Saturate<int32_t>(d);
            std::memcpy(bytes, &v, 4);
            break;
        }
        case kDtFloat: {
            float v = static_cast<float>(d);
            std::memcpy(bytes, &v, 4);
            break;
        }
        default:
            break;
    }
}
}  // namespace

// Typed writes convert into the current type; a value of type none, string,
// ptr, pitem or inval has no number to convert into and is left unchanged.

CValue CValue::SetBool(bool v) {
    if (m_DataType == kDtBool) {
        // A bool into a bool keeps the byte it was given.
        std::memset(&m_Payload, 0, sizeof m_Payload);
        m_Payload.bytes[0] = static_cast<uint8_t>(v);
    } else if (IsNumeric(m_DataType)) {
        StoreNumber(m_DataType, m_Payload.bytes, v ? 1.0 : 0.0, false);
    }
    return *this;
}

CValue CValue::SetChar(int8_t v) {
    if (IsNumeric(m_DataType)) StoreNumber(m_DataType, m_Payload.bytes, v, false);
    return *this;
}

CValue CValue::SetUChar(uint8_t v) {
    if (IsNumeric(m_DataType)) StoreNumber(m_DataType, m_Payload.bytes, v, false);
    return *this;
}

CValue CValue::SetInt(int16_t v) {
    if (IsNumeric(m_DataType)) StoreNumber(m_DataType, m_Payload.bytes, v, false);
    return *this;
}

CValue CValue::SetUInt(uint16_t v) {
    if (IsNumeric(m_DataType)) StoreNumber(m_DataType, m_Payload.bytes, v, false);
    return *this;
}

CValue CValue::SetLong(int32_t v) {
    if (IsNumeric(m_DataType)) StoreNumber(m_DataType, m_Payload.bytes, v, false);
    return *this;
}

CValue CValue::SetFloat(float v) {
    if (IsNumeric(m_DataType)) StoreNumber(m_DataType, m_Payload.bytes, v, true);
    return *this;
}

void CValue::SetText(const std::string& text) {
    if (m_DataType == kDtString && m_String != nullptr) *m_String = text;
}

std::string CValue::GetText() const {
    return m_DataType == kDtString && m_String != nullptr ? *m_String : std::string();
}

CValue CValue::AssignFrom(const CValue& other) {
    // Raw bytes move only between two non-string values (a float's bits may
    // thus read as a long). A string never takes a number's bytes nor gives its
    // own: between a string and anything else nothing is copied, and two
    // strings are left as they are.
    if (m_DataType != kDtString && other.m_DataType != kDtString) m_Payload = other.m_Payload;
    return *this;
}

void CValue::ConvertFrom(const CValue& other) {
    switch (m_DataType) {
        case kDtBool:
            SetBool(other.GetBool());
            break;
        case kDtChar:
            SetChar(other.GetChar());
            break;
        case kDtUChar:
            SetUChar(other.GetUChar());
            break;
        case kDtInt:
            SetInt(other.GetInt());
            break;
        case kDtUInt:
            SetUInt(other.GetUInt());
            break;
        case kDtLong:
            SetLong(other.GetLong());
            break;
        case kDtFloat:
            SetFloat(other.GetFloat());
            break;
        default:
            break;
    }
}

bool CValue::SetFromText(const std::string& text) {
    switch (m_DataType) {
        case kDtBool: {
            const bool now = GetBool();
            if (text == "true" && !now) {
                SetBool(true);
                return true;
            }
            if (text == "false" && now) {
                SetBool(false);
                return true;
            }
            return false;
        }
        case kDtString:
            if (m_String != nullptr && *m_String == text) return false;
            if (m_String == nullptr)
                m_String = new std::string(text);
            else
                *m_String = text;
            return true;
        case kDtLong: {
            // strtoll accepts what sscanf "%ld" does and, unlike sscanf, has
            // a defined result on overflow, which then saturates into 32 bits.
            const char* begin = text.c_str();
            char* end = nullptr;
            const long long v = std::strtoll(begin, &end, 10);
            if (end == begin) return true;  // nothing read: unchanged, "changed"
            const int32_t n = Saturate<int32_t>(static_cast<double>(v));
            if (n == m_Payload.l) return false;
            SetLong(n);
            return true;
        }
        case kDtChar:
        case kDtUChar:
        case kDtInt:
        case kDtUInt:
        case kDtFloat: {
            // strtod: what sscanf "%lf" accepts, with defined overflow.
            const char* begin = text.c_str();
            char* end = nullptr;
            double d = std::strtod(begin, &end);
            if (end == begin) return true;
            CValue next;
            next.m_DataType = m_DataType;
            if (m_DataType == kDtFloat) {
                if (d > 3.4e38) d = 3.4e38;
                if (d < -3.4e38) d = -3.4e38;
            }
            StoreNumber(m_DataType, next.m_Payload.bytes, d, m_DataType == kDtFloat);
            // Compare in the type (a float NaN differs from everything).
            double was = 0.0, now = 0.0;
            AsDouble(m_DataType, m_Payload.bytes, was);
            AsDouble(m_DataType, next.m_Payload.bytes, now);
            if (now == was) return false;
            m_Payload = next.m_Payload;
            return true;
        }
        default:
            return true;
    }
}

bool CValue::ToText(std::string& out) const {
    switch (m_DataType) {
        case kDtBool:
            out = GetBool() ? "true" : "false";
            return true;
        case kDtChar:
            out = PrintInteger(m_Format, m_Payload.c);
            return true;
        case kDtUChar:
            out = PrintInteger(m_Format, m_Payload.uc);
            return true;
        case kDtInt:
            out = PrintInteger(m_Format, m_Payload.i);
            return true;
        case kDtUInt:
            out = PrintInteger(m_Format, m_Payload.ui);
            return true;
        case kDtLong:
            out = PrintInteger(m_Format, m_Payload.l);
            return true;
        case kDtNone:
        case kDtPtr:
        case kDtPItem:
            out = PrintInteger(m_Format, m_Payload.u32[0]);
            return true;
        case kDtFloat: {
            const double d = m_Payload.f;
            out = KindOfFormat(m_Format) == ArgKind::kDouble ? Print(m_Format.c_str(), d)
                                                             : Print("%g", d);
            return true;
        }
        case kDtString:
            out = m_String != nullptr ? *m_String : std::string();
            return true;
        default:
            out = "Error";
            return false;
    }
}

namespace {
// -1, 0 or 1 for two payloads of the same type; `ok` false for types that
// have no order.
int Compare(int32_t t, const uint8_t* a, const uint8_t* b, bool& ok) {
    ok = true;
    double x = 0.0, y = 0.0;
    switch (t) {
        case kDtBool:
        case kDtUChar:
            x = a[0];
            y = b[0];
            break;  // unsigned 8-bit bytes
        case kDtChar:
        case kDtInt:
        case kDtUInt:
        case kDtLong:
        case kDtFloat:
            AsDouble(t, a, x);
            AsDouble(t, b, y);
            break;
        default:
            ok = false;
            return 0;
    }
    return x > y ? 1 : x < y ? -1 : 0;
}
}  // namespace

bool CValue::IsGreater(const CValue& other) const {
    if (m_DataType != other.m_DataType) return true;
    bool ok;
    const int c = Compare(m_DataType, m_Payload.bytes, other.m_Payload.bytes, ok);
    return !ok || c > 0;
}

bool CValue::IsLess(const CValue& other) const {
    if (m_DataType != other.m_DataType) return true;
    bool ok;
    const int c = Compare(m_DataType, m_Payload.bytes, other.m_Payload.bytes, ok);
    return !ok || c < 0;
}

uint32_t CValue::PayloadWord(int index) const {
    assert(index == 0 || index == 1);
    return index == 1 ? m_Payload.u32[1] : m_Payload.u32[0];
}

void CValue::SetPayloadWords(uint32_t w0, uint32_t w1) {
    // The string of a type-8 value lives outside the payload, so this can
    // never overwrite its reference.
    m_Payload.u32[0] = w0;
    m_Payload.u32[1] = w1;
}

}  // namespace rn
