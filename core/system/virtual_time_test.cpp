// The virtual clock of the run-time: the time base ticks only when it is
// advanced, each tick at its own time; the pseudo-objects "CLOCK" and
// "COVERAGE" answer over the RTDB; coverage counts every state and
// transition a machine went through, also within one chain of transitions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/model/clock_source.h"
#include "core/model/time_base.h"
#include "core/system/vfsm_system.h"
#include "tests/support/temp_dir.h"

namespace rn {
namespace {

using testing::TempDir;

// Attribute codes passed to GetAttribute and SetAttribute: below, kVal reads and writes CLOCK's
// milliseconds, kTim gives its date text, kLst gives a machine's coverage list, and kRaw sets the
// input Go.
constexpr int kVal = 1, kLst = 24, kTim = 20, kRaw = 32;

// Each test leaves the process on the wall clock, as it found it.
class VirtualClockTest : public ::testing::Test {
protected:
    // UseVirtualClock acts on the whole process, so it is switched off even after a failed test.
    void TearDown() override { UseVirtualClock(false); }
};

class TimeRecorder : public CClockClient {
public:
    // Records the virtual time each tick saw, so a test checks both how many ticks ran and when.
    void OnClockTick() override { m_Times.push_back(VirtualMilliseconds()); }
    std::vector<int64_t> m_Times;
};

TEST_F(VirtualClockTest, AdvanceRunsEveryTickAtItsOwnTime) {
    CTimeBase timeBase;
    TimeRecorder fast, seconds;
    timeBase.AddToTimeBase(&fast, "100ms");
    timeBase.AddToTimeBase(&seconds, "sec");

    // Before UseVirtualClock(true), AdvanceTo is refused and no client is ticked.
    EXPECT_FALSE(timeBase.AdvanceTo(1000)) << "the wall clock is not driven";
    EXPECT_TRUE(fast.m_Times.empty());

    UseVirtualClock(true);
    EXPECT_EQ(VirtualMilliseconds(), 0);
    // Advancing from 0 to 250 runs only the 100 ms ticks due at 100 and 200. The clock then stands
    // at 250, and the next tick falls at 300.
    ASSERT_TRUE(timeBase.AdvanceTo(250));
    EXPECT_EQ(fast.m_Times, (std::vector<int64_t>{100, 200}));
    EXPECT_EQ(VirtualMilliseconds(), 250);
    // From 250 to 1000 the 100 ms client gets eight more ticks (300 to 1000), ten in all, and the
    // "sec" client gets its first at 1000.
    ASSERT_TRUE(timeBase.AdvanceTo(1000));
    EXPECT_EQ(fast.m_Times.size(), 10u);
    EXPECT_EQ(fast.m_Times.back(), 1000);
    EXPECT_EQ(seconds.m_Times, (std::vector<int64_t>{1000}));

    struct Case {
        const char* name;
        int64_t target;
        bool accepted;
    } cases[] = {
        {"the same time", 1000, true},
        {"back in time", 900, false},
        {"more than a day at once", 1000 + CTimeBase::kMaxAdvanceMs + 1, false},
        {"one day at once", 1000 + CTimeBase::kMaxAdvanceMs, true},
    };
    // The cases run in order, each starting where the last accepted one left the clock. The same
    // time is accepted, a step back or one beyond kMaxAdvanceMs is refused and leaves the clock,
    // and exactly kMaxAdvanceMs is accepted.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t before = VirtualMilliseconds();
        EXPECT_EQ(timeBase.AdvanceTo(c.target), c.accepted);
        EXPECT_EQ(VirtualMilliseconds(), c.accepted ? c.target : before);
    }
    // The tick at 1000 plus one per second of the day-long step: the long advance ran every second
    // tick, not one tick for the whole span.
    EXPECT_EQ(seconds.m_Times.size(), 1u + 24 * 3600);
}

TEST_F(VirtualClockTest, CalendarStartsAtTheFixedDateWhateverTheZone) {
    UseVirtualClock(true);
    CTimeBase timeBase;
    // 3661.5 s is 1 h 1 min 1.5 s after the start.
    ASSERT_TRUE(timeBase.AdvanceTo(3661 * 1000 + 500));
    struct tm t {};
    ClockNowFields(t);
    // tm_year counts from 1900, so 130 is 2030. With tm_isdst 0, the fields match the fixed start
    // date whatever the local zone.
    EXPECT_EQ(t.tm_year, 130);
    EXPECT_EQ(t.tm_mon, 0);
    EXPECT_EQ(t.tm_mday, 1);
    EXPECT_EQ(t.tm_hour, 1);
    EXPECT_EQ(t.tm_min, 1);
    EXPECT_EQ(t.tm_sec, 1);
    EXPECT_EQ(t.tm_isdst, 0);
    UseVirtualClock(false);
    // Back on the wall clock, ClockNow follows time(nullptr) within two seconds.
    EXPECT_NEAR(static_cast<double>(ClockNow()), static_cast<double>(std::time(nullptr)), 2.0);
}

// A machine that passes through "Passing" within one run: Go makes Idle go
// to Passing, whose transition holds on the same input at once. Timing
// waits for an hour-long timer, Done lights the lamp.
const char* const kPassIod =
    "B\n1 Go 5 Go_input\n2 Timer 3 Hour_timer\n3 Lamp 6 Lamp\n\n"
    "I\n1 Go_HIGH 1 1 0\n2 Go_LOW 1 0 0\n3 Timer_OVER 2 4 0\n\n"
    "O\n1 Lamp_ON 3 1\n2 Lamp_OFF 3 0\n3 Timer_RESTART 2 4\n\n"
    "S\n1 S_Idle\n2 S_Passing\n3 S_Timing\n4 S_Done\n";
const char* const kPassStr = "S1E2N2V1\nS2N3V1\nS3E3N4V3\nS4E1N1V2\n";
const char* const kPassConfig =
    "H TARVENHOLT\n"
    "DI 1 1 Go\n  Invert = 0\n"
    "DO 1 2 Lamp\n  Invert = 0\n"
    "TI 1 3 HourTimer\n  Clock = \"min\"\n  Const = 60\n"
    "VFSM 1 4 Machine\n  Type = Pass\n  Go = Go\n  Timer = HourTimer\n  Lamp = Lamp\n"
    "END\n";

class VirtualSystemTest : public VirtualClockTest {
protected:
    // The clock mode is set before the system is built. Both the type and the data directory are
    // the temporary directory, and the server is not started.
    void Create(bool virtualTime, const std::string& config = kPassConfig) {
        UseVirtualClock(virtualTime);
        m_Dir.Write("Pass.iod", kPassIod);
        m_Dir.Write("Pass.str", kPassStr);
        ASSERT_TRUE(m_System.Create(m_Dir.Dir(), m_Dir.Dir(), m_Dir.Write("app.tqd", config), false));
    }
    void TearDown() override {
        // The system is closed before the base class switches the virtual clock off.
        m_System.Close();
        VirtualClockTest::TearDown();
    }
    std::string Get(const std::string& name, int code, int expected = kRtdbOk) {
        std::string out;
        // Also checks the return code, so a call with another expected code tests a refusal. The
        // text is then whatever GetAttribute left.
        EXPECT_EQ(m_System.Rtdb().GetAttribute(name, code, out), expected) << name << " " << code;
        return out;
    }
    int Set(const std::string& name, int code, const std::string& text) {
        return m_System.Rtdb().SetAttribute(name, code, text);
    }
    TempDir m_Dir;
    CVfsmSystem m_System;
};

TEST_F(VirtualSystemTest, ClockPseudoObjectReadsAndAdvances) {
    Create(true);
    // CLOCK's value is the virtual time in milliseconds; its date form starts at 2030-01-01
    // 00:00:00.
    EXPECT_EQ(Get("CLOCK", kVal), "0");
    EXPECT_EQ(Get("CLOCK", kTim), "2030-01-01 00:00:00.000");
    struct Case {
        const char* text;
        int result;
        const char* after;
    } cases[] = {
        {"1500", kRtdbOk, "1500"},   {"+250", kRtdbOk, "1750"}, {"1000", kRtdbNoAttribute, "1750"},
        {"", kRtdbNoAttribute, "1750"}, {"12x", kRtdbNoAttribute, "1750"}, {"-5", kRtdbNoAttribute, "1750"},
        {"+", kRtdbNoAttribute, "1750"}, {"9999999999999999", kRtdbNoAttribute, "1750"},
        {"+0", kRtdbOk, "1750"},
    };
    // A plain number sets an absolute time, and "+n" advances by n. An earlier time, an empty
    // text, junk, a negative, a lone "+" or a number too large is refused and leaves the clock at
    // 1750; "+0" is accepted without change.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("write \"") + c.text + "\"");
        EXPECT_EQ(Set("CLOCK", kVal, c.text), c.result);
        EXPECT_EQ(Get("CLOCK", kVal), c.after);
    }
    // The date attribute cannot be written. It shows 1750 ms as .750 after second 1.
    EXPECT_EQ(Set("CLOCK", kTim, "5000"), kRtdbNoAttribute);
    EXPECT_EQ(Get("CLOCK", kTim), "2030-01-01 00:00:01.750");
    // The text form reaches it too.
    EXPECT_TRUE(m_System.Rtdb().SetAttributeText("CLOCK.Val", "+250"));
    std::string text;
    EXPECT_TRUE(m_System.Rtdb().GetAttributeText("CLOCK.Val", text));
    // 1750 + 250 = 2000, through the "CLOCK.Val" text form.
    EXPECT_EQ(text, "2000");
}

TEST_F(VirtualSystemTest, ClockRefusesOnTheWallClockAndYieldsToAnObjectOfThatName) {
    Create(false);
    // On the wall clock the pseudo-object refuses both reads and writes.
    Get("CLOCK", kVal, kRtdbNoAttribute);
    EXPECT_EQ(Set("CLOCK", kVal, "+100"), kRtdbNoAttribute);
    m_System.Close();
    m_Dir.Write("app2.tqd", "H TARVENHOLT\nDI 1 1 CLOCK\n  Invert = 0\nEND\n");
    UseVirtualClock(true);
    // The same CVfsmSystem is built again after Close, now with a digital input named CLOCK.
    // TearDown closes it once more.
    ASSERT_TRUE(m_System.Create(m_Dir.Dir(), m_Dir.Dir(), m_Dir.Path("app2.tqd"), false));
    Get("CLOCK", kTim, kRtdbNoAttribute);  // the digital input answers, and it has no .Tim
    Set("CLOCK", kVal, "+100");             // whatever the input makes of it, time stands
    // A write to the input of that name leaves the virtual time where it was.
    EXPECT_EQ(VirtualMilliseconds(), 0);
}

TEST_F(VirtualSystemTest, AnHourTimerRunsOutWhenTheClockIsAdvancedAnHour) {
    Create(true);
    // Raising Go takes the machine to state 3 (Timing) within the write.
    ASSERT_EQ(Set("Go", kRaw, "1"), kRtdbOk);
    EXPECT_EQ(Get("Machine", kVal), "3");
    // At 59 minutes the hour timer has not run out, so the machine and the lamp are unchanged.
    ASSERT_EQ(Set("CLOCK", kVal, std::to_string(59 * 60 * 1000)), kRtdbOk);
    EXPECT_EQ(Get("Machine", kVal), "3");
    EXPECT_EQ(Get("Lamp", kVal), "0");
    ASSERT_EQ(Set("CLOCK", kVal, std::to_string(60 * 60 * 1000)), kRtdbOk);
    // The write to CLOCK returns after the ticks it caused have run, so the read right after sees
    // the result.
    EXPECT_EQ(Get("Machine", kVal), "4") << "the reply comes after the machines settled";
    EXPECT_EQ(Get("Lamp", kVal), "1");
}

TEST_F(VirtualSystemTest, CoverageCountsAStatePassedWithinOneRun) {
    Create(true);
    // At the start only the state the machine is in, Idle, counts once; every transition is 0.
    EXPECT_EQ(Get("COVERAGE:Machine", kLst),
              "TYPE\tPass\nS\t1\tIdle\t1\nS\t2\tPassing\t0\nS\t3\tTiming\t0\nS\t4\tDone\t0\n"
              "T\t1\t2\t0\nT\t2\t3\t0\nT\t3\t4\t0\nT\t4\t1\t0\n");
    ASSERT_EQ(Set("Go", kRaw, "1"), kRtdbOk);
    EXPECT_EQ(Get("Machine", kVal), "3") << "Passing is left in the same run";
    // Passing counts 1, and so do the transitions 1 to 2 and 2 to 3, though the machine left
    // Passing within the same run.
    EXPECT_EQ(Get("COVERAGE:Machine", kLst),
              "TYPE\tPass\nS\t1\tIdle\t1\nS\t2\tPassing\t1\nS\t3\tTiming\t1\nS\t4\tDone\t0\n"
              "T\t1\t2\t1\nT\t2\t3\t1\nT\t3\t4\t0\nT\t4\t1\t0\n");

    // A reset starts afresh; the state the machine is in counts once.
    EXPECT_EQ(Set("COVERAGE", kVal, "0"), kRtdbOk);
    EXPECT_EQ(Get("COVERAGE:Machine", kLst),
              "TYPE\tPass\nS\t1\tIdle\t0\nS\t2\tPassing\t0\nS\t3\tTiming\t1\nS\t4\tDone\t0\n"
              "T\t1\t2\t0\nT\t2\t3\t0\nT\t3\t4\t0\nT\t4\t1\t0\n");

    // These are refused: an unknown object, an object that is not a state machine, any attribute
    // but the list on a machine, and writing COVERAGE any value but 0 or any attribute but its
    // value.
    Get("COVERAGE:Nobody", kLst, kRtdbNoObject);
    Get("COVERAGE:Go", kLst, kRtdbNoObject);  // not a state machine
    Get("COVERAGE:Machine", kVal, kRtdbNoAttribute);
    EXPECT_EQ(Set("COVERAGE", kVal, "1"), kRtdbNoAttribute);
    EXPECT_EQ(Set("COVERAGE", kLst, "0"), kRtdbNoAttribute);
}

}  // namespace
}  // namespace rn
