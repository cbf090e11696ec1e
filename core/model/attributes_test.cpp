/*
 * Table-driven tests pin the name and code mappings and selected entries of the text table. Each
 * case runs under SCOPED_TRACE, so a failure names its input. The tests cover the prefix rules of
 * AttributeCodeOf, exact keyword lookup, the range of TypeNameOf, type round trips, and agreement
 * between the attribute-name block of the text table and AttributeCodeOf.
 */
#include "core/model/attributes.h"

#include <gtest/gtest.h>

#include <string>

namespace rn {
namespace {

TEST(AttributeCodeOf, NamesGiveTheirCodes) {
    struct Case {
        const char* name;
        int code;
    };
    // Full names appear beside shortened and lengthened forms because the lookup reads only the
    // leading characters. The zero cases check each fallback branch, including case sensitivity.
    static const Case kCases[] = {
        {"All", 0},
        {"Val", 1},
        {"Value", 1},
        {"SvM", 2},
        {"SvV", 3},
        {"PeV", 4},
        {"VI", 5},
        {"StN", 6},
        {"AIL", 7},
        {"Typ", 8},
        {"CnC", 9},
        {"CnR", 10},
        {"Cat", 11},
        {"Frm", 12},
        {"F", 12},
        {"Uni", 13},
        {"LiL", 14},
        {"LiH", 15},
        {"IVa", 16},
        {"Dat", 17},
        {"D", 17},
        {"Data", 17},
        {"Txt", 18},
        {"Ack", 19},
        {"Tim", 20},
        {"ScF", 21},
        {"Ofs", 22},
        {"ScM", 23},
        {"Lst", 24},
        {"PAd", 25},
        {"Com", 26},
        {"Trc", 27},
        {"Tr", 27},
        {"RMo", 28},
        {"NSt", 29},
        {"InA", 30},
        // Codes 31..33 cannot be reached by name.
        {"Ver", 0},
        {"Raw", 0},
        {"Ter", 0},
        // No rule matches.
        {"xyz", 0},
        {"V", 0},
        {"", 0},
        {"S", 0},
        {"T", 0},
        {"val", 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string("name \"") + c.name + "\"");
        EXPECT_EQ(AttributeCodeOf(c.name), c.code);
    }
}

TEST(TypeCodeOf, KeywordsGiveTheirCodes) {
    struct Case {
        const char* keyword;
        int code;
    };
    // Lookup is an exact comparison, so lowercase and a trailing extra letter both give 0.
    static const Case kCases[] = {
        {"VFSM", 1},
        {"CMD", 2},
        {"TI", 3},
        {"AL", 4},
        {"DI", 5},
        {"DO", 6},
        {"NO", 7},
        {"NI", 8},
        {"SWIP", 9},
        {"XDA", 10},
        {"PAR", 11},
        {"OFUN", 12},
        {"STR", 13},
        {"CNT", 14},
        {"DAT", 15},
        {"UNIT", 16},
        {"ECNT", 17},
        {"UDC", 18},
        {"TAB", 19},
        // IL is no class: its keyword is not searched.
        {"IL", 0},
        {"", 0},
        {"di", 0},
        {"DIX", 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string("keyword \"") + c.keyword + "\"");
        EXPECT_EQ(TypeCodeOf(c.keyword), c.code);
    }
}

TEST(TypeNameOf, CodesGiveTheirKeywords) {
    // Checks both ends of the accepted range 0..20 and one code past each end, which must give the
    // empty text.
    EXPECT_STREQ(TypeNameOf(0), "");
    EXPECT_STREQ(TypeNameOf(1), "VFSM");
    EXPECT_STREQ(TypeNameOf(5), "DI");
    EXPECT_STREQ(TypeNameOf(19), "TAB");
    EXPECT_STREQ(TypeNameOf(20), "IL");
    EXPECT_STREQ(TypeNameOf(21), "");
    EXPECT_STREQ(TypeNameOf(-1), "");
}

TEST(TypeNameOf, RoundTripsThroughTypeCodeOf) {
    // Starts at 1 because code 0 has the empty keyword. Stops before kTypeCount because code 20 is
    // not searched by TypeCodeOf.
    for (int code = 1; code < kTypeCount; ++code) {
        SCOPED_TRACE(code);
        EXPECT_EQ(TypeCodeOf(TypeNameOf(code)), code);
    }
}

TEST(GetItemText, KnownEntries) {
    struct Case {
        int index;
        const char* text;
    };
    // Spot checks sit at block boundaries and at offsets built from the header constants, so a
    // shifted literal or constant fails here. kTextTableSize - 1 reaches the table's last entry.
    static const Case kCases[] = {
        {0, ""},
        {1, ".Val"},
        {33, ".Ter"},
        {34, ""},
        {35, "Val : (state) Value "},
        // The byte 0xB4 stays where it has always been; clients compare bytes.
        {37, "SvV :\xb4Service Value"},
        {67, "Ter : Terminate"},
        {68, "All attributes"},
        {101, "Terminate"},
        {kTextCounterStates, ""},
        {kTextCounterStates + 1, "1 RESET"},
        {kTextCounterCommands + 7, "7 Spec_CountConst"},
        {kTextAlarmStates, "0 NONE"},
        {kTextDataStates + 5, "5 SET"},
        {kTextTraceCommands + 4, "???"},
        {kTextTraceStates + 3, "4 Trace file is closed; there are no enabled traces"},
        {kTextDigitalInValues + 2, "2 UNKNOWN"},
        {kTextDigitalOutValues + 1, "1 High"},
        {kTextRunModes, "0 Run"},
        {kTextTableSize - 1, "2 Step"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.index);
        EXPECT_STREQ(GetItemText(c.index), c.text);
    }
}

TEST(GetItemText, Byte37IsB4) {
    // Position 5 follows the five characters "SvV :". The cast to unsigned char is needed because
    // plain char may be signed, and a signed byte would not compare equal to 0xB4.
    const std::string text = GetItemText(37);
    ASSERT_GT(text.size(), 5u);
    EXPECT_EQ(static_cast<unsigned char>(text[5]), 0xB4);
}

TEST(GetItemText, AttributeNamesMatchTheirCodes) {
    // ".Xyz" at index c gives code c again, for every code reachable by name.
    for (int code = 1; code <= kAttrInA; ++code) {
        SCOPED_TRACE(code);
        const std::string name = GetItemText(code);
        ASSERT_EQ(name[0], '.');
        EXPECT_EQ(AttributeCodeOf(name.substr(1)), code);
    }
}

}  // namespace
}  // namespace rn
