// Events of real objects: the digital inputs and outputs of the sample
// application "conveyor", served by the real Runnoch program. Skipped while
// the sample application is not in the source tree.
#include <gtest/gtest.h>

#include "tests/support/paths.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "tests/support/rtdb_test_client.h"
#include "tests/support/runnoch_process.h"

namespace rn {
namespace {

using test::CRtdbTestClient;
using test::CRunnochProcess;

constexpr int kVal = 1, kLst = 24, kRaw = 32;

std::filesystem::path ConveyorDirectory() {
    return std::filesystem::path(rn::testing::SourceDir()) / "examples" / "conveyor";
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

class ConveyorEventsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(ConveyorDirectory() / "conveyor.tqd"))
            GTEST_SKIP() << "examples/conveyor/conveyor.tqd is not there yet";
        m_Runnoch = std::make_unique<CRunnochProcess>(ConveyorDirectory().string(), "conveyor.tqd");
        // Makes the server report every object it drops a session from; the
        // program inherits the environment when it is started.
        ::setenv("RUNNOCH_DEBUG", "1", 1);
        const bool started = m_Runnoch->Start();
        ::unsetenv("RUNNOCH_DEBUG");
        ASSERT_TRUE(started) << m_Runnoch->Error();
        ASSERT_TRUE(m_Control.Connect(m_Runnoch->Port()));
        std::string list;
        ASSERT_EQ(m_Control.Get("DI", kLst, list), 0);
        const std::vector<std::string> inputs = Lines(list);
        ASSERT_FALSE(inputs.empty()) << "the conveyor has no digital input";
        m_Input = inputs.front();
    }
    void TearDown() override {
        if (m_Runnoch && m_Runnoch->Running()) {
            EXPECT_TRUE(m_Runnoch->Stop()) << m_Runnoch->Error();
        }
    }

    // Reports the input's contact through the control client, as its I/O
    // unit would: .Val of a digital input is not writable, .Raw is its input.
    void SetInput(const std::string& contact) {
        ASSERT_EQ(m_Control.Set(m_Input, kRaw, contact), 0) << "writing " << m_Input << ".Raw";
    }
    // The input's value (.Val) as the control client reads it.
    std::string InputValue() {
        std::string value;
        EXPECT_EQ(m_Control.Get(m_Input, kVal, value), 0);
        return value;
    }

    std::unique_ptr<CRunnochProcess> m_Runnoch;
    CRtdbTestClient m_Control;
    std::string m_Input;
};

TEST_F(ConveyorEventsTest, ChangeOfASubscribedInputArrivesAsEvent) {
    CRtdbTestClient watcher;
    ASSERT_TRUE(watcher.Connect(m_Runnoch->Port()));
    std::string value;
    ASSERT_EQ(watcher.Subscribe(m_Input, kVal, value), 0);
    SetInput("1");
    // The value depends on the input's Invert; it leaves UNKNOWN either way.
    const std::string other = InputValue();
    ASSERT_NE(other, value);
    rtdb::CMessage event;
    ASSERT_TRUE(watcher.ReceiveEvent(event));
    EXPECT_EQ(event.m_Name, m_Input);
    EXPECT_EQ(event.m_Header.m_Attribute, kVal);
    EXPECT_EQ(event.m_Value, other);
    EXPECT_EQ(event.m_Header.m_Length, static_cast<int32_t>(85 + other.size()));
}

TEST_F(ConveyorEventsTest, ClientThatStopsAcknowledgingBlocksNoWrite) {
    CRtdbTestClient lazy;
    ASSERT_TRUE(lazy.Connect(m_Runnoch->Port()));
    std::string value;
    ASSERT_EQ(lazy.Subscribe(m_Input, kVal, value), 0);
    SetInput("1");  // leaves UNKNOWN
    rtdb::CMessage event;
    ASSERT_TRUE(lazy.ReceiveEvent(event, false));  // never acknowledged

    // Every write is answered (each within the client's time-out) although
    // the lazy client's session holds changes it cannot send.
    for (int i = 0; i < 1000; ++i) SetInput(i % 2 == 0 ? "1" : "0");
    SetInput("1");
    const std::string final = InputValue();
    EXPECT_EQ(lazy.Get(m_Input, kVal, value), 0);
    EXPECT_EQ(value, final);

    // Once acknowledged, the events resume and end with the final value.
    ASSERT_TRUE(lazy.EventSocket().SendAll(std::string(85, '\0').data(), 85, 5) == 85);
    while (lazy.ReceiveEvent(event, true, 3) && event.m_Value != final) {
    }
    EXPECT_EQ(event.m_Value, final);
}

TEST_F(ConveyorEventsTest, SubscriptionsVanishWhenTheClientDisconnects) {
    {
        CRtdbTestClient leaving;
        ASSERT_TRUE(leaving.Connect(m_Runnoch->Port()));
        std::string value;
        ASSERT_EQ(leaving.Subscribe(m_Input, kVal, value), 0);
    }
    EXPECT_TRUE(m_Runnoch->WaitForOutput("Removing all " + m_Input + "\n"));
    // Changes after the end reach no ended session, and others are served.
    SetInput("1");
    SetInput("0");
    std::string value;
    EXPECT_EQ(m_Control.Get("IL", 31, value), 0);
}

}  // namespace
}  // namespace rn
