/*
 * Drives CTestingHalf end to end against an in-memory RTDB and a display that records what it is
 * shown, using the type files under monitor/Spec/Conf. The fixture starts and connects the half,
 * writes command and list files into a temporary directory and loads them through the file choice.
 * Tests then press buttons and call StepTimerTick by hand in place of the timer. They check the
 * executed-command reports, RTDB values, state names and Error.log. The settle time is set to zero
 * so no run waits for real.
 */
#include "monitor/testing_half.h"

#include <gtest/gtest.h>

#include <map>

#include "../tests/support/temp_dir.h"

namespace rn {
namespace {

// An RTDB in memory: "object" + attribute number -> value. Writes can be
// refused by naming the object in m_Refuse.
class CFakeRtdb : public CRtdbRequests {
public:
    bool IsConnected() const override { return true; }
    int32_t Get(const std::string& name, int32_t attribute, std::string& value) override {
        // "IL" attribute 0 always answers the configuration path, bypassing the table.
        if (name == "IL" && attribute == 0) {
            value = m_ConfigPath;
            return 0;
        }
        auto it = m_Values.find(Key(name, attribute));
        // A missing key answers 2, which the tester reports as "Request error: unknown object".
        if (it == m_Values.end()) return 2;
        value = it->second;
        return 0;
    }
    int32_t Set(const std::string& name, const std::string& value, int32_t attribute) override {
        // The refusal applies to writes only. Code 3 appears in Error.log as "Poke error: wrong
        // attribute".
        if (name == m_Refuse) return 3;
        m_Values[Key(name, attribute)] = value;
        return 0;
    }
    // Counts each call and answers like Get, so tests can check that every subscribe is matched by
    // an unsubscribe.
    int32_t Subscribe(const std::string& name, int32_t attribute, std::string& value) override {
        ++m_Subscribed;
        return Get(name, attribute, value);
    }
    int32_t Unsubscribe(const std::string&, int32_t) override {
        ++m_Unsubscribed;
        return 0;
    }
    static std::string Key(const std::string& name, int32_t attribute) {
        return name + "#" + std::to_string(attribute);
    }
    std::map<std::string, std::string> m_Values;
    std::string m_ConfigPath;
    std::string m_Refuse;
    int m_Subscribed = 0;
    int m_Unsubscribed = 0;
};

// Records what the testing half shows; the step timer is driven by the test.
class CFakeDisplay : public CTesterDisplay {
public:
    void ShowStatus(const std::string& text) override { m_Status = text; }
    void ShowResponse(const std::string& text) override { m_Response = text; }
    void ShowDelay(const std::string& text) override { m_Delay = text; }
    void ShowCycles(const std::string& text) override { m_CycleTexts.push_back(text); }
    void ShowCommandList(const std::vector<std::string>& lines) override { m_Lines = lines; }
    void SelectCommand(int index) override { m_Cursor = index; }
    void ShowCommandFile(const std::string&) override {}
    void ShowListFile(const std::string&) override {}
    void ShowStatusIcon(bool good) override { m_Good = good; }
    void ShowTestButtons(bool loaded) override { m_Loaded = loaded; }
    void ClearEventCount() override {}
    void ShowMessage(const std::string& text) override { m_Messages.push_back(text); }
    // Whatever the directory, this returns m_Choice, which is how LoadFile picks the file to load.
    std::optional<std::string> ChooseFile(const std::string&) override { return m_Choice; }
    void StartStepTimer(int ms) override {
        m_TimerOn = true;
        m_Period = ms;
    }
    void StopStepTimer() override { m_TimerOn = false; }
    // Records "ok" or "FAIL" with the index and the line. The detail text is dropped.
    void CommandDone(int index, const std::string& line, bool good, const std::string&) override {
        m_Done.push_back((good ? "ok " : "FAIL ") + std::to_string(index) + " " + line);
    }

    std::string m_Status, m_Response, m_Delay;
    std::vector<std::string> m_CycleTexts, m_Lines, m_Messages, m_Done;
    std::optional<std::string> m_Choice;
    int m_Cursor = -1;
    bool m_Good = true, m_Loaded = false, m_TimerOn = false;
    int m_Period = 0;
};

class TestingHalf : public ::testing::Test {
protected:
    void SetUp() override {
        // The configuration path lies in the temporary directory, so Error.log and plant.tqc are
        // written there too.
        m_Rtdb.m_ConfigPath = m_Dir.Path("plant.tqd");
        ASSERT_TRUE(m_Half.Start());
        m_Half.Connected(m_Rtdb.m_ConfigPath);
        m_Half.Tester().SetSettleMilliseconds(0);
    }
    void LoadFile(const std::string& name, const std::string& text) {
        m_Display.m_Choice = m_Dir.Write(name, text);
        m_Half.LoadOrTerminate();
    }
    // Ticks the step timer until the machine rests (or a limit is reached).
    void RunToRest() {
        // The 1000-tick limit stops a machine that never rests from hanging the test. Each tick
        // also asserts that the timer is on, since a stopped timer would never drive the machine
        // on.
        for (int i = 0; i < 1000 && !m_Half.AtRest(); ++i) {
            ASSERT_TRUE(m_Display.m_TimerOn) << m_Half.Fsm().StateText();
            m_Half.StepTimerTick();
        }
        ASSERT_TRUE(m_Half.AtRest());
    }
    std::string Value(const std::string& object, int attribute) {
        return m_Rtdb.m_Values[CFakeRtdb::Key(object, attribute)];
    }
    std::string State() { return m_Half.Fsm().StateName(); }

    testing::TempDir m_Dir;
    CFakeRtdb m_Rtdb;
    CFakeDisplay m_Display;
    // m_Rtdb and m_Display are declared before m_Half, so they exist when its constructor binds
    // references to them.
    CTestingHalf m_Half{m_Rtdb, m_Display, std::string(RUNNOCH_SOURCE_DIR_DEFAULT) + "/monitor/Spec/Conf/"};
};

TEST_F(TestingHalf, LoadShowsTheLinesAndNextStepsOneCommandAtATime) {
    EXPECT_EQ(State(), "Idle");
    LoadFile("a.tqc", "tq s A.Val 1\ntq g A.Val 1\ntq c 1\n");
    EXPECT_EQ(State(), "Ready");
    EXPECT_TRUE(m_Display.m_Loaded);
    EXPECT_EQ(m_Display.m_Lines, (std::vector<std::string>{"", "tq s A.Val 1", "tq g A.Val 1", "tq c 1", ""}));
    m_Half.Next();  // moves the cursor onto the first command
    EXPECT_EQ(m_Display.m_Cursor, 1);
    EXPECT_TRUE(m_Display.m_Done.empty());
    m_Half.Next();
    EXPECT_EQ(Value("A", 1), "1");
    EXPECT_EQ(m_Display.m_Cursor, 2);
    // The third Next runs the g. The c line is not reported and ends the only cycle, leaving Ready
    // with the timer off.
    m_Half.Next();
    EXPECT_EQ(m_Display.m_Done, (std::vector<std::string>{"ok 1 tq s A.Val 1", "ok 2 tq g A.Val 1"}));
    EXPECT_EQ(State(), "Ready");
    EXPECT_FALSE(m_Display.m_TimerOn);
}

TEST_F(TestingHalf, RunStopsAtTheFirstErrorAndRunContGoesOn) {
    struct Case {
        bool cont;
        std::vector<std::string> done;
    } cases[] = {
        {false, {"ok 1 tq s A.Val 1", "FAIL 2 tq g A.Val 2"}},
        {true, {"ok 1 tq s A.Val 1", "FAIL 2 tq g A.Val 2", "ok 3 tq g A.Val 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cont ? "RUN Cont." : "RUN");
        m_Display.m_Done.clear();
        LoadFile("a.tqc", "tq s A.Val 1\ntq g A.Val 2\ntq g A.Val 1\n");
        c.cont ? m_Half.RunContinue() : m_Half.Run();
        RunToRest();
        EXPECT_EQ(m_Display.m_Done, c.done);
        // Both cases expect only this one line, so the log holds only the current load's failure.
        EXPECT_EQ(m_Dir.Read("Error.log"), "\tLine 2: tq g A.Val 2 <> 1\n");
        if (!c.cont) {
            EXPECT_FALSE(m_Display.m_Good);
        }
        m_Half.LoadOrTerminate();  // Terminate
        EXPECT_EQ(State(), "Idle");
    }
}

TEST_F(TestingHalf, StopMidRunLeavesTheRestForLater) {
    LoadFile("a.tqc", "tq s A.Val 1\ntq s A.Val 2\ntq s A.Val 3\n");
    m_Half.Run();
    m_Half.StepTimerTick();  // empty line 0
    m_Half.StepTimerTick();  // line 1
    m_Half.Stop();
    EXPECT_EQ(State(), "Ready");
    EXPECT_FALSE(m_Display.m_TimerOn);
    EXPECT_EQ(Value("A", 1), "1");
    m_Half.Run();
    RunToRest();
    EXPECT_EQ(Value("A", 1), "3");
    EXPECT_EQ(m_Display.m_Done.size(), 3u);
}

TEST_F(TestingHalf, CyclesRunTheFileAgainAndShowTheCount) {
    LoadFile("a.tqc", "tq g A.Val 1\ntq c 3\n");
    // The value is set after loading but before running, so every cycle's g succeeds.
    m_Rtdb.m_Values["A#1"] = "1";
    m_Half.Run();
    RunToRest();
    // c 3 runs the single g three times, and each cycle is shown as "n of 3".
    EXPECT_EQ(m_Display.m_Done.size(), 3u);
    for (const char* text : {"1 of 3", "2 of 3", "3 of 3"})
        EXPECT_NE(std::find(m_Display.m_CycleTexts.begin(), m_Display.m_CycleTexts.end(), text),
                  m_Display.m_CycleTexts.end())
            << text;
}

TEST_F(TestingHalf, FileWithoutFinalCycleCommandRunsItsLastCommand) {
    // No c command and no final line feed: the last g must still run.
    LoadFile("a.tqc", "tq s A.Val 1\ntq g A.Val 1");
    m_Half.Run();
    RunToRest();
    EXPECT_EQ(m_Display.m_Done, (std::vector<std::string>{"ok 1 tq s A.Val 1", "ok 2 tq g A.Val 1"}));
}

TEST_F(TestingHalf, ListFileRunsEachCommandFileInTurn) {
    m_Dir.Write("one.tqc", "tq s A.Val 1\n");
    m_Dir.Write("two.tqc", "// second\ntq g A.Val 1\n");
    LoadFile("all.tql", "// both\none.tqc\n\ntwo.tqc\n");
    EXPECT_EQ(State(), "Ready");
    m_Half.Run();
    RunToRest();
    EXPECT_EQ(m_Display.m_Done, (std::vector<std::string>{"ok 1 tq s A.Val 1", "ok 2 tq g A.Val 1"}));
    // Unlike the single file that stays Ready after it finishes, a finished list returns to Idle.
    EXPECT_EQ(State(), "Idle");  // the list is done
}

// A command file of a list that cannot be opened is a failure, shown with
// the error icon through the run of the rest of the list.
TEST_F(TestingHalf, ListWithAMissingCommandFileFailsWithTheErrorIcon) {
    m_Dir.Write("one.tqc", "tq s A.Val 1\n");
    // The missing file is noticed at load time: one failure and the error icon appear before
    // anything runs.
    LoadFile("all.tql", "missing.tqc\none.tqc\n");
    EXPECT_EQ(State(), "Ready");
    EXPECT_FALSE(m_Display.m_Good);
    EXPECT_EQ(m_Half.Tester().FailureCount(), 1);
    EXPECT_EQ(m_Half.Tester().UnopenedFiles(), std::vector<std::string>{m_Dir.Path("missing.tqc")});
    m_Half.RunContinue();
    RunToRest();
    EXPECT_EQ(m_Display.m_Done, std::vector<std::string>{"ok 1 tq s A.Val 1"});
    EXPECT_FALSE(m_Display.m_Good);
    // Running the rest of the list neither adds a failure nor restores the good icon.
    EXPECT_EQ(m_Half.Tester().FailureCount(), 1);
}

TEST_F(TestingHalf, EventCommandWaitsSucceedsOnArrivalAndTimesOutWithAnErrorLine) {
    m_Rtdb.m_Values["B#1"] = "0";
    // The first e gives its own 300 ms time-out. The second has none, so it uses the field's
    // 10000.
    LoadFile("e.tqc", "tq e B.Val 1 300\ntq e B.Val 2\ntq s C.Val 1\n");
    m_Half.RunContinue();
    m_Half.StepTimerTick();  // empty line 0
    m_Half.StepTimerTick();  // line 1: starts the wait
    EXPECT_TRUE(m_Half.Tester().Waiting());
    // While a wait runs, the timer period is the e command's time-out.
    EXPECT_EQ(m_Display.m_Period, 300);
    m_Half.OnEvent("B.Val", "0");  // not the awaited value
    EXPECT_TRUE(m_Half.Tester().Waiting());
    m_Half.OnEvent("B.Val", "1");
    EXPECT_FALSE(m_Half.Tester().Waiting());
    // After the wait, the delay field returns to its default of 100.
    EXPECT_EQ(m_Display.m_Delay, "100");  // back to the default
    m_Half.StepTimerTick();               // line 2: waits with the field's 10000
    EXPECT_EQ(m_Display.m_Period, 10000);
    // A tick during a wait is the time-out, which gives FAIL 2 and its Error.log line.
    m_Half.StepTimerTick();  // the time-out
    RunToRest();
    EXPECT_EQ(m_Display.m_Done, (std::vector<std::string>{"ok 1 tq e B.Val 1 300", "FAIL 2 tq e B.Val 2", "ok 3 tq s C.Val 1"}));
    EXPECT_EQ(m_Dir.Read("Error.log"), "\tLine 2: tq e B.Val 2 <> no 2 within 10000 ms\n");
    // Both the completed wait and the timed-out wait end their subscriptions.
    EXPECT_EQ(m_Rtdb.m_Subscribed, m_Rtdb.m_Unsubscribed);
}

TEST_F(TestingHalf, EventCommandWhoseValueIsAlreadyThereSucceeds) {
    m_Rtdb.m_Values["B#1"] = "1";
    LoadFile("e.tqc", "tq e B.Val 1\ntq g B.Val 1\n");
    m_Half.Run();
    RunToRest();
    EXPECT_EQ(m_Display.m_Done, (std::vector<std::string>{"ok 1 tq e B.Val 1", "ok 2 tq g B.Val 1"}));
    // A value that is already present succeeds without any subscription.
    EXPECT_EQ(m_Rtdb.m_Subscribed, 0);
}

TEST_F(TestingHalf, StopDuringAWaitEndsTheSubscription) {
    m_Rtdb.m_Values["B#1"] = "0";
    LoadFile("e.tqc", "tq e B.Val 1\ntq s C.Val 1\n");
    m_Half.Run();
    m_Half.StepTimerTick();
    m_Half.StepTimerTick();
    ASSERT_TRUE(m_Half.Tester().Waiting());
    m_Half.Stop();
    EXPECT_FALSE(m_Half.Tester().Waiting());
    // Stopping ends the wait with exactly one unsubscribe and returns to Ready.
    EXPECT_EQ(m_Rtdb.m_Unsubscribed, 1);
    EXPECT_EQ(State(), "Ready");
}

TEST_F(TestingHalf, TimeCommandsWaitTheirDelayOrFailWithErrorInTCmd) {
    // With 30 and "sec" at T1 attributes 9 and 13, t T1.CnC waits 30000 ms, as checked at 796.
    m_Rtdb.m_Values["T1#9"] = "30";
    m_Rtdb.m_Values["T1#13"] = "sec";
    LoadFile("t.tqc", "tq t 500\ntq t T1.CnC\ntq t 5s\ntq s X.Val 1\n");
    m_Half.RunContinue();
    m_Half.StepTimerTick();
    m_Half.StepTimerTick();  // t 500
    EXPECT_EQ(m_Display.m_Period, 500);
    m_Half.StepTimerTick();  // the 500 ms have passed; t T1.CnC
    EXPECT_EQ(m_Display.m_Period, 30000);
    // "5s" is neither a plain number nor an object and attribute, so the t command fails and the
    // run goes on.
    m_Half.StepTimerTick();  // t 5s
    RunToRest();
    EXPECT_EQ(m_Display.m_Done, (std::vector<std::string>{"ok 1 tq t 500", "ok 2 tq t T1.CnC", "FAIL 3 tq t 5s",
                                                          "ok 4 tq s X.Val 1"}));
    EXPECT_EQ(m_Dir.Read("Error.log"), "\tLine 3: Wrong object name or attribute ( t 5s) in t cmd\n");
}

TEST_F(TestingHalf, RefusedOrMalformedSetFails) {
    m_Rtdb.m_Refuse = "Locked";
    // Three separate failures: a refused set, an s command missing its value, and a g on A.Val,
    // which has no stored value.
    LoadFile("s.tqc", "tq s Locked.Val 1\ntq s A 1\ntq g A.Val x\n");
    m_Half.RunContinue();
    RunToRest();
    EXPECT_EQ(m_Dir.Read("Error.log"),
              "\tLine 1: tq s Locked.Val 1 <> Poke error: wrong attribute\n"
              "\tLine 2: Missing argument (value) in s command\n"
              "\tLine 3: tq g A.Val x <> Request error: unknown object\n");
    EXPECT_EQ(m_Half.Tester().FailureCount(), 3);
}

TEST_F(TestingHalf, NotACommandFileIsRefusedAtLoad) {
    // Loading is refused before any line runs: the state stays Idle and this is the only message
    // shown.
    LoadFile("x.tqc", "tq t 100\ntq e A.Val 1\n");
    EXPECT_EQ(State(), "Idle");
    EXPECT_EQ(m_Display.m_Messages, (std::vector<std::string>{"The file is not a TQC file"}));
}

TEST_F(TestingHalf, SaveToCmdFileCopiesTheLogAndEndsWithACycleCommand) {
    m_Half.Log().AddGet("DI1.Val", "1");
    m_Half.Log().AddSet("DO1.Val", "0");
    ASSERT_TRUE(m_Half.SaveLog(false));
    // Saving without append writes the log followed by "tq c 1". Saving with append adds another
    // copy, c line included, because the log is kept after saving.
    EXPECT_EQ(m_Dir.Read("plant.tqc"), "tq g DI1.Val 1\ntq s DO1.Val 0\ntq c 1\n");
    ASSERT_TRUE(m_Half.SaveLog(true));
    EXPECT_EQ(m_Dir.Read("plant.tqc"), "tq g DI1.Val 1\ntq s DO1.Val 0\ntq c 1\ntq g DI1.Val 1\ntq s DO1.Val 0\ntq c 1\n");
}

}  // namespace
}  // namespace rn
