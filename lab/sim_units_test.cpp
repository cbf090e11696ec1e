// The simulated units on real objects of a started configuration, and their
// removal while outputs change (run under AddressSanitizer by the sanitizer
// stage).
#include "lab/sim_units.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/objects/data.h"
#include "core/objects/io_unit.h"
#include "lab/lab_doc.h"
#include "lab/lab_test_support.h"
#include "lab/lab_unit_set.h"
#include "tests/support/rtdb_test_client.h"

namespace rn {
namespace {

using testing::TempDir;

const char* const kUnits =
    "H TARVENHOLT\n"
    "DI 1 1 In0\n  Invert = 0\nDI 1 2 In1\n  Invert = 0\n"
    "DO 2 1 Out0\n  Invert = 0\nDO 2 2 Out1\n  Invert = 0\nDO 2 3 Out2\n  Invert = 0\n"
    "DO 2 4 Out15\n  Invert = 0\n"
    "NI 3 1 Level\n  Format = int\n  Unit = -\n  ScaleMode = None\n"
    "DAT 4 1 Setpoint\n  Format = int\n  Unit = -\n"
    "NO 4 2 Valve\n  Format = int\n  Unit = -\n  ScaleMode = None\n  OutData = Setpoint\n"
    "UNIT 9 1 UDI\n  Type = DI\n  CommPort = None\n  PhysAddr = 1\n  C = In0\n  C = Nothing\n  C = In1\n"
    "UNIT 9 2 UDO\n  Type = DO\n  CommPort = None\n  PhysAddr = 3\n  C = Out0\n  C = Out1\n  C = Out2\n"
    "  C = -\n  C = -\n  C = -\n  C = -\n  C = -\n  C = -\n  C = -\n  C = -\n  C = -\n  C = -\n"
    "  C = -\n  C = -\n  C = Out15\n"
    "UNIT 9 3 UAI\n  Type = AI\n  CommPort = None\n  PhysAddr = 5\n  C = Level\n  C = In0\n"
    "UNIT 9 4 UAO\n  Type = AO\n  CommPort = None\n  PhysAddr = 7\n  C = Setpoint\n  C = Valve\n"
    "UNIT 9 5 UOther\n  Type = X\n  CommPort = None\n  PhysAddr = 2\n  C = In0\n"
    "END\n";

class SimUnitsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_System.Create(m_Dir.Dir(), m_Dir.Dir(), m_Dir.Write("units.tqd", kUnits), false));
    }
    void TearDown() override {
        m_Units.Clear();
        m_System.Close();
    }
    CItem& Object(const char* name) { return *m_System.Rtdb().Find(name); }
    void Build() {
        m_Units.Build(
            m_System.Rtdb(), [this](int address, uint16_t word) { m_Digital.push_back({address, word}); },
            [this](int address, int channel, uint16_t value) {
                m_Analog.push_back({address, channel, value});
            });
    }

    TempDir m_Dir;
    CVfsmSystem m_System;
    CLabUnitSet m_Units;
    std::vector<std::pair<int, uint16_t>> m_Digital;
    std::vector<std::tuple<int, int, uint16_t>> m_Analog;
};

TEST_F(SimUnitsTest, DigitalInputsGetOnlyTheChannelsThatChanged) {
    Build();
    CDIUnit16Packed& unit = *m_Units.DigitalInputs();
    EXPECT_EQ(Object("In0").GetValue(), 2);
    struct Case {
        uint16_t inputs, valid;
        int in0, in1;
    };
    // Channel 1 has no object; channel 2 is In1.
    const Case cases[] = {
        {0x0001, 0x0001, 1, 2}, {0x0000, 0x0005, 0, 0}, {0x0004, 0x0005, 0, 1}, {0x0004, 0x0004, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.inputs << "/" << c.valid);
        unit.UpdateInputs(c.inputs, c.valid);
        EXPECT_EQ(Object("In0").GetValue(), c.in0);
        EXPECT_EQ(Object("In1").GetValue(), c.in1);
    }
    // The same words again send nothing: a value set meanwhile stays.
    Object("In1").SetValue(0);
    unit.UpdateInputs(0x0004, 0x0004);
    EXPECT_EQ(Object("In1").GetValue(), 0);
}

TEST_F(SimUnitsTest, DigitalOutputsStartWithTheirValuesAndReportEveryWrite) {
    Object("Out2").SetValue(1);
    Build();
    CDOUnit16Packed& unit = *m_Units.DigitalOutputs();
    EXPECT_EQ(unit.OutputWord(), 4);
    EXPECT_TRUE(m_Digital.empty());
    EXPECT_TRUE(unit.ChannelActive(2));
    EXPECT_FALSE(unit.ChannelActive(0));
    unit.WriteDigital(1, 15);
    Object("Out0").SetValue(1);
    EXPECT_EQ(m_Digital, (std::vector<std::pair<int, uint16_t>>{{3, 0x8004}, {3, 0x8005}}));
    // Only the low byte of a level counts.
    unit.WriteDigital(0x100, 0);
    EXPECT_EQ(unit.OutputWord(), 0x8004);
}

TEST_F(SimUnitsTest, AnalogUnitsServeOnlyNumericObjects) {
    Build();
    CAIUnit4Single& in = *m_Units.AnalogInputs();
    in.SetChannel(0, 1234);
    EXPECT_EQ(Object("Level").GetDataLong(), 1234);
    in.SetChannel(1, 1);  // a digital input on an analog channel is left alone
    EXPECT_EQ(Object("In0").GetValue(), 2);
    in.SetChannelUndefined(0);
    EXPECT_EQ(Object("Level").GetValue(), kDataUndef);

    // The numeric output on channel 1 reports through RefreshAnalog; channel
    // 0 holds a data object, which is not bound.
    ASSERT_TRUE(m_System.Rtdb().SetAttributeText("Valve.Val", "2"));  // On: follow the setpoint
    m_Analog.clear();
    ASSERT_TRUE(m_System.Rtdb().SetAttributeText("Setpoint.Dat", "-5"));
    ASSERT_FALSE(m_Analog.empty());
    EXPECT_EQ(m_Analog.back(), std::make_tuple(7, 1, static_cast<uint16_t>(0xFFFB)));
    m_Units.AnalogOutputs()->WriteAnalogDirect(77, 3);
    EXPECT_EQ(m_Analog.back(), std::make_tuple(7, 3, static_cast<uint16_t>(77)));
}

TEST_F(SimUnitsTest, ClearingTheUnitsLeavesNothingPointingAtThem) {
    Build();
    EXPECT_EQ(m_Units.UnitCount(), 4u) << "address 2 gets no unit";
    auto* unitObject = static_cast<C_UNIT*>(&Object("UDO"));
    EXPECT_NE(unitObject->Handler(), nullptr);
    EXPECT_EQ(static_cast<C_UNIT*>(&Object("UOther"))->Handler(), nullptr);
    m_Units.Clear();
    for (const char* name : {"UDI", "UDO", "UAI", "UAO"})
        EXPECT_EQ(static_cast<C_UNIT*>(&Object(name))->Handler(), nullptr) << name;
    // Outputs that change afterwards reach no unit and no callback.
    m_Digital.clear();
    Object("Out0").SetValue(1);
    ASSERT_TRUE(m_System.Rtdb().SetAttributeText("Valve.Val", "2"));
    ASSERT_TRUE(m_System.Rtdb().SetAttributeText("Setpoint.Dat", "9"));
    EXPECT_TRUE(m_Digital.empty());
}

// Configurations are restarted again and again while a client of the server
// keeps changing outputs: every restart removes the units while writes are
// on their way. AddressSanitizer checks that none reaches a deleted unit.
TEST(SimUnitsRestart, RestartsWhileOutputsChange) {
    testing::CSettingsSandbox sandbox;
    TempDir dir;
    const int port = test::FindFreePort();
    const std::string config = dir.Write(
        "units.tqd", std::string(kUnits).substr(0, std::string(kUnits).size() - 4) +
                         "PAR 9 9 _TCPIPPortNumber\n  Cat = PP\n  Unit = -\n  InitValue = " +
                         std::to_string(port) + "\n  Format = long\n  LimitLow = 0\n  LimitHigh = 65535\nEND\n");
    CLabSettings settings;
    testing::CScriptedPrompts prompts;
    std::atomic<int> reports{0};
    {
        CLabDoc doc(settings, prompts);
        doc.SetUpdateViews([&] {
            doc.Units().Build(
                doc.System().Rtdb(), [&](int, uint16_t) { ++reports; }, [&](int, int, uint16_t) { ++reports; });
        });
        ASSERT_TRUE(doc.OnOpenDocument(config));
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            int n = 0;
            while (!stop) {
                test::CRtdbTestClient client;
                if (!client.Connect(static_cast<uint16_t>(port))) continue;
                client.Set("Valve", kAttrVal, "2");
                // Until the session ends with the configuration.
                while (!stop && client.Set("Setpoint", kAttrDat, std::to_string(++n)) == 0) {
                }
            }
        });
        // No ASSERT in the loop: the writer must be joined before a failure
        // is reported, or the whole test program aborts instead of failing.
        int restarts = 0;
        while (restarts < 20 && doc.OnOpenDocument(config)) ++restarts;
        stop = true;
        writer.join();
        EXPECT_EQ(restarts, 20) << "restart " << restarts + 1 << " failed";
    }
    EXPECT_GT(reports.load(), 0);
}

}  // namespace
}  // namespace rn
