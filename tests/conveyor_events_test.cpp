// Events of real objects: the digital inputs and outputs of the sample
// application "conveyor", served by the real Runnoch program. A client
// changes a digital input the way its I/O side would, through ".Raw"; the
// input's ".Val" is not writable. Skipped while the sample application is not
// in the source tree.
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
constexpr int kResultNoAttribute = 3;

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
        // Makes the server report every object it drops a session from.
        ::setenv("RUNNOCH_DEBUG", "1", 1);
        // The program takes its environment when Start launches it.
        m_Runnoch = std::make_unique<CRunnochProcess>(ConveyorDirectory().string(), "conveyor.tqd");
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

    // Reports bit `raw` for `input` through the control client.
    void SetRaw(const std::string& input, const std::string& raw) {
        ASSERT_EQ(m_Control.Set(input, kRaw, raw), 0) << "writing " << input << ".Raw";
    }
    // The first input is not inverted in the sample, but the tests that use
    // it only rely on ".Val" following ".Raw" one to one or inverted.
    void SetInput(const std::string& raw) { SetRaw(m_Input, raw); }
    std::string ValueOf(const std::string& name) {
        std::string value;
        EXPECT_EQ(m_Control.Get(name, kVal, value), 0) << "reading " << name << ".Val";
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
    ASSERT_EQ(value, "2");  // UNKNOWN until the I/O side reports
    // ".Val" is the input's own view and refuses writes; the change goes
    // through ".Raw".
    EXPECT_EQ(m_Control.Set(m_Input, kVal, "1"), kResultNoAttribute);
    SetInput("1");
    const std::string other = ValueOf(m_Input);
    ASSERT_TRUE(other == "0" || other == "1") << other;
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
    SetInput(value == "1" ? "0" : "1");
    rtdb::CMessage event;
    ASSERT_TRUE(lazy.ReceiveEvent(event, false));  // never acknowledged

    // Every write is answered (each within the client's time-out) although
    // the lazy client's session holds changes it cannot send.
    for (int i = 0; i < 1000; ++i) SetInput(i % 2 == 0 ? "1" : "0");
    SetInput("1");
    EXPECT_EQ(lazy.Get(m_Input, kVal, value), 0);
    const std::string last = value;
    ASSERT_TRUE(last == "0" || last == "1") << last;

    // Once acknowledged, the events resume and end with the final value.
    ASSERT_TRUE(lazy.EventSocket().SendAll(std::string(85, '\0').data(), 85, 5) == 85);
    while (lazy.ReceiveEvent(event, true, 3) && event.m_Value != last) {
    }
    EXPECT_EQ(event.m_Value, last);
}

// The state machine path end to end: a change of the input that drives the
// belt reaches the motor through BeltControl, and a subscriber of the motor
// hears of it once, with the new value. When the subscriber leaves, its
// subscriptions go with its session.
TEST_F(ConveyorEventsTest, InputChangeDrivesTheSubscribedOutputOnce) {
    // Stop not pressed and light barrier free: both are inverted contacts,
    // so their bit 1 reads LOW.
    SetRaw("StopButton", "1");
    SetRaw("LightBarrier", "1");
    ASSERT_EQ(ValueOf("StopButton"), "0");
    ASSERT_EQ(ValueOf("LightBarrier"), "0");
    {
        CRtdbTestClient leaving;
        ASSERT_TRUE(leaving.Connect(m_Runnoch->Port()));
        std::string value;
        ASSERT_EQ(leaving.Subscribe("Motor", kVal, value), 0);
        ASSERT_EQ(value, "0");

        SetRaw("StartButton", "1");  // the belt starts
        rtdb::CMessage event;
        ASSERT_TRUE(leaving.ReceiveEvent(event));
        EXPECT_EQ(event.m_Name, "Motor");
        EXPECT_EQ(event.m_Header.m_Attribute, kVal);
        EXPECT_EQ(event.m_Value, "1");
        // Releasing the button changes nothing on the motor: no second event.
        SetRaw("StartButton", "0");
        EXPECT_FALSE(leaving.ReceiveEvent(event, true, 1))
            << "unexpected event " << event.m_Name << " " << event.m_Value;
        EXPECT_EQ(ValueOf("BeltControl"), "2");
    }
    EXPECT_TRUE(m_Runnoch->WaitForOutput("Removing all Motor\n")) << m_Runnoch->Output();
    // Changes after the end reach no ended session, and others are served.
    SetRaw("StopButton", "0");  // stop pressed: the motor stops
    EXPECT_EQ(ValueOf("Motor"), "0");
    std::string value;
    EXPECT_EQ(m_Control.Get("IL", 31, value), 0);
}

}  // namespace
}  // namespace rn
