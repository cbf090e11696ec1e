/*
 * Tests CStartupLog by writing a real log into a temporary directory and comparing the file's
 * text: the header, the shape of the stamp, the padded message lines numbered per severity, and
 * the closing summary. Further cases drive FormatLine directly to check the column rules, check
 * the text of a log without messages, check that a log never opened only counts, and check
 * FormatLogTime with a fixed time.
 */
#include "core/files/startup_log.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace rn {
namespace {

using testing::TempDir;

// Widens `text` with blanks to at least `column` characters and never shortens it, so a
// 31-character line becomes 69 characters with the second text following at column 69.
std::string Pad(std::string text, size_t column) {
    text.resize(std::max(text.size(), column), ' ');
    return text;
}

TEST(StartupLogTest, LinesCountPerSeverityAndEndWithTheSummary) {
    TempDir dir;
    CStartupLog log;
    ASSERT_TRUE(log.Open(dir.Path("SULOG.TXT"), "/srv/app/plant.tqd"));
    log.Log('E', 21, "Colour", "Lamp1");
    log.Log('W', 25, "Invert", "Lamp1");
    log.Log('E', 99);
    // 'X' is not a counted severity, so the line shows no count ("X    0") and the expected
    // summary below holds no line for it.
    log.Log('X', 0, "", "Other");
    ASSERT_TRUE(log.Close());
    const std::string text = dir.Read("SULOG.TXT");

    const std::string head = "VFSM System Startup Log\n-----------------------\n\n"
                             "Config File:  /srv/app/plant.tqd\nStartup Time: ";
    ASSERT_EQ(text.compare(0, head.size(), head), 0) << text;
    // "dd-Mon-yy hh:mm:ss" and an empty line.
    const std::string stamp = text.substr(head.size(), 18);
    EXPECT_EQ(stamp[2], '-');
    EXPECT_EQ(stamp[6], '-');
    EXPECT_EQ(text.substr(head.size() + 18, 2), "\n\n");

    // 20 skips the 18-character stamp and its two newlines.
    const std::string body = text.substr(head.size() + 20);
    // Each severity has its own count, so the second error is E2; the unknown number 99 gives "No
    // Text", and without a second text the line is not padded.
    const std::string expected =
        Pad("E1   21  Wrong attribute name, expected:  Colour", 69) + "Lamp1\n" +
        Pad("W1   25  Attribute not defined:  Invert", 69) + "Lamp1\n" +
        "E2   99  No Text\n" +
        Pad("X    0", 69) + "Other\n" +
        "\nThere are:\n"
        "   1   Warning(s)\n"
        "   2   Error(s)\n"
        "\n\n";
    EXPECT_EQ(body, expected);
}

TEST(StartupLogTest, LongFirstTextKeepsOneBlankBeforeTheName) {
    struct Case {
        std::string first;
        std::string expected;
    };
    // With the name at column 69, 39 characters are left for the first text: 38 are padded by one
    // blank, and 39 or more still get exactly one blank.
    const std::string prefix = "W1   55  Modbus unit offline: ";  // 30 characters
    const Case cases[] = {
        // Ends just before the column: padded to it.
        {std::string(38, 'a'), prefix + std::string(38, 'a') + " Rack1\n"},
        // Ends on the column and beyond it: one blank, never none.
        {std::string(39, 'b'), prefix + std::string(39, 'b') + " Rack1\n"},
        {"127.0.0.1:5020 id 1: Connection reset by peer",
         prefix + "127.0.0.1:5020 id 1: Connection reset by peer Rack1\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CStartupLog::FormatLine('W', 1, 55, c.first, "Rack1"), c.expected) << c.first;
    // A short first text still leaves the name in its column.
    EXPECT_EQ(CStartupLog::FormatLine('W', 1, 55, "x", "Rack1"), Pad(prefix + "x", 69) + "Rack1\n");
}

TEST(StartupLogTest, CleanLogSaysSo) {
    TempDir dir;
    CStartupLog log;
    ASSERT_TRUE(log.Open(dir.Path("SULOG.TXT"), "a"));
    ASSERT_TRUE(log.Close());
    const std::string text = dir.Read("SULOG.TXT");
    // 29 is the length of the expected tail: three newlines, the 23-character sentence and three
    // newlines.
    EXPECT_EQ(text.substr(text.size() - 29), "\n\n\nOk, there is no comment\n\n\n");
}

TEST(StartupLogTest, MessagesToAClosedLogAreCountedOnly) {
    TempDir dir;
    CStartupLog log;
    log.Log('I', 36);
    EXPECT_EQ(log.Informations(), 1);
    // Close on a log that was never opened returns false, and Open fails when the directory does
    // not exist.
    EXPECT_FALSE(log.Close());
    EXPECT_FALSE(log.Open(dir.Path("no/such/dir/SULOG.TXT"), "a"));
    EXPECT_STREQ(CStartupLog::MessageText(0), "");
    EXPECT_STREQ(CStartupLog::MessageText(29), "No Text");
    EXPECT_STREQ(CStartupLog::MessageText(37), "VFSM Executor queue full");
}

TEST(StartupLogTest, TimeStampUsesEnglishMonths) {
    struct tm t {};
    t.tm_mday = 5;
    t.tm_mon = 2;
    // tm_year counts from 1900 and %y prints its last two digits, giving "13"; tm_mon counts from
    // 0, so 2 prints as "Mar".
    t.tm_year = 113;
    t.tm_hour = 14;
    t.tm_min = 7;
    t.tm_sec = 9;
    EXPECT_EQ(FormatLogTime(t), "05-Mar-13 14:07:09");
}

}  // namespace
}  // namespace rn
