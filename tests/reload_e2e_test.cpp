// The guarded reload in the real Runnoch, asked for with runnoch-cli: the
// conveyor's run timer gets another constant while the belt runs; no output
// changes (the traced motor shows no new line in TRACE.TXT), a subscribed
// session stays and sees no event, and the new constant is in force at the
// timer's next start. A refused change applies nothing (exit 1), a dry run
// only reports, a run-time that cannot be reached gives exit 2, and the
// reload is recorded with who asked in AUDIT.TXT and SULOG.TXT.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/attribute_wait.h"
#include "tests/support/paths.h"
#include "tests/support/rtdb_test_client.h"
#include "tests/support/run_program.h"
#include "tests/support/runnoch_process.h"

namespace rn {
namespace {

using test::CRtdbTestClient;
using test::CRunnochProcess;
using test::ReadAttribute;
using test::WaitForAttribute;
using Clock = std::chrono::steady_clock;

constexpr int kVal = 1, kStN = 6, kCnC = 9, kTrc = 27, kRaw = 32;

std::string CliBinary() {
    if (const char* v = std::getenv("RUNNOCH_CLI_BIN"); v && *v) return v;
    return RUNNOCH_CLI_BIN_DEFAULT;
}

size_t LinesWith(const std::string& text, const std::string& part) {
    std::istringstream in(text);
    size_t n = 0;
    for (std::string line; std::getline(in, line);)
        if (line.find(part) != std::string::npos) ++n;
    return n;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

class ConveyorReloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string conveyor =
            (std::filesystem::path(rn::testing::SourceDir()) / "examples" / "conveyor").string();
        m_Runnoch = std::make_unique<CRunnochProcess>(conveyor, "conveyor.tqd");
        for (const char* name : {".RTDB.par", ".RTDB_ADMIN.par", ".RTDB_USERS.par"})
            std::filesystem::remove(m_Runnoch->Directory() + name);
        ASSERT_TRUE(m_Runnoch->Start()) << m_Runnoch->Error();
        ASSERT_TRUE(m_Client.Connect(m_Runnoch->Port()));
        m_Config = m_Runnoch->ReadFile("conveyor.tqd");
    }
    void TearDown() override {
        m_Client.Close();
        if (m_Runnoch && m_Runnoch->Running()) EXPECT_TRUE(m_Runnoch->Stop()) << m_Runnoch->Error();
    }
    void Contact(const std::string& input, const char* contact) {
        ASSERT_EQ(m_Client.Set(input, kRaw, contact), 0) << input;
    }
    void StartBelt() {
        Contact("StopButton", "1");
        Contact("LightBarrier", "1");
        Contact("StartButton", "1");
        Contact("StartButton", "0");
    }
    void WriteConfig(const std::string& text) {
        std::ofstream(m_Runnoch->Directory() + "conveyor.tqd", std::ios::binary | std::ios::trunc) << text;
    }
    testing::ProgramResult Cli(std::vector<std::string> args) {
        args.insert(args.begin(), {"--port", std::to_string(m_Runnoch->Port())});
        return testing::RunProgram(CliBinary(), args, m_Runnoch->Directory(), "", 60);
    }

    std::unique_ptr<CRunnochProcess> m_Runnoch;
    CRtdbTestClient m_Client;
    std::string m_Config;
};

TEST_F(ConveyorReloadTest, ATimerConstantChangedWhileTheBeltRunsChangesNoOutput) {
    ASSERT_EQ(m_Client.Set("Motor", kTrc, "1"), 0);
    std::string motor;
    ASSERT_EQ(m_Client.Subscribe("Motor", kVal, motor), 0);
    StartBelt();
    EXPECT_EQ(ReadAttribute(m_Client, "BeltControl", kStN), "Running");
    EXPECT_EQ(ReadAttribute(m_Client, "Motor", kVal), "1");
    EXPECT_EQ(ReadAttribute(m_Client, "RunTimer", kCnC), "30");
    rtdb::CMessage event;
    ASSERT_TRUE(m_Client.ReceiveEvent(event)) << "the motor's start";
    EXPECT_EQ(event.m_Value, "1");
    // The trace thread has written the motor's start.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (LinesWith(m_Runnoch->ReadFile("TRACE.TXT"), "Motor") == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string traceBefore = m_Runnoch->ReadFile("TRACE.TXT");
    ASSERT_EQ(LinesWith(traceBefore, "Motor"), 1u) << traceBefore;

    WriteConfig(Replace(m_Config, "Const = \"RunTimeout\"", "Const = 2"));
    testing::ProgramResult dry = Cli({"reload", "--dry-run"});
    EXPECT_EQ(dry.ExitCode, 0) << dry.Output;
    EXPECT_EQ(dry.Output, "reload conveyor.tqd: applicable (dry run)\nchanged TI RunTimer: Const\n");
    testing::ProgramResult applied = Cli({"reload"});
    EXPECT_EQ(applied.ExitCode, 0) << applied.Output;
    EXPECT_EQ(applied.Output, "reload conveyor.tqd: applied\nchanged TI RunTimer: Const\n");

    // The session stays; nothing moved.
    EXPECT_EQ(ReadAttribute(m_Client, "BeltControl", kStN), "Running");
    EXPECT_EQ(ReadAttribute(m_Client, "Motor", kVal), "1");
    EXPECT_EQ(ReadAttribute(m_Client, "RunTimer", kStN), "RUN");
    EXPECT_EQ(ReadAttribute(m_Client, "RunTimer", kCnC), "30")
        << "the running timer keeps its constant";
    EXPECT_FALSE(m_Client.ReceiveEvent(event, true, 1)) << "an event of " << event.m_Name;
    EXPECT_EQ(m_Runnoch->ReadFile("TRACE.TXT"), traceBefore);

    // The next start of the timer runs on 2 seconds: the belt times out.
    Contact("StopButton", "0");
    EXPECT_EQ(ReadAttribute(m_Client, "BeltControl", kStN), "Stopped");
    StartBelt();
    EXPECT_EQ(ReadAttribute(m_Client, "RunTimer", kCnC), "2");
    EXPECT_EQ(WaitForAttribute(m_Client, "BeltControl", kStN, "TimedOut"), "TimedOut");

    const std::string audit = m_Runnoch->ReadFile("AUDIT.TXT");
    EXPECT_EQ(LinesWith(audit, "\tRELOAD\tTCP "), 2u) << audit;
    EXPECT_EQ(LinesWith(audit, "\tapplicable\t"), 1u) << audit;
    EXPECT_EQ(LinesWith(audit, "\tapplied\t"), 1u) << audit;
    const std::string sulog = m_Runnoch->ReadFile("SULOG.TXT");
    EXPECT_EQ(LinesWith(sulog, "Reload asked for by TCP "), 2u) << sulog;
    EXPECT_EQ(LinesWith(sulog, "Reload change: changed TI RunTimer: Const"), 2u) << sulog;
}

TEST_F(ConveyorReloadTest, ARefusedChangeAppliesNothingAndAnUnreachableRunTimeIsExitTwo) {
    StartBelt();
    // An input's inversion cannot change under a running belt; the added
    // lamp waits with it.
    WriteConfig(Replace(Replace(m_Config, "DI 10 30 LightBarrier\n  Invert = 1", "DI 10 30 LightBarrier\n  Invert = 0"),
                        "END", "DO 30 40 HornLamp\n  Invert = 0\nEND"));
    testing::ProgramResult refused = Cli({"reload"});
    EXPECT_EQ(refused.ExitCode, 1) << refused.Output;
    EXPECT_EQ(refused.Output,
              "reload conveyor.tqd: refused, nothing applied\n"
              "added DO HornLamp\n"
              "changed DI LightBarrier: Invert\n"
              "refused DI LightBarrier: Invert of DI cannot change while running\n");
    EXPECT_EQ(ReadAttribute(m_Client, "HornLamp", kVal), "<result 2>");
    EXPECT_EQ(ReadAttribute(m_Client, "BeltControl", kStN), "Running");

    // Put right: the lamp comes, and a new session sees it in the list.
    WriteConfig(Replace(m_Config, "END", "DO 30 40 HornLamp\n  Invert = 0\nEND"));
    testing::ProgramResult applied = Cli({"reload"});
    EXPECT_EQ(applied.ExitCode, 0) << applied.Output;
    EXPECT_EQ(ReadAttribute(m_Client, "HornLamp", kVal), "0");
    testing::ProgramResult listed = Cli({"ls", "DO"});
    EXPECT_NE(listed.Output.find("DO: HornLamp"), std::string::npos) << listed.Output;

    // SIGHUP (systemctl reload) does the same; the report goes to the console.
    WriteConfig(m_Config);
    ASSERT_EQ(::kill(m_Runnoch->Pid(), SIGHUP), 0);
    EXPECT_TRUE(m_Runnoch->WaitForOutput("reload conveyor.tqd: applied\nremoved DO HornLamp\n"))
        << m_Runnoch->Output();
    EXPECT_EQ(ReadAttribute(m_Client, "HornLamp", kVal), "<result 2>");
    EXPECT_NE(m_Runnoch->ReadFile("SULOG.TXT").find("Reload asked for by signal SIGHUP"), std::string::npos);

    const uint16_t port = m_Runnoch->Port();
    m_Client.Close();
    ASSERT_TRUE(m_Runnoch->Stop());
    testing::ProgramResult unreachable =
        testing::RunProgram(CliBinary(), {"--port", std::to_string(port), "reload"}, "/", "", 20);
    EXPECT_EQ(unreachable.ExitCode, 2) << unreachable.Output;
}

// With a server password a reload needs the log-in, as every request of a
// session does; AUDIT.TXT tells who asked.
TEST(ReloadWithPassword, NeedsTheLogIn) {
    CRunnochProcess runnoch("H TARVENHOLT\nDO 1 1 Lamp\n  Invert = 0\nEND\n");
    ASSERT_TRUE(runnoch.Start("a-secret")) << runnoch.Error();
    std::ofstream(runnoch.Directory() + "app.tqd", std::ios::trunc)
        << "H TARVENHOLT\nDO 1 1 Lamp\n  Invert = 0\nDO 1 2 Horn\n  Invert = 0\nEND\n";
    const std::string port = std::to_string(runnoch.Port());
    testing::ProgramResult without = testing::RunProgram(CliBinary(), {"--port", port, "reload"}, "/", "", 30);
    EXPECT_EQ(without.ExitCode, 2) << without.Output;
    testing::ProgramResult wrong =
        testing::RunProgram(CliBinary(), {"--port", port, "--password", "guess", "reload"}, "/", "", 30);
    EXPECT_EQ(wrong.ExitCode, 2) << wrong.Output;
    EXPECT_EQ(runnoch.ReadFile("SULOG.TXT").find("Reload asked for"), std::string::npos);

    testing::ProgramResult right =
        testing::RunProgram(CliBinary(), {"--port", port, "--password", "a-secret", "reload"}, "/", "", 30);
    EXPECT_EQ(right.ExitCode, 0) << right.Output;
    EXPECT_EQ(right.Output, "reload app.tqd: applied\nadded DO Horn\n");
    EXPECT_TRUE(runnoch.Stop()) << runnoch.Error();
    const std::string audit = runnoch.ReadFile("AUDIT.TXT");
    EXPECT_EQ(LinesWith(audit, "\tRELOAD\tTCP 127.0.0.1:"), 1u) << audit;
    EXPECT_EQ(LinesWith(audit, "\tapplied\t1 added, 0 removed, 0 changed, 0 types changed"), 1u) << audit;
}

}  // namespace
}  // namespace rn
