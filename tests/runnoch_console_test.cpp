// The console program as an operator meets it: arguments, the three prompts,
// the remembered paths, the start-up log, and the ways a start can fail.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "core/files/reg_file.h"
#include "tests/support/paths.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace rn {
namespace {

using testing::ProgramResult;
using testing::TempDir;

// A port nobody listens on right now.
int FreePort() {
    // Binds a loopback socket with port 0 so the system picks a free port, reads it back with
    // getsockname, then closes the socket to free it again. Returns 0 if bind or getsockname
    // fails.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    close(fd);
    return port;
}

// The operator's answers: confirm the configuration, the port, no password,
// and then 'q'.
std::string Answers(int port) { return "\n" + std::to_string(port) + "\n\nq\n"; }

class RunnochConsoleTest : public ::testing::Test {
protected:
    // Runs the program in this test's temporary directory, with input as the operator's typed
    // answers.
    ProgramResult Run(const std::vector<std::string>& args, const std::string& input) {
        return testing::RunProgram(testing::RunnochBinary(), args, m_Dir.Dir(), input);
    }
    std::string Remembered(const std::string& key) {
        CRegFile file;
        std::string value = "<none>";
        if (file.Open(m_Dir.Path(".RTDB_Conf.par")) == 0) file.ReadString(key, value);
        return value;
    }
    // The message lines of SULOG.TXT, between the header and the summary.
    std::string Sulog() const { return m_Dir.Read("SULOG.TXT"); }

    // A fresh directory for each test, so no remembered paths carry over between tests.
    TempDir m_Dir;
};

TEST_F(RunnochConsoleTest, HeaderOnlyConfigurationRunsAndIsRememberedForTheNextStart) {
    m_Dir.Write("app.tqd", "H TARVENHOLT\n");
    const int port = FreePort();
    ProgramResult first = Run({"app.tqd"}, Answers(port));
    EXPECT_EQ(first.ExitCode, 0) << first.Output;
    EXPECT_NE(first.Output.find("Starting Configuration file = app.tqd\n"), std::string::npos);
    EXPECT_NE(first.Output.find("Application () created with 0 objects\n"), std::string::npos)
        << first.Output;
    // The port typed at the prompt is the one the server reports having started on.
    EXPECT_NE(first.Output.find("RTDB Server (port " + std::to_string(port) + ") started\n"),
              std::string::npos)
        << first.Output;
    EXPECT_NE(first.Output.find("TimeBaseTick thread created\n"), std::string::npos);
    EXPECT_NE(first.Output.find("Exit program by pressing the key 'q' and Enter.\n\n\n"),
              std::string::npos);

    const std::string log = Sulog();
    EXPECT_TRUE(log.ends_with("\nOk, there is no comment\n\n\n")) << log;

    // The three paths, as string values, in a parameter file of the known
    // layout: 3 entries, a 256-byte index, three 32-byte records.
    EXPECT_EQ(Remembered("ConfigName"), "app.tqd");
    // Both paths are remembered as "./" when only a configuration name was given.
    EXPECT_EQ(Remembered("DataFilePath"), "./");
    EXPECT_EQ(Remembered("VFSMTypePath"), "./");
    const std::string par = m_Dir.Read(".RTDB_Conf.par");
    ASSERT_GE(par.size(), 8u);
    EXPECT_EQ(std::string(par.data(), 8), std::string("\x03\0\0\0\0\x01\0\0", 8));
    // Worked size: 8 bytes of header, 256 for the index and 3 × 32 for the records, 360 in all.
    // The first 8 bytes must match byte for byte.
    EXPECT_EQ(par.size(), 8u + 256u + 3 * 32u);

    // No arguments: the usage text, then the remembered configuration.
    ProgramResult second = Run({}, Answers(FreePort()));
    EXPECT_EQ(second.ExitCode, 0);
    // rfind from position 0 checks that the output starts with the usage line.
    EXPECT_EQ(second.Output.rfind("The program should be called with 1-3 arguments: \n", 0), 0u)
        << second.Output;
    EXPECT_NE(second.Output.find("Starting Configuration file = app.tqd\n\"Enter\" for Yes, "
                                 "otherwise type a new Configuration file: "),
              std::string::npos)
        << second.Output;
    EXPECT_NE(second.Output.find("Application () created with 0 objects"), std::string::npos);
}

TEST_F(RunnochConsoleTest, ConfigurationErrorsGiveTheirStartupLogLines) {
    m_Dir.Write("app.tqd",
                "H TARVENHOLT\n"
                "DI x y Lamp1\n"
                "  Invert=1\n"
                "DI x y Lamp2\n"
                "  Colour = red\n"
                "TI x y Delay\n"
                "  Clock = \"sec\"\n"
                "DO x y Motor\n"
                "  Invert = 0\n"
                "DO x y Motor\n"
                "  Invert = 1\n"
                "END\n");
    ProgramResult run = Run({"app.tqd"}, Answers(FreePort()));
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    // Six objects are declared, yet only two are created.
    EXPECT_NE(run.Output.find("Application () created with 2 objects\n"), std::string::npos)
        << run.Output;

    auto line = [](std::string head, const std::string& second) {
        // Pads each message to 69 columns and then appends the object's name, keeping longer heads
        // whole. For example "E3   26  Duplicate item name found: " has 36 characters and gets 33
        // spaces.
        head.resize(std::max<size_t>(head.size(), 69), ' ');
        return head + second + "\n";
    };
    // Errors and warnings are numbered on separate counters in the order the file is read. The two
    // Motor blocks give one duplicate error, and the summary counts three of each.
    const std::string expected =
        line("E1   20  Missing attribute or no spaces around equal sign:  Invert=1", "Lamp1") +
        line("W1   25  Attribute not defined:  Invert", "Lamp1") +
        line("E2   21  Wrong attribute name, expected:  Colour", "Lamp2") +
        line("W2   25  Attribute not defined:  Invert", "Lamp2") +
        line("W3   25  Attribute not defined:  Const", "Delay") +
        line("E3   26  Duplicate item name found: ", "Motor") +
        "\nThere are:\n   3   Warning(s)\n   3   Error(s)\n\n\n";
    const std::string log = Sulog();
    // Only the end of the log is compared, so the header before the message lines is left
    // unchecked.
    EXPECT_TRUE(log.ends_with(expected)) << log;
}

TEST_F(RunnochConsoleTest, FailedStartsReportAndForgetThePaths) {
    struct Case {
        const char* name;
        const char* config;  // null: no configuration file
        std::vector<std::string> args;
        std::string input;
        const char* logLine;
    } cases[] = {
        {"wrong header", "H OTHER\nDI x y A\n", {"app.tqd"}, "\n",
         "I1   30  Application terminated (wrong configuration file name?)\n"},
        {"missing file", nullptr, {"app.tqd"}, "\n",
         "I1   30  Application terminated (wrong configuration file name?)\n"},
        {"nothing remembered, Enter at the prompt", nullptr, {}, "\n",
         "I1   36  Application terminated (missing paths or configuration file name?)\n"},
        {"nothing remembered, end of input", nullptr, {}, "",
         "I1   36  Application terminated (missing paths or configuration file name?)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own directory, so none finds paths remembered by another.
        TempDir dir;
        if (c.config) dir.Write("app.tqd", c.config);
        ProgramResult run = testing::RunProgram(testing::RunnochBinary(), c.args, dir.Dir(), c.input);
        // A failed start still exits 0. The failure shows only in the output and in the log line.
        EXPECT_EQ(run.ExitCode, 0) << run.Output;
        EXPECT_NE(run.Output.find("Cannot create RTDB: see SULOG file for details\n"
                                  "Terminating application!\n\n"),
                  std::string::npos)
            << run.Output;
        EXPECT_NE(run.Output.find("Click any key to terminate\n"), std::string::npos);
        const std::string log = dir.Read("SULOG.TXT");
        EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
        // With no arguments and nothing remembered, the prompt asks for a name outright. Enter and
        // end of input both give the same "missing paths" log line.
        if (c.args.empty()) {
            EXPECT_NE(run.Output.find("Enter a Configuration file: "), std::string::npos);
        }
        CRegFile file;
        std::string value = "?";
        // The parameter file exists after every failed start, with an empty ConfigName and not the
        // rejected name.
        ASSERT_EQ(file.Open(dir.Path(".RTDB_Conf.par")), 0);
        file.ReadString("ConfigName", value);
        EXPECT_EQ(value, "");
    }
}

TEST_F(RunnochConsoleTest, QuotedNameAtThePromptAndTooManyArguments) {
    m_Dir.Write("app.tqd", "H TARVENHOLT\n");
    // The name typed in quotes is stored without them.
    ProgramResult typed = Run({}, "\"app.tqd\"\n" + std::to_string(FreePort()) + "\n\nq\n");
    EXPECT_NE(typed.Output.find("Application () created with 0 objects"), std::string::npos)
        << typed.Output;
    EXPECT_EQ(Remembered("ConfigName"), "app.tqd");

    // Four arguments are one too many. No application is created, and the program only offers to
    // quit.
    ProgramResult four = Run({"a", "b", "c", "d"}, "");
    EXPECT_EQ(four.ExitCode, 0);
    EXPECT_EQ(four.Output.find("Application"), std::string::npos);
    EXPECT_NE(four.Output.find("Exit program by pressing the key 'q'.\n\n"), std::string::npos);
}

// Unattended: the input ends without 'q', so the program keeps running until
// it is signalled, and then closes its logs as 'q' would.
TEST_F(RunnochConsoleTest, EndOfInputKeepsRunningUntilSigterm) {
    m_Dir.Write("app.tqd", "H TARVENHOLT\nDI x y Lamp\n");
    // The input ends at the password prompt, or while 'q' is awaited.
    for (const char* rest : {"\n", "\n\n"}) {
        const int port = FreePort();
        const std::string input = "\n" + std::to_string(port) + rest;
        SCOPED_TRACE(input);
        // SIGTERM is sent after 1500 ms. TimedOut would mean the signal did not end the program.
        ProgramResult run = testing::RunProgram(testing::RunnochBinary(), {"app.tqd"}, m_Dir.Dir(),
                                                input, 20, 1500);
        EXPECT_FALSE(run.TimedOut);
        EXPECT_EQ(run.ExitCode, 0) << run.Output;
        EXPECT_NE(run.Output.find("RTDB Server (port " + std::to_string(port) + ") started"),
                  std::string::npos)
            << run.Output;
        // After the signal, the log ends exactly as it does after 'q'.
        EXPECT_TRUE(Sulog().ends_with("\nOk, there is no comment\n\n\n")) << Sulog();
    }
}

}  // namespace
}  // namespace rn
