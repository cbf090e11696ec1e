// State machines of a whole application, in process: the VFSM system built
// from real configuration and type files (the sample "conveyor", and small
// types written for the case), driven the way the I/O side and the clients
// drive it, with its trace file.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/model/server.h"
#include "core/system/vfsm_system.h"
#include "tests/support/paths.h"
#include "tests/support/temp_dir.h"
#include "tests/support/recording_server.h"

namespace rn {
namespace {

namespace fs = std::filesystem;

std::string ConveyorDir() {
    return (fs::path(testing::SourceDir()) / "examples" / "conveyor").string() + "/";
}

// Counts the attribute notifications of one code.
// Counts the notifications of one attribute.
class CCountingServer : public test::CRecordingServer {
public:
    explicit CCountingServer(int code) : m_Code(code) {}
    int Count() const { return CRecordingServer::Count(m_Code); }

private:
    int m_Code;
};

class StateMachines : public ::testing::Test {
protected:
    void TearDown() override {
        if (m_Created) m_System.Close();
    }

    // Builds the system on `typeDir` with `config` (a path), data in m_Data.
    void Create(const std::string& typeDir, const std::string& config) {
        m_Created = m_System.Create(typeDir, m_Data.Dir(), config, false);
        ASSERT_TRUE(m_Created) << m_Data.Read("SULOG.TXT");
        ASSERT_EQ(m_System.StartupLog().Errors(), 0) << m_Data.Read("SULOG.TXT");
    }
    void CreateConveyor() { Create(ConveyorDir(), ConveyorDir() + "conveyor.tqd"); }

    // A type directory in m_Types with "<name>.iod" and "<name>.str".
    void WriteType(const std::string& name, const std::string& iod,
                   const std::vector<std::string>& programs) {
        m_Types.Write(name + ".iod", iod);
        std::string str;
        for (const std::string& p : programs) str += p + "\n";
        m_Types.Write(name + ".str", str);
    }

    std::string Attr(const std::string& name, int code) {
        std::string out;
        EXPECT_EQ(m_System.Rtdb().GetAttribute(name, code, out), kRtdbOk) << name << " " << code;
        return out;
    }
    void Set(const std::string& name, int code, const std::string& text) {
        EXPECT_EQ(m_System.Rtdb().SetAttribute(name, code, text), kRtdbOk) << name << " " << code;
    }
    CItem* Find(const std::string& name) {
        CItem* item = m_System.Rtdb().Find(name);
        EXPECT_NE(item, nullptr) << name;
        return item;
    }

    // TRACE.TXT once `done` holds for it; the trace thread writes it
    // asynchronously. Gives up (with what is there) after a few seconds.
    template <typename Done>
    std::string WaitForTrace(Done done) {
        std::string text;
        for (int i = 0; i < 500; ++i) {
            text = m_Data.Read("TRACE.TXT");
            if (done(text)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return text;
    }

    testing::TempDir m_Data;
    testing::TempDir m_Types;
    CVfsmSystem m_System;
    bool m_Created = false;
};

// ------------------------------------------------------------- conveyor

// Each input change runs the belt machine and, through its state, the lamp
// machine, and the outputs are set before the call returns. Half the changes
// come as a client's ".Raw" write, half as the I/O side's SetValue.
TEST_F(StateMachines, ConveyorInputsDriveOutputsInTheSameCall) {
    CreateConveyor();
    EXPECT_EQ(Attr("BeltControl", kAttrStN), "Stopped");
    EXPECT_EQ(Attr("BeltControl", kAttrVI), "{}");
    EXPECT_EQ(Attr("BeltControl", kAttrRMo), "0");
    EXPECT_EQ(Attr("BeltControl", kAttrNSt), "none");
    EXPECT_EQ(Attr("LampControl", kAttrStN), "Dark");

    struct Step {
        const char* input;
        int raw;
        bool throughRaw;  // CRtdb::SetAttribute ".Raw", else C_DI::SetValue
        const char* belt;
        const char* vi;
        const char* motor;
        const char* lamp;
        const char* warning;
        const char* call;
    };
    static const Step kSteps[] = {
        // Both inverted: bit 1 is LOW (stop not pressed, barrier free).
        {"StopButton", 1, true, "Stopped", "{3}", "0", "Dark", "0", "0"},
        {"LightBarrier", 1, false, "Stopped", "{3,5}", "0", "Dark", "0", "0"},
        {"StartButton", 1, true, "Running", "{1,3,5}", "1", "Warning", "1", "0"},
        {"StartButton", 0, false, "Running", "{3,5}", "1", "Warning", "1", "0"},
        {"LightBarrier", 0, true, "Full", "{3,4}", "0", "CallOperator", "0", "1"},
        {"LightBarrier", 1, false, "Running", "{3,5}", "1", "Warning", "1", "0"},
        {"StopButton", 0, false, "Stopped", "{2,5}", "0", "Dark", "0", "0"},
        // A broken wire (UNKNOWN) clears both stop inputs: no transition.
        {"StopButton", 7, false, "Stopped", "{5}", "0", "Dark", "0", "0"},
        {"StartButton", 1, true, "Stopped", "{1,5}", "0", "Dark", "0", "0"},
        {"StopButton", 1, true, "Running", "{1,3,5}", "1", "Warning", "1", "0"},
    };
    int n = 0;
    for (const Step& s : kSteps) {
        SCOPED_TRACE("step " + std::to_string(++n) + ": " + s.input + " " + std::to_string(s.raw));
        if (s.throughRaw)
            Set(s.input, kAttrRaw, std::to_string(s.raw));
        else
            Find(s.input)->SetValue(s.raw);
        EXPECT_EQ(Attr("BeltControl", kAttrStN), s.belt);
        EXPECT_EQ(Attr("BeltControl", kAttrVI), s.vi);
        EXPECT_EQ(Attr("Motor", kAttrVal), s.motor);
        EXPECT_EQ(Attr("LampControl", kAttrStN), s.lamp);
        EXPECT_EQ(Attr("WarningLamp", kAttrVal), s.warning);
        EXPECT_EQ(Attr("CallLamp", kAttrVal), s.call);
        EXPECT_EQ(Attr("BeltControl", kAttrNSt), "none");
        EXPECT_EQ(m_System.Executor().QueuedCount(), 0);
    }
    // A digital input's value is its own: clients change it through ".Raw".
    EXPECT_EQ(m_System.Rtdb().SetAttribute("StartButton", kAttrVal, "0"), kRtdbNoAttribute);
    EXPECT_EQ(Attr("BeltControl", kAttrStN), "Running");
}

TEST_F(StateMachines, ConveyorHoldAndStep) {
    CreateConveyor();
    CItem* belt = Find("BeltControl");
    CCountingServer transitions(kAttrPeV);
    belt->Subscribe(&transitions, kAttrPeV);

    Set("BeltControl", kAttrRMo, "1");
    EXPECT_EQ(Attr("BeltControl", kAttrRMo), "1");
    Set("StopButton", kAttrRaw, "1");
    Set("LightBarrier", kAttrRaw, "1");
    Set("StartButton", kAttrRaw, "1");
    // Held: the transition waits and is shown.
    EXPECT_EQ(Attr("BeltControl", kAttrStN), "Stopped");
    EXPECT_EQ(Attr("BeltControl", kAttrNSt), "Running");
    EXPECT_EQ(Attr("Motor", kAttrVal), "0");
    EXPECT_EQ(transitions.Count(), 0);

    Set("BeltControl", kAttrRMo, "2");
    EXPECT_EQ(transitions.Count(), 1);
    EXPECT_EQ(Attr("BeltControl", kAttrStN), "Running");
    EXPECT_EQ(Attr("Motor", kAttrVal), "1");            // entry action performed
    EXPECT_EQ(Attr("LampControl", kAttrStN), "Warning");  // other machines keep running
    EXPECT_EQ(Attr("BeltControl", kAttrRMo), "1");
    EXPECT_EQ(Attr("BeltControl", kAttrNSt), "none");

    Set("LightBarrier", kAttrRaw, "0");  // an article arrives while held
    EXPECT_EQ(Attr("BeltControl", kAttrStN), "Running");
    EXPECT_EQ(Attr("BeltControl", kAttrNSt), "Full");
    EXPECT_EQ(Attr("Motor", kAttrVal), "1");

    // Back to Run: the waiting transition is made at once.
    Set("BeltControl", kAttrRMo, "0");
    EXPECT_EQ(transitions.Count(), 2);
    EXPECT_EQ(Attr("BeltControl", kAttrStN), "Full");
    EXPECT_EQ(Attr("Motor", kAttrVal), "0");
    EXPECT_EQ(Attr("BeltControl", kAttrNSt), "none");
    EXPECT_EQ(m_System.Rtdb().SetAttribute("BeltControl", kAttrRMo, "3"), kRtdbNoAttribute);
    EXPECT_EQ(Attr("BeltControl", kAttrRMo), "0");
    belt->Unsubscribe(&transitions, kAttrPeV);
}

// ------------------------------------------------------ loops and the trace

// Two states that lead to each other as long as input In_ON holds.
const char* const kLoopIod = "B\n1 In 5\nI\n1 In_ON 1 1 0\nS\n1 S_Ping\n2 S_Pong\n";

TEST_F(StateMachines, StepMakesOneTransitionOfAnEndlessLoop) {
    WriteType("Loop", kLoopIod, {"S1N2V1", "S2N1V1"});
    const std::string config = m_Types.Write(
        "loop.tqd", "H TARVENHOLT\nDI 1 1 In\n  Invert = 0\nVFSM 1 2 Loop\n  Type = Loop\n  In = In\nEND\n");
    Create(m_Types.Dir(), config);
    CCountingServer transitions(kAttrPeV);
    Find("Loop")->Subscribe(&transitions, kAttrPeV);

    Set("Loop", kAttrRMo, "1");
    Set("In", kAttrRaw, "1");
    EXPECT_EQ(transitions.Count(), 0);
    EXPECT_EQ(Attr("Loop", kAttrNSt), "Pong");
    // The condition stays true, yet each step makes exactly one transition.
    struct After {
        const char* state;
        const char* next;
    };
    static const After kSteps[] = {{"Pong", "Ping"}, {"Ping", "Pong"}, {"Pong", "Ping"}};
    int n = 0;
    for (const After& a : kSteps) {
        SCOPED_TRACE("step " + std::to_string(++n));
        Set("Loop", kAttrRMo, "2");
        EXPECT_EQ(transitions.Count(), n);
        EXPECT_EQ(Attr("Loop", kAttrStN), a.state);
        EXPECT_EQ(Attr("Loop", kAttrNSt), a.next);
        EXPECT_EQ(Attr("Loop", kAttrRMo), "1");
    }
    EXPECT_EQ(m_System.Executor().LoopReports(), 0);
    Find("Loop")->Unsubscribe(&transitions, kAttrPeV);
}

TEST_F(StateMachines, EndlessLoopStopsAfterTenTransitionsAndIsTraced) {
    WriteType("Loop", kLoopIod, {"S1N2V1", "S2N1V1"});
    const std::string config = m_Types.Write(
        "loop.tqd", "H TARVENHOLT\nDI 1 1 In\n  Invert = 0\nVFSM 1 2 Loop\n  Type = Loop\n  In = In\nEND\n");
    Create(m_Types.Dir(), config);
    CCountingServer transitions(kAttrPeV);
    Find("Loop")->Subscribe(&transitions, kAttrPeV);
    Set("In", kAttrTrc, "1");
    EXPECT_EQ(Attr("Loop", kAttrTrc), "0");

    Set("In", kAttrRaw, "1");
    EXPECT_EQ(transitions.Count(), CExecutor::kChainLimit);
    EXPECT_EQ(Attr("Loop", kAttrStN), "Ping");  // ten transitions from Ping end in Ping
    EXPECT_EQ(Attr("Loop", kAttrNSt), "Pong");
    EXPECT_EQ(Attr("Loop", kAttrTrc), "0");

    const std::string text =
        WaitForTrace([](const std::string& t) { return t.find("***") != std::string::npos; });
    // The header, the input's change, then the loop report with the state a
    // further transition would reach; nothing of the ten transitions.
    const std::regex expected(
        "VFSM System Trace File\n----------------------\n"
        "\\(Date: \\d\\d-[A-Z][a-z][a-z]-\\d\\d \\d\\d:\\d\\d:\\d\\d\\)\n"
        "\\d\\d:\\d\\d:\\d\\d DI  \tIn                      \t   1\n"
        "\\d\\d:\\d\\d:\\d\\d VFSM\tLoop                    \t   2\tPong\n"
        "\t\\*\\*\\*Infinite loop detected\\*\\*\\*\n");
    EXPECT_TRUE(std::regex_match(text, expected)) << text;
    Find("Loop")->Unsubscribe(&transitions, kAttrPeV);
}

TEST_F(StateMachines, TraceLinesOfAMachineAndItsInput) {
    CreateConveyor();
    Set("StartButton", kAttrTrc, "1");
    Set("BeltControl", kAttrTrc, "1");
    Set("StopButton", kAttrRaw, "1");  // not traced
    Set("LightBarrier", kAttrRaw, "1");
    Set("StartButton", kAttrRaw, "1");
    const std::string text =
        WaitForTrace([](const std::string& t) { return t.find("Running") != std::string::npos; });
    const std::regex expected(
        "VFSM System Trace File\n----------------------\n\\(Date: [^)]*\\)\n"
        "(\\d\\d):(\\d\\d):(\\d\\d) DI  \tStartButton             \t   1\n"
        "\\d\\d:\\d\\d:\\d\\d VFSM\tBeltControl             \t   2\tRunning\n");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(text, match, expected)) << text;
    EXPECT_LT(std::stoi(match[1]), 24);
    EXPECT_LT(std::stoi(match[2]), 60);
    EXPECT_LT(std::stoi(match[3]), 61);
}

TEST_F(StateMachines, TraceFileKeepsTheLastEntriesUpToTheSizeParameter) {
    const std::string config = m_Types.Write(
        "limit.tqd",
        "H TARVENHOLT\nDI 1 1 In\n  Invert = 0\n"
        "PAR 1 = _TraceFileSizePar\n  Cat = PP\n  Unit = -\n  InitValue = 3\n  Format = int\n"
        "  LimitLow = 0\n  LimitHigh = 100000\nEND\n");
    Create(m_Types.Dir(), config);
    ASSERT_EQ(Attr("_TraceFileSizePar", kAttrIVa), "3");
    Set("In", kAttrTrc, "1");
    // Five entries with the values 0, 1, 0, 1, 2 (UNKNOWN last).
    for (int raw : {0, 1, 0, 1, 9}) Find("In")->SetValue(raw);
    const std::string text =
        WaitForTrace([](const std::string& t) { return t.find("\t   2\n") != std::string::npos; });
    const std::regex expected(
        "\\d\\d:\\d\\d:\\d\\d DI  \tIn                      \t   0\n"
        "\\d\\d:\\d\\d:\\d\\d DI  \tIn                      \t   1\n"
        "\\d\\d:\\d\\d:\\d\\d DI  \tIn                      \t   2\n");
    EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

}  // namespace
}  // namespace rn
