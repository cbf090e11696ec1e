// runnoch-cli's command line: options anywhere, usage errors, and how
// NAME.ATTR is split. The commands themselves run against the real server
// in tests/runnoch_cli_e2e_test.cpp.
#include "tools/cli_commands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

namespace rn::cli {
namespace {

// Each case gives an argument list and its expected error text; good lines also give the expected
// host, port, count and arguments. The environment variable is cleared first so that a password
// from the shell or another test plays no part.
TEST(CliCommandLine, OptionsAndCommands) {
    ::unsetenv("RUNNOCH_PASSWORD");
    struct Case {
        std::vector<std::string> m_Args;
        const char* m_Error;  // "" when the line is good
        const char* m_Host;
        int m_Port;
        long m_Count;
        std::vector<std::string> m_Arguments;
    };
    // "-5" stays a value because it does not start with "--", and the word after "--" is an
    // argument; port 0, 65536 and "12x" all get the same message; --count 0 and --count with get
    // are refused.
    const Case cases[] = {
        {{"get", "DI1.Val"}, "", "localhost", 59091, -1, {"DI1.Val"}},
        {{"--host", "plc", "--port", "4000", "get", "IL", "IL.Ver"}, "", "plc", 4000, -1, {"IL", "IL.Ver"}},
        {{"watch", "A.Val", "--count", "3", "B.Val"}, "", "localhost", 59091, 3, {"A.Val", "B.Val"}},
        {{"set", "N.Val", "-"}, "", "localhost", 59091, -1, {"N.Val", "-"}},
        {{"set", "N.Val", "-5"}, "", "localhost", 59091, -1, {"N.Val", "-5"}},
        {{"set", "S.Txt", "--", "--not-an-option"}, "", "localhost", 59091, -1, {"S.Txt", "--not-an-option"}},
        {{"ls"}, "", "localhost", 59091, -1, {}},
        {{"ls", "DI"}, "", "localhost", 59091, -1, {"DI"}},
        {{}, "no command", "", 0, 0, {}},
        {{"get"}, "get needs at least one NAME.ATTR", "", 0, 0, {}},
        {{"watch"}, "watch needs at least one NAME.ATTR", "", 0, 0, {}},
        {{"set", "N.Val"}, "set needs NAME.ATTR and VALUE", "", 0, 0, {}},
        {{"ls", "DI", "DO"}, "ls takes at most one KEYWORD", "", 0, 0, {}},
        {{"del", "x"}, "unknown command del", "", 0, 0, {}},
        {{"--port", "0", "ls"}, "--port takes a number from 1 to 65535", "", 0, 0, {}},
        {{"--port", "65536", "ls"}, "--port takes a number from 1 to 65535", "", 0, 0, {}},
        {{"--port", "12x", "ls"}, "--port takes a number from 1 to 65535", "", 0, 0, {}},
        {{"watch", "A.Val", "--count", "0"}, "--count takes a positive number", "", 0, 0, {}},
        {{"get", "A.Val", "--count", "2"}, "--count goes with watch", "", 0, 0, {}},
        {{"ls", "--host"}, "--host needs a value", "", 0, 0, {}},
        {{"--verbose", "ls"}, "unknown option --verbose", "", 0, 0, {}},
        {{"forced"}, "", "localhost", 59091, -1, {}},
        {{"forced", "run/AUDIT.TXT"}, "", "localhost", 59091, -1, {"run/AUDIT.TXT"}},
        {{"forced", "a", "b"}, "forced takes at most one audit file", "", 0, 0, {}},
        {{"reload"}, "", "localhost", 59091, -1, {}},
        {{"--dry-run", "reload"}, "", "localhost", 59091, -1, {}},
        {{"reload", "app.tqd"}, "reload takes no argument", "", 0, 0, {}},
        {{"get", "A.Val", "--dry-run"}, "--dry-run goes with reload", "", 0, 0, {}},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& a : c.m_Args) line += a + " ";
        SCOPED_TRACE(line);
        CCliOptions options;
        std::string error;
        // A line must parse exactly when no error is expected, and a good line must leave `error`
        // empty.
        EXPECT_EQ(ParseCommandLine(c.m_Args, options, error), *c.m_Error == '\0');
        EXPECT_EQ(error, c.m_Error);
        // For a refused line only the message is checked; the options may be partly filled.
        if (*c.m_Error) continue;
        EXPECT_EQ(options.m_Host, c.m_Host);
        EXPECT_EQ(options.m_Port, c.m_Port);
        EXPECT_EQ(options.m_Count, c.m_Count);
        EXPECT_EQ(options.m_Arguments, c.m_Arguments);
    }
}

// The environment is used only when no --password is given; a typed --password wins over it.
TEST(CliCommandLine, PasswordFromOptionOrEnvironment) {
    CCliOptions options;
    std::string error;
    ::setenv("RUNNOCH_PASSWORD", "from-env", 1);
    ASSERT_TRUE(ParseCommandLine({"ls"}, options, error));
    EXPECT_EQ(options.m_Password, "from-env");
    // A fresh CCliOptions, so the password from the first parse cannot carry over.
    CCliOptions given;
    ASSERT_TRUE(ParseCommandLine({"--password", "typed", "ls"}, given, error));
    EXPECT_EQ(given.m_Password, "typed");
    ::unsetenv("RUNNOCH_PASSWORD");
}

// The split is at the last dot: "a.b.Ter" keeps "a.b" as the name, and in "DI1..Val" the second
// dot belongs to the attribute's code text. Codes are case-sensitive ("val" fails), and an empty
// name, an empty attribute, "Value" and an empty text all fail.
TEST(CliCommandLine, QualifiedNamesSplitAtTheLastDot) {
    struct Case {
        const char* m_Text;
        bool m_Ok;
        const char* m_Name;
        int32_t m_Attribute;
    };
    const Case cases[] = {
        {"DI1.Val", true, "DI1", 1},     {"DI1..Val", true, "DI1", 1},   {"IL", true, "IL", 0},
        {"Tank.VI", true, "Tank", 5},    {"a.b.Ter", true, "a.b", 33},   {"IL.Ver", true, "IL", 31},
        {"DI1.val", false, "", 0},       {"DI1.", false, "", 0},         {".Val", false, "", 0},
        {"DI1.Value", false, "", 0},     {"", false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_Text);
        std::string name;
        // Starts at -7 so that a successful split that never writes the attribute shows up.
        int32_t attribute = -7;
        EXPECT_EQ(SplitQualifiedName(c.m_Text, name, attribute), c.m_Ok);
        if (!c.m_Ok) continue;
        EXPECT_EQ(name, c.m_Name);
        EXPECT_EQ(attribute, c.m_Attribute);
    }
}

// Port 1 is given so that a connection attempt would fail with a different message; finding
// "unknown attribute" shows that the name was refused before any connection. `out` and `err`
// collect the text of all three calls.
TEST(CliCommandLine, HelpAndUsageErrorsNeverConnect) {
    std::istringstream in;
    std::ostringstream out, err;
    std::atomic<bool> stop{false};
    EXPECT_EQ(RunCommandLine({"--help"}, in, out, err, stop), kExitOk);
    EXPECT_NE(out.str().find("Usage: runnoch-cli"), std::string::npos);
    EXPECT_EQ(RunCommandLine({"get", "DI1.Bogus", "--port", "1"}, in, out, err, stop), kExitUsage);
    EXPECT_NE(err.str().find("DI1.Bogus: unknown attribute"), std::string::npos);
    EXPECT_EQ(RunCommandLine({"frobnicate"}, in, out, err, stop), kExitUsage);
    EXPECT_NE(err.str().find("unknown command frobnicate"), std::string::npos);
}

}  // namespace
}  // namespace rn::cli
