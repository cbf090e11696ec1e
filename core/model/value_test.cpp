/*
 * Tests CValue through its public API only: small factories build a value of each type with
 * SetType and then a typed setter (or SetPayloadWords for the types with no number), ReadAs picks
 * the getter that matches a type, and Text wraps ToText. Most tests are tables walked in a loop
 * with SCOPED_TRACE, so a failing row names itself and the loop still checks the rest. The tables
 * cover conversions with saturation, formats, text parsing, string ownership, raw payload copies
 * and ordering. No state is shared between tests: every row builds its own values.
 */
#include "core/model/value.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace rn {
namespace {

// Values of each type, built through the public API only.
CValue Of(int32_t type) {
    // On a fresh value of type none, SetType gives 0 for a numeric type (the none payload reads as
    // 0), an empty string for type 8, and zero bits otherwise. It also sets the default format of
    // the code, and "%08x" for a corrupt code such as 12.
    CValue v;
    v.SetType(type);
    return v;
}
CValue Bool(bool x) {
    // A bool written into a bool keeps the byte it was given, so this is exact.
    CValue v = Of(kDtBool);
    v.SetBool(x);
    return v;
}
CValue Char(int8_t x) {
    CValue v = Of(kDtChar);
    v.SetChar(x);
    return v;
}
CValue UChar(uint8_t x) {
    CValue v = Of(kDtUChar);
    v.SetUChar(x);
    return v;
}
CValue Int(int16_t x) {
    CValue v = Of(kDtInt);
    v.SetInt(x);
    return v;
}
CValue UInt(uint16_t x) {
    CValue v = Of(kDtUInt);
    v.SetUInt(x);
    return v;
}
CValue Long(int32_t x) {
    CValue v = Of(kDtLong);
    v.SetLong(x);
    return v;
}
CValue Float(float x) {
    CValue v = Of(kDtFloat);
    v.SetFloat(x);
    return v;
}
CValue String(const std::string& s) {
    CValue v = Of(kDtString);
    v.SetText(s);
    return v;
}
// SetPayloadWords writes raw bits with no conversion. This is how the tests give none, ptr and
// pitem a nonzero payload.
CValue Words(int32_t type, uint32_t w0, uint32_t w1 = 0) {
    CValue v = Of(type);
    v.SetPayloadWords(w0, w1);
    return v;
}

// The typed read that matches `type`, widened to a double for comparison.
double ReadAs(const CValue& v, int32_t type) {
    // Returns a double so that each table cell can be compared with EXPECT_EQ exactly. Every
    // integer type here and float widen into a double without loss.
    switch (type) {
        case kDtBool:
            return v.GetBool() ? 1.0 : 0.0;
        case kDtChar:
            return v.GetChar();
        case kDtUChar:
            return v.GetUChar();
        case kDtInt:
            return v.GetInt();
        case kDtUInt:
            return v.GetUInt();
        case kDtLong:
            return v.GetLong();
        case kDtFloat:
            return v.GetFloat();
        default:
            // ADD_FAILURE is non-fatal: the test goes on, and this row compares 0.
            ADD_FAILURE() << "no typed read for type " << type;
            return 0;
    }
}

std::string Text(const CValue& v) {
    std::string out;
    // ToText's result is ignored here. For a corrupt type, out becomes "Error".
    v.ToText(out);
    return out;
}

// The constructor zeroes all eight payload bytes, so "%08x" prints word 0 as eight zero digits.
TEST(CValue, NewValueIsTypeNoneZeroWithHexFormat) {
    CValue v;
    EXPECT_EQ(v.GetType(), kDtNone);
    EXPECT_EQ(v.GetFormat(), "%08x");
    EXPECT_EQ(v.PayloadWord(0), 0u);
    EXPECT_EQ(v.PayloadWord(1), 0u);
    EXPECT_EQ(Text(v), "00000000");
}

TEST(CValue, TypeNamesAndDefaultFormats) {
    struct Case {
        int32_t type;
        const char* name;
        const char* format;
    };
    // Codes 12 and -1 lie outside 0..11: TypeName gives "" and DefaultFormat falls back to the
    // format of type none.
    static const Case kCases[] = {
        {kDtNone, "none", "%08x"},
        {kDtBool, "bool", "%d"},
        {kDtChar, "char", "%d"},
        {kDtUChar, "uchar", "%u"},
        {kDtInt, "int", "%d"},
        {kDtUInt, "uint", "%u"},
        {kDtLong, "long", "%ld"},
        {kDtFloat, "float", "%g"},
        {kDtString, "string", "%s"},
        {kDtPtr, "ptr", "%08X"},
        {kDtPItem, "pitem", "%08X"},
        {kDtInval, "inval", "%08x"},
        {12, "", "%08x"},
        {-1, "", "%08x"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.type);
        EXPECT_STREQ(CValue::TypeName(c.type), c.name);
        EXPECT_STREQ(CValue::DefaultFormat(c.type), c.format);
        // Checks that SetType resets the format to DefaultFormat of the new code, corrupt codes
        // included.
        EXPECT_EQ(Of(c.type).GetFormat(), c.format);
    }
}

TEST(CValue, TypeCodeOfName) {
    struct Case {
        const char* name;
        int32_t code;
    };
    // Only codes 0..10 are searched, by exact comparison, so case and a trailing blank matter. An
    // unknown name gives 0, which cannot be told apart from "none".
    static const Case kCases[] = {
        {"none", 0},
        {"bool", 1},
        {"char", 2},
        {"uchar", 3},
        {"int", 4},
        {"uint", 5},
        {"long", 6},
        {"float", 7},
        {"string", 8},
        {"ptr", 9},
        {"pitem", 10},
        // "inval" is a name only; the rest match nothing.
        {"inval", 0},
        {"Long", 0},
        {"long ", 0},
        {"", 0},
        {"%x2", 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string("name \"") + c.name + "\"");
        EXPECT_EQ(CValue::TypeCodeOfName(c.name), c.code);
    }
}

// The conversion table, one or more cells per row and column,
// with the saturation limits on both sides.
TEST(CValue, ConversionTable) {
    struct Case {
        const char* what;
        CValue from;
        int32_t to;
        double expected;
    };
    // Each getter goes to a double, then Saturate clamps before it truncates toward zero. So float
    // 127.9 is already at or above 127 and gives 127, while float -2.9 to int truncates to -2.
    // Long 16777217 is 2^24+1, which a float cannot hold, so it rounds to 16777216, and 2147483647
    // rounds to 2^31. Float 2^31 is at or above the long maximum and saturates to 2147483647.
    const Case kCases[] = {
        // from bool
        {"bool true -> char", Bool(true), kDtChar, 1},
        {"bool true -> uchar", Bool(true), kDtUChar, 1},
        {"bool true -> int", Bool(true), kDtInt, 1},
        {"bool true -> uint", Bool(true), kDtUInt, 1},
        {"bool true -> long", Bool(true), kDtLong, 1},
        {"bool true -> float", Bool(true), kDtFloat, 1.0},
        {"bool false -> long", Bool(false), kDtLong, 0},
        {"bool false -> float", Bool(false), kDtFloat, 0.0},
        // from char
        {"char -5 -> bool", Char(-5), kDtBool, 1},
        {"char 0 -> bool", Char(0), kDtBool, 0},
        {"char -5 -> uchar", Char(-5), kDtUChar, 0},
        {"char 100 -> uchar", Char(100), kDtUChar, 100},
        {"char -128 -> int", Char(-128), kDtInt, -128},
        {"char -5 -> uint", Char(-5), kDtUInt, 0},
        {"char -128 -> long", Char(-128), kDtLong, -128},
        {"char -7 -> float", Char(-7), kDtFloat, -7.0},
        // from uchar
        {"uchar 200 -> bool", UChar(200), kDtBool, 1},
        {"uchar 200 -> char", UChar(200), kDtChar, 127},
        {"uchar 127 -> char", UChar(127), kDtChar, 127},
        {"uchar 255 -> int", UChar(255), kDtInt, 255},
        {"uchar 255 -> uint", UChar(255), kDtUInt, 255},
        {"uchar 255 -> long", UChar(255), kDtLong, 255},
        {"uchar 255 -> float", UChar(255), kDtFloat, 255.0},
        // from int
        {"int 256 -> bool", Int(256), kDtBool, 1},
        {"int 300 -> char", Int(300), kDtChar, 127},
        {"int -300 -> char", Int(-300), kDtChar, -128},
        {"int 300 -> uchar", Int(300), kDtUChar, 255},
        {"int -1 -> uchar", Int(-1), kDtUChar, 0},
        {"int -1 -> uint", Int(-1), kDtUInt, 0},
        {"int -32768 -> long", Int(-32768), kDtLong, -32768},
        {"int -32768 -> float", Int(-32768), kDtFloat, -32768.0},
        // from uint
        {"uint 65535 -> bool", UInt(65535), kDtBool, 1},
        {"uint 200 -> char", UInt(200), kDtChar, 127},
        {"uint 300 -> uchar", UInt(300), kDtUChar, 255},
        {"uint 40000 -> int", UInt(40000), kDtInt, 32767},
        {"uint 32767 -> int", UInt(32767), kDtInt, 32767},
        {"uint 40000 -> long", UInt(40000), kDtLong, 40000},
        {"uint 65535 -> float", UInt(65535), kDtFloat, 65535.0},
        // from long
        {"long 256 -> bool", Long(256), kDtBool, 1},
        {"long -1 -> bool", Long(-1), kDtBool, 1},
        {"long 0 -> bool", Long(0), kDtBool, 0},
        {"long -200 -> char", Long(-200), kDtChar, -128},
        {"long 200 -> char", Long(200), kDtChar, 127},
        {"long 256 -> uchar", Long(256), kDtUChar, 255},
        {"long -1 -> uchar", Long(-1), kDtUChar, 0},
        {"long 70000 -> int", Long(70000), kDtInt, 32767},
        {"long -70000 -> int", Long(-70000), kDtInt, -32768},
        {"long -5 -> uint", Long(-5), kDtUInt, 0},
        {"long 70000 -> uint", Long(70000), kDtUInt, 65535},
        {"long 16777217 -> float (nearest)", Long(16777217), kDtFloat, 16777216.0},
        {"long max -> float (nearest)", Long(2147483647), kDtFloat, 2147483648.0},
        // from float: positive-or-not for bool, truncation toward zero
        {"float -0.5 -> bool", Float(-0.5f), kDtBool, 0},
        {"float -1 -> bool", Float(-1.0f), kDtBool, 0},
        {"float 0.5 -> bool", Float(0.5f), kDtBool, 1},
        {"float 0 -> bool", Float(0.0f), kDtBool, 0},
        {"float 127.9 -> char", Float(127.9f), kDtChar, 127},
        {"float -129.9 -> char", Float(-129.9f), kDtChar, -128},
        {"float -2.9 -> uchar", Float(-2.9f), kDtUChar, 0},
        {"float 300.7 -> uchar", Float(300.7f), kDtUChar, 255},
        {"float 2.9 -> int", Float(2.9f), kDtInt, 2},
        {"float -2.9 -> int", Float(-2.9f), kDtInt, -2},
        {"float 1e6 -> int", Float(1e6f), kDtInt, 32767},
        {"float 70000.5 -> uint", Float(70000.5f), kDtUInt, 65535},
        {"float -0.9 -> uint", Float(-0.9f), kDtUInt, 0},
        {"float 1e10 -> long", Float(1e10f), kDtLong, 2147483647},
        {"float -1e10 -> long", Float(-1e10f), kDtLong, -2147483648.0},
        {"float 2^31 -> long", Float(2147483648.0f), kDtLong, 2147483647},
        {"float -2^31 -> long", Float(-2147483648.0f), kDtLong, -2147483648.0},
        {"float -7.75 -> float", Float(-7.75f), kDtFloat, -7.75},
        // types without a number read as 0
        {"none -> long", Words(kDtNone, 5, 6), kDtLong, 0},
        {"none -> bool", Words(kDtNone, 5, 6), kDtBool, 0},
        {"ptr -> long", Words(kDtPtr, 0x1234), kDtLong, 0},
        {"pitem -> float", Words(kDtPItem, 0x1234), kDtFloat, 0},
        {"string -> long", String("12"), kDtLong, 0},
        {"string -> bool", String("true"), kDtBool, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ReadAs(c.from, c.to), c.expected);
        // SetType converts the same way as the typed read.
        if (c.from.GetType() != kDtString && c.from.GetType() >= kDtBool &&
            c.from.GetType() <= kDtFloat) {
            // A copy, so the row's source value keeps its type for the next check.
            CValue v = c.from;
            v.SetType(c.to);
            EXPECT_EQ(v.GetType(), c.to);
            EXPECT_EQ(ReadAs(v, c.to), c.expected);
        }
    }
}

TEST(CValue, TypedWritesConvertIntoTheCurrentType) {
    struct Case {
        const char* what;
        CValue value;
        int32_t type;
        double expected;
    };
    // Each setter converts into the value's current type through StoreNumber. SetFloat selects the
    // float rule for bool, so -0.5 gives false and 2.5 gives true, while SetLong -1 uses the
    // nonzero rule and gives true. SetFloat -3.7 into char truncates to -3.
    const Case kCases[] = {
        {"SetLong 70000 into int", Of(kDtInt).SetLong(70000), kDtInt, 32767},
        {"SetLong -1 into uint", Of(kDtUInt).SetLong(-1), kDtUInt, 0},
        {"SetLong -1 into bool", Of(kDtBool).SetLong(-1), kDtBool, 1},
        {"SetFloat -0.5 into bool", Of(kDtBool).SetFloat(-0.5f), kDtBool, 0},
        {"SetFloat 2.5 into bool", Of(kDtBool).SetFloat(2.5f), kDtBool, 1},
        {"SetFloat 1e10 into long", Of(kDtLong).SetFloat(1e10f), kDtLong, 2147483647},
        {"SetFloat -3.7 into char", Of(kDtChar).SetFloat(-3.7f), kDtChar, -3},
        {"SetBool true into float", Of(kDtFloat).SetBool(true), kDtFloat, 1.0},
        {"SetBool true into long", Of(kDtLong).SetBool(true), kDtLong, 1},
        {"SetChar -1 into uchar", Of(kDtUChar).SetChar(-1), kDtUChar, 0},
        {"SetUChar 255 into char", Of(kDtChar).SetUChar(255), kDtChar, 127},
        {"SetInt -300 into char", Of(kDtChar).SetInt(-300), kDtChar, -128},
        {"SetUInt 40000 into int", Of(kDtInt).SetUInt(40000), kDtInt, 32767},
        {"SetLong 16777217 into float", Of(kDtFloat).SetLong(16777217), kDtFloat, 16777216.0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // Setters never call SetType, so the type stays as built.
        EXPECT_EQ(c.value.GetType(), c.type);  // the type never changes
        EXPECT_EQ(ReadAs(c.value, c.type), c.expected);
    }
}

TEST(CValue, TypedWritesLeaveValuesWithoutANumberAlone) {
    // SetLong skips non-numeric types, so both raw words survive unchanged.
    CValue none = Words(kDtNone, 0xAABBCCDD, 0x11223344);
    none.SetLong(5);
    EXPECT_EQ(none.GetType(), kDtNone);
    EXPECT_EQ(none.PayloadWord(0), 0xAABBCCDDu);
    EXPECT_EQ(none.PayloadWord(1), 0x11223344u);

    // Neither setter touches a type-8 value; the text stays.
    CValue s = String("keep");
    s.SetFloat(1.5f);
    s.SetBool(true);
    EXPECT_EQ(s.GetType(), kDtString);
    EXPECT_EQ(s.GetText(), "keep");
}

TEST(CValue, TypedWriteReturnsACopy) {
    // SetLong returns by value, so the later write to v does not reach copy.
    CValue v = Of(kDtLong);
    CValue copy = v.SetLong(42);
    v.SetLong(7);
    EXPECT_EQ(copy.GetLong(), 42);
    EXPECT_EQ(v.GetLong(), 7);
}

TEST(CValue, SetFormat) {
    struct Case {
        const char* text;
        int32_t type;
        const char* format;
    };
    // A float format needs '%', one of gGeEfF, then a digit. It is rebuilt as
    // "%1.<digit><letter>", so "%e3" becomes "%1.3e" and anything after the digit is dropped.
    // Other text goes through TypeCodeOfName: "%f" is too short, "%fx" has no digit, and both end
    // as type none.
    static const Case kCases[] = {
        {"%e3", kDtFloat, "%1.3e"},
        {"%f2", kDtFloat, "%1.2f"},
        {"%G9", kDtFloat, "%1.9G"},
        {"%F0", kDtFloat, "%1.0F"},
        {"%E1", kDtFloat, "%1.1E"},
        {"%g5", kDtFloat, "%1.5g"},
        // Only the two checked characters are used: the rest never reaches printf.
        {"%f2%n%s", kDtFloat, "%1.2f"},
        {"long", kDtLong, "%ld"},
        {"float", kDtFloat, "%g"},
        {"string", kDtString, "%s"},
        {"ptr", kDtPtr, "%08X"},
        // No float pattern and no type name: type 0.
        {"%x2", kDtNone, "%08x"},
        {"%f", kDtNone, "%08x"},
        {"%fx", kDtNone, "%08x"},
        {"f2", kDtNone, "%08x"},
        {"%s", kDtNone, "%08x"},
        {"%n", kDtNone, "%08x"},
        {"inval", kDtNone, "%08x"},
        {"", kDtNone, "%08x"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string("format text \"") + c.text + "\"");
        // Starting from a long shows that SetFormat also changes the type. Rows that give none
        // keep the long's bits.
        CValue v = Long(5);
        v.SetFormat(c.text);
        EXPECT_EQ(v.GetType(), c.type);
        EXPECT_EQ(v.GetFormat(), c.format);
    }
}

TEST(CValue, SetFormatConvertsTheValue) {
    // "%f2" converts long 5 to float 5.0 and prints "5.00". "%e3" is a float-to-float SetType that
    // keeps 5.0, and only the format changes.
    CValue v = Long(5);
    v.SetFormat("%f2");
    EXPECT_EQ(v.GetFloat(), 5.0f);
    EXPECT_EQ(Text(v), "5.00");
    v.SetFormat("%e3");
    EXPECT_EQ(Text(v), "5.000e+00");
}

TEST(CValue, SetTypeToTheSameTypeKeepsValueAndResetsFormat) {
    // SetType to the same type skips conversion but still resets the format, here from "%1.2f"
    // back to "%g".
    CValue v = Long(5);
    v.SetFormat("%f2");  // now float 5.0 with "%1.2f"
    v.SetType(kDtFloat);
    EXPECT_EQ(v.GetType(), kDtFloat);
    EXPECT_EQ(v.GetFloat(), 5.0f);
    EXPECT_EQ(v.GetFormat(), "%g");

    CValue s = String("abc");
    s.SetType(kDtString);
    EXPECT_EQ(s.GetText(), "abc");
}

TEST(CValue, SetTypeKeepsPayloadBitsForNoneAndPointers) {
    // Long -1 fills bytes 0..3 with 0xFF, and ptr keeps them. Ptr prints with "%08X" (upper case)
    // and none with "%08x" (lower case). Going back to long reads the none payload as 0, not as
    // the old bits.
    CValue v = Long(-1);
    v.SetType(kDtPtr);
    EXPECT_EQ(v.PayloadWord(0), 0xFFFFFFFFu);
    EXPECT_EQ(Text(v), "FFFFFFFF");
    v.SetType(kDtNone);
    EXPECT_EQ(Text(v), "ffffffff");
    // Back to a number: a value of type none reads as 0.
    v.SetType(kDtLong);
    EXPECT_EQ(v.GetLong(), 0);
}

TEST(CValue, StringOwnership) {
    // The copy constructor allocates a string of its own, so writing b leaves a unchanged.
    CValue a = String("first");
    CValue b = a;  // deep copy
    b.SetText("second");
    EXPECT_EQ(a.GetText(), "first");
    EXPECT_EQ(b.GetText(), "second");

    CValue c = Long(3);
    c = a;  // a number becomes a string: a copy of its own
    a.SetText("changed");
    EXPECT_EQ(c.GetType(), kDtString);
    EXPECT_EQ(c.GetText(), "first");

    // The source's string pointer is null, so operator= frees c's string and GetText gives "".
    c = Long(9);  // and back: the string is freed (the sanitizer build checks)
    EXPECT_EQ(c.GetType(), kDtLong);
    EXPECT_EQ(c.GetLong(), 9);
    EXPECT_EQ(c.GetText(), "");

    // Self-assignment returns early in operator=, so the string is kept rather than freed before
    // the copy.
    CValue& self = a;
    a = self;
    EXPECT_EQ(a.GetText(), "changed");
}

TEST(CValue, SetTypeAwayFromAndToString) {
    // Leaving type 8 frees the string and zeroes the payload, and the conversion reads that as 0.
    // The text "123" is never parsed; SetFromText does parsing.
    CValue s = String("123");
    s.SetType(kDtLong);  // the string is dropped and the value counts as 0
    EXPECT_EQ(s.GetType(), kDtLong);
    EXPECT_EQ(s.GetLong(), 0);
    EXPECT_EQ(s.GetText(), "");
    EXPECT_EQ(s.PayloadWord(0), 0u);

    // Entering type 8 zeroes the payload and creates an empty string, so 77 is lost.
    CValue n = Long(77);
    n.SetType(kDtString);  // a new empty string
    EXPECT_EQ(n.GetType(), kDtString);
    EXPECT_EQ(n.GetText(), "");
    EXPECT_EQ(Text(n), "");
    n.SetText("x");
    EXPECT_EQ(n.GetText(), "x");

    // The payload zeroed on leaving type 8 is what the ptr keeps.
    CValue p = String("gone");
    p.SetType(kDtPtr);
    EXPECT_EQ(p.PayloadWord(0), 0u);
    EXPECT_EQ(p.GetText(), "");
}

TEST(CValue, SetTextOnlyForStrings) {
    // SetText acts only on type 8; a long keeps both its type and its number.
    CValue v = Long(4);
    v.SetText("nope");
    EXPECT_EQ(v.GetType(), kDtLong);
    EXPECT_EQ(v.GetLong(), 4);
    EXPECT_EQ(v.GetText(), "");
}

TEST(CValue, AssignFromCopiesBitsBetweenNonStrings) {
    // AssignFrom copies all eight bytes unconverted. A float 1.0 has the IEEE 754 bits 0x3F800000,
    // read here as a long.
    CValue l = Long(0);
    l.AssignFrom(Float(1.0f));  // a float's bits read as a long
    EXPECT_EQ(l.GetType(), kDtLong);
    EXPECT_EQ(l.GetLong(), 0x3F800000);

    CValue p = Of(kDtPtr);
    p.AssignFrom(Words(kDtNone, 1, 2));
    EXPECT_EQ(p.PayloadWord(0), 1u);
    EXPECT_EQ(p.PayloadWord(1), 2u);

    // AssignFrom returns a copy of the updated value.
    CValue ret = Of(kDtInt).AssignFrom(Int(-3));
    EXPECT_EQ(ret.GetInt(), -3);
}

TEST(CValue, AssignFromBetweenStringAndNumberCopiesNothing) {
    // When either side is a string, nothing is copied and the type stays; two strings are also
    // left as they are.
    CValue s = String("text");
    s.AssignFrom(Long(0x12345678));
    EXPECT_EQ(s.GetType(), kDtString);
    EXPECT_EQ(s.GetText(), "text");

    CValue l = Long(5);
    l.AssignFrom(String("text"));
    EXPECT_EQ(l.GetType(), kDtLong);
    EXPECT_EQ(l.GetLong(), 5);

    CValue t = String("mine");
    t.AssignFrom(String("other"));  // two strings: unchanged
    EXPECT_EQ(t.GetText(), "mine");
}

TEST(CValue, ConvertFrom) {
    // ConvertFrom dispatches on this value's type. A long from float -2.9 truncates to -2, and a
    // bool from a float uses the positive rule, so -1.0 gives false. String and ptr targets hit
    // the default branch and stay unchanged.
    CValue l = Of(kDtLong);
    l.ConvertFrom(Float(-2.9f));
    EXPECT_EQ(l.GetLong(), -2);

    CValue b = Of(kDtBool);
    b.ConvertFrom(Float(-1.0f));
    EXPECT_FALSE(b.GetBool());
    b.ConvertFrom(Long(-1));
    EXPECT_TRUE(b.GetBool());

    CValue s = String("keep");
    s.ConvertFrom(Long(3));
    EXPECT_EQ(s.GetText(), "keep");

    CValue p = Words(kDtPtr, 9);
    p.ConvertFrom(Long(3));
    EXPECT_EQ(p.PayloadWord(0), 9u);
}

TEST(CValue, SetFromText) {
    struct Case {
        const char* what;
        CValue value;
        const char* text;
        bool changed;
        const char* after;  // ToText afterwards
    };
    // "Changed" is false only when a parsed value equals the current one after conversion into the
    // type. Garbage, empty or blank text returns true with the value left alone. Long uses base-10
    // strtoll: leading blanks are skipped, parsing stops at the first bad character ("15xyz" gives
    // 15, "3.9" gives 3), and overflow clamps, then saturates into 32 bits. The other numbers use
    // strtod: uchar "-5" saturates to 0, equal to the current 0, so it reports no change. "nan"
    // stores 0, and float input is clamped to ±3.4e38 first. Bool accepts only exact "true" and
    // "false", and reports a change only on a flip.
    const Case kCases[] = {
        {"long same", Long(12), "12", false, "12"},
        {"long new", Long(12), "13", true, "13"},
        {"long garbage", Long(12), "abc", true, "12"},
        {"long empty", Long(12), "", true, "12"},
        {"long blank", Long(12), "   ", true, "12"},
        {"long leading blanks", Long(0), "  -7", true, "-7"},
        {"long trailing junk", Long(0), "15xyz", true, "15"},
        {"long decimal point", Long(0), "3.9", true, "3"},
        {"long overflow", Long(0), "99999999999999999999999", true, "2147483647"},
        {"long underflow", Long(0), "-99999999999", true, "-2147483648"},
        {"char saturates", Char(0), "300", true, "127"},
        {"char -1e300", Char(0), "-1e300", true, "-128"},
        {"uchar -5 saturates to same 0", UChar(0), "-5", false, "0"},
        {"int truncates to same", Int(5), "5.9", false, "5"},
        {"int nan reads 0", Int(5), "nan", true, "0"},
        {"uint saturates", UInt(0), "70000", true, "65535"},
        {"float new", Float(0.0f), "1.5", true, "1.5"},
        {"float same", Float(1.5f), "1.5", false, "1.5"},
        {"float garbage", Float(1.5f), "x1", true, "1.5"},
        {"float huge", Float(0.0f), "1e39", true, "3.4e+38"},
        {"float -inf", Float(0.0f), "-inf", true, "-3.4e+38"},
        {"bool false true", Bool(false), "true", true, "true"},
        {"bool true true", Bool(true), "true", false, "true"},
        {"bool true false", Bool(true), "false", true, "false"},
        {"bool false false", Bool(false), "false", false, "false"},
        {"bool other text", Bool(false), "TRUE", false, "false"},
        {"bool number", Bool(false), "1", false, "false"},
        {"string same", String("a"), "a", false, "a"},
        {"string new", String("a"), "b", true, "b"},
        {"string empty", String("a"), "", true, ""},
        {"none", Of(kDtNone), "5", true, "00000000"},
        {"ptr", Of(kDtPtr), "5", true, "00000000"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // A mutable copy, since the table rows are const.
        CValue v = c.value;
        EXPECT_EQ(v.SetFromText(c.text), c.changed);
        EXPECT_EQ(Text(v), c.after);
    }
}

TEST(CValue, SetFromTextFloatSaturatesAt3_4e38) {
    // The parsed 1e39 is clamped to the double 3.4e38. Casting that to float gives the nearest
    // float, the same value as the literal 3.4e38f.
    CValue v = Float(0.0f);
    v.SetFromText("1e39");
    EXPECT_EQ(v.GetFloat(), 3.4e38f);
}

TEST(CValue, ToTextOfEachType) {
    struct Case {
        const char* what;
        CValue value;
        const char* text;
    };
    // SetFormat on a float keeps the value: 3.14159 prints "3.14", and -1234.5 prints "-1.2E+03"
    // with "%1.1E".
    CValue f2 = Float(3.14159f);
    f2.SetFormat("%f2");
    CValue e1 = Float(-1234.5f);
    e1.SetFormat("%E1");
    // The long minimum is written as -2147483647 - 1 so that the expression stays within int.
    const Case kCases[] = {
        {"none", Words(kDtNone, 0xBEEF), "0000beef"},
        {"bool true", Bool(true), "true"},
        {"bool false", Bool(false), "false"},
        {"char", Char(-5), "-5"},
        {"uchar", UChar(200), "200"},
        {"int", Int(-300), "-300"},
        {"uint", UInt(40000), "40000"},
        {"long", Long(-5), "-5"},
        {"long max", Long(2147483647), "2147483647"},
        {"long min", Long(-2147483647 - 1), "-2147483648"},
        {"float %g", Float(1.5f), "1.5"},
        {"float %1.2f", f2, "3.14"},
        {"float %1.1E", e1, "-1.2E+03"},
        {"string", String("hello"), "hello"},
        {"empty string", Of(kDtString), ""},
        {"ptr", Words(kDtPtr, 0xDEADBEEF), "DEADBEEF"},
        {"pitem", Words(kDtPItem, 0x1A), "0000001A"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        std::string out;
        EXPECT_TRUE(c.value.ToText(out));
        EXPECT_EQ(out, c.text);
    }
}

TEST(CValue, ToTextOfACorruptTypeIsError) {
    // Codes outside 0..10 are stored unchanged by SetType's last branch, and ToText's default
    // branch writes "Error" and returns false. out starts as "x" to show it is overwritten.
    for (int32_t t : {int32_t{kDtInval}, 12, 1000, -1}) {
        SCOPED_TRACE(t);
        CValue v = Of(t);
        std::string out = "x";
        EXPECT_FALSE(v.ToText(out));
        EXPECT_EQ(out, "Error");
    }
}

TEST(CValue, IsGreaterAndIsLess) {
    struct Case {
        const char* what;
        CValue a, b;
        bool greater, less;
    };
    // Different types, and types with no order (string, none, ptr), make both IsGreater and IsLess
    // true. Bool and uchar compare as unsigned bytes; char and int compare signed.
    const Case kCases[] = {
        {"types differ", Long(1), Int(1), true, true},
        {"long greater", Long(5), Long(3), true, false},
        {"long less", Long(-5), Long(3), false, true},
        {"long equal", Long(3), Long(3), false, false},
        {"bool", Bool(true), Bool(false), true, false},
        {"uchar unsigned", UChar(200), UChar(100), true, false},
        {"char signed", Char(-1), Char(1), false, true},
        {"int signed", Int(-1), Int(1), false, true},
        {"uint unsigned", UInt(40000), UInt(1), true, false},
        {"float", Float(-0.5f), Float(0.25f), false, true},
        {"float equal", Float(2.0f), Float(2.0f), false, false},
        {"strings", String("a"), String("b"), true, true},
        {"none", Of(kDtNone), Of(kDtNone), true, true},
        {"ptr", Of(kDtPtr), Of(kDtPtr), true, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.a.IsGreater(c.b), c.greater);
        EXPECT_EQ(c.a.IsLess(c.b), c.less);
    }
}

TEST(CValue, PayloadWordsRoundTripAndCopyAllEightBytes) {
    // Copy construction and assignment carry word 1 as well, even though no numeric type uses it.
    CValue v = Words(kDtNone, 0x01020304, 0x05060708);
    EXPECT_EQ(v.PayloadWord(0), 0x01020304u);
    EXPECT_EQ(v.PayloadWord(1), 0x05060708u);
    CValue copy = v;
    EXPECT_EQ(copy.PayloadWord(0), 0x01020304u);
    EXPECT_EQ(copy.PayloadWord(1), 0x05060708u);
    CValue assigned;
    assigned = v;
    EXPECT_EQ(assigned.PayloadWord(1), 0x05060708u);

    // A long's word 0 is its value.
    EXPECT_EQ(Long(-2).PayloadWord(0), 0xFFFFFFFEu);
    // memcpy takes the float's actual bits, so the check does not depend on a literal encoding.
    float f = 1.0f;
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    EXPECT_EQ(Float(1.0f).PayloadWord(0), bits);
}

}  // namespace
}  // namespace rn
