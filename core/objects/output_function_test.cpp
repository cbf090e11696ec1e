/*
 * Tests the table of output functions and the C_OFUN object that calls them, using the test units,
 * blocks, data objects and recorders from the function test support. Each test installs
 * CTestBlock::Access as the block accessor, so functions that take a block from a unit operand get
 * a CTestBlock. The functions are mostly called directly with a FunctionStateSlot, which holds
 * per-object state across calls. Results of worker threads are polled under the database mutex
 * with WaitUntil. The last test closes a whole system while those workers are in different states.
 */
#include "core/objects/output_function.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/model/database_lock.h"
#include "core/model/services.h"
#include "core/system/config_loader.h"
#include "core/system/vfsm_system.h"
#include "core/objects/counter.h"
#include "core/objects/function_table.h"
#include "core/objects/function_test_support.h"
#include "tests/support/temp_dir.h"

namespace rn {
namespace {

using testing::CRecorder;
using testing::CTestBlock;
using testing::CTestData;
using testing::CTestUnit;

// Waits (without a time limit of its own; the test runner has one) until
// `done` holds, checking it under the database mutex like the workers change.
template <class F>
void WaitUntil(F done) {
    // The guard is scoped inside the loop so the mutex is released before sleeping; holding it
    // across the sleep would stop the workers from ever making `done` true.
    for (;;) {
        {
            CDatabaseGuard guard;
            if (done()) return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

class OutputFunctions : public ::testing::Test {
protected:
    void SetUp() override { SetBlockAccessor(&CTestBlock::Access); }
    // Resetting to nullptr keeps one test's accessor from being left installed for the next.
    void TearDown() override { SetBlockAccessor(nullptr); }
};

TEST_F(OutputFunctions, TableFindsNamesExactly) {
    // The names are listed in table order, so names[i] must map to index i; lookup is
    // case-sensitive, as the "dummy" check below shows.
    const char* names[] = {"Dummy", "CalcLimit", "SetStep", "Parse", "Calculate", "ExpressionCheck",
                           "SpeedToPressure", "DACControl"};
    for (int i = 0; i < kFunctionCount; ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(FindFunction(names[i]), i);
    }
    EXPECT_EQ(FindFunction("dummy"), -1);
    EXPECT_EQ(FindFunction(""), -1);
    FunctionStateSlot state;
    // Index 8, one past the eight named entries, and index -1 both return 0 with a null unit.
    EXPECT_EQ(CallFunction(8, nullptr, 1, state), 0);
    EXPECT_EQ(CallFunction(-1, nullptr, 1, state), 0);
}

TEST_F(OutputFunctions, ConfigurationAttributesAndValue) {
    testing::TempDir dir;
    // "Lower" names "dummy", which the case-sensitive lookup does not find; "Check" names a unit
    // that does not exist; "Bad" has "UnitName" with no value.
    dir.Write("app.tqd",
              "H TARVENHOLT\n"
              "DAT 1 1 Expr\n  Format = string\n  Unit = -\n"
              "OFUN 1 1 Lower\n  UnitName = Nowhere\n  FuncName = dummy\n"
              "OFUN 1 2 Check\n  UnitName = Nowhere\n  FuncName = ExpressionCheck\n"
              "OFUN 1 3 Bad\n  UnitName\n  FuncName = Dummy\n"
              "END\n");
    CVfsmSystem system;
    ASSERT_TRUE(system.Create(dir.Dir(), dir.Dir(), dir.Path("app.tqd"), false));
    auto* lower = dynamic_cast<C_OFUN*>(system.Rtdb().Find("Lower"));
    auto* check = dynamic_cast<C_OFUN*>(system.Rtdb().Find("Check"));
    ASSERT_NE(lower, nullptr);
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(system.Rtdb().Find("Bad"), nullptr) << "a malformed entry fails the object";
    EXPECT_EQ(lower->FunctionIndex(), -1);
    EXPECT_EQ(check->FunctionIndex(), 5);
    EXPECT_EQ(check->Unit(), nullptr) << "an unknown unit leaves no operands";

    std::string text;
    // The write goes through the database; with no unit, ExpressionCheck yields 0, and 0 is what
    // .Val reads back.
    EXPECT_EQ(system.Rtdb().SetAttribute("Check", kAttrVal, "7"), kRtdbOk);
    EXPECT_TRUE(check->GetAttribute(kAttrVal, text));
    EXPECT_EQ(text, "0") << "no unit: the function gives 0";
    EXPECT_TRUE(check->SetAttribute(kAttrTrc, "1"));
    EXPECT_TRUE(check->GetAttribute(kAttrTrc, text));
    EXPECT_EQ(text, "1");
    // C_OFUN answers neither .Dat nor an unknown code such as -1.
    EXPECT_FALSE(check->GetAttribute(kAttrDat, text));
    EXPECT_FALSE(check->SetAttribute(-1, "1"));
    system.Close();

    // The unknown function name "dummy" is expected in the log written to the system directory.
    const std::string log = dir.Read("SULOG.TXT");
    EXPECT_NE(log.find("Not found User Defined OutFunction"), std::string::npos) << log;
    EXPECT_NE(log.find("dummy"), std::string::npos) << log;
}

TEST_F(OutputFunctions, NegativeResultKeepsTheValue) {
    // "SetStep" without its block gives 0; with -1 and a running worker
    // it gives 0 as well. A negative result can only come from a command
    // echoed by "SetStep", so check that echo leaves the value alone.
    CTestBlock block("Block", 16);
    // Only operand index 8 is set, to the block SetStep uses; index 2 in the table is SetStep.
    CTestUnit unit("U", {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &block});
    C_OFUN ofun("Step");
    ofun.ReadConfig({"  UnitName = U", "  FuncName = SetStep"});
    // Link is not run: the unit is set through the table directly.
    FunctionStateSlot state;
    // Positive and negative commands come back unchanged, except -1, which returns 0.
    EXPECT_EQ(CallFunction(2, &unit, 5, state), 5);
    EXPECT_EQ(CallFunction(2, &unit, -7, state), -7);
    EXPECT_EQ(CallFunction(2, &unit, -1, state), 0);
}

TEST_F(OutputFunctions, CalcLimit) {
    struct Case {
        const char* tolerance;
        const char* low;
        const char* high;
    };
    // The centre is 200. "5%" is taken relative to it, 200 * 5% = 10, giving 190..210. "3" is
    // absolute, giving 197..203. An empty tolerance gives 200..200.
    const Case cases[] = {{"5%", "190", "210"}, {"3", "197", "203"}, {"", "200", "200"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tolerance);
        CRecorder swip("Sw", kTypeSWIP);
        CTestData tolerance("Tol", kTypeDAT, "string", c.tolerance);
        CTestData centre("Centre", kTypePAR, "float", "200");
        CTestUnit unit("U", {&swip, &tolerance, &centre});
        FunctionStateSlot state;
        EXPECT_EQ(CalcLimit(&unit, 1, state), 1);
        EXPECT_EQ(swip.Low(), c.low);
        EXPECT_EQ(swip.High(), c.high);
        // Command 2 sets no limits and only echoes its value.
        EXPECT_EQ(CalcLimit(&unit, 2, state), 2);
    }
    CRecorder swip("Sw", kTypeSWIP);
    CTestData notParameter("Centre", kTypeDAT, "float", "200");
    CTestUnit wrong("W", {&swip, nullptr, &notParameter});
    FunctionStateSlot state;
    // A centre of type DAT instead of PAR makes the call fail with 0 and leaves the limits
    // untouched.
    EXPECT_EQ(CalcLimit(&wrong, 1, state), 0);
    EXPECT_EQ(swip.Low(), "");
    CTestData centre("Centre", kTypePAR, "float", "200");
    CTestUnit noTolerance("N", {&swip, nullptr, &centre});
    EXPECT_EQ(CalcLimit(&noTolerance, 1, state), 1);
    EXPECT_EQ(swip.Low(), "") << "without a tolerance object nothing changes";
    // A null unit gives 0.
    EXPECT_EQ(CalcLimit(nullptr, 1, state), 0);
}

TEST_F(OutputFunctions, SpeedToPressureRing) {
    CTestData speed("Speed", kTypeNI, "float", "10");
    CTestData f1("F1", kTypePAR, "float", "2");
    CTestData f2("F2", kTypePAR, "float", "50");
    CTestData out1("Out1", kTypePAR, "float", "0");
    CTestData out2("Out2", kTypePAR, "float", "0");
    // An 84-byte block is accepted as the ring; the 40-byte block below is refused.
    CTestBlock ring("Ring", 84);
    CTestUnit unit("U", {&speed, &f1, &f2, &out1, &out2, &ring});
    FunctionStateSlot state;
    for (int call = 1; call <= 21; ++call) {
        SCOPED_TRACE(call);
        EXPECT_EQ(SpeedToPressure(&unit, 1, state), 1);
        // With speed 10 and factors 2 and 50, Out1 stays 0 until the 20th call and then reads 20,
        // while Out2 reads 5 from the first call on.
        EXPECT_EQ(out1.PeekData().GetFloat(), call < 20 ? 0.0f : 20.0f);
        EXPECT_EQ(out2.PeekData().GetFloat(), 5.0f);
    }
    EXPECT_EQ(SpeedToPressure(&unit, 2, state), 2);
    CTestBlock small("Small", 40);
    CTestUnit smallUnit("S", {&speed, &f1, &f2, &out1, &out2, &small});
    EXPECT_EQ(SpeedToPressure(&smallUnit, 1, state), 0) << "a ring that does not fit is refused";
}

TEST_F(OutputFunctions, SetStepDrivesTheStepFromItsWorker) {
    C_CNT counter("Cnt");
    CTestData setpoint("Setpoint", kTypeDAT, "float", "0");
    CRecorder swip("Sw", kTypeSWIP);
    CTestBlock block("Block", 64);
    CTestData tolerance("Tol", kTypeDAT, "float", "0.5");
    CTestData t1("T1", kTypeDAT, "int", "10"), t2("T2", kTypeDAT, "int", "20"), t3("T3", kTypeDAT, "int", "30");
    CTestData s1("S1", kTypeDAT, "float", "1.5"), s2("S2", kTypeDAT, "float", "2.5"),
        s3("S3", kTypeDAT, "float", "3.5");
    // Operand positions: 1 counter, 5 setpoint, 7 limit recorder, 8 block, 9 tolerance, 10-12 step
    // times, 13-15 step setpoints.
    CTestUnit unit("U", {nullptr, &counter, nullptr, nullptr, nullptr, &setpoint, nullptr, &swip, &block,
                         &tolerance, &t1, &t2, &t3, &s1, &s2, &s3});
    FunctionStateSlot state;
    // Command 2 selects step 2. Its worker sets the setpoint to S2 = 2.5 and the counter constant
    // to T2 = 20. It sets the limits to 2.5 ± 0.5, recorded as "2" and "3", and records the value
    // 2.
    EXPECT_EQ(SetStep(&unit, 2, state), 2);
    WaitUntil([&] { return setpoint.PeekData().GetFloat() == 2.5f; });
    {
        // The worker writes these objects, so they are read under the database mutex.
        CDatabaseGuard guard;
        EXPECT_EQ(counter.CountConst(), 20);
        EXPECT_EQ(swip.Low(), "2");
        EXPECT_EQ(swip.High(), "3");
        EXPECT_EQ(swip.Values(), std::vector<int32_t>{2});
    }
    // Command 7 drives the setpoint back to 0. Command -1 returns 0 and leaves the counter
    // constant at 20.
    EXPECT_EQ(SetStep(&unit, 7, state), 7);
    WaitUntil([&] { return setpoint.PeekData().GetFloat() == 0.0f; });
    EXPECT_EQ(SetStep(&unit, -1, state), 0);
    EXPECT_EQ(counter.CountConst(), 20) << "other steps keep the count constant";

    CTestUnit noBlock("N", {nullptr, &counter});
    // Without a block at operand 8, SetStep refuses with 0.
    EXPECT_EQ(SetStep(&noBlock, 2, state), 0);
}

// The data line bits of the sends recorded so far, 12 per send.
std::string Bits(CRecorder& dataLine) {
    // One character per recorded data-line value, so two sends make 24 characters.
    std::string bits;
    for (int32_t v : dataLine.Values()) bits += v ? '1' : '0';
    return bits;
}

TEST_F(OutputFunctions, DACControlSendsTwelveBitWords) {
    CRecorder clock("Clock", kTypeDO), data("Data", kTypeDO), loadA("LoadA", kTypeDO),
        loadB("LoadB", kTypeDO), valueA("ValueA", kTypeNO), valueB("ValueB", kTypeNO);
    CTestBlock small("Small", 40);
    CTestUnit smallUnit("S", {&clock, &data, &loadA, &loadB, &valueA, &valueB, &small});
    FunctionStateSlot state;
    // A 40-byte block makes the call return 3, where the 44-byte block below gives 1.
    EXPECT_EQ(DACControl(&smallUnit, 1, state), 3);

    CTestBlock block("Block", 44);
    // Operand 6 is the digital clock output, not a numeric one, so the call fails with 0.
    CTestUnit wrongUnit("W", {&clock, &data, &loadA, &loadB, &valueA, &clock, &block});
    EXPECT_EQ(DACControl(&wrongUnit, 1, state), 0) << "operand 6 is no numeric output";

    CTestUnit unit("U", {&clock, &data, &loadA, &loadB, &valueA, &valueB, &block});
    // After command 1, two sends follow (m_Sets reaches 2). Both are all-zero 12-bit words, and
    // each load line records 1, 0, 1.
    EXPECT_EQ(DACControl(&unit, 2, state), 1) << "before command 1 nothing is sent";
    EXPECT_EQ(DACControl(&unit, 1, state), 1);
    WaitUntil([&] { return block.m_Sets == 2; });
    EXPECT_EQ(Bits(data), std::string(24, '0'));
    EXPECT_EQ(loadA.Values(), (std::vector<int32_t>{1, 0, 1}));
    EXPECT_EQ(loadB.Values(), (std::vector<int32_t>{1, 0, 1}));

    valueA.m_Raw = "100";
    valueB.m_Raw = "4095";
    EXPECT_EQ(DACControl(&unit, 2, state), 1);
    EXPECT_EQ(DACControl(&unit, 3, state), 1);
    WaitUntil([&] { return block.m_Sets == 4; });
    // 100 in 12 bits is 000001100100 and 4095 is 111111111111; they follow the first 24 bits.
    EXPECT_EQ(Bits(data).substr(24), "000001100100111111111111");
    // Command 9 returns 2.
    EXPECT_EQ(DACControl(&unit, 9, state), 2);

    // A value out of range ends the worker; later sends go nowhere.
    valueA.m_Raw = "4096";
    // These commands still return 1, but the worker has ended on 4096, which needs 13 bits. So
    // after the join there are still 4 sets and 48 bits.
    EXPECT_EQ(DACControl(&unit, 2, state), 1);
    EXPECT_EQ(DACControl(&unit, 3, state), 1);
    state.reset();  // joins the worker
    EXPECT_EQ(block.m_Sets, 4);
    EXPECT_EQ(Bits(data).size(), 48u);
}

// Builds a system by hand around a configuration, with the stand-in units
// and blocks registered before the objects are linked, then closes it while
// the workers of "SetStep" and "DACControl" sleep, wait for messages or are
// busy sending. Run under AddressSanitizer: no worker may touch an object
// after it was deleted, and nothing may leak.
TEST_F(OutputFunctions, CloseEndsWorkersInAnyState) {
    // Test units and blocks are registered into the database before LinkAll, so the OFUN objects
    // find their units by name when they link.
    testing::TempDir dir;
    std::string config = "H TARVENHOLT\n";
    for (const char* name : {"Setpoint", "Tol", "T1", "T2", "T3", "S1", "S2", "S3"})
        config += std::string("DAT 1 1 ") + name + "\n  Format = float\n  Unit = -\n";
    config += "CNT 1 1 Cnt\n  Const = 5\n";
    for (const char* name : {"Clock", "Data", "LoadA", "LoadB"})
        config += std::string("DO 1 1 ") + name + "\n  Invert = 0\n";
    const char* ofuns[][2] = {{"StepSleeping", "StepUnit1"}, {"StepWaiting", "StepUnit2"},
                              {"StepIdle", "StepUnit3"},     {"DacWaiting", "DacUnit1"},
                              {"DacBusy", "DacUnit2"},       {"DacNeverStarted", "DacUnit3"}};
    for (auto& o : ofuns)
        config += std::string("OFUN 1 1 ") + o[0] + "\n  UnitName = " + o[1] + "\n  FuncName = " +
                  (o[0][0] == 'S' ? "SetStep" : "DACControl") + "\n";
    config += "END\n";
    dir.Write("app.tqd", config);

    CVfsmSystem system;
    CServices& services = Services();
    // The services are pointed at this system so objects linking through Services() reach its
    // database; Close clears Rtdb again, as checked at the end.
    services.System = &system;
    services.Rtdb = &system.Rtdb();
    CRtdb& rtdb = system.Rtdb();
    ASSERT_TRUE(LoadConfiguration(rtdb, dir.Path("app.tqd")));

    auto add = [&](std::unique_ptr<CItem> item) {
        // The raw pointer is taken before `item` is handed to Register, so the caller can still
        // refer to the object.
        CItem* raw = item.get();
        EXPECT_TRUE(rtdb.Register(raw->GetName(), item));
        return raw;
    };
    for (int i = 1; i <= 3; ++i) {
        CItem* block = add(std::make_unique<CTestBlock>("StepBlock" + std::to_string(i), 64));
        // The same operand layout as in the SetStep test, with one block per unit.
        std::vector<CItem*> channels = {nullptr,         rtdb.Find("Cnt"), nullptr, nullptr, nullptr,
                                        rtdb.Find("Setpoint"), nullptr,  nullptr, block,   rtdb.Find("Tol"),
                                        rtdb.Find("T1"), rtdb.Find("T2"), rtdb.Find("T3"), rtdb.Find("S1"),
                                        rtdb.Find("S2"), rtdb.Find("S3")};
        add(std::make_unique<CTestUnit>("StepUnit" + std::to_string(i), channels));
    }
    for (int i = 1; i <= 3; ++i) {
        const std::string n = std::to_string(i);
        CItem* block = add(std::make_unique<CTestBlock>("DacBlock" + n, 44));
        auto valueA = std::make_unique<CRecorder>("ValueA" + n, kTypeNO);
        auto valueB = std::make_unique<CRecorder>("ValueB" + n, kTypeNO);
        valueA->m_Raw = "1234";
        valueB->m_Raw = "4000";
        CItem* a = add(std::move(valueA));
        CItem* b = add(std::move(valueB));
        add(std::make_unique<CTestUnit>(
            "DacUnit" + n, std::vector<CItem*>{rtdb.Find("Clock"), rtdb.Find("Data"), rtdb.Find("LoadA"),
                                               rtdb.Find("LoadB"), a, b, block}));
    }
    rtdb.LinkAll();
    rtdb.StartAll();

    auto command = [&](const char* name, int value) {
        // Commands are given under the database mutex, as the workers take it.
        CDatabaseGuard guard;
        rtdb.Find(name)->SetValue(value);
    };
    // Waiting for a message: started long enough ago to be past its first sleep.
    command("StepWaiting", 1);
    command("DacWaiting", 1);
    command("DacNeverStarted", 2);
    // The 200 ms pause puts the first three objects past their first sleep before the remaining
    // commands start.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    command("StepIdle", 3);
    command("StepIdle", -1);  // retired under the mutex; joined by Stop
    // Still in the first sleep.
    command("StepSleeping", 2);
    // Busy: a full queue of sends.
    command("DacBusy", 1);
    // Thirty alternating commands 2 and 3 keep the DacBusy worker's send queue full at Close.
    for (int i = 0; i < 30; ++i) command("DacBusy", 2 + i % 2);
    system.Close();
    EXPECT_EQ(Services().Rtdb, nullptr);
}

}  // namespace
}  // namespace rn
