/*
 * Checks the command-file helpers against fixed inputs: how lines are normalised and cut, how each
 * command kind is split into its fields, the list of executed commands that a file's text becomes,
 * the status for text that is not a command file or cannot be opened, list-file parsing and the
 * path helpers. The table-driven tests wrap each case in SCOPED_TRACE, so a failure names the
 * input that caused it.
 */
#include "monitor/command_file.h"

#include <gtest/gtest.h>

namespace rn {
namespace {

TEST(CommandFile, LinesAreNormalised) {
    // Leading, inner and trailing runs of blanks all fold, and the final carriage return goes with
    // the trailing blanks.
    EXPECT_EQ(NormaliseCommandLine("   tq  g   A.Val    1   \r"), "tq g A.Val 1");
    // A 2000-character line with no blanks comes back exactly kMaxCommandLine characters long, so
    // the cut happens whatever the input length.
    EXPECT_EQ(NormaliseCommandLine(std::string(2000, 'x')).size(), kMaxCommandLine);
}

// Each case lists what ParseCommand must fill in. A g value keeps its inner blanks ("two words"),
// and an unknown attribute text gives -1 while object and value are still filled. An e line
// without a timeout leaves m_Timeout empty, a t line puts its delay in m_Value, and non-command
// lines leave every field at its default.
TEST(CommandFile, CommandsAreTakenApart) {
    struct Case {
        const char* line;
        CCommand::Kind kind;
        const char* object;
        int attribute;
        const char* value;
        const char* timeout;
    } cases[] = {
        {"tq g DI1.Val 1", CCommand::kGet, "DI1", 1, "1", ""},
        {"tq g IL /apps/plant.tqd", CCommand::kGet, "IL", 0, "/apps/plant.tqd", ""},
        // Only the bare name IL is the configuration path.
        {"tq g ILevel.Val 3", CCommand::kGet, "ILevel", 1, "3", ""},
        {"tq g IL.Ver 1.0", CCommand::kGet, "IL", 31, "1.0", ""},
        {"tq g S1.Txt two words", CCommand::kGet, "S1", 18, "two words", ""},
        {"tq g A.Xyz 1", CCommand::kGet, "A", -1, "1", ""},
        {"tq s DO1.Val 0", CCommand::kSet, "DO1", 1, "0", ""},
        {"tq e M.Val 1 500", CCommand::kEvent, "M", 1, "1", "500"},
        {"tq e M.Val 1", CCommand::kEvent, "M", 1, "1", ""},
        {"tq t 5s", CCommand::kTime, "", -1, "5s", ""},
        {"// comment", CCommand::kNone, "", -1, "", ""},
        {"tq x", CCommand::kOther, "", -1, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const CCommand command = ParseCommand(c.line);
        EXPECT_EQ(command.m_Kind, c.kind);
        EXPECT_EQ(command.m_Object, c.object);
        EXPECT_EQ(command.m_Attribute, c.attribute);
        EXPECT_EQ(command.m_Value, c.value);
        EXPECT_EQ(command.m_Timeout, c.timeout);
    }
    EXPECT_EQ(ParseCommand("tq c 3").m_Count, 3);
    // A count below 1 falls back to the default of 1, so "tq c -4" runs the file once.
    EXPECT_EQ(ParseCommand("tq c -4").m_Count, 1);
}

// An explicit final "tq c 1" and a missing one give the same list. A comment after the last c
// command is not a command, so nothing is added and m_Cycles takes that command's 3.
TEST(CommandFile, FilesEndWithACycleCommandAndAnEmptyLine) {
    struct Case {
        const char* text;
        std::vector<std::string> lines;
        int cycles;
    } cases[] = {
        {"tq s A.Val 1\ntq g A.Val 1\ntq c 1\n", {"", "tq s A.Val 1", "tq g A.Val 1", "tq c 1", ""}, 1},
        {"tq s A.Val 1\ntq g A.Val 1", {"", "tq s A.Val 1", "tq g A.Val 1", "tq c 1", ""}, 1},
        {"tq g A.Val 1\ntq c 3\n// end\n", {"", "tq g A.Val 1", "tq c 3", "// end", ""}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CCommandFileText file;
        ASSERT_EQ(ParseCommandFile(c.text, file), CommandFileStatus::kOk);
        EXPECT_EQ(file.m_Lines, c.lines);
        EXPECT_EQ(file.m_Cycles, c.cycles);
    }
    CCommandFileText file;
    // Text with only t and e commands is kNotTqc, because only g or s lines mark a command file;
    // empty text is kNotTqc as well, and an unopenable path is kCannotOpen.
    EXPECT_EQ(ParseCommandFile("tq t 100\ntq e A.Val 1\n", file), CommandFileStatus::kNotTqc);
    EXPECT_EQ(ParseCommandFile("", file), CommandFileStatus::kNotTqc);
    EXPECT_EQ(ReadCommandFile("/nonexistent/x.tqc", file), CommandFileStatus::kCannotOpen);
}

TEST(CommandFile, ListFilesAndPaths) {
    // The "//" line, the empty line and the line of only a carriage return are all dropped, and
    // the blanks and carriage returns around each name are trimmed.
    EXPECT_EQ(ParseListFile("// all\n one.tqc \n\n\r\ntwo.tqc\r\n"), (std::vector<std::string>{"one.tqc", "two.tqc"}));
    EXPECT_EQ(DirectoryOfPath("/apps/plant.tqd"), "/apps/");
    EXPECT_EQ(DirectoryOfPath("C:\\apps\\plant.tqd"), "C:\\apps\\");
    EXPECT_EQ(DirectoryOfPath("plant.tqd"), "./");
    EXPECT_EQ(WithExtension("/apps/plant.tqd", "log"), "/apps/plant.log");
    // The dot in the directory "/a.b/" is not part of the file name, so the dotless name gets "."
    // and then the extension.
    EXPECT_EQ(WithExtension("/a.b/plant", "tqc"), "/a.b/plant.tqc");
    EXPECT_EQ(ResolveInDirectory("/apps/", "x.tqc"), "/apps/x.tqc");
    EXPECT_EQ(ResolveInDirectory("/apps/", "/tmp/x.tqc"), "/tmp/x.tqc");
}

}  // namespace
}  // namespace rn
