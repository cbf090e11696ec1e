// runnoch-cli as a user runs it, against the real Runnoch serving the
// conveyor example: get, set (also from standard input), watch, ls, the
// server's refusals and the exit codes.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/paths.h"
#include "tests/support/rtdb_test_client.h"
#include "tests/support/run_program.h"
#include "tests/support/runnoch_process.h"

namespace rn {
namespace {

using test::CRunnochProcess;
using testing::ProgramResult;

// Path of runnoch-cli: the RUNNOCH_CLI_BIN environment variable when it is set and not empty,
// otherwise the build's default.
std::string CliBinary() {
    if (const char* v = std::getenv("RUNNOCH_CLI_BIN"); v && *v) return v;
    return RUNNOCH_CLI_BIN_DEFAULT;
}

// One server, serving the conveyor example from its own directory, is shared by every test of this
// fixture for the whole suite, so values written by one step stay for the next.
class RunnochCliTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const auto conveyor = std::filesystem::path(testing::SourceDir()) / "examples" / "conveyor";
        // Created with new because the pointer is static. TearDownTestSuite stops and deletes it.
        s_Runnoch = new CRunnochProcess(conveyor.string(), "conveyor.tqd");
        ASSERT_TRUE(s_Runnoch->Start()) << s_Runnoch->Error();
    }
    static void TearDownTestSuite() {
        EXPECT_TRUE(s_Runnoch->Stop()) << s_Runnoch->Error();
        delete s_Runnoch;
        s_Runnoch = nullptr;
    }
    // A failed start in SetUpTestSuite leaves the server not running, so every test stops here
    // instead of calling a dead server.
    void SetUp() override { ASSERT_TRUE(s_Runnoch && s_Runnoch->Running()); }

    // runnoch-cli --port <the server's> args..., with `input` on standard
    // input; SIGTERM after `terminateAfterMs` when that is not negative.
    static ProgramResult Cli(std::vector<std::string> args, const std::string& input = "",
                             int terminateAfterMs = -1) {
        // The port goes before the caller's arguments: Cli({"ls"}) runs runnoch-cli --port <port>
        // ls.
        args.insert(args.begin(), {"--port", std::to_string(s_Runnoch->Port())});
        // The program runs in the server's directory, and the path that get IL is expected to
        // print points into that directory.
        return testing::RunProgram(CliBinary(), args, s_Runnoch->Directory(), input, 20, terminateAfterMs);
    }

    static CRunnochProcess* s_Runnoch;
};
CRunnochProcess* RunnochCliTest::s_Runnoch = nullptr;

TEST_F(RunnochCliTest, GetSetAndTheirRefusals) {
    struct Case {
        const char* m_What;
        std::vector<std::string> m_Args;
        std::string m_Input;
        int m_Exit;
        std::string m_Output;
    };
    const std::string config = s_Runnoch->Directory() + "conveyor.tqd";
    // The rows run in order on the shared server. 45 is written and read back, then "-" takes
    // "46\n" from standard input and the read back prints "46\n", so the input's newline is not
    // stored. Refused objects and values exit 1, the unknown attribute Speed exits 2.
    const Case cases[] = {
        {"get IL is the configuration", {"get", "IL"}, "", 0, config + "\n"},
        {"several values, one per line", {"get", "IL.Ver", "RunTimeout..Dat", "StopButton.Val"}, "", 0,
         "7.2.1\n30\n2\n"},
        {"a list is printed as received", {"get", "BeltControl.Lst"}, "", 0, "Stopped\nRunning\nFull\nTimedOut\n"},
        {"set", {"set", "RunTimeout.Dat", "45"}, "", 0, ""},
        {"read back", {"get", "RunTimeout.Dat"}, "", 0, "45\n"},
        {"set from standard input", {"set", "RunTimeout.Dat", "-"}, "46\n", 0, ""},
        {"read back again", {"get", "RunTimeout.Dat"}, "", 0, "46\n"},
        {"unknown object", {"get", "NoSuchThing.Val"}, "", 1, "runnoch-cli: NoSuchThing.Val: unknown object\n"},
        {"good and bad reads", {"get", "IL.Ver", "NoSuchThing.Val"}, "", 1,
         "7.2.1\nrunnoch-cli: NoSuchThing.Val: unknown object\n"},
        {"value of an input refuses writes", {"set", "StartButton.Val", "1"}, "", 1,
         "runnoch-cli: StartButton.Val: wrong attribute\n"},
        {"attribute 0 of an object", {"get", "Motor"}, "", 1, "runnoch-cli: Motor: wrong attribute\n"},
        {"value too long to send", {"set", "RunTimeout.Dat", "-"}, std::string(299915, '7'), 1,
         "runnoch-cli: RunTimeout.Dat: too large data\n"},
        {"unknown attribute", {"get", "Motor.Speed"}, "", 2, "runnoch-cli: Motor.Speed: unknown attribute\n"},
    };
    // The expected output includes the runnoch-cli error lines, so Output carries them along with
    // the values.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_What);
        const ProgramResult run = Cli(c.m_Args, c.m_Input);
        EXPECT_EQ(run.ExitCode, c.m_Exit);
        EXPECT_EQ(run.Output, c.m_Output);
    }
}

TEST_F(RunnochCliTest, ListsObjectsAsTheMonitorDoes) {
    ProgramResult run = Cli({"ls"});
    EXPECT_EQ(run.ExitCode, 0);
    // Objects are grouped by type in a fixed order, and IL comes last without a type in front.
    EXPECT_EQ(run.Output,
              "VFSM: BeltControl\nVFSM: LampControl\nTI: RunTimer\n"
              "DI: LightBarrier\nDI: StartButton\nDI: StopButton\n"
              "DO: CallLamp\nDO: Motor\nDO: WarningLamp\nPAR: RunTimeout\nIL\n");
    run = Cli({"ls", "DO"});
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Output, "DO: CallLamp\nDO: Motor\nDO: WarningLamp\n");
    // NI is accepted and lists nothing with exit 0, while an object name such as Motor in place of
    // a type ends with exit 1.
    run = Cli({"ls", "NI"});
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Output, "");
    run = Cli({"ls", "Motor"});
    EXPECT_EQ(run.ExitCode, 1);
}

TEST_F(RunnochCliTest, WatchPrintsOneLinePerEvent) {
    // The watcher counts three events; a writer keeps changing the input
    // until it has ended, since the watcher's subscription time is unknown.
    ProgramResult counted;
    // The watcher runs on its own thread, since Cli blocks until the program ends.
    std::thread watcher([&] { counted = Cli({"watch", "LightBarrier.Val", "--count", "3"}); });
    test::CRtdbTestClient writer;
    ASSERT_TRUE(writer.Connect(s_Runnoch->Port()));
    std::atomic<bool> done{false};
    // Joining the watcher on a second thread lets the write loop see through done that it has
    // finished, without the loop itself blocking.
    std::thread wait([&] {
        watcher.join();
        done.store(true);
    });
    // At most 200 writes 50 ms apart, about 10 seconds, in case the watcher never reaches three
    // events.
    for (int i = 0; !done.load() && i < 200; ++i) {
        // Attribute 32 is the raw write. i % 2 alternates "0" and "1", so each write changes the
        // input.
        EXPECT_EQ(writer.Set("LightBarrier", 32, i % 2 ? "1" : "0"), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    wait.join();
    EXPECT_EQ(counted.ExitCode, 0) << counted.Output;
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Splits at each newline. Text after the last newline would not count as a line.
    for (std::size_t end; (end = counted.Output.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(counted.Output.substr(start, end - start));
    ASSERT_EQ(lines.size(), 3u) << counted.Output;
    // Which values were seen depends on when the watcher subscribed, so either is accepted.
    for (const auto& line : lines) EXPECT_TRUE(line == "LightBarrier.Val 0" || line == "LightBarrier.Val 1") << line;

    // Without a count it runs until SIGTERM, then unsubscribes and exits 0.
    const ProgramResult stopped = Cli({"watch", "Motor.Val", "StartButton.Val"}, "", 1500);
    EXPECT_FALSE(stopped.TimedOut);
    EXPECT_EQ(stopped.ExitCode, 0) << stopped.Output;

    // A refused subscription: exit 1 with the text.
    const ProgramResult refused = Cli({"watch", "Motor.Val", "NoSuchThing.Val"});
    EXPECT_EQ(refused.ExitCode, 1);
    EXPECT_EQ(refused.Output, "runnoch-cli: NoSuchThing.Val: unknown object\n");
}

TEST(RunnochCliConnection, ConnectionAndPasswordErrors) {
    // With nobody listening on the port, the connect failure exits 2 and names localhost, the host
    // used when none is given.
    const uint16_t unused = test::FindFreePort();
    ProgramResult run = testing::RunProgram(CliBinary(), {"--port", std::to_string(unused), "get", "IL"}, "/", "");
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_EQ(run.Output, "runnoch-cli: Cannot connect to RTDB at localhost:" + std::to_string(unused) + "\n");

    CRunnochProcess runnoch;
    ASSERT_TRUE(runnoch.Start("secret")) << runnoch.Error();
    const std::string port = std::to_string(runnoch.Port());
    // With a wrong --password the log-in itself fails. Without a password the server refuses the
    // first request, and the message names that request's object.
    run = testing::RunProgram(CliBinary(), {"--port", port, "--password", "wrong", "get", "IL.Ver"}, "/", "");
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(run.Output, "runnoch-cli: log-in: Wrong password\n");
    run = testing::RunProgram(CliBinary(), {"--port", port, "get", "IL.Ver"}, "/", "");
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(run.Output, "runnoch-cli: IL.Ver: Wrong password\n");
    run = testing::RunProgram(CliBinary(), {"--port", port, "--password", "secret", "get", "IL.Ver"}, "/", "");
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Output, "7.2.1\n");
    EXPECT_TRUE(runnoch.Stop());
}

}  // namespace
}  // namespace rn
