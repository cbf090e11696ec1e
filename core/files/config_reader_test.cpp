/*
 * Tests the configuration reader with gtest: line classes, word splitting and value cleaning,
 * directory extraction, reading records from files written to a temporary directory, behaviour on
 * malformed and overlong files, and the log text of the common attribute errors. ReadAll drives
 * CConfigReader as a loader does, reading records until NextRecord returns -1.
 */
#include "core/files/config_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/files/startup_log.h"
#include "core/model/services.h"
#include "tests/support/temp_dir.h"

namespace rn {
namespace {

using testing::TempDir;

TEST(ConfigReaderTest, LineClasses) {
    struct Case {
        const char* line;
        int cls;
    } cases[] = {
        {"", 0},          {"DI x y Lamp1", 1}, {"H TARVENHOLT", 1}, {"  Invert = 1", 2},
        {"\tInvert = 1", 2}, {"   ", 0},       {"  // note", 0},    {"// comment", 0},
        {"  /x", 0},      {"/", 0},            {"\t\t", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // "  /x" shows that one slash after the indent already makes a comment line.
        EXPECT_EQ(LineClass(c.line), c.cls);
    }
}

TEST(ConfigReaderTest, WordsAndValues) {
    using Words = std::vector<std::string>;
    EXPECT_EQ(SplitWords("  Invert =\t1  extra"), (Words{"Invert", "=", "1", "extra"}));
    // Without blanks around it, the equal sign stays inside one word.
    EXPECT_EQ(SplitWords("Invert=1"), (Words{"Invert=1"}));
    EXPECT_EQ(SplitWords("RegularExpression = a b c"), (Words{"RegularExpression", "=", "a b c"}));
    EXPECT_EQ(SplitWords("RegularExpression = a b\tc"),
              (Words{"RegularExpression", "=", "a b", "c"}));
    EXPECT_EQ(SplitWords("Text = a b c"), (Words{"Text", "=", "a", "b", "c"}));
    EXPECT_TRUE(SplitWords(" \t ").empty());

    EXPECT_EQ(CleanValue("\"42\""), "42");
    EXPECT_EQ(CleanValue("42\r"), "42");
    EXPECT_EQ(CleanValue("\"42\"\r"), "42");
    EXPECT_EQ(CleanValue("\""), "");
    EXPECT_EQ(CleanValue("a\"b"), "a\"b");
}

TEST(ConfigReaderTest, DirectoryOfTakesEitherSeparator) {
    EXPECT_EQ(DirectoryOf("/srv/app/plant.tqd"), "/srv/app/");
    EXPECT_EQ(DirectoryOf("C:\\app\\plant.cfg"), "C:\\app\\");
    // With mixed separators, the last one, of either kind, ends the directory.
    EXPECT_EQ(DirectoryOf("dir\\sub/plant.tqd"), "dir\\sub/");
    EXPECT_EQ(DirectoryOf("plant.tqd"), "./");
}

struct Record {
    std::string keyword, name;
    std::vector<std::string> lines;
};

std::vector<Record> ReadAll(const std::string& path) {
    CConfigReader reader;
    std::vector<Record> records;
    if (!reader.Open(path)) return records;
    // One Record is reused: NextRecord clears keyword, name and lines on each call, so each pushed
    // copy holds only its own record.
    Record r;
    while (reader.NextRecord(r.keyword, r.name, r.lines) != -1) records.push_back(r);
    return records;
}

TEST(ConfigReaderTest, RecordsSkipCommentsAndStopAtEnd) {
    TempDir dir;
    // The first line has no indent, so it is a head line and becomes record 0 with keyword
    // "leading"; reading stops at ENDE, so the final DI line is never read, which leaves four
    // records.
    const std::string path = dir.Write("app.tqd",
                                       "leading junk is skipped? no: it is a head line\n"
                                       "H TARVENHOLT\r\n"
                                       "DI x y \"Lamp1\"\n"
                                       "  // comment between attributes\n"
                                       "    \n"
                                       "  Invert = 1\n"
                                       "  /also a comment\n"
                                       "  Trace = 0\r\n"
                                       "DO a b\n"
                                       "ENDE\n"
                                       "DI x y After\n");
    const std::vector<Record> records = ReadAll(path);
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[1].keyword, "H");
    EXPECT_EQ(records[1].name, "TARVENHOLT");
    EXPECT_EQ(records[2].keyword, "DI");
    EXPECT_EQ(records[2].name, "Lamp1");
    // The carriage return after Trace = 0 is already gone from the stored line.
    EXPECT_EQ(records[2].lines, (std::vector<std::string>{"  Invert = 1", "  Trace = 0"}));
    EXPECT_EQ(records[3].keyword, "DO");
    EXPECT_EQ(records[3].name, "");  // fewer than four words
    EXPECT_EQ(Services().ConfigDirectory, dir.Dir());
}

TEST(ConfigReaderTest, OpenFailsForEmptyOrMissingName) {
    CConfigReader reader;
    EXPECT_FALSE(reader.Open(""));
    EXPECT_FALSE(reader.Open("/nonexistent/dir/app.tqd"));
}

// Hostile files: the reader must end without a crash or a hang, and never
// hand out a line longer than the limit.
TEST(ConfigReaderTest, HostileFilesEndCleanly) {
    TempDir dir;
    std::mt19937 rng(7);
    std::string garbage(200000, '\0');
    for (char& c : garbage) c = static_cast<char>(rng());
    const std::string longLine = "H TARVENHOLT\nDI x y A\n  Invert = 1\nDI x y " +
                                 std::string(1 << 20, 'x') + "\n  Invert = 1\nDI x y B\n";
    // minRecords is a floor, not an exact count. The NUL case gives its length, 23, so the string
    // keeps the zero byte and the text after it.
    struct Case {
        const char* name;
        std::string content;
        size_t minRecords;
    } cases[] = {
        {"random bytes", garbage, 0},
        {"1 MB line ends reading", longLine, 2},
        {"ends inside a record", "H TARVENHOLT\nDI x y A\n  Invert = ", 2},
        {"no line feed at all", "DI x y A", 1},
        {"only separators", std::string(5000, ' ') + "\n\t\t\n", 0},
        {"NUL bytes", std::string("DI x y A\n  In\0vert = 1\n", 23), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Record> records = ReadAll(dir.Write("bad.tqd", c.content));
        EXPECT_GE(records.size(), c.minRecords);
        for (const Record& r : records)
            for (const std::string& line : r.lines) EXPECT_LE(line.size(), kMaxLineLength);
    }
    // The record after an overlong line is not read: the file ends there.
    const std::vector<Record> records = ReadAll(dir.Write("long.tqd", longLine));
    ASSERT_EQ(records.size(), 2u);
    // Record 0 is the H line and record 1 is DI A, the record before the long line.
    EXPECT_EQ(records[1].name, "A");
}

TEST(ConfigReaderTest, ReadAttributesLogsTheCommonErrors) {
    TempDir dir;
    CStartupLog log;
    ASSERT_TRUE(log.Open(dir.Path("SULOG.TXT"), "app.tqd"));
    // The log is installed in Services() for the calls below and removed before it is closed.
    Services().Log = &log;
    std::vector<std::pair<size_t, std::string>> taken;
    auto take = [&](size_t index, const std::string& value) {
        taken.emplace_back(index, value);
        return true;
    };
    const std::vector<const char*> names = {"Invert", "Trace"};
    // In Lamp1 a colon as the second word is accepted and the quotes are stripped, giving value 1;
    // Trace is missing and draws warning 25.
    EXPECT_TRUE(ReadAttributes("Lamp1", {"  Invert : \"1\""}, names, take));
    // In Lamp2, Invert=1 is one word (error 20, then warning 25 since Invert was never seen),
    // Colour is not a known name (error 21), and Trace = 1 is taken.
    EXPECT_FALSE(ReadAttributes("Lamp2", {"  Invert=1", "  Colour = red", "  Trace = 1"}, names,
                                take));
    Services().Log = nullptr;
    log.Close();

    EXPECT_EQ(taken, (std::vector<std::pair<size_t, std::string>>{{0, "1"}, {1, "1"}}));
    const std::string text = dir.Read("SULOG.TXT");
    // The second text stands at column 69, after the blanks that reach it.
    auto line = [](std::string head, const std::string& second) {
        // A head shorter than 69 characters is padded with blanks; a longer head is kept whole.
        head.resize(std::max<size_t>(head.size(), 69), ' ');
        return head + second + "\n";
    };
    const std::string expected =
        line("W1   25  Attribute not defined:  Trace", "Lamp1") +
        line("E1   20  Missing attribute or no spaces around equal sign:  Invert=1", "Lamp2") +
        line("E2   21  Wrong attribute name, expected:  Colour", "Lamp2") +
        line("W2   25  Attribute not defined:  Invert", "Lamp2");
    EXPECT_NE(text.find(expected), std::string::npos) << text;
}

}  // namespace
}  // namespace rn
