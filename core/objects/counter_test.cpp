/*
 * Tests the counter family. It covers the C_CNT command table and a constant taken from
 * configuration, .CnC, command 7 or another object's data. It also covers the event counter fed by
 * an input object, timers driven by a hand-ticked time base, and the start-up log messages written
 * while reading configuration. A whole-system run checks that refused timers leave no pointer in
 * their clock lists. The fixture installs its own log, RTDB and time base as the global services
 * and resets CServices in TearDown, so objects linked through the factory find them and no test
 * sees another's members.
 */
#include "core/objects/counter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "core/files/startup_log.h"
#include "core/model/database_lock.h"
#include "core/model/rtdb.h"
#include "core/model/server.h"
#include "core/model/services.h"
#include "core/model/time_base.h"
#include "core/objects/event_counter.h"
#include "core/objects/object_factory.h"
#include "core/objects/timer.h"
#include "core/system/vfsm_system.h"
#include "tests/support/recording_server.h"

namespace rn {
namespace {

namespace fs = std::filesystem;

// Records the attribute notifications of the objects it subscribed to, as
// ".CnR .Val .StN".
using test::CRecordingServer;

// Subscribes to the four attributes a counter sends, so TakeTexts shows exactly which of them a
// command produced.
void Watch(CRecordingServer& server, CItem& item) { server.Subscribe(item, {kAttrVal, kAttrStN, kAttrCnC, kAttrCnR}); }

// A plain listener: records every SetValue a listener rule gives it, and
// whether the database mutex was held at the time.
class CRecordingListener : public CItem {
public:
    CRecordingListener() : CItem("Listener") {}
    void SetValue(int32_t value) override {
        Values.push_back(value);
        // Lets the timer test check that listener rules run while the tick holds the database
        // mutex.
        HeldLock.push_back(DatabaseHeldByThisThread());
    }
    // Listens to every state of the counter family.
    void Listen(CItem& source) {
        // Each rule maps a state to itself, so Values lists the published states directly.
        for (int32_t state = 1; state <= 5; ++state) source.AddListener(this, state, state);
    }
    std::vector<int32_t> Values;
    std::vector<bool> HeldLock;
};

// An object whose data supplies a counter constant; GetDataLong counts reads.
class CDataSource : public CItem {
public:
    CDataSource(const std::string& name, int type, int32_t data) : CItem(name), Data(data) {
        m_Type = type;
    }
    // Counts reads so a test can tell a reload from a kept constant.
    int32_t GetDataLong() override {
        ++Reads;
        return Data;
    }
    int32_t Data;
    int Reads = 0;
};

// Services with a hand-driven time base, an RTDB and a real start-up log.
class CounterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A directory per process and test name keeps separate runs and consecutive tests from
        // sharing a start-up log.
        m_Dir = fs::temp_directory_path() /
                ("counter_test_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_Dir);
        m_Log.Open((m_Dir / "SULOG.TXT").string(), "test.cfg");
        Services().Log = &m_Log;
        Services().Rtdb = &m_Rtdb;
        Services().TimeBase = &m_TimeBase;
    }
    void TearDown() override {
        // Objects are destroyed while the services still point at this fixture's time base and
        // log. Only then are the services reset.
        m_Rtdb.DestroyAll();
        Services() = CServices();
        m_Log.Close();
        fs::remove_all(m_Dir);
    }

    // Creates an object through the factory, reads its lines and registers it.
    template <class T>
    T* Add(int type, const std::string& name, const std::vector<std::string>& lines) {
        // Goes through the factory so the type number picks the class. The cast check fails if
        // another class is built.
        std::unique_ptr<CItem> object = CreateObjectOfType(type, name);
        T* typed = dynamic_cast<T*>(object.get());
        EXPECT_NE(typed, nullptr);
        EXPECT_TRUE(object->ReadConfig(lines));
        EXPECT_TRUE(m_Rtdb.Register(name, object));
        return typed;
    }
    CItem* AddPlain(std::unique_ptr<CItem> object) {
        CItem* raw = object.get();
        const std::string name = raw->GetName();
        EXPECT_TRUE(m_Rtdb.Register(name, object));
        return raw;
    }
    // The 'E' and 'W' message lines of the start-up log so far.
    std::vector<std::string> LogLines() const { return MessageLines(m_Dir / "SULOG.TXT"); }

public:
    // Keeps only the lines that start with E or W.
    static std::vector<std::string> MessageLines(const fs::path& file) {
        std::ifstream in(file);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && (line[0] == 'E' || line[0] == 'W')) lines.push_back(line);
        return lines;
    }

protected:
    fs::path m_Dir;
    CTimeBase m_TimeBase;  // before the RTDB: timers leave it when deleted
    CRtdb m_Rtdb;
    CStartupLog m_Log;
};

// One expected log line: severity and count, number, text and first text,
// then the object's name from column 69.
std::string Line(const std::string& head, const std::string& name) {
    std::string line = head;
    line.resize(69, ' ');
    return line + name;
}

// ------------------------------------------------------------ commands

struct CommandCase {
    const char* Name;
    int32_t Const;
    std::vector<int32_t> Setup;  // commands given from RESET before the one tested
    int32_t CncAfterSetup;       // written to .CnC after the setup; -1: not written
    int32_t Command;
    int32_t State;
    int32_t Register;
    const char* Sent;               // notifications of the command
    std::vector<int32_t> Published;  // states published to listeners
};

// Setups with constant 2: RUN {3}, RUN r1 {3,5}, STOP r1 {3,5,2},
// OVER r2 {3,5,5}, OSTOP r2 {3,5,5,2}.
const CommandCase kCommandCases[] = {
    {"RESET Reset ignored", 2, {}, -1, 1, 1, 0, "", {}},
    {"RESET Stop ignored", 2, {}, -1, 2, 1, 0, "", {}},
    {"RESET Start runs", 2, {}, -1, 3, 3, 0, ".Val .StN", {3}},
    {"RESET ResetStart runs", 2, {}, -1, 4, 3, 0, ".Val .StN", {3}},
    {"RESET Inc ignored", 2, {}, -1, 5, 1, 0, "", {}},
    {"RESET Dec ignored", 2, {}, -1, 6, 1, 0, "", {}},
    {"STOP Reset ignored", 2, {3, 5, 2}, -1, 1, 2, 1, "", {}},
    {"STOP Stop ignored", 2, {3, 5, 2}, -1, 2, 2, 1, "", {}},
    {"STOP Start keeps register", 2, {3, 5, 2}, -1, 3, 3, 1, ".Val .StN", {3}},
    {"STOP ResetStart clears", 2, {3, 5, 2}, -1, 4, 3, 0, ".Val .StN .CnR", {3}},
    {"STOP Inc ignored", 2, {3, 5, 2}, -1, 5, 2, 1, "", {}},
    {"STOP Dec ignored", 2, {3, 5, 2}, -1, 6, 2, 1, "", {}},
    {"STOP Start at constant does not overflow", 3, {3, 5, 5, 2}, 2, 3, 3, 2, ".Val .StN", {3}},
    {"RUN Reset", 2, {3, 5}, -1, 1, 1, 0, ".Val .StN .CnR", {1}},
    {"RUN Stop", 2, {3, 5}, -1, 2, 2, 1, ".Val .StN", {2}},
    {"RUN Start ignored", 2, {3, 5}, -1, 3, 3, 1, "", {}},
    {"RUN ResetStart clears and stays", 2, {3, 5}, -1, 4, 3, 0, ".CnR", {}},
    {"RUN Inc below constant", 2, {3}, -1, 5, 3, 1, ".CnR", {}},
    {"RUN Inc reaching constant", 2, {3, 5}, -1, 5, 4, 2, ".CnR .Val .StN", {4}},
    {"RUN Inc with constant 0", 0, {3}, -1, 5, 4, 1, ".CnR .Val .StN", {4}},
    {"RUN Dec", 2, {3, 5}, -1, 6, 3, 0, ".CnR", {}},
    {"RUN Dec at 0 does nothing", 2, {3}, -1, 6, 3, 0, "", {}},
    {"RUN unknown command 0", 2, {3}, -1, 0, 3, 0, "", {}},
    {"RUN unknown command 8", 2, {3}, -1, 8, 3, 0, "", {}},
    {"RUN unknown command -1", 2, {3}, -1, -1, 3, 0, "", {}},
    {"OVER Reset", 2, {3, 5, 5}, -1, 1, 1, 0, ".Val .StN .CnR", {1}},
    {"OVER Stop gives OSTOP", 2, {3, 5, 5}, -1, 2, 5, 2, ".Val .StN", {5}},
    {"OVER Start ignored", 2, {3, 5, 5}, -1, 3, 4, 2, "", {}},
    {"OVER ResetStart", 2, {3, 5, 5}, -1, 4, 3, 0, ".Val .StN .CnR", {3}},
    {"OVER Inc keeps counting", 2, {3, 5, 5}, -1, 5, 4, 3, ".CnR", {}},
    {"OVER Dec", 2, {3, 5, 5}, -1, 6, 4, 1, ".CnR", {}},
    {"OSTOP Reset", 2, {3, 5, 5, 2}, -1, 1, 1, 0, ".Val .StN .CnR", {1}},
    {"OSTOP Stop ignored", 2, {3, 5, 5, 2}, -1, 2, 5, 2, "", {}},
    {"OSTOP Start returns to OVER", 2, {3, 5, 5, 2}, -1, 3, 4, 2, ".Val .StN", {4}},
    {"OSTOP ResetStart", 2, {3, 5, 5, 2}, -1, 4, 3, 0, ".Val .StN .CnR", {3}},
    {"OSTOP Inc counts", 2, {3, 5, 5, 2}, -1, 5, 5, 3, ".CnR", {}},
    {"OSTOP Dec counts", 2, {3, 5, 5, 2}, -1, 6, 5, 1, ".CnR", {}},
    // Command 7 restores the configured constant in every state and leaves
    // the state and the register alone.
    {"RESET Cmd7 restores constant", 2, {}, 10, 7, 1, 0, ".CnC", {}},
    {"STOP Cmd7 restores constant", 2, {3, 5, 2}, 10, 7, 2, 1, ".CnC", {}},
    {"RUN Cmd7 restores constant", 2, {3, 5}, 10, 7, 3, 1, ".CnC", {}},
    {"OVER Cmd7 restores constant", 2, {3, 5, 5}, 10, 7, 4, 2, ".CnC", {}},
    {"OSTOP Cmd7 restores constant", 2, {3, 5, 5, 2}, 10, 7, 5, 2, ".CnC", {}},
    // A constant changed through .CnC counts from the next increment on.
    {"RUN Inc after CnC lowered below register", 5, {3, 5, 5}, 1, 5, 4, 3, ".CnR .Val .StN", {4}},
    {"RUN Inc after CnC raised", 2, {3, 5}, 10, 5, 3, 2, ".CnR", {}},
};

// Each case builds a fresh counter and runs the setup. It subscribes and listens only just before
// the tested command, so Sent and Published hold that command's effects alone. Take "RUN Inc
// reaching constant": with constant 2, the setup Start and Inc leaves RUN with register 1. The
// next Inc makes 2, which reaches the constant, so .CnR is sent first, then .Val .StN for OVER,
// and listeners hear 4.
TEST_F(CounterTest, CommandTable) {
    for (const CommandCase& c : kCommandCases) {
        SCOPED_TRACE(c.Name);
        C_CNT counter("C");
        ASSERT_TRUE(counter.ReadConfig({"  Const = " + std::to_string(c.Const)}));
        for (int32_t command : c.Setup) counter.SetValue(command);
        // Changes only the live constant; the configured constant stays Const, which command 7
        // restores.
        if (c.CncAfterSetup >= 0) counter.SetAttribute(kAttrCnC, std::to_string(c.CncAfterSetup));
        CRecordingServer server;
        Watch(server, counter);
        CRecordingListener listener;
        listener.Listen(counter);

        counter.SetValue(c.Command);
        EXPECT_EQ(counter.GetValue(), c.State);
        EXPECT_EQ(counter.Register(), c.Register);
        EXPECT_EQ(server.TakeTexts(), c.Sent);
        EXPECT_EQ(listener.Values, c.Published);
        // Command 7 ends on the configured constant. Otherwise the constant is what .CnC left, or
        // Const when .CnC was not written.
        const int32_t constant =
            c.Command == C_CNT::kCmdCountConst || c.CncAfterSetup < 0 ? c.Const : c.CncAfterSetup;
        EXPECT_EQ(counter.CountConst(), constant);
        // Unsubscribed before the counter goes out of scope at the end of the iteration.
        counter.UnsubscribeAll(&server);
    }
}

TEST_F(CounterTest, CountsToOverAndPastIt) {
    C_CNT counter("C");
    ASSERT_TRUE(counter.ReadConfig({"  Const = 3"}));
    EXPECT_EQ(counter.GetValue(), C_CNT::kReset);
    counter.SetValue(C_CNT::kCmdStart);
    // With constant 3, increments 1 and 2 stay in RUN, the third reaches OVER, and the fourth and
    // fifth keep counting in OVER.
    const int32_t states[] = {3, 3, 4, 4, 4};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i + 1);
        counter.SetValue(C_CNT::kCmdIncCounter);
        EXPECT_EQ(counter.Register(), i + 1);
        EXPECT_EQ(counter.GetValue(), states[i]);
    }
}

TEST_F(CounterTest, Command7RestoresConfiguredConstant) {
    C_CNT counter("C");
    ASSERT_TRUE(counter.ReadConfig({"  Const = 4"}));
    CRecordingServer server;
    Watch(server, counter);

    // A .CnC write changes the live constant but not the configured one, which command 7 brings
    // back later.
    EXPECT_TRUE(counter.SetAttribute(kAttrCnC, "10"));
    EXPECT_EQ(counter.CountConst(), 10);
    EXPECT_EQ(counter.ConfiguredConst(), 4);
    EXPECT_EQ(server.TakeTexts(), ".CnC");
    EXPECT_TRUE(counter.SetAttribute(kAttrCnC, "10"));
    EXPECT_EQ(server.TakeTexts(), "") << "an unchanged constant is not sent";

    counter.SetValue(C_CNT::kCmdStart);
    server.TakeTexts();
    counter.SetValue(C_CNT::kCmdCountConst);
    EXPECT_EQ(counter.CountConst(), 4);
    EXPECT_EQ(counter.GetValue(), C_CNT::kRun) << "command 7 leaves the state alone";
    EXPECT_EQ(server.TakeTexts(), ".CnC");

    // SetCountConst moves the configured constant as well. After .CnC 1, command 7 therefore
    // returns to 6 rather than 4.
    counter.SetCountConst(6);
    EXPECT_EQ(counter.ConfiguredConst(), 6);
    EXPECT_EQ(server.TakeTexts(), ".CnC");
    counter.SetAttribute(kAttrCnC, "1");
    counter.SetValue(C_CNT::kCmdCountConst);
    EXPECT_EQ(counter.CountConst(), 6);
    counter.UnsubscribeAll(&server);
}

TEST_F(CounterTest, AttributesAndTexts) {
    C_CNT counter("C");
    ASSERT_TRUE(counter.ReadConfig({"  Const = 7"}));
    std::string text;
    struct Read {
        int Code;
        bool Answered;
        const char* Text;
    };
    // kAttrAll answers like .Val. .Uni, .Dat and .SvM are not counter attributes and come back
    // false with empty text.
    const Read reads[] = {{kAttrAll, true, "1"}, {kAttrVal, true, "1"},  {kAttrStN, true, "RESET"},
                          {kAttrCnC, true, "7"}, {kAttrCnR, true, "0"},  {kAttrTrc, true, "0"},
                          {kAttrUni, false, ""}, {kAttrDat, false, ""}, {kAttrSvM, false, ""}};
    for (const Read& r : reads) {
        SCOPED_TRACE(GetItemText(r.Code));
        EXPECT_EQ(counter.GetAttribute(r.Code, text), r.Answered);
        EXPECT_EQ(text, r.Text);
    }
    // Writing 3 to .Val is the Start command, so the state becomes RUN.
    EXPECT_TRUE(counter.SetAttribute("Val", "3"));
    EXPECT_EQ(counter.GetValue(), C_CNT::kRun);
    EXPECT_TRUE(counter.GetAttribute("StN", text));
    EXPECT_EQ(text, "RUN");
    // .StN and .CnR are read-only and refuse writes.
    EXPECT_FALSE(counter.SetAttribute(kAttrStN, "1"));
    EXPECT_FALSE(counter.SetAttribute(kAttrCnR, "5"));
    EXPECT_FALSE(counter.SetAttribute(kAttrUni, "sec"));
    EXPECT_TRUE(counter.SetAttribute(kAttrTrc, "1"));
    EXPECT_TRUE(counter.GetTrace());
    // Only the exact text "1" turns trace on; any other text turns it off.
    EXPECT_TRUE(counter.SetAttribute(kAttrTrc, "yes"));
    EXPECT_FALSE(counter.GetTrace());

    const char* const names[] = {"NONE", "RESET", "STOP", "RUN", "OVER", "OSTOP"};
    for (int32_t n = 0; n <= 5; ++n) {
        EXPECT_TRUE(counter.GetStateName(n, text));
        EXPECT_EQ(text, names[n]);
    }
    // Out of range on either side gives "invalid" and false.
    EXPECT_FALSE(counter.GetStateName(6, text));
    EXPECT_EQ(text, "invalid");
    EXPECT_FALSE(counter.GetStateName(-1, text));
    EXPECT_EQ(text, "invalid");
    // StateText starts at 1 and CommandText ends at 7, so 0 and 8 give empty text.
    EXPECT_STREQ(C_CNT::StateText(1), "1 RESET");
    EXPECT_STREQ(C_CNT::StateText(5), "5 OVERSTOP");
    EXPECT_STREQ(C_CNT::StateText(0), "");
    EXPECT_STREQ(C_CNT::CommandText(4), "4 ResetStart");
    EXPECT_STREQ(C_CNT::CommandText(7), "7 Spec_CountConst");
    EXPECT_STREQ(C_CNT::CommandText(8), "");
}

TEST_F(CounterTest, FactoryBuildsTheFamily) {
    struct Kind {
        int Type;
        const char* Keyword;
    };
    // The timer and the event counter are C_CNT subclasses, each with its own type and keyword,
    // and all of them start in RESET.
    for (Kind k : {Kind{kTypeCNT, "CNT"}, Kind{kTypeTI, "TI"}, Kind{kTypeECNT, "ECNT"}}) {
        SCOPED_TRACE(k.Keyword);
        std::unique_ptr<CItem> object = CreateObjectOfType(k.Type, "X");
        EXPECT_NE(dynamic_cast<C_CNT*>(object.get()), nullptr);
        EXPECT_EQ(object->GetType(), k.Type);
        EXPECT_STREQ(object->GetTypeName(), k.Keyword);
        EXPECT_EQ(object->GetValue(), C_CNT::kReset);
    }
}

// ------------------------------------------------------------- constant object

TEST_F(CounterTest, ConstantFromDataObject) {
    auto* source = static_cast<CDataSource*>(
        AddPlain(std::make_unique<CDataSource>("Par", kTypePAR, 70000)));
    auto* counter = Add<C_CNT>(kTypeCNT, "C", {"  Const = \"Par\""});
    // Link reads the data once through command 7 and adds a single listener rule for CHANGED.
    counter->Link();
    EXPECT_EQ(counter->ConstObject(), source);
    EXPECT_EQ(counter->CountConst(), 70000) << "the full 32-bit data is the constant";
    EXPECT_EQ(source->Reads, 1);
    ASSERT_EQ(source->Listeners().Entries().size(), 1u);

    // The object reports CHANGED (3): the counter reloads its constant.
    source->Data = 12;
    // Calls CItem::SetValue directly, so the source's listener rules run as if the object reported
    // state 3.
    source->CItem::SetValue(3);
    EXPECT_EQ(counter->CountConst(), 12);
    EXPECT_EQ(source->Reads, 2);
    // The counter has no rule for state 2, so the data is not read again.
    source->CItem::SetValue(2);
    EXPECT_EQ(source->Reads, 2) << "only CHANGED reloads";
    EXPECT_TRUE(LogLines().empty());
}

TEST_F(CounterTest, ConstantObjectOfOtherTypeOrMissing) {
    // A digital input is not an accepted data type. Link logs a warning, keeps the pointer and
    // adds no rule, so the constant stays 0 until command 7 reads it.
    auto* di = static_cast<CDataSource*>(AddPlain(std::make_unique<CDataSource>("Di", kTypeDI, 9)));
    auto* wrongType = Add<C_CNT>(kTypeCNT, "C1", {"  Const = \"Di\""});
    // The number 5 is kept while the quoted name is never found, so command 7 falls back to the
    // configured 5.
    auto* missing = Add<C_CNT>(kTypeCNT, "C2", {"  Const = 5", "  Const = \"Nothing\""});
    wrongType->Link();
    missing->Link();

    EXPECT_EQ(wrongType->ConstObject(), di) << "kept for command 7";
    EXPECT_TRUE(di->Listeners().Empty());
    EXPECT_EQ(wrongType->CountConst(), 0) << "not loaded at link time";
    wrongType->SetValue(C_CNT::kCmdCountConst);
    EXPECT_EQ(wrongType->CountConst(), 9);

    EXPECT_EQ(missing->ConstObject(), nullptr);
    EXPECT_EQ(missing->CountConst(), 5);
    missing->SetValue(C_CNT::kCmdCountConst);
    EXPECT_EQ(missing->CountConst(), 5);

    // Both failures use warning number 5 and name the object from the configuration.
    const std::vector<std::string> expected = {
        Line("W1   5   No or wrong parameter for CountConst Di", "C1"),
        Line("W2   5   No or wrong parameter for CountConst Nothing", "C2"),
    };
    EXPECT_EQ(LogLines(), expected);
}

// ---------------------------------------------------------------- event counter

TEST_F(CounterTest, EventCounterCountsInputReports) {
    CItem* input = AddPlain(std::make_unique<CItem>("In"));
    // With Const 3 and UpValue 1, only reports of 1 from In count, and only while the event
    // counter runs.
    auto* ecnt = Add<C_ECNT>(kTypeECNT, "E", {"  Const = 3", "  Input = In", "  UpValue = 1"});
    ecnt->Link();
    EXPECT_EQ(ecnt->InputObject(), input);

    input->SetValue(1);
    EXPECT_EQ(ecnt->Register(), 0) << "RESET does not count";
    ecnt->SetValue(C_CNT::kCmdStart);
    input->SetValue(1);
    input->SetValue(1);  // a repeated report of HIGH counts again
    input->SetValue(0);
    EXPECT_EQ(ecnt->Register(), 2);
    ecnt->SetValue(C_CNT::kCmdStop);
    input->SetValue(1);
    EXPECT_EQ(ecnt->Register(), 2) << "STOP does not count";
    ecnt->SetValue(C_CNT::kCmdStart);
    input->SetValue(1);
    EXPECT_EQ(ecnt->Register(), 3);
    // The third counted report reaches Const 3 and moves the event counter to OVER.
    EXPECT_EQ(ecnt->GetValue(), C_CNT::kOver);
    EXPECT_TRUE(LogLines().empty());
}

TEST_F(CounterTest, EventCounterWithoutInput) {
    // One event counter names an input that is never registered; the other has no Input or UpValue
    // at all. Missing attributes are logged while reading, and the unknown name only at Link,
    // which is why it comes last.
    auto* missing = Add<C_ECNT>(kTypeECNT, "E1", {"  Const = 1", "  Input = \"Gone\"", "  UpValue = 2"});
    auto* bare = Add<C_ECNT>(kTypeECNT, "E2", {"  Const = 1"});
    missing->Link();
    bare->Link();
    EXPECT_EQ(missing->InputObject(), nullptr);
    // UpValue is kept even when the input cannot be found; without the entry it stays 0.
    EXPECT_EQ(missing->UpValue(), 2);
    EXPECT_EQ(bare->InputObject(), nullptr);
    EXPECT_EQ(bare->UpValue(), 0);
    const std::vector<std::string> expected = {
        Line("W1   25  Attribute not defined:  Input", "E2"),
        Line("W2   25  Attribute not defined:  UpValue", "E2"),
        Line("W3   6   No or wrong input Item Gone", "E1"),
    };
    EXPECT_EQ(LogLines(), expected);
}

// ------------------------------------------------------------------- timers

class CCountingClient : public CClockClient {
public:
    // Counts ticks so the time base test can compare rates.
    void OnClockTick() override { ++Ticks; }
    int Ticks = 0;
};

TEST_F(CounterTest, TimeBaseListsTickAtTheirRates) {
    CCountingClient none, fast, sec, min;
    ASSERT_TRUE(m_TimeBase.AddToTimeBase(&none, "none"));
    ASSERT_TRUE(m_TimeBase.AddToTimeBase(&fast, "100ms"));
    ASSERT_TRUE(m_TimeBase.AddToTimeBase(&sec, "sec"));
    ASSERT_TRUE(m_TimeBase.AddToTimeBase(&min, "min"));
    // 600 base ticks give 600, 60 and 1 ticks to the 100ms, sec and min lists, and none to the
    // none list.
    for (int i = 0; i < 600; ++i) m_TimeBase.Tick();
    EXPECT_EQ(none.Ticks, 0);
    EXPECT_EQ(fast.Ticks, 600);
    EXPECT_EQ(sec.Ticks, 60);
    EXPECT_EQ(min.Ticks, 1);
    // Clears the lists because the clients are locals that end with the test.
    m_TimeBase.Clear();
}

TEST_F(CounterTest, TimerReachesOverOnItsConstantTick) {
    auto* timer = Add<C_TI>(kTypeTI, "T", {"  Clock = \"sec\"", "  Const = 2"});
    auto* idle = Add<C_TI>(kTypeTI, "Idle", {"  Clock = \"none\"", "  Const = 1"});
    EXPECT_EQ(m_TimeBase.ListSize(CTimeBase::kSec), 1u);
    EXPECT_EQ(m_TimeBase.ListSize(CTimeBase::kNone), 1u);
    std::string text;
    EXPECT_TRUE(timer->GetAttribute(kAttrUni, text));
    EXPECT_EQ(text, "sec");
    CRecordingListener listener;
    listener.Listen(*timer);
    CRecordingServer server;
    Watch(server, *timer);

    for (int i = 0; i < 10; ++i) m_TimeBase.Tick();
    EXPECT_EQ(timer->Register(), 0) << "RESET does not count";
    timer->SetValue(C_CNT::kCmdStart);
    idle->SetValue(C_CNT::kCmdStart);
    server.TakeTexts();
    listener.Values.clear();
    listener.HeldLock.clear();

    // Ten base ticks make one sec tick, so each block of ten advances the register by one. With
    // Const 2, the second block gives OVER.
    for (int i = 0; i < 10; ++i) m_TimeBase.Tick();
    EXPECT_EQ(timer->Register(), 1);
    EXPECT_EQ(timer->GetValue(), C_CNT::kRun);
    EXPECT_EQ(server.TakeTexts(), ".CnR");
    for (int i = 0; i < 10; ++i) m_TimeBase.Tick();
    EXPECT_EQ(timer->Register(), 2);
    EXPECT_EQ(timer->GetValue(), C_CNT::kOver);
    EXPECT_EQ(server.TakeTexts(), ".CnR .Val .StN");
    EXPECT_EQ(listener.Values, std::vector<int32_t>{4});
    EXPECT_EQ(listener.HeldLock, std::vector<bool>{true}) << "ticks run under the database mutex";

    for (int i = 0; i < 10; ++i) m_TimeBase.Tick();
    EXPECT_EQ(timer->Register(), 3) << "OVER goes on counting";
    EXPECT_EQ(listener.Values.size(), 1u);
    // Stop in OVER gives OVERSTOP, where ticks are not counted.
    timer->SetValue(C_CNT::kCmdStop);
    for (int i = 0; i < 10; ++i) m_TimeBase.Tick();
    EXPECT_EQ(timer->Register(), 3) << "OSTOP does not count ticks";

    // The timer on the none clock runs but never counts.
    EXPECT_EQ(idle->Register(), 0);
    EXPECT_EQ(idle->GetValue(), C_CNT::kRun);
    timer->UnsubscribeAll(&server);
}

TEST_F(CounterTest, TimerOverTickTable) {
    struct Case {
        int32_t Const;
        int OverTick;  // the clock tick after Start that gives OVER
    };
    // A constant of 0 or below gives OVER on the first tick, because the first increment already
    // reaches it; for example, Const -3 with register 1.
    const Case cases[] = {{0, 1}, {1, 1}, {2, 2}, {5, 5}, {-3, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE("Const " + std::to_string(c.Const));
        C_TI timer("T");
        ASSERT_TRUE(timer.ReadConfig({"  Clock = \"100ms\"", "  Const = " + std::to_string(c.Const)}));
        CRecordingListener listener;
        listener.Listen(timer);
        timer.SetValue(C_CNT::kCmdStart);
        listener.Values.clear();
        // Goes one tick past OverTick to check that OVER keeps counting without being published
        // again.
        for (int tick = 1; tick <= c.OverTick + 1; ++tick) {
            SCOPED_TRACE("tick " + std::to_string(tick));
            m_TimeBase.Tick();
            EXPECT_EQ(timer.Register(), tick);
            EXPECT_EQ(timer.GetValue(), tick >= c.OverTick ? C_CNT::kOver : C_CNT::kRun);
        }
        EXPECT_EQ(listener.Values, std::vector<int32_t>{C_CNT::kOver}) << "OVER is published once";
    }
}

TEST_F(CounterTest, DeletedTimerLeavesItsClockList) {
    {
        // The timer's destructor leaves its clock list, so the list is empty once the scope ends.
        C_TI timer("T");
        ASSERT_TRUE(timer.ReadConfig({"  Clock = \"100ms\"", "  Const = 1"}));
        EXPECT_EQ(m_TimeBase.ListSize(CTimeBase::k100ms), 1u);
    }
    EXPECT_EQ(m_TimeBase.ListSize(CTimeBase::k100ms), 0u);

    // A second Clock entry moves the timer; it never sits in two lists.
    C_TI timer("T2");
    ASSERT_TRUE(timer.ReadConfig({"  Clock = \"sec\"", "  Clock = \"min\"", "  Const = 1"}));
    EXPECT_EQ(m_TimeBase.ListSize(CTimeBase::kSec), 0u);
    EXPECT_EQ(m_TimeBase.ListSize(CTimeBase::kMin), 1u);
}

struct ConfigCase {
    const char* Name;
    int Type;
    std::vector<std::string> Lines;
    bool Accepted;
    std::vector<std::string> Log;
};

TEST_F(CounterTest, ReadConfigMessages) {
    // An unknown clock is logged as an error but the timer is still accepted, while an unquoted
    // clock is refused.
    const ConfigCase cases[] = {
        {"counter", kTypeCNT, {"  Const = 5"}, true, {}},
        {"counter without Const", kTypeCNT, {"  Other = 5"}, false,
         {Line("E1   21  Wrong attribute name, expected:  Other", "X"),
          Line("W1   25  Attribute not defined:  Const", "X")}},
        {"counter with short line", kTypeCNT, {"  Const"}, false,
         {Line("E2   20  Missing attribute or no spaces around equal sign:  Const", "X"),
          Line("W2   25  Attribute not defined:  Const", "X")}},
        {"timer with unquoted clock", kTypeTI, {"  Clock = sec", "  Const = 1"}, false,
         {Line("E3   23  Wrong attribute type:  Clock", "X")}},
        {"timer with unknown clock", kTypeTI, {"  Clock = \"hour\"", "  Const = 1"}, true,
         {Line("E4   14  No found Clock: hour", "X")}},
        {"timer without Const", kTypeTI, {"  Clock = \"min\""}, true,
         {Line("W3   25  Attribute not defined:  Const", "X")}},
        {"event counter with quoted UpValue", kTypeECNT,
         {"  Const = 1", "  Input = In", "  UpValue = \"1\""}, false,
         {Line("E5   23  Wrong attribute type:  UpValue", "X")}},
        {"event counter", kTypeECNT, {"  Const = 1", "  Input = \"In\"", "  UpValue = 0"}, true, {}},
    };
    // The log accumulates across cases and message numbers keep running, so only the lines added
    // since the previous case are compared.
    size_t seen = 0;
    for (const ConfigCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::unique_ptr<CItem> object = CreateObjectOfType(c.Type, "X");
        EXPECT_EQ(object->ReadConfig(c.Lines), c.Accepted);
        const std::vector<std::string> lines = LogLines();
        ASSERT_EQ(lines.size(), seen + c.Log.size());
        EXPECT_EQ(std::vector<std::string>(lines.begin() + seen, lines.end()), c.Log);
        seen = lines.size();
    }
    // Every timer created in the loop has been destroyed, and none is left in the min list.
    EXPECT_EQ(m_TimeBase.ListSize(CTimeBase::kMin), 0u) << "deleted timers left their lists";
}

// --------------------------------------------------------- the whole system

void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
}

// Loads a configuration with a broken constant, a duplicate name, an unquoted clock and an unknown
// clock. It then ticks the system, so any freed timer still listed would be touched.
TEST(CounterSystemTest, RefusedTimersLeaveNoPointerInTheirClockList) {
    const fs::path dir = fs::temp_directory_path() / ("counter_system_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    WriteFile(dir / "app.cfg",
              "H TARVENHOLT\n"
              "TI Timer = Broken\n"
              "  Clock = \"sec\"\n"
              "  Const\n"
              "TI Timer = T\n"
              "  Clock = \"sec\"\n"
              "  Const = 1\n"
              "TI Timer = T\n"
              "  Clock = \"100ms\"\n"
              "  Const = 1\n"
              "TI Timer = BadClock\n"
              "  Clock = 100ms\n"
              "  Const = 1\n"
              "TI Timer = Hour\n"
              "  Clock = \"hour\"\n"
              "  Const = 1\n"
              "CNT Counter = C\n"
              "  Const = \"Missing\"\n"
              "END\n");
    // Appended to the directory paths given to Create.
    const std::string slash = "/";
    {
        CVfsmSystem system;
        ASSERT_TRUE(system.Create(dir.string() + slash, dir.string() + slash,
                                  (dir / "app.cfg").string(), false));
        CTimeBase& timeBase = system.TimeBase();
        EXPECT_EQ(timeBase.ListSize(CTimeBase::kSec), 1u);
        // The second T is refused as a duplicate, so nothing joins the 100ms list.
        EXPECT_EQ(timeBase.ListSize(CTimeBase::k100ms), 0u);
        EXPECT_EQ(system.Rtdb().Find("Broken"), nullptr);
        EXPECT_EQ(system.Rtdb().Find("BadClock"), nullptr);
        ASSERT_NE(system.Rtdb().Find("Hour"), nullptr);

        // Writing 3 to .Val starts both timers. T has Const 1, so the 20 base ticks below, two sec
        // ticks, take it to OVER.
        EXPECT_EQ(system.Rtdb().SetAttribute("T", kAttrVal, "3"), 0);
        EXPECT_EQ(system.Rtdb().SetAttribute("Hour", kAttrVal, "3"), 0);
        for (int i = 0; i < 20; ++i) system.Tick();  // freed timers would be touched here
        std::string text;
        EXPECT_EQ(system.Rtdb().GetAttribute("T", kAttrStN, text), 0);
        EXPECT_EQ(text, "OVER");
        EXPECT_EQ(system.Rtdb().GetAttribute("Hour", kAttrCnR, text), 0);
        EXPECT_EQ(text, "0") << "a timer without a clock never counts";
        system.Close();
    }
    // Messages follow the configuration order. The counter's missing constant object comes last
    // because it is found only at link time.
    const std::vector<std::string> expected = {
        Line("E1   20  Missing attribute or no spaces around equal sign:  Const", "Broken"),
        Line("W1   25  Attribute not defined:  Const", "Broken"),
        Line("E2   26  Duplicate item name found: ", "T"),
        Line("E3   23  Wrong attribute type:  Clock", "BadClock"),
        Line("E4   14  No found Clock: hour", "Hour"),
        Line("W2   5   No or wrong parameter for CountConst Missing", "C"),
    };
    EXPECT_EQ(CounterTest::MessageLines(dir / "SULOG.TXT"), expected);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace rn
