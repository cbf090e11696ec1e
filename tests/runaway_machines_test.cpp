// State machines that keep setting themselves off, in the real Runnoch: the
// program still starts, answers every client and stops on a signal, and the
// trace shows the loop.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>

#include "core/model/attributes.h"
#include "tests/support/paths.h"
#include "tests/support/rtdb_test_client.h"
#include "tests/support/runnoch_process.h"

namespace rn {
namespace {

namespace fs = std::filesystem;
using test::CRtdbTestClient;
using test::CRunnochProcess;

// A machine that is one of its own items: every state change is an input
// change of the machine itself. With "Trigger" it only starts once a client
// sets the digital input; without, at start-up.
const char* const kLooperIod =
    "B\n1 Item 1\n2 Trigger 5\n\n"
    "I\n1 Self_ONE 1 1 0\n2 Self_TWO 1 2 0\n3 Trigger_ON 2 1 0\n\n"
    "S\n1 S_One\n2 S_Two\n";
const char* const kSelfStartingStr = "S1N2V1\nS2N1V2\n";
const char* const kTriggeredStr = "S1B1N2V1&3\nS2B1N1V2&3\n";

const char* const kLooperConfiguration =
    "H TARVENHOLT\n"
    "DI 0 0 Trigger\n"
    "VFSM 0 0 Looper\n"
    "  Type = Looper\n"
    "  Item = Looper\n"
    "  Trigger = Trigger\n"
    "END\n";

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteLooper(CRunnochProcess& runnoch, const char* program) {
    std::ofstream(runnoch.Directory() + "Looper.iod") << kLooperIod;
    std::ofstream(runnoch.Directory() + "Looper.str") << program;
}

struct CStopCase {
    const char* m_Name;
    bool m_Calculator;  // the calculator example whose Parse names the machine itself
    int m_Signal;       // 0: "q"
};

class RunawayStartTest : public ::testing::TestWithParam<CStopCase> {};

TEST_P(RunawayStartTest, StartsAndStops) {
    const CStopCase& c = GetParam();
    ::setenv("RUNNOCH_DEBUG", "1", 1);
    std::unique_ptr<CRunnochProcess> runnoch;
    if (c.m_Calculator) {
        runnoch = std::make_unique<CRunnochProcess>(
            (fs::path(testing::SourceDir()) / "examples" / "calculator").string(), "calculator.tqd");
        const std::string config = runnoch->Directory() + "calculator.tqd";
        std::string text = ReadAll(config);
        const std::string from = "Parse = CalcParse";
        ASSERT_NE(text.find(from), std::string::npos);
        text.replace(text.find(from), from.size(), "Parse = Calculator");
        std::ofstream(config) << text;
    } else {
        runnoch = std::make_unique<CRunnochProcess>(kLooperConfiguration);
        WriteLooper(*runnoch, kSelfStartingStr);
    }
    ASSERT_TRUE(runnoch->Start()) << runnoch->Error() << runnoch->Output();
    EXPECT_NE(runnoch->Output().find("Application () created"), std::string::npos);
    if (!c.m_Calculator) {
        // Served while the machine is stopped in its loop.
        CRtdbTestClient client;
        ASSERT_TRUE(client.Connect(runnoch->Port()));
        std::string value;
        EXPECT_EQ(client.Get("IL", kAttrVer, value), 0);
    }
    const bool stopped = c.m_Signal == 0 ? runnoch->Stop() : runnoch->StopWithSignal(c.m_Signal);
    EXPECT_TRUE(stopped) << runnoch->Error();
    // The trace is not open yet while objects start: the loop shows on the
    // debug output.
    EXPECT_NE(runnoch->Output().find("Infinite loop detected in "), std::string::npos)
        << runnoch->Output();
}

INSTANTIATE_TEST_SUITE_P(Runaway, RunawayStartTest,
                         ::testing::Values(CStopCase{"LooperSigterm", false, SIGTERM},
                                           CStopCase{"LooperSigint", false, SIGINT},
                                           CStopCase{"LooperQuit", false, 0},
                                           CStopCase{"CalculatorSigterm", true, SIGTERM}),
                         [](const auto& info) { return info.param.m_Name; });

TEST(RunawayAtRunTime, ClientWriteThatStartsALoopFreezesNoSession) {
    CRunnochProcess runnoch(kLooperConfiguration);
    WriteLooper(runnoch, kTriggeredStr);
    ASSERT_TRUE(runnoch.Start()) << runnoch.Error();
    CRtdbTestClient writer, other;
    ASSERT_TRUE(writer.Connect(runnoch.Port()));
    ASSERT_TRUE(other.Connect(runnoch.Port()));
    std::string value;
    ASSERT_EQ(other.Subscribe("Looper", kAttrVal, value), 0);
    EXPECT_EQ(value, "1");

    // The write returns (the loop is cut off) and the other session is served.
    EXPECT_EQ(writer.Set("Trigger", kAttrRaw, "1"), 0);
    EXPECT_EQ(other.Get("IL", kAttrVer, value), 0);
    EXPECT_EQ(other.Get("Trigger", kAttrVal, value), 0);
    EXPECT_EQ(value, "1");
    rtdb::CMessage event;
    EXPECT_TRUE(other.ReceiveEvent(event));
    EXPECT_EQ(event.m_Name, "Looper");

    writer.Close();
    other.Close();
    EXPECT_TRUE(runnoch.StopWithSignal(SIGTERM)) << runnoch.Error();
    EXPECT_NE(runnoch.ReadFile("TRACE.TXT").find("***Infinite loop detected***"), std::string::npos);
}

}  // namespace
}  // namespace rn
