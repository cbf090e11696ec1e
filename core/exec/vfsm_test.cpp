#include "core/exec/vfsm.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/exec/vfsm_test_fixture.h"
#include "core/system/vfsm_system.h"

namespace rn::vfsm_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Type "lamp": a switch with a high and a low input (the low one negated in
// a second input), a lamp output; state names for the attribute texts.
const char* const kLampIod =
    "B\n"
    "1 Switch 5\n"
    "2 Lamp 6\n"
    "3 Spare 6\n"
    "I\n"
    "1 Sw_HIGH 1 1 0\n"
    "2 Sw_LOW 1 0 0\n"
    "3 Sw_NOTHIGH 1 ~1 0\n"
    "O\n"
    "1 Lamp_ON 2 1\n"
    "2 Lamp_OFF 2 0\n"
    "S\n"
    "1 S_Off\n"
    "2 Lamp_S_On\n";
// Off -> On on Sw_HIGH; On -> Off on Sw_NOTHIGH (negated).
const std::vector<std::string> kLampStr = {"S1E2N2V1", "S2E1N1V3"};

class VfsmTest : public VfsmFixture {
protected:
    void SetUp() override {
        VfsmFixture::SetUp();
        WriteType("lamp", kLampIod, kLampStr);
    }

    // Switch, lamp and a machine of type "lamp", linked and started.
    C_VFSM* MakeLamp() {
        m_Switch = AddIo("Sw1", kTypeDI);
        m_Lamp = AddIo("Lamp1", kTypeDO);
        AddIo("Spare1", kTypeDO);
        C_VFSM* machine = AddMachine("M", "lamp", {"Sw1", "Lamp1", "Spare1"});
        EXPECT_NE(machine, nullptr);
        LinkAndStart();
        return machine;
    }

    CFakeIo* m_Switch = nullptr;
    CFakeIo* m_Lamp = nullptr;
};

// ---------------------------------------------------------------- ReadConfig

struct ConfigCase {
    const char* name;
    std::vector<std::string> lines;
    bool accepted;
    std::vector<const char*> logged;     // texts the start-up log must hold
    std::vector<const char*> notLogged;  // and must not
};

TEST_F(VfsmTest, ReadConfigCases) {
    const ConfigCase cases[] = {
        {"exact", {"Type = lamp", "I = a", "I = b", "I = c"}, true, {}, {"Assoc.Items", "Type"}},
        {"too few items", {"Type = lamp", "I = a"}, true, {"17  Too less Assoc.Items specified"}, {}},
        {"too many items",
         {"Type = lamp", "I = a", "I = b", "I = c", "I = d"},
         true,
         {"18  Too many Assoc.Items specified"},
         {}},
        {"missing type",
         {"Type = nosuch", "I = a"},
         false,
         {"1   Not found IOD-File:", "21  Wrong attribute name, expected:  Type"},
         {}},
        {"first line not Type",
         {"Kind = lamp", "I = a"},
         false,
         {"21  Wrong attribute name, expected:  Kind", "25  Attribute not defined:  Type"},
         {}},
        {"item line too short", {"Type = lamp", "I = a", "I"}, false, {"20  Missing attribute"}, {}},
        {"no lines", {}, true, {"25  Attribute not defined:  Type"}, {}},
    };
    for (const ConfigCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_Log.Open(m_Dir + "SULOG.TXT", "test.cfg");
        C_VFSM machine("M");
        EXPECT_EQ(machine.ReadConfig(c.lines), c.accepted);
        const std::string log = LogText();
        for (const char* text : c.logged) EXPECT_THAT(log, HasSubstr(text));
        for (const char* text : c.notLogged) EXPECT_THAT(log, Not(HasSubstr(text)));
    }
}

TEST_F(VfsmTest, TooFewItemsLogsAndStillRuns) {
    CFakeIo* sw = AddIo("Sw1", kTypeDI);
    CFakeIo* lamp = AddIo("Lamp1", kTypeDO);
    C_VFSM* machine = AddMachine("M", "lamp", {"Sw1", "Lamp1"});
    ASSERT_NE(machine, nullptr);
    LinkAndStart();
    EXPECT_THAT(LogText(), HasSubstr("Too less Assoc.Items specified"));
    EXPECT_EQ(Attr(machine, kAttrAIL), "DI Sw1\nDO Lamp1\nNONE \n");
    EXPECT_EQ(machine->GetItemCount(), 3);
    EXPECT_EQ(machine->GetItemAt(3), nullptr);
    sw->SetValue(1);
    EXPECT_EQ(machine->State(), 2);
    EXPECT_EQ(lamp->GetValue(), 1);
}

TEST_F(VfsmTest, UnknownItemNameLeavesSlotEmptySilently) {
    AddIo("Sw1", kTypeDI);
    C_VFSM* machine = AddMachine("M", "lamp", {"Sw1", "NoSuchLamp", "Spare"});
    ASSERT_NE(machine, nullptr);
    LinkAndStart();
    EXPECT_EQ(Attr(machine, kAttrAIL), "DI Sw1\nNONE \nNONE \n");
    EXPECT_THAT(LogText(), Not(HasSubstr("NoSuchLamp")));
}

// ---------------------------------------------------------------- items

TEST_F(VfsmTest, ItemAccess) {
    C_VFSM* machine = MakeLamp();
    ASSERT_NE(machine->GetItemList(), nullptr);
    EXPECT_EQ(machine->GetItemList()->size(), 3u);
    EXPECT_EQ(machine->GetItemAt(1), m_Switch);
    EXPECT_EQ(machine->GetItemAt(2), m_Lamp);
    EXPECT_EQ(machine->GetItemAt(0), nullptr);
    EXPECT_EQ(machine->GetItemAt(4), nullptr);
    // By the type's symbolic name, not the RTDB name.
    EXPECT_EQ(machine->GetItemByName("Lamp"), m_Lamp);
    EXPECT_EQ(machine->GetItemByName("Lamp1"), nullptr);
    std::string text;
    EXPECT_EQ(machine->GetKindName(text), "lamp");
    EXPECT_TRUE(machine->GetStateName(2, text));
    EXPECT_EQ(text, "On");
    EXPECT_TRUE(machine->GetStateName(3, text));
    EXPECT_EQ(text, "");
}

// ---------------------------------------------------------------- inputs

TEST_F(VfsmTest, HighAndLowInputsOfOneItem) {
    C_VFSM* machine = MakeLamp();
    CRecordingServer server;
    machine->Subscribe(&server, kAttrVI);
    machine->Subscribe(&server, kAttrPeV);
    // Start ran state 1's program: nothing set, no transition, Off.
    EXPECT_EQ(machine->State(), 1);

    m_Switch->SetValue(2);  // neither high nor low: both cleared, the negated one set
    EXPECT_EQ(Attr(machine, kAttrVI), "{3}");
    EXPECT_EQ(server.Count(kAttrVI), 1);
    EXPECT_EQ(machine->State(), 1);

    m_Switch->SetValue(1);  // high set, low and not-high cleared, run
    EXPECT_EQ(Attr(machine, kAttrVI), "{1}");
    EXPECT_EQ(machine->State(), 2);
    EXPECT_EQ(server.Count(kAttrPeV), 1);

    m_Switch->SetValue(0);  // low and not-high set: back to Off through the negated input
    EXPECT_EQ(Attr(machine, kAttrVI), "{2,3}");
    EXPECT_EQ(machine->State(), 1);
    EXPECT_EQ(m_Journal.back(), "Lamp1=0");
    machine->UnsubscribeAll(&server);
}

TEST_F(VfsmTest, OnlyClearedInputsDoNotRun) {
    // A type without negated inputs: value 2 clears both and only notifies.
    WriteType("hilo",
              "B\n1 Di 5\n2 Out 6\nI\n1 Di_HIGH 1 1 0\n2 Di_LOW 1 0 1\nO\n1 Out_ON 2 1\nS\n"
              "1 S_One\n2 S_Two\n",
              {"S1A1v1N2V2", "S2"});
    CFakeIo* di = AddIo("Di", kTypeDI);
    CFakeIo* out = AddIo("Out");
    C_VFSM* machine = AddMachine("M", "hilo", {"Di", "Out"});
    ASSERT_NE(machine, nullptr);
    // The initial virtual input has Di_LOW: Start goes to state 2.
    LinkAndStart();
    EXPECT_EQ(machine->State(), 2);
    CRecordingServer server;
    machine->Subscribe(&server, kAttrVI);
    machine->Subscribe(&server, kAttrPeV);
    di->SetValue(2);
    EXPECT_EQ(Attr(machine, kAttrVI), "{}");
    EXPECT_EQ(server.Count(kAttrVI), 1);
    EXPECT_EQ(server.Count(kAttrPeV), 0);
    EXPECT_EQ(out->Writes(), 0);
    di->SetValue(1);
    EXPECT_EQ(Attr(machine, kAttrVI), "{1}");
    EXPECT_EQ(server.Count(kAttrVI), 2);
    machine->UnsubscribeAll(&server);
}

// ---------------------------------------------------------------- attributes

TEST_F(VfsmTest, AttributeTexts) {
    C_VFSM* machine = MakeLamp();
    struct Case {
        int code;
        const char* text;
    };
    const Case before[] = {
        {kAttrAll, "1"},   {kAttrVal, "1"},  {kAttrSvM, "0"},         {kAttrSvV, "0"},
        {kAttrPeV, "1"},   {kAttrVI, "{}"},  {kAttrStN, "Off"},       {kAttrTyp, "lamp"},
        {kAttrLst, "Off\nOn\n"},             {kAttrTrc, "0"},         {kAttrRMo, "0"},
        {kAttrNSt, "none"}, {kAttrInA, "-/"},
        {kAttrAIL, "DI Sw1\nDO Lamp1\nDO Spare1\n"},
    };
    for (const Case& c : before) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(Attr(machine, c.code), c.text);
    }
    std::string out;
    EXPECT_FALSE(machine->GetAttribute(kAttrCnC, out));
    EXPECT_FALSE(machine->GetAttribute(kAttrVer, out));

    // Hold: the next step is shown instead of taken.
    EXPECT_TRUE(machine->SetAttribute(kAttrRMo, "1"));
    m_Switch->SetValue(1);
    EXPECT_EQ(Attr(machine, kAttrRMo), "1");
    EXPECT_EQ(Attr(machine, kAttrNSt), "On");
    EXPECT_EQ(Attr(machine, kAttrStN), "Off");
    EXPECT_EQ(Attr(machine, kAttrVI), "{1}");

    // Settable and not settable.
    EXPECT_FALSE(machine->SetAttribute(kAttrVal, "2"));
    EXPECT_FALSE(machine->SetAttribute(kAttrPeV, "2"));
    EXPECT_FALSE(machine->SetAttribute(kAttrStN, "On"));
    EXPECT_FALSE(machine->SetAttribute(kAttrRMo, "3"));
    EXPECT_FALSE(machine->SetAttribute(kAttrRMo, "run"));
    EXPECT_TRUE(machine->SetAttribute(kAttrVI, "{7}"));
    EXPECT_EQ(Attr(machine, kAttrVI), "{1}");
    EXPECT_TRUE(machine->SetAttribute(kAttrTrc, "1"));
    EXPECT_EQ(Attr(machine, kAttrTrc), "1");
    EXPECT_TRUE(machine->SetAttribute(kAttrTrc, "yes"));
    EXPECT_EQ(Attr(machine, kAttrTrc), "0");
    // By name, through the RTDB.
    EXPECT_TRUE(m_Rtdb.GetAttributeText("M.StN", out));
    EXPECT_EQ(out, "Off");
}

TEST_F(VfsmTest, ServiceModeShowsServiceValue) {
    C_VFSM* machine = MakeLamp();
    CFakeIo* follower = AddIo("Follower");
    machine->AddListener(follower, 7, 70);  // told 70 when the machine's value is 7
    machine->AddListener(follower, 2, 20);
    CRecordingServer server;
    for (int code : {kAttrVal, kAttrSvM, kAttrSvV, kAttrPeV}) machine->Subscribe(&server, code);

    EXPECT_TRUE(machine->SetAttribute(kAttrSvM, "1"));
    EXPECT_EQ(server.Count(kAttrSvM), 1);
    EXPECT_EQ(Attr(machine, kAttrVal), "0");  // the service value, still 0
    EXPECT_TRUE(machine->SetAttribute(kAttrSvV, "7"));
    EXPECT_EQ(server.Count(kAttrSvV), 1);
    EXPECT_EQ(server.Count(kAttrPeV), 0);
    EXPECT_EQ(Attr(machine, kAttrVal), "7");
    EXPECT_EQ(Attr(machine, kAttrPeV), "1");
    EXPECT_EQ(follower->GetValue(), 70);

    // Transitions go on; listeners keep hearing the service value.
    m_Switch->SetValue(1);
    EXPECT_EQ(Attr(machine, kAttrPeV), "2");
    EXPECT_EQ(Attr(machine, kAttrVal), "7");
    EXPECT_EQ(follower->GetValue(), 70);

    EXPECT_TRUE(machine->SetAttribute(kAttrSvM, "0"));
    EXPECT_EQ(Attr(machine, kAttrVal), "2");
    EXPECT_EQ(follower->GetValue(), 20);
    machine->UnsubscribeAll(&server);
}

// ---------------------------------------------------------------- run modes

TEST_F(VfsmTest, HoldThenStepMakesOneTransition) {
    C_VFSM* machine = MakeLamp();
    m_Switch->SetValue(1);
    ASSERT_EQ(machine->State(), 2);

    // Hold; the switch goes low: On -> Off is due but not taken.
    EXPECT_TRUE(m_Rtdb.SetAttributeText("M.RMo", "1"));
    m_Switch->SetValue(0);
    EXPECT_EQ(machine->State(), 2);
    EXPECT_EQ(Attr(machine, kAttrNSt), "Off");

    // Step: one transition, then Hold with the next step shown. The switch is
    // still low, so from Off no step is due.
    EXPECT_TRUE(m_Rtdb.SetAttributeText("M.RMo", "2"));
    EXPECT_EQ(machine->State(), 1);
    EXPECT_EQ(Attr(machine, kAttrRMo), "1");
    EXPECT_EQ(Attr(machine, kAttrNSt), "none");
    EXPECT_EQ(m_Journal.back(), "Lamp1=0");

    // Switch high in Hold: Off -> On is due; step it.
    m_Switch->SetValue(1);
    EXPECT_EQ(Attr(machine, kAttrNSt), "On");
    EXPECT_TRUE(m_Rtdb.SetAttributeText("M.RMo", "2"));
    EXPECT_EQ(machine->State(), 2);
    EXPECT_EQ(Attr(machine, kAttrRMo), "1");
    EXPECT_EQ(Attr(machine, kAttrNSt), "none");

    // Back to Run from Hold runs at once.
    m_Switch->SetValue(0);
    EXPECT_EQ(machine->State(), 2);
    EXPECT_TRUE(m_Rtdb.SetAttributeText("M.RMo", "0"));
    EXPECT_EQ(machine->State(), 1);
    EXPECT_EQ(Attr(machine, kAttrRMo), "0");
}

TEST_F(VfsmTest, SystemCreateLoadsLinksAndStartsMachines) {
    // A starter whose only input starts true goes to state 2 at start-up; a
    // follower watches the starter's state and follows it. "Bad" names a type
    // that does not exist and is left out.
    WriteType("starter", "B\n1 None 0\nI\n1 Always 1 9 1\nS\n1 S_Idle\n2 S_Running\n",
              {"S1N2V1", "S2"});
    WriteType("follower", "B\n1 Peer 1\nI\n1 Peer_Running 1 2 0\nS\n1 S_Idle\n2 S_Following\n",
              {"S1N2V1", "S2"});
    std::ofstream(m_Dir + "app.cfg") << "H TARVENHOLT\n"
                                        "VFSM : 1 A_Starter\n"
                                        "\tType = starter\n"
                                        "\tItem = None\n"
                                        "VFSM : 1 B_Follower\n"
                                        "\tType = follower\n"
                                        "\tItem = A_Starter\n"
                                        "VFSM : 1 Bad\n"
                                        "\tType = nosuch\n"
                                        "END\n";
    m_Rtdb.DestroyAll();
    m_Log.Close();
    Services() = CServices();
    CVfsmSystem system;
    ASSERT_TRUE(system.Create(m_Dir, m_Dir, m_Dir + "app.cfg", false));
    EXPECT_EQ(Services().Executor, &system.Executor());
    EXPECT_EQ(Services().Types, &system.Types());
    EXPECT_EQ(system.Executor().Slots(), 3);
    EXPECT_EQ(system.Types().Size(), 2);

    CRtdb& rtdb = system.Rtdb();
    std::string out;
    EXPECT_EQ(rtdb.GetAttribute("A_Starter", kAttrStN, out), kRtdbOk);
    EXPECT_EQ(out, "Running");
    EXPECT_EQ(rtdb.GetAttribute("B_Follower", kAttrVal, out), kRtdbOk);
    EXPECT_EQ(out, "2");
    EXPECT_EQ(rtdb.Find("Bad"), nullptr);
    EXPECT_EQ(rtdb.GetAttribute("B_Follower", kAttrAIL, out), kRtdbOk);
    EXPECT_EQ(out, "VFSM A_Starter\n");

    // The pseudo-object "VFSM": all machines to Hold and back.
    EXPECT_EQ(rtdb.GetAttribute("VFSM", kAttrRMo, out), kRtdbOk);
    EXPECT_EQ(out, "0");
    EXPECT_EQ(rtdb.SetAttribute("VFSM", kAttrRMo, "1"), kRtdbOk);
    EXPECT_EQ(rtdb.GetAttribute("VFSM", kAttrRMo, out), kRtdbOk);
    EXPECT_EQ(out, "1");
    EXPECT_EQ(rtdb.GetAttribute("A_Starter", kAttrRMo, out), kRtdbOk);
    EXPECT_EQ(out, "1");
    EXPECT_EQ(rtdb.SetAttribute("VFSM", kAttrRMo, "x"), kRtdbOk);  // accepted, ignored
    EXPECT_EQ(rtdb.SetAttribute("VFSM", kAttrRMo, "0"), kRtdbOk);
    EXPECT_EQ(rtdb.GetAttribute("VFSM", kAttrRMo, out), kRtdbOk);
    EXPECT_EQ(out, "0");
    EXPECT_EQ(rtdb.SetAttribute("VFSM", kAttrNSt, "0"), kRtdbNoAttribute);
    EXPECT_EQ(rtdb.GetAttribute("VFSM", kAttrCnR, out), kRtdbOk);
    EXPECT_EQ(out, "2");

    system.Close();
    EXPECT_EQ(Services().Types, nullptr);
    EXPECT_EQ(system.Types().Size(), 0);
    std::ifstream in(m_Dir + "SULOG.TXT");
    std::stringstream log;
    log << in.rdbuf();
    EXPECT_THAT(log.str(), HasSubstr("Not found IOD-File:"));
    EXPECT_THAT(log.str(), HasSubstr("Wrong attribute name, expected:  Type"));
    EXPECT_THAT(log.str(), HasSubstr("Bad"));
}

}  // namespace
}  // namespace rn::vfsm_test
