// The lines of the audit trail: escaping that keeps a line one line and reads
// back to the original bytes, values cut at their limit, and the reader's
// answer to text that no writer made.
#include "core/files/audit_line.h"

#include <gtest/gtest.h>

#include <string>

namespace rn {
namespace {

// Each case is checked both ways: the escaped text byte for byte, then its unescaping back to the
// input. The NUL case passes the length, since the literal alone would end at the NUL.
TEST(AuditLine, EscapingReadsBackToTheOriginal) {
    struct Case {
        const char* m_What;
        std::string m_Text;
        std::string m_Escaped;
    };
    // The last case shows why a backslash is itself escaped: text that already reads like an
    // escape gains a second backslash, so reading back never turns it into a line feed.
    const Case cases[] = {
        {"plain", "Motor 1", "Motor 1"},
        {"empty", "", ""},
        {"line feed", "line one\nline two", "line one\\nline two"},
        {"tab and carriage return", "a\tb\r", "a\\tb\\r"},
        {"backslash and quote", "C:\\dir \"x\"", "C:\\\\dir \\\"x\\\""},
        {"other control bytes", std::string("\x01\x1f\x7f", 3), "\\x01\\x1f\\x7f"},
        {"a NUL byte", std::string("a\0b", 3), "a\\x00b"},
        {"UTF-8 stays as it is", "25 \xc2\xb0" "C", "25 \xc2\xb0" "C"},
        {"an escape written as text", "\\n is not a line feed", "\\\\n is not a line feed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_What);
        std::string escaped;
        AuditEscape(c.m_Text, escaped);
        EXPECT_EQ(escaped, c.m_Escaped);
        std::string back;
        ASSERT_TRUE(AuditUnescape(escaped, back));
        EXPECT_EQ(back, c.m_Text);
    }
}

TEST(AuditLine, UnescapeRefusesWhatNoWriterMade) {
    // Each text is one the escaper never writes: a backslash at the end, an unknown letter, \x
    // with one digit or with digits that are not hexadecimal, \xA0 for a byte the writer leaves
    // raw (it escapes only bytes below 0x20 and 0x7F, in lowercase), and a raw tab or line feed.
    const char* const cases[] = {"ends in \\", "\\q", "\\x4", "\\xZZ", "\\xA0", "raw\ttab", "raw\nline"};
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        std::string out;
        EXPECT_FALSE(AuditUnescape(text, out));
    }
}

// A FORCE line carries its service value in the note field as the word forced, a blank and the
// quoted value; the reader puts it in m_Forced and leaves m_Note empty.
TEST(AuditLine, AFullLineHasNineFieldsAndReadsBack) {
    CAuditLine line;
    line.m_Time = "2026-12-13 21:40:06.001";
    line.m_Event = "FORCE ON";
    line.m_Who = "TCP 127.0.0.1:40212 session 3";
    line.m_Object = "Motor";
    line.m_Attribute = ".SvM";
    line.m_Before = CAuditValue::Of("0");
    line.m_Written = CAuditValue::Of("1");
    line.m_Result = "done";
    line.m_Forced = CAuditValue::Of("1");
    const std::string text = FormatAuditLine(line);
    EXPECT_EQ(text,
              "2026-12-13 21:40:06.001\tFORCE ON\tTCP 127.0.0.1:40212 session 3\tMotor\t.SvM\t\"0\"\t"
              "\"1\"\tdone\tforced \"1\"\n");

    CAuditLine back;
    ASSERT_TRUE(ParseAuditLine(text, back));
    EXPECT_EQ(back.m_Event, "FORCE ON");
    EXPECT_EQ(back.m_Who, line.m_Who);
    EXPECT_EQ(back.m_Object, "Motor");
    EXPECT_EQ(back.m_Written.m_Text, "1");
    EXPECT_TRUE(back.m_Forced.m_Present);
    EXPECT_EQ(back.m_Forced.m_Text, "1");
    EXPECT_TRUE(back.m_Note.empty());
}

// m_Before stays absent and is written as an empty field, while the present but empty written
// value is two quotes, so the reader tells them apart by the quotes; the empty who and attribute
// still count as fields, keeping nine.
TEST(AuditLine, AnAbsentValueDiffersFromAnEmptyOne) {
    CAuditLine line;
    line.m_Time = "t";
    line.m_Event = "SET";
    line.m_Object = "Nothing";
    line.m_Written = CAuditValue::Of("");
    line.m_Result = "refused 2 unknown object";
    line.m_Note = "tab\there";
    const std::string text = FormatAuditLine(line);
    EXPECT_EQ(text, "t\tSET\t\tNothing\t\t\t\"\"\trefused 2 unknown object\ttab\\there\n");
    CAuditLine back;
    ASSERT_TRUE(ParseAuditLine(text, back));
    EXPECT_FALSE(back.m_Before.m_Present);
    EXPECT_TRUE(back.m_Written.m_Present);
    EXPECT_EQ(back.m_Written.m_Text, "");
    EXPECT_EQ(back.m_Note, "tab\there");
}

TEST(AuditLine, LongValuesAreCutWithTheirFullLength) {
    const std::string value(5000, 'A');
    CAuditLine line;
    line.m_Time = "t";
    line.m_Event = "SET";
    line.m_Written = CAuditValue::Of(value);
    const std::string text = FormatAuditLine(line);
    // Searching with both quotes and the following tab matches only a kept part of exactly
    // kAuditValueLimit bytes with the length suffix straight after the closing quote.
    EXPECT_NE(text.find("\"" + std::string(kAuditValueLimit, 'A') + "\"...(5000 bytes)\t"),
              std::string::npos);
    CAuditLine back;
    ASSERT_TRUE(ParseAuditLine(text, back));
    EXPECT_TRUE(back.m_Written.Cut());
    EXPECT_EQ(back.m_Written.m_Length, 5000u);
    EXPECT_EQ(back.m_Written.m_Text, std::string(kAuditValueLimit, 'A'));

    // A cut never splits a UTF-8 character: the two bytes of a degree sign
    // that would straddle the limit both go.
    const std::string degrees = std::string(kAuditValueLimit - 1, 'x') + "\xc2\xb0" + "C";
    // With the limit of 512: 511 bytes of x, then the two-byte sign at positions 511 and 512, the
    // second beyond the limit, so both go, while m_Length stays 514.
    const CAuditValue cut = CAuditValue::Of(degrees);
    EXPECT_EQ(cut.m_Text, std::string(kAuditValueLimit - 1, 'x'));
    EXPECT_EQ(cut.m_Length, degrees.size());
    // A value of exactly the limit is whole.
    EXPECT_FALSE(CAuditValue::Of(std::string(kAuditValueLimit, 'y')).Cut());
}

TEST(AuditLine, ParseRefusesWhatIsNoAuditLine) {
    // Each text breaks one rule: nine fields, a value empty or quoted at both ends, only a length
    // suffix after the quote and never negative or below the kept length, a non-empty event, and a
    // closed forced value.
    const char* const cases[] = {
        "",
        "VFSM System Trace File",
        "t\tSET\twho\tobj\t.Val\t\"0\"\t\"1\"\tdone",            // eight fields
        "t\tSET\twho\tobj\t.Val\t\"0\"\t\"1\"\tdone\t\tmore",    // ten fields
        "t\tSET\twho\tobj\t.Val\t\"0\t\"1\"\tdone\t",            // quote not closed
        "t\tSET\twho\tobj\t.Val\t0\t\"1\"\tdone\t",              // value not quoted
        "t\tSET\twho\tobj\t.Val\t\"0\"x\t\"1\"\tdone\t",         // text after the quote
        "t\tSET\twho\tobj\t.Val\t\"0\"...(1 bytes)\t\"1\"\tdone\t",  // a cut shorter than kept
        "t\tSET\twho\tobj\t.Val\t\"0\"...(-5 bytes)\t\"1\"\tdone\t",
        "t\tSET\twho\tobj\t.Val\t\"\\q\"\t\"1\"\tdone\t",        // unknown escape
        "t\t\twho\tobj\t.Val\t\"0\"\t\"1\"\tdone\t",             // no event
        "t\tFORCE ON\twho\tobj\t.SvM\t\"0\"\t\"1\"\tdone\tforced \"1",  // forced value not closed
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        CAuditLine line;
        EXPECT_FALSE(ParseAuditLine(text, line));
    }
}

TEST(AuditLine, OlderFileName) {
    // Only a trailing .TXT gets .OLD put before it; any other name gets .OLD at its end.
    EXPECT_EQ(AuditOldFileName("/data/AUDIT.TXT"), "/data/AUDIT.OLD.TXT");
    EXPECT_EQ(AuditOldFileName("audit.log"), "audit.log.OLD");
}

}  // namespace
}  // namespace rn
