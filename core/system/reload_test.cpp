// The guarded reload: a table of changed applications, each with its exact
// verdict and report, and what the running application looks like after it
// (applied or untouched); a dry run applies nothing; the reload is recorded
// in "SULOG.TXT".
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/exec/vfsm.h"
#include "core/objects/counter.h"
#include "core/objects/timer.h"
#include "core/system/vfsm_system.h"
#include "tests/support/temp_dir.h"

namespace rn {
namespace {

using testing::TempDir;

constexpr int kVal = 1, kStN = 6, kCnC = 9, kTxt = 18, kRaw = 32;

// Go takes Idle through Passing to Timing (the lamp off, the timer
// restarted); the timer's OVER takes it to Done (the lamp on); Go LOW
// back to Idle.
const char* const kPassIod =
    "B\n1 Go 5 Go_input\n2 Timer 3 Hour_timer\n3 Lamp 6 Lamp\n\n"
    "I\n1 Go_HIGH 1 1 0\n2 Go_LOW 1 0 0\n3 Timer_OVER 2 4 0\n\n"
    "O\n1 Lamp_ON 3 1\n2 Lamp_OFF 3 0\n3 Timer_RESTART 2 4\n\n"
    "S\n1 S_Idle\n2 S_Passing\n3 S_Timing\n4 S_Done\n";
const char* const kPassStr = "S1E2N2V1\nS2N3V1\nS3E3N4V3\nS4E1N1V2\n";

const char* const kConfig =
    "H TARVENHOLT\n"
    "DI 1 1 Go\n  Invert = 0\n"
    "DO 1 2 Lamp\n  Invert = 0\n"
    "TI 1 3 HourTimer\n  Clock = \"sec\"\n  Const = 1\n"
    "VFSM 1 4 Machine\n  Type = Pass\n  Go = Go\n  Timer = HourTimer\n  Lamp = Lamp\n"
    "AL 1 5 Jam\n  Text = \"Belt jammed\"\n  Cat = \"E\"\n"
    "DI 2 1 Spare\n  Invert = 0\n"
    "UNIT 9 1 Inputs\n  Type = DI16\n  CommPort = None\n  PhysAddr = 1\n  Channel = Go\n"
    "END\n";

// Replaces only the first occurrence of from. When from is absent it records a non-fatal failure
// and returns the text unchanged, so a mistyped case fails instead of quietly reloading the
// original configuration.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Each case of the table calls Start, which rewrites Pass.iod, Pass.str and app.tqd with the
// original texts. This undoes whatever files the previous case changed.
class ReloadTest : public ::testing::Test {
public:  // the cases of the table reach in
    // The temporary directory serves as both directories passed to Create. The type files are
    // written before the configuration that names type Pass is read, and the ASSERT returns only
    // from Start.
    void Start(const std::string& iod = kPassIod, const std::string& str = kPassStr) {
        m_Dir.Write("Pass.iod", iod);
        m_Dir.Write("Pass.str", str);
        ASSERT_TRUE(m_System.Create(m_Dir.Dir(), m_Dir.Dir(), m_Dir.Write("app.tqd", kConfig), false));
    }
    // TearDown closes the system for the tests that do not call Close themselves.
    void TearDown() override { m_System.Close(); }
    std::string Get(const std::string& name, int code) {
        std::string out;
        if (m_System.Rtdb().GetAttribute(name, code, out) != kRtdbOk) return "<none>";
        return out;
    }
    TempDir m_Dir;
    CVfsmSystem m_System;
};

// An empty field leaves that file as Start wrote it. The "nothing changed" case passes {} and so
// reloads the very files it started from.
struct Change {
    std::string Config;  // empty: unchanged
    std::string Iod;
    std::string Str;
};

// Each case starts a fresh system, optionally drives it, rewrites the files, then checks a dry run
// and a real reload against the same verdict and report.
TEST_F(ReloadTest, TableOfChangedApplications) {
    struct Case {
        const char* name;
        std::function<void(ReloadTest&)> before;  // brings the running application into shape
        Change change;
        int verdict;
        std::string report;
        std::function<void(ReloadTest&)> after;  // checks the running application
    } cases[] = {
        {"a timer constant changed",
         nullptr,
         {Replace(kConfig, "Const = 1", "Const = 5")},
         CReloadOutcome::kApplied,
         "reload app.tqd: applied\n"
         "changed TI HourTimer: Const\n",
         [](ReloadTest& t) { EXPECT_EQ(t.Get("HourTimer", kCnC), "5"); }},
        {"an object added",
         nullptr,
         {Replace(kConfig, "END\n", "CNT 3 1 Pieces\n  Const = 100\nEND\n")},
         CReloadOutcome::kApplied,
         "reload app.tqd: applied\n"
         "added CNT Pieces\n",
         [](ReloadTest& t) {
             // An added counter is started as at start-up: RESET, with its constant of 100.
             // kConfig has no CNT, so a count of 1 is Pieces alone.
             EXPECT_EQ(t.Get("Pieces", kStN), "RESET");
             EXPECT_EQ(t.Get("Pieces", kCnC), "100");
             EXPECT_EQ(t.m_System.Rtdb().CountOfType(kTypeCNT), 1);
         }},
        {"an alarm text changed",
         nullptr,
         {Replace(kConfig, "Belt jammed", "Belt jammed at the end")},
         CReloadOutcome::kApplied,
         "reload app.tqd: applied\n"
         "changed AL Jam: Text\n",
         [](ReloadTest& t) { EXPECT_NE(t.Get("Jam", kTxt).find("Belt jammed at the end"), std::string::npos); }},
        {"a machine's type given a new transition",
         [](ReloadTest& t) { t.m_System.Rtdb().SetAttribute("Go", kRaw, "1"); },  // in S_Timing
         {"", kPassIod, "S1E2N2V1\nS2N3V1\nS3E3N4V3N1V2\nS4E1N1V2\n"},
         CReloadOutcome::kApplied,
         "reload app.tqd: applied\n"
         "type Pass: programs changed\n",
         [](ReloadTest& t) {
             // In the "before" step Go went HIGH, taking the machine through Passing to Timing.
             // The kept name shows that the state carried over to the new program.
             EXPECT_EQ(t.Get("Machine", kStN), "Timing") << "the state is kept";
             // The new transition: Go LOW leaves Timing for Idle.
             t.m_System.Rtdb().SetAttribute("Go", kRaw, "0");
             // Under the old program only the timer's OVER leaves Timing. Reaching Idle here shows
             // the machine already runs the new Pass.str.
             EXPECT_EQ(t.Get("Machine", kStN), "Idle");
         }},
        {"a machine's type losing the state it is in",
         [](ReloadTest& t) {
             // Go HIGH brings the machine to Timing and restarts HourTimer. With Const = 1, a
             // single increment reaches OVER, which moves the machine to Done.
             t.m_System.Rtdb().SetAttribute("Go", kRaw, "1");
             t.m_System.Rtdb().Find("HourTimer")->SetValue(C_CNT::kCmdIncCounter);  // OVER: S_Done
             EXPECT_EQ(t.Get("Machine", kStN), "Done");
         },
         {"", "B\n1 Go 5 Go_input\n2 Timer 3 Hour_timer\n3 Lamp 6 Lamp\n\n"
              "I\n1 Go_HIGH 1 1 0\n2 Go_LOW 1 0 0\n3 Timer_OVER 2 4 0\n\n"
              "O\n1 Lamp_ON 3 1\n2 Lamp_OFF 3 0\n3 Timer_RESTART 2 4\n\n"
              "S\n1 S_Idle\n2 S_Passing\n3 S_Timing\n",
          "S1E2N2V1\nS2N3V1\nS3E3N1V2\n"},
         CReloadOutcome::kRefused,
         "reload app.tqd: refused, nothing applied\n"
         "type Pass: state Done removed\n"
         "refused VFSM Machine: in state Done, which type Pass no longer has\n",
         [](ReloadTest& t) {
             // Because the refusal applies nothing, the machine stays in Done and keeps the old
             // type with its four states.
             EXPECT_EQ(t.Get("Machine", kStN), "Done");
             EXPECT_EQ(static_cast<C_VFSM*>(t.m_System.Rtdb().Find("Machine"))->VfsmType()->StateCount(), 4);
         }},
        {"a machine's type losing a state it is not in",
         nullptr,
         {"", "B\n1 Go 5 Go_input\n2 Timer 3 Hour_timer\n3 Lamp 6 Lamp\n\n"
              "I\n1 Go_HIGH 1 1 0\n2 Go_LOW 1 0 0\n3 Timer_OVER 2 4 0\n\n"
              "O\n1 Lamp_ON 3 1\n2 Lamp_OFF 3 0\n3 Timer_RESTART 2 4\n\n"
              "S\n1 S_Idle\n2 S_Passing\n3 S_Timing\n",
          "S1E2N2V1\nS2N3V1\nS3E3N1V2\n"},
         CReloadOutcome::kApplied,
         "reload app.tqd: applied\n"
         "type Pass: state Done removed\n",
         [](ReloadTest& t) {
             // The machine sits in Idle, which the new type still has, so the three-state type is
             // taken.
             EXPECT_EQ(static_cast<C_VFSM*>(t.m_System.Rtdb().Find("Machine"))->VfsmType()->StateCount(), 3);
         }},
        {"a unit's CommPort changed",
         nullptr,
         {Replace(kConfig, "CommPort = None", "CommPort = 10.0.0.7:502")},
         CReloadOutcome::kRefused,
         "reload app.tqd: refused, nothing applied\n"
         "changed UNIT Inputs: CommPort\n"
         "refused UNIT Inputs: an I/O unit cannot change while running (its driver keeps running)\n",
         nullptr},
        {"an object removed that a machine uses",
         nullptr,
         {Replace(kConfig, "DO 1 2 Lamp\n  Invert = 0\n", "")},
         CReloadOutcome::kRefused,
         "reload app.tqd: refused, nothing applied\n"
         "removed DO Lamp\n"
         "refused DO Lamp: still named by VFSM Machine\n",
         [](ReloadTest& t) { EXPECT_EQ(t.Get("Lamp", kVal), "0"); }},
        {"an object removed with the machine changed too",
         nullptr,
         {Replace(Replace(kConfig, "DO 1 2 Lamp\n  Invert = 0\n", ""), "  Lamp = Lamp\n", "  Lamp = Spare\n")},
         CReloadOutcome::kRefused,
         "reload app.tqd: refused, nothing applied\n"
         "removed DO Lamp\n"
         "changed VFSM Machine: Lamp\n"
         "refused VFSM Machine: Lamp of VFSM cannot change while running\n",
         nullptr},
        {"an object removed that nothing names",
         nullptr,
         {Replace(kConfig, "DI 2 1 Spare\n  Invert = 0\n", "")},
         CReloadOutcome::kApplied,
         "reload app.tqd: applied\n"
         "removed DI Spare\n",
         [](ReloadTest& t) { EXPECT_EQ(t.Get("Spare", kVal), "<none>"); }},
        {"a machine removed",
         nullptr,
         {Replace(kConfig, "VFSM 1 4 Machine\n  Type = Pass\n  Go = Go\n  Timer = HourTimer\n  Lamp = Lamp\n", "")},
         CReloadOutcome::kApplied,
         "reload app.tqd: applied\n"
         "removed VFSM Machine\n",
         [](ReloadTest& t) {
             // Its input no longer runs it: the timer is not started.
             t.m_System.Rtdb().SetAttribute("Go", kRaw, "1");
             // With the machine gone, Go HIGH no longer issues Timer_RESTART, so HourTimer stays
             // RESET.
             EXPECT_EQ(t.Get("HourTimer", kStN), "RESET");
             EXPECT_EQ(t.Get("Machine", kVal), "<none>");
         }},
        {"nothing changed",
         nullptr,
         {},
         CReloadOutcome::kApplied,
         "reload app.tqd: applied\n"
         "no change\n",
         nullptr},
    };
    // SCOPED_TRACE tags every failure with the case name. Start, and the Close at the end of the
    // loop body, give each case its own running application.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start();
        if (c.before) c.before(*this);
        // The files are written only after "before" has run, so the driving happens on the
        // original application.
        if (!c.change.Config.empty()) m_Dir.Write("app.tqd", c.change.Config);
        if (!c.change.Iod.empty()) m_Dir.Write("Pass.iod", c.change.Iod);
        if (!c.change.Str.empty()) m_Dir.Write("Pass.str", c.change.Str);
        // A dry run reports the same and applies nothing.
        const std::string itself = Get("HourTimer", kCnC) + Get("Jam", kTxt) + Get("Lamp", kVal);
        const CReloadOutcome dry = m_System.Reload(true, "test");
        EXPECT_EQ(dry.m_Verdict, c.verdict);
        std::string dryReport = c.report;
        // Only an applied verdict changes its first line in a dry run. A refused report reads the
        // same in both runs.
        if (c.verdict == CReloadOutcome::kApplied)
            dryReport = Replace(dryReport, ": applied\n", ": applicable (dry run)\n");
        EXPECT_EQ(dry.m_Report, dryReport);
        EXPECT_EQ(Get("HourTimer", kCnC) + Get("Jam", kTxt) + Get("Lamp", kVal), itself);

        // The real reload reads the same changed files the dry run just compared.
        const CReloadOutcome outcome = m_System.Reload(false, "test");
        EXPECT_EQ(outcome.m_Verdict, c.verdict);
        EXPECT_EQ(outcome.m_Report, c.report);
        if (c.after) c.after(*this);
        // SULOG.TXT lands in the temporary directory. The "test" passed to Reload appears as the
        // one who asked, and the verdict decides which of the two lines is searched for.
        const std::string sulog = m_Dir.Read("SULOG.TXT");
        EXPECT_NE(sulog.find("Reload asked for by test"), std::string::npos) << sulog;
        EXPECT_NE(sulog.find(c.verdict == CReloadOutcome::kApplied ? "Reload applied: app.tqd" : "Reload refused: app.tqd"),
                  std::string::npos) << sulog;
        // Closing here lets the next iteration's Start create a new system from scratch.
        m_System.Close();
    }
}

// Unlike the table, this test starts the timer before reloading, so the changed constant meets a
// running count.
TEST_F(ReloadTest, AConstantOfARunningTimerIsInForceAtItsNextStart) {
    Start();
    // This pointer stays the one object across the reload, because a changed Const is applied to
    // the existing timer and does not replace it.
    auto* timer = static_cast<C_CNT*>(m_System.Rtdb().Find("HourTimer"));
    m_System.Rtdb().Find("HourTimer")->SetValue(C_CNT::kCmdResetStart);
    ASSERT_EQ(timer->GetValue(), C_CNT::kRun);
    m_Dir.Write("app.tqd", Replace(kConfig, "Const = 1", "Const = 7"));
    ASSERT_EQ(m_System.Reload(false, "test").m_Verdict, CReloadOutcome::kApplied);
    // The timer is running, so the new 7 is held back.
    EXPECT_EQ(timer->CountConst(), 1) << "the running count keeps its constant";
    timer->SetValue(C_CNT::kCmdIncCounter);
    // A single increment already reaches OVER, showing the count still uses the old constant of 1.
    EXPECT_EQ(timer->GetValue(), C_CNT::kOver);
    timer->SetValue(C_CNT::kCmdReset);
    timer->SetValue(C_CNT::kCmdStart);
    // Reset followed by Start is the next start, and it is the point where 7 takes effect.
    EXPECT_EQ(timer->CountConst(), 7);
}

// An added timer runs on the system's clock; a removed one leaves it (it is
// kept until Close, but never counts or tells anyone again).
TEST_F(ReloadTest, TimersJoinAndLeaveTheSystemsClock) {
    // The added TI Extra is compared with the system's own TimeBase and then stepped by Tick.
    Start();
    m_Dir.Write("app.tqd", Replace(kConfig, "END\n", "TI 3 1 Extra\n  Clock = \"100ms\"\n  Const = 1000\nEND\n"));
    ASSERT_EQ(m_System.Reload(false, "test").m_Verdict, CReloadOutcome::kApplied);
    auto* extra = dynamic_cast<C_TI*>(m_System.Rtdb().Find("Extra"));
    ASSERT_NE(extra, nullptr);
    // An added timer is joined to the same time base as the timers created at start-up.
    EXPECT_EQ(extra->JoinedTimeBase(), &m_System.TimeBase());
    extra->SetValue(C_CNT::kCmdStart);
    for (int i = 0; i < 3; ++i) m_System.Tick();
    // After Start, three ticks leave a register of 3.
    EXPECT_EQ(extra->Register(), 3);

    // Writing kConfig back removes Extra, and nothing names it, so the reload applies.
    m_Dir.Write("app.tqd", kConfig);
    const CReloadOutcome outcome = m_System.Reload(false, "test");
    EXPECT_EQ(outcome.m_Report, "reload app.tqd: applied\nremoved TI Extra\n");
    EXPECT_EQ(m_System.Rtdb().Find("Extra"), nullptr);
    // The extra pointer is still usable here because the object is kept until Close. Only its link
    // to the time base is cut.
    EXPECT_EQ(extra->JoinedTimeBase(), nullptr);
    for (int i = 0; i < 3; ++i) m_System.Tick();
    // Three more ticks leave the register at 3, showing the removed timer no longer counts.
    EXPECT_EQ(extra->Register(), 3);
}

}  // namespace
}  // namespace rn
