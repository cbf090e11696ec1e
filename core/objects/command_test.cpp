/*
 * Tests the command object inside a full system built from temporary files. The files are a type
 * file with a command list, a second type file without one, and a configuration naming command
 * objects of both types, an unknown type, no type and a wrong keyword. The fixture creates the
 * system in SetUp and closes it in TearDown, so every test sees fresh objects. The tests check the
 * list binding and the start-up log, how commands and attribute writes reach listeners and
 * subscribers, and how service mode decides the value.
 */
#include "core/objects/command.h"

#include <gtest/gtest.h>

#include <sstream>

#include "core/model/server.h"
#include "core/model/services.h"
#include "core/system/vfsm_system.h"
#include "tests/support/startup_log_lines.h"
#include "tests/support/temp_dir.h"
#include "tests/support/recording_server.h"

namespace rn {
namespace {

using rn::testing::LogLine;
using rn::testing::MessageLines;

using rn::testing::TempDir;

// Counts the attribute changes it is told of.
using CRecorder = test::CRecordingServer;

// Remembers the targets its listener rules deliver.
class CProbe : public CItem {
public:
    CProbe() : CItem("probe") {}
    // Records instead of storing, so a test sees every target a listener rule delivered, repeats
    // included.
    void SetValue(int32_t value) override { m_Values.push_back(value); }
    std::vector<int32_t> m_Values;
};

class Commands : public ::testing::Test {
protected:
    void SetUp() override {
        m_Dir.Write("Pump.iod",
                    "I\n1 Run_ON 1 1 0\n"
                    "C\n2 Pump_C_Stop 2\n1 C_Start 1\n4 C_Flush 7\n0 C_Zero 9\n\n");
        // This type file has no command section, so ValveCmd is kept without a list and logs a
        // warning.
        m_Dir.Write("Valve.iod", "I\n1 Open 1 1 0\n");
        m_Dir.Write("app.tqd",
                    "H TARVENHOLT\n"
                    "CMD 10 10 PumpCmd\n  Type = Pump\n"
                    "CMD 10 20 SecondPumpCmd\n  Type = Pump\n"
                    "CMD 10 30 ValveCmd\n  Type = Valve\n"
                    "CMD 10 40 GhostCmd\n  Type = Ghost\n"
                    // No attribute lines: the loader takes it as it is.
                    "CMD 10 50 PlainCmd\n"
                    "CMD 10 60 BadCmd\n  Kind = Pump\n"
                    "END\n");
        ASSERT_TRUE(m_System.Create(m_Dir.Dir(), m_Dir.Dir(), m_Dir.Path("app.tqd"), false));
    }
    void TearDown() override { m_System.Close(); }

    // dynamic_cast gives null both for a name the RTDB lacks and for an object of another type, so
    // one ASSERT_NE covers both cases.
    C_CMD* Cmd(const std::string& name) { return dynamic_cast<C_CMD*>(m_System.Rtdb().Find(name)); }
    // Reads through the RTDB as a server would and checks the result code. A call expecting
    // kRtdbNoAttribute still returns whatever text came back.
    std::string Attr(const std::string& name, int code, int expected = kRtdbOk) {
        std::string out;
        EXPECT_EQ(m_System.Rtdb().GetAttribute(name, code, out), expected);
        return out;
    }

    TempDir m_Dir;
    CVfsmSystem m_System;
};

TEST_F(Commands, ListFromTheTypeFile) {
    C_CMD* pump = Cmd("PumpCmd");
    ASSERT_NE(pump, nullptr);
    ASSERT_NE(pump->CommandList(), nullptr);
    // Shared by every command object of the type.
    EXPECT_EQ(Cmd("SecondPumpCmd")->CommandList(), pump->CommandList());
    EXPECT_EQ(Attr("PumpCmd", kAttrTyp), "Pump");
    // Item 3 is a gap; entry 0 is out of range.
    EXPECT_EQ(Attr("PumpCmd", kAttrLst), "1 Start\n2 Stop\n7 Flush\n");
    std::string name;
    EXPECT_TRUE(pump->GetStateName(2, name));
    EXPECT_EQ(name, "Stop");
    EXPECT_FALSE(pump->GetStateName(3, name));
    EXPECT_EQ(name, "");

    struct Case {
        const char* object;
        bool list;
    };
    // Each of these objects has no list. Its .Lst is empty, its .Typ is refused, and 2 written to
    // .PeV reads back as a number rather than a name.
    for (const Case& c : {Case{"ValveCmd", false}, Case{"GhostCmd", false}, Case{"PlainCmd", false}}) {
        SCOPED_TRACE(c.object);
        C_CMD* cmd = Cmd(c.object);
        ASSERT_NE(cmd, nullptr);
        EXPECT_EQ(cmd->CommandList(), nullptr);
        EXPECT_EQ(Attr(c.object, kAttrLst), "");
        Attr(c.object, kAttrTyp, kRtdbNoAttribute);
        EXPECT_EQ(m_System.Rtdb().SetAttribute(c.object, kAttrPeV, "2"), kRtdbOk);
        EXPECT_EQ(Attr(c.object, kAttrPeV), "2");  // a number without a list
        EXPECT_FALSE(cmd->GetStateName(2, name));
    }
    EXPECT_EQ(m_System.Rtdb().Find("BadCmd"), nullptr);

    m_System.Close();
    // Warnings and errors are numbered per severity. BadCmd's error is therefore E1, while its
    // warning is W3, after the two list warnings.
    EXPECT_EQ(MessageLines(m_Dir.Read("SULOG.TXT")),
              (std::vector<std::string>{
                  LogLine("W1", "4", "Not found enumeration in/or IOD-File: Valve", "ValveCmd"),
                  LogLine("W2", "4", "Not found enumeration in/or IOD-File: Ghost", "GhostCmd"),
                  LogLine("E1", "21", "Wrong attribute name, expected:  Kind", "BadCmd"),
                  LogLine("W3", "25", "Attribute not defined:  Type", "BadCmd"),
              }));
}

TEST_F(Commands, CommandsReachListeners) {
    C_CMD* pump = Cmd("PumpCmd");
    CProbe probe;
    // Targets 20 and 10 differ from the commands 2 and 1, so the probe's values show which rule
    // fired.
    pump->AddListener(&probe, 2, 20);
    pump->AddListener(&probe, 1, 10);
    CRecorder recorder;
    pump->Subscribe(&recorder, kAttrVal);
    pump->Subscribe(&recorder, kAttrPeV);

    // The same command twice: both reach the listeners and send .Val; .PeV
    // is sent the first time only.
    pump->SetValue(2);
    // The repeated command still reaches the listeners and .Val, but exchange finds no change, so
    // .PeV stays at one.
    pump->SetValue(2);
    EXPECT_EQ(probe.m_Values, (std::vector<int32_t>{20, 20}));
    EXPECT_EQ(recorder.Count(kAttrVal), 2);
    EXPECT_EQ(recorder.Count(kAttrPeV), 1);
    EXPECT_EQ(pump->GetValue(), 2);
    EXPECT_EQ(Attr("PumpCmd", kAttrPeV), "Stop");
    EXPECT_EQ(Attr("PumpCmd", kAttrVal), "2");

    // A client's .PeV write acts as a command and sends .PeV every time.
    probe.m_Values.clear();
    EXPECT_EQ(m_System.Rtdb().SetAttribute("PumpCmd", kAttrPeV, "1"), kRtdbOk);
    // Two equal writes raise the .PeV count from 1 to 3. The two equal SetValue calls above sent
    // it only once.
    EXPECT_EQ(m_System.Rtdb().SetAttribute("PumpCmd", kAttrPeV, "1"), kRtdbOk);
    EXPECT_EQ(probe.m_Values, (std::vector<int32_t>{10, 10}));
    EXPECT_EQ(recorder.Count(kAttrPeV), 3);
    EXPECT_EQ(Attr("PumpCmd", kAttrPeV), "Start");

    // Not writable, and malformed numbers are refused.
    EXPECT_EQ(m_System.Rtdb().SetAttribute("PumpCmd", kAttrVal, "1"), kRtdbNoAttribute);
    // "Stop" has no integer prefix, so it is refused even though the list knows the name.
    EXPECT_EQ(m_System.Rtdb().SetAttribute("PumpCmd", kAttrPeV, "Stop"), kRtdbNoAttribute);
}

TEST_F(Commands, ServiceMode) {
    C_CMD* pump = Cmd("PumpCmd");
    CProbe probe;
    pump->AddListener(&probe, 1, 10);
    pump->AddListener(&probe, 2, 20);
    // Each step gives a command (code 0) or an attribute write. It then checks the value, the
    // three attributes as client text, and what the probe heard.
    struct Step {
        const char* what;
        int code;  // 0: SetValue(n)
        const char* text;
        int32_t value;
        const char* svm;
        const char* svv;
        const char* pev;
        std::vector<int32_t> heard;
    };
    // SvV 1 with the mode off leaves the value at 0, which has no rule. Turning the mode on makes
    // 1 the value and fires 1→10. Command 2 then changes only .PeV while the probe hears 10 again.
    // SvV 5 has neither a name nor a rule. Turning the mode off returns to peripheral 2, which
    // gives 20.
    const std::vector<Step> kSteps = {
        {"service value first", kAttrSvV, "1", 0, "0", "Start", "", {}},
        {"service mode on", kAttrSvM, "1", 1, "1", "Start", "", {10}},
        {"a command keeps the service value", 0, "2", 1, "1", "Start", "Stop", {10}},
        {"a number the list lacks", kAttrSvV, "5", 5, "1", "", "Stop", {}},
        {"service mode off", kAttrSvM, "0", 2, "0", "", "Stop", {20}},
        {"a command again", 0, "1", 1, "0", "", "Start", {10}},
    };
    for (const Step& s : kSteps) {
        SCOPED_TRACE(s.what);
        // Cleared on every step so that heard lists only that step's deliveries.
        probe.m_Values.clear();
        if (s.code == 0)
            pump->SetValue(std::stoi(s.text));
        else
            ASSERT_EQ(m_System.Rtdb().SetAttribute("PumpCmd", s.code, s.text), kRtdbOk);
        EXPECT_EQ(pump->GetValue(), s.value);
        EXPECT_EQ(Attr("PumpCmd", kAttrSvM), s.svm);
        EXPECT_EQ(Attr("PumpCmd", kAttrSvV), s.svv);
        EXPECT_EQ(Attr("PumpCmd", kAttrPeV), s.pev);
        EXPECT_EQ(probe.m_Values, s.heard);
    }
}

}  // namespace
}  // namespace rn
