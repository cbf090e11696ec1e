// The real Tessvane program, started headless on the example application
// with settings of its own: it serves the RTDB on the configuration's port,
// its own timers give every input with a panel a defined value two seconds
// after the start, and the state machines answer a client's writes.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "lab/lab_test_support.h"
#include "tests/support/rtdb_test_client.h"

extern char** environ;

namespace rn {
namespace {

using testing::TempDir;

std::string TessvaneBinary() {
    if (const char* v = std::getenv("TESSVANE_BIN"); v && *v) return v;
    return TESSVANE_BIN_DEFAULT;
}

// The program as a child process with the environment given; killed at the end.
class CTessvaneProcess {
public:
    CTessvaneProcess(const std::vector<std::string>& args, const std::vector<std::string>& environment) {
        std::vector<std::string> env = environment;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        std::vector<char*> argv, envp;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        if (posix_spawn(&m_Pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) m_Pid = -1;
    }
    ~CTessvaneProcess() {
        if (m_Pid <= 0) return;
        kill(m_Pid, SIGKILL);
        waitpid(m_Pid, nullptr, 0);
    }
    bool Started() const { return m_Pid > 0; }

private:
    pid_t m_Pid = -1;
};

// Waits (at most `seconds`) until `check` holds.
template <typename Check>
bool WaitFor(Check check, int seconds = 20) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (check()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

TEST(TessvaneProgram, ServesTheExampleAndRefreshesItsInputs) {
    TempDir dir;
    const std::string config = testing::CopyExample(dir, "filling_line", "filling_line.tqd");
    // The example on a free port of its own.
    const int port = test::FindFreePort();
    std::string text = TempDir::ReadFile(config);
    text.replace(text.rfind("END"), 3,
                 "PAR 99 99 _TCPIPPortNumber\n  Cat = PP\n  Unit = -\n  InitValue = " + std::to_string(port) +
                     "\n  Format = long\n  LimitLow = 0\n  LimitHigh = 65535\nEND");
    dir.Write("filling_line.tqd", text);

    CTessvaneProcess program({TessvaneBinary(), config},
                             {"QT_QPA_PLATFORM=offscreen", "XDG_CONFIG_HOME=" + dir.Path("settings")});
    ASSERT_TRUE(program.Started());
    test::CRtdbTestClient client;
    ASSERT_TRUE(WaitFor([&] { return client.Connect(static_cast<uint16_t>(port)); }));
    std::string value;
    // Two seconds after the start the switches (all off) are sent: LOW.
    EXPECT_TRUE(WaitFor([&] { return client.Get("StartButton", kAttrVal, value) == 0 && value == "0"; }))
        << value;
    // The belt runs once stop is released, the barrier free and start pressed.
    ASSERT_EQ(client.Subscribe("Motor", kAttrVal, value), 0);
    for (const char* input : {"StopButton", "LightBarrier", "StartButton"})
        ASSERT_EQ(client.Set(input, kAttrRaw, "1"), 0) << input;
    rtdb::CMessage event;
    ASSERT_TRUE(client.ReceiveEvent(event));
    EXPECT_EQ(event.m_Name, "Motor");
    EXPECT_EQ(event.m_Value, "1");
    // The paths went into the program's own settings.
    EXPECT_NE(TempDir::ReadFile(dir.Path("settings/Oblavin/Quernet.conf")).find("ConfigName=" + config),
              std::string::npos);
}

}  // namespace
}  // namespace rn
