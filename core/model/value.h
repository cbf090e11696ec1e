// CValue: a typed scalar (none, bool, char, uchar, int, uint, long, float,
// string, ptr, pitem) with saturating conversions and a printf format.
//
// A CValue owns its string (type 8). It is a plain value: not thread-safe,
// guarded by whoever owns the object that holds it.
#pragma once

#include <cstdint>
#include <string>

namespace rn {

enum DataType : int32_t {
    kDtNone = 0,
    kDtBool = 1,
    kDtChar = 2,
    kDtUChar = 3,
    kDtInt = 4,
    kDtUInt = 5,
    kDtLong = 6,
    kDtFloat = 7,
    kDtString = 8,
    kDtPtr = 9,
    kDtPItem = 10,
    kDtInval = 11,
};

class CValue {
public:
    CValue();
    ~CValue();
    CValue(const CValue& other);
    CValue& operator=(const CValue& other);

    // Converts the payload to type `t` (unless it already has that type) and
    // resets the format to the default format of `t`.
    void SetType(int32_t t);
    int32_t GetType() const { return m_DataType; }
    const std::string& GetFormat() const { return m_Format; }

    // Code 0..10 whose name equals `name` exactly; anything else gives 0.
    static int32_t TypeCodeOfName(const std::string& name);
    static const char* TypeName(int32_t t);        // "none".."inval", "" outside
    static const char* DefaultFormat(int32_t t);   // "%08x" outside 0..11

    // The ".Frm" attribute: "%f2" style float formats, else a type name.
    void SetFormat(const std::string& text);

    bool GetBool() const;
    int8_t GetChar() const;
    uint8_t GetUChar() const;
    int16_t GetInt() const;
    uint16_t GetUInt() const;
    int32_t GetLong() const;
    float GetFloat() const;

    // Converts the argument to the current type and stores it; a value of
    // type none, string, ptr, pitem or inval is left unchanged. Each returns a
    // copy of the value.
    CValue SetBool(bool v);
    CValue SetChar(int8_t v);
    CValue SetUChar(uint8_t v);
    CValue SetInt(int16_t v);
    CValue SetUInt(uint16_t v);
    CValue SetLong(int32_t v);
    CValue SetFloat(float v);

    // Replaces the string of a type-8 value; nothing for other types.
    void SetText(const std::string& text);
    // The string of a type-8 value, else empty.
    std::string GetText() const;

    // Copies the other's payload bytes unchanged (no conversion); between a
    // string and a non-string nothing is copied.
    CValue AssignFrom(const CValue& other);
    // Stores the other's value read as this value's type (types 1..7).
    void ConvertFrom(const CValue& other);

    // Parses `text` into the value; true when the caller should treat the
    // value as changed.
    bool SetFromText(const std::string& text);
    // Formats the value with m_Format; false (and "Error") for a corrupt type.
    bool ToText(std::string& out) const;

    bool IsGreater(const CValue& other) const;
    bool IsLess(const CValue& other) const;

    // The two 32-bit words of the payload (the trace carries them) and back.
    uint32_t PayloadWord(int index) const;
    void SetPayloadWords(uint32_t w0, uint32_t w1);

private:
    void FreeString();

    // Payload: bool/char/uchar in byte 0, int/uint in bytes 0..1, long/float in
    // bytes 0..3; a string lives in m_String (owned) and the payload is unused.
    union Payload {
        uint8_t bytes[8];
        bool b;
        int8_t c;
        uint8_t uc;
        int16_t i;
        uint16_t ui;
        int32_t l;
        float f;
        uint32_t u32[2];
    } m_Payload;
    std::string* m_String = nullptr;  // owned; set only for type 8
    int32_t m_DataType = kDtNone;
    std::string m_Format;
};

}  // namespace rn
