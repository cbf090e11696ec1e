/*
 * Tests for the digital input (C_DI) and digital output (C_DO) objects: their starting attributes,
 * how a report or command passes through inversion and service mode, which attribute codes reach a
 * subscribed server, and in what order. They also check what listeners and the output unit
 * receive, when the database mutex is held, how an "Invert" line is parsed and logged, and loading
 * through CVfsmSystem. Three fakes record what the objects hand out: the server records
 * notification codes, the handler records unit writes, and the listener records values. Each table
 * case builds a fresh object and runs its setup steps before subscribing and clearing the
 * recorders, so only the write under test is recorded.
 */
#include "core/objects/digital_io.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/files/startup_log.h"
#include "core/model/database_lock.h"
#include "core/model/server.h"
#include "core/model/services.h"
#include "core/objects/io_handler.h"
#include "core/system/vfsm_system.h"
#include "tests/support/startup_log_lines.h"
#include "tests/support/recording_server.h"

namespace rn {
namespace {

using rn::testing::LogLine;
using rn::testing::MessageLines;

namespace fs = std::filesystem;

// Records every attribute notification of the objects it subscribed to.
using FakeServer = test::CRecordingServer;

// Called after a case's setup steps, so setup writes are not recorded.
void SubscribeAll(CItem& item, FakeServer& server) { server.SubscribeAll(item); }

// Records the levels a digital output hands to its unit, and whether the
// database mutex was held at the time.
class FakeHandler : public CIO_Handler {
public:
    // One level handed to the unit, with its channel and whether this thread held the database
    // mutex. The defaulted == lets a test compare whole sequences of writes.
    struct Write {
        int32_t level;
        int channel;
        bool locked;
        bool operator==(const Write&) const = default;
    };
    // The lock state is sampled at the moment of the call, so each write shows whether the object
    // under test held the mutex while driving the unit.
    void WriteDigital(int32_t level, int channel) override {
        m_Writes.push_back({level, channel, DatabaseHeldByThisThread()});
    }
    std::vector<Write> m_Writes;
};

// A listener standing in for a state machine (type 1: told through
// OnListenedChange) or for any other object (told through SetValue).
class FakeListener : public CItem {
public:
    // The two kinds differ only in m_Type. EveryReportReachesTheListeners shows that the object
    // under test picks the notification path from it.
    explicit FakeListener(bool stateMachine) : CItem("Listener") {
        if (stateMachine) m_Type = kTypeVFSM;
    }
    // Only this path records the lock state, so m_Locked grows only for the state-machine kind.
    void OnListenedChange(const ListenerEntry&, int32_t value) override {
        m_Values.push_back(value);
        m_Locked.push_back(DatabaseHeldByThisThread());
    }
    void SetValue(int32_t value) override { m_Values.push_back(value); }
    std::vector<int32_t> m_Values;
    std::vector<bool> m_Locked;
};

// A code the object does not answer fails the test without stopping it, and whatever `out` holds
// is returned.
std::string Attr(CItem& item, int code) {
    std::string out;
    EXPECT_TRUE(item.GetAttribute(code, out)) << "code " << code;
    return out;
}

// One step of a case: SetValue (code -1) or an attribute write.
struct Step {
    int code;
    std::string text;
};
constexpr int kSetValue = -1;

// The text of a SetValue step goes through atoi, so non-numeric text becomes 0. SetAttribute's
// result is dropped here, so cases that check acceptance call SetAttribute themselves.
void Apply(CItem& item, const Step& step) {
    if (step.code == kSetValue)
        item.SetValue(std::atoi(step.text.c_str()));
    else
        item.SetAttribute(step.code, step.text);
}

// ---------------------------------------------------------------- C_DI

TEST(DigitalInput, NewObjectIsUnknown) {
    C_DI di("DI1");
    EXPECT_EQ(di.GetType(), kTypeDI);
    EXPECT_STREQ(di.GetTypeName(), "DI");
    // A new input starts UNKNOWN (2), so every value attribute reads "2" while SvM and Trc read
    // "0".
    EXPECT_EQ(di.GetValue(), kDigitalUnknown);
    struct Case {
        int code;
        const char* text;
    };
    static const Case kCases[] = {
        {kAttrAll, "2"}, {kAttrVal, "2"}, {kAttrSvM, "0"}, {kAttrSvV, "2"},
        {kAttrPeV, "2"}, {kAttrRaw, "2"}, {kAttrTrc, "0"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(Attr(di, c.code), c.text);
    }
    // Codes the class does not answer.
    for (int code : {kAttrVI, kAttrStN, kAttrTyp, kAttrDat, kAttrIVa, kAttrTer}) {
        SCOPED_TRACE(code);
        // Preset to "junk" to check that a refused code also empties the output string.
        std::string out = "junk";
        EXPECT_FALSE(di.GetAttribute(code, out));
        EXPECT_EQ(out, "");
    }
    // By name: "Val" and "SvV" reach their codes; "Raw" cannot be named.
    std::string out;
    EXPECT_TRUE(di.GetAttribute(std::string("Val"), out));
    EXPECT_EQ(out, "2");
    EXPECT_TRUE(di.GetAttribute(std::string("SvV"), out));
    EXPECT_EQ(out, "2");
}

TEST(DigitalInput, ValueTexts) {
    // Input texts are upper-case and output texts mixed case. An out-of-range number yields an
    // empty string, not null.
    EXPECT_STREQ(C_DI::ValueText(0), "0 LOW");
    EXPECT_STREQ(C_DI::ValueText(1), "1 HIGH");
    EXPECT_STREQ(C_DI::ValueText(2), "2 UNKNOWN");
    EXPECT_STREQ(C_DI::ValueText(3), "");
    EXPECT_STREQ(C_DI::ValueText(-1), "");
    EXPECT_STREQ(C_DO::ValueText(0), "0 Low");
    EXPECT_STREQ(C_DO::ValueText(1), "1 High");
    EXPECT_STREQ(C_DO::ValueText(2), "");
}

TEST(DigitalInput, SetValueAppliesInversion) {
    struct Case {
        bool invert;
        int32_t raw;
        int32_t value;
    };
    // Without inversion, 0 and 1 pass through and anything else (7, -1) becomes UNKNOWN 2. With
    // inversion 0 and 1 swap, for example raw 0 gives 1, and UNKNOWN stays 2.
    static const Case kCases[] = {
        {false, 0, 0}, {false, 1, 1}, {false, 2, 2}, {false, 7, 2}, {false, -1, 2},
        {true, 0, 1},  {true, 1, 0},  {true, 2, 2},  {true, 7, 2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::Message() << "invert " << c.invert << " raw " << c.raw);
        C_DI di("DI1");
        ASSERT_TRUE(di.ReadConfig({c.invert ? "  Invert = 1" : "  Invert = 0"}));
        FakeServer server;
        SubscribeAll(di, server);
        FakeListener machine(true);
        // The rule's key is the expected value and its target is 3. The state machine still
        // receives the value itself, not the target.
        di.AddListener(&machine, c.value, 3);
        di.SetValue(c.raw);
        EXPECT_EQ(di.GetValue(), c.value);
        EXPECT_EQ(Attr(di, kAttrPeV), std::to_string(c.value));
        // Raw reads the same as PeV, the value after inversion: with inversion, raw 0 reads back
        // as "1".
        EXPECT_EQ(Attr(di, kAttrRaw), std::to_string(c.value));
        // PeV then Val are sent even when the value does not change, as in the raw 2 case on a
        // new, UNKNOWN input.
        EXPECT_EQ(server.m_Codes, (std::vector<int>{kAttrPeV, kAttrVal}));
        EXPECT_EQ(machine.m_Values, std::vector<int32_t>{c.value});
    }
}

TEST(DigitalInput, EveryReportReachesTheListeners) {
    // An unchanged report still runs the base update, so the state machines
    // re-evaluate their inputs each time the I/O side reports.
    C_DI di("DI1");
    FakeListener machine(true);
    FakeListener other(false);
    // The state machine has a rule only for key 1, yet it is told the third report, 0, as well.
    // Plain listeners get a target only when a key matches.
    di.AddListener(&machine, 1, 0);
    di.AddListener(&other, 1, 42);
    di.AddListener(&other, 0, 43);
    FakeServer server;
    SubscribeAll(di, server);
    di.SetValue(1);
    di.SetValue(1);
    di.SetValue(0);
    EXPECT_EQ(machine.m_Values, (std::vector<int32_t>{1, 1, 0}));
    // A plain listener gets the target of each rule whose key matches.
    EXPECT_EQ(other.m_Values, (std::vector<int32_t>{42, 42, 43}));
    EXPECT_EQ(server.m_Codes,
              (std::vector<int>{kAttrPeV, kAttrVal, kAttrPeV, kAttrVal, kAttrPeV, kAttrVal}));
}

TEST(DigitalInput, SetValueHoldsTheDatabaseMutexForTheListeners) {
    C_DI di("DI1");
    FakeListener machine(true);
    di.AddListener(&machine, 1, 0);
    di.SetValue(1);
    ASSERT_EQ(machine.m_Locked.size(), 1u);
    EXPECT_TRUE(machine.m_Locked[0]);
    // The mutex taken for the listeners is released before SetValue returns.
    EXPECT_FALSE(DatabaseHeldByThisThread());

    // A caller that already holds the mutex (a server write of .Raw goes
    // through the RTDB, which takes it) must not deadlock.
    {
        CDatabaseGuard guard;
        di.SetValue(0);
        // The nested call leaves an outer holder's lock in place.
        EXPECT_TRUE(DatabaseHeldByThisThread());
    }
    EXPECT_FALSE(DatabaseHeldByThisThread());
    EXPECT_EQ(machine.m_Values, (std::vector<int32_t>{1, 0}));
}

// One table case for an input: optional inversion, setup steps, the write under test and whether
// it is accepted, then the expected state.
struct AttributeCase {
    const char* name;
    bool invert;
    std::vector<Step> setup;
    Step write;
    bool accepted;
    // Attributes after the write: .Val, .SvM, .SvV, .PeV.
    const char* val;
    const char* svm;
    const char* svv;
    const char* pev;
    std::vector<int> notified;         // codes sent by the write, in order
    std::vector<int32_t> listenerSeen;  // values the state machine was told
};

TEST(DigitalInput, AttributeWrites) {
    // Rules the table pins down. SvV stores 0 or 1 (5 stores 1, -3 stores 0). Service mode shows
    // SvV in Val, but an UNKNOWN service value leaves Val as it was. A Raw write first runs a
    // report (PeV, Val) and then sends PeV, Raw, Val again only when the value changed. In service
    // mode the Val notifications are dropped. A number prefix such as " 1xyz" is taken as 1.
    static const AttributeCase kCases[] = {
        {"SvV 0 stores 0", false, {}, {kAttrSvV, "0"}, true, "2", "0", "0", "2", {kAttrSvV}, {}},
        {"SvV 5 stores 1", false, {}, {kAttrSvV, "5"}, true, "2", "0", "1", "2", {kAttrSvV}, {}},
        {"SvV -3 stores 0", false, {}, {kAttrSvV, "-3"}, true, "2", "0", "0", "2", {kAttrSvV}, {}},
        {"SvM on with UNKNOWN service value changes nothing seen", false, {},
         {kAttrSvM, "1"}, true, "2", "1", "2", "2", {kAttrSvM}, {}},
        {"SvM on imposes the service value", false, {{kAttrSvV, "1"}},
         {kAttrSvM, "1"}, true, "1", "1", "1", "2", {kAttrSvM, kAttrVal}, {1}},
        {"SvM on with service value equal to the plant is silent", false,
         {{kSetValue, "1"}, {kAttrSvV, "1"}}, {kAttrSvM, "1"}, true, "1", "1", "1", "1",
         {kAttrSvM}, {}},
        {"SvV in service mode changes the value", false, {{kAttrSvM, "1"}},
         {kAttrSvV, "1"}, true, "1", "1", "1", "2", {kAttrSvV, kAttrVal}, {1}},
        {"report in service mode changes only PeV", false,
         {{kAttrSvM, "1"}, {kAttrSvV, "1"}}, {kSetValue, "0"}, true, "1", "1", "1", "0",
         {kAttrPeV}, {}},
        {"SvM off returns to the plant", false,
         {{kAttrSvM, "1"}, {kAttrSvV, "1"}, {kSetValue, "0"}}, {kAttrSvM, "0"}, true, "0", "0",
         "1", "0", {kAttrSvM, kAttrVal}, {0}},
        {"Raw feeds the input entry", false, {}, {kAttrRaw, "1"}, true, "1", "0", "2", "1",
         {kAttrPeV, kAttrVal, kAttrPeV, kAttrRaw, kAttrVal}, {1}},
        {"Raw is inverted like a report", true, {}, {kAttrRaw, "0"}, true, "1", "0", "2", "1",
         {kAttrPeV, kAttrVal, kAttrPeV, kAttrRaw, kAttrVal}, {1}},
        {"Raw unchanged still reaches the listeners", false, {{kSetValue, "1"}},
         {kAttrRaw, "1"}, true, "1", "0", "2", "1", {kAttrPeV, kAttrVal}, {1}},
        {"Raw in service mode", false, {{kAttrSvM, "1"}}, {kAttrRaw, "0"}, true, "2", "1", "2",
         "0", {kAttrPeV, kAttrPeV, kAttrRaw}, {}},
        {"Raw out of range is UNKNOWN", false, {{kSetValue, "1"}}, {kAttrRaw, "9"}, true, "2",
         "0", "2", "2", {kAttrPeV, kAttrVal, kAttrPeV, kAttrRaw, kAttrVal}, {2}},
        {"Val is read-only", false, {}, {kAttrVal, "1"}, false, "2", "0", "2", "2", {}, {}},
        {"All is read-only", false, {}, {kAttrAll, "1"}, false, "2", "0", "2", "2", {}, {}},
        {"PeV is read-only", false, {}, {kAttrPeV, "1"}, false, "2", "0", "2", "2", {}, {}},
        {"other codes are refused", false, {}, {kAttrDat, "1"}, false, "2", "0", "2", "2", {},
         {}},
        {"SvM that is not a number is refused", false, {{kAttrSvM, "1"}}, {kAttrSvM, "off"},
         false, "2", "1", "2", "2", {}, {}},
        {"empty SvV is refused", false, {}, {kAttrSvV, ""}, false, "2", "0", "2", "2", {}, {}},
        {"Raw that is not a number is refused", false, {{kSetValue, "1"}}, {kAttrRaw, "x"},
         false, "1", "0", "2", "1", {}, {}},
        {"number prefix is taken", false, {}, {kAttrSvM, " 1xyz"}, true, "2", "1", "2", "2",
         {kAttrSvM}, {}},
    };
    for (const AttributeCase& c : kCases) {
        SCOPED_TRACE(c.name);
        C_DI di("DI1");
        if (c.invert) {
            ASSERT_TRUE(di.ReadConfig({"  Invert = 1"}));
        }
        FakeListener machine(true);
        // Each key maps to itself, so the machine is reachable for every value 0, 1 and 2.
        for (int32_t key : {0, 1, 2}) di.AddListener(&machine, key, key);
        for (const Step& step : c.setup) Apply(di, step);
        FakeServer server;
        SubscribeAll(di, server);
        // Drops what the setup steps told the machine, so listenerSeen covers only the write.
        machine.m_Values.clear();

        // SetValue returns nothing, so `accepted` is checked only for attribute writes.
        if (c.write.code == kSetValue)
            Apply(di, c.write);
        else
            EXPECT_EQ(di.SetAttribute(c.write.code, c.write.text), c.accepted);

        EXPECT_EQ(Attr(di, kAttrVal), c.val);
        EXPECT_EQ(Attr(di, kAttrSvM), c.svm);
        EXPECT_EQ(Attr(di, kAttrSvV), c.svv);
        EXPECT_EQ(Attr(di, kAttrPeV), c.pev);
        // For an input, Raw always reads the same as PeV, so the case has no separate Raw column.
        EXPECT_EQ(Attr(di, kAttrRaw), c.pev);
        EXPECT_EQ(server.m_Codes, c.notified);
        EXPECT_EQ(machine.m_Values, c.listenerSeen);
    }
}

TEST(DigitalIO, TraceAttribute) {
    C_DI di("DI1");
    C_DO out("DO1");
    for (CItem* item : {static_cast<CItem*>(&di), static_cast<CItem*>(&out)}) {
        SCOPED_TRACE(item->GetName());
        FakeServer server;
        SubscribeAll(*item, server);
        EXPECT_TRUE(item->SetAttribute(kAttrTrc, "1"));
        EXPECT_EQ(Attr(*item, kAttrTrc), "1");
        EXPECT_TRUE(item->SetAttribute(kAttrTrc, "1"));  // unchanged: not sent again
        EXPECT_TRUE(item->SetAttribute(kAttrTrc, "yes"));  // only exactly "1" is on
        EXPECT_EQ(Attr(*item, kAttrTrc), "0");
        // Two notifications: switching on with "1", and switching off with "yes". The repeated "1"
        // sends none.
        EXPECT_EQ(server.m_Codes, (std::vector<int>{kAttrTrc, kAttrTrc}));
    }
}

// ---------------------------------------------------------------- C_DO

TEST(DigitalOutput, NewObject) {
    // Unlike an input, a new output starts Low (0) in every value attribute and is bound to no
    // unit.
    C_DO out("DO1");
    EXPECT_EQ(out.GetType(), kTypeDO);
    EXPECT_STREQ(out.GetTypeName(), "DO");
    struct Case {
        int code;
        const char* text;
    };
    static const Case kCases[] = {
        {kAttrAll, "0"}, {kAttrVal, "0"}, {kAttrSvM, "0"}, {kAttrSvV, "0"},
        {kAttrPeV, "0"}, {kAttrRaw, "0"}, {kAttrTrc, "0"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(Attr(out, c.code), c.text);
    }
    std::string text = "junk";
    EXPECT_FALSE(out.GetAttribute(kAttrStN, text));
    EXPECT_EQ(text, "");
    EXPECT_EQ(out.Handler(), nullptr);
}

// One table case for an output. It adds a Raw column because an inverted output's Raw differs from
// its PeV.
struct OutputCase {
    const char* name;
    bool invert;
    std::vector<Step> setup;
    Step write;
    bool accepted;
    // .Val, .SvM, .SvV, .PeV, .Raw after the write.
    const char* val;
    const char* svm;
    const char* svv;
    const char* pev;
    const char* raw;
    std::vector<int> notified;
    std::vector<int32_t> levels;  // written to the unit by the write
};

TEST(DigitalOutput, CommandsAndServiceMode) {
    // Any non-zero command is High (5, -1). An inverted output shows 1 in Val and PeV but drives
    // and reads back 0 as Raw. A repeated command sends and writes nothing. In service mode a
    // command changes only Val, and leaving service mode drives the commanded level. SvM "3"
    // counts as on and imposes SvV 0 while Val stays 1.
    static const OutputCase kCases[] = {
        {"command 5 sets High", false, {}, {kSetValue, "5"}, true, "1", "0", "0", "1", "1",
         {kAttrVal, kAttrPeV, kAttrRaw}, {1}},
        {"negative command is High", false, {}, {kSetValue, "-1"}, true, "1", "0", "0", "1",
         "1", {kAttrVal, kAttrPeV, kAttrRaw}, {1}},
        {"inverted output drives the opposite level", true, {}, {kSetValue, "1"}, true, "1",
         "0", "0", "1", "0", {kAttrVal, kAttrPeV, kAttrRaw}, {0}},
        {"repeated command does nothing at all", false, {{kSetValue, "1"}}, {kSetValue, "1"},
         true, "1", "0", "0", "1", "1", {}, {}},
        {"command 0 on a Low output does nothing", false, {}, {kSetValue, "0"}, true, "0", "0",
         "0", "0", "0", {}, {}},
        {"command back to Low", false, {{kSetValue, "1"}}, {kSetValue, "0"}, true, "0", "0",
         "0", "0", "0", {kAttrVal, kAttrPeV, kAttrRaw}, {0}},
        {"command in service mode writes nothing", false, {{kAttrSvM, "1"}}, {kSetValue, "1"},
         true, "1", "1", "0", "0", "0", {kAttrVal}, {}},
        {"SvM off drives the commanded level", false, {{kAttrSvM, "1"}, {kSetValue, "1"}},
         {kAttrSvM, "0"}, true, "1", "0", "0", "1", "1", {kAttrSvM, kAttrPeV, kAttrRaw}, {1}},
        {"SvM off drives the commanded level, inverted", true,
         {{kAttrSvM, "1"}, {kSetValue, "1"}}, {kAttrSvM, "0"}, true, "1", "0", "0", "1", "0",
         {kAttrSvM, kAttrPeV, kAttrRaw}, {0}},
        {"SvM on with equal service value writes nothing", false, {}, {kAttrSvM, "1"}, true,
         "0", "1", "0", "0", "0", {kAttrSvM}, {}},
        {"SvM on imposes the service value", false, {{kSetValue, "1"}}, {kAttrSvM, "3"}, true,
         "1", "1", "0", "0", "0", {kAttrSvM, kAttrPeV, kAttrRaw}, {0}},
        {"SvV in service mode drives the unit", false, {{kAttrSvM, "1"}}, {kAttrSvV, "1"},
         true, "0", "1", "1", "1", "1", {kAttrSvV, kAttrPeV, kAttrRaw}, {1}},
        {"SvV outside service mode is only stored", false, {}, {kAttrSvV, "1"}, true, "0", "0",
         "1", "0", "0", {kAttrSvV}, {}},
        {"Val is read-only", false, {}, {kAttrVal, "1"}, false, "0", "0", "0", "0", "0", {}, {}},
        {"PeV is read-only", false, {}, {kAttrPeV, "1"}, false, "0", "0", "0", "0", "0", {}, {}},
        {"Raw is read-only", false, {}, {kAttrRaw, "1"}, false, "0", "0", "0", "0", "0", {}, {}},
        {"SvM that is not a number is refused", false, {{kAttrSvM, "1"}}, {kAttrSvM, "no"},
         false, "0", "1", "0", "0", "0", {}, {}},
    };
    for (const OutputCase& c : kCases) {
        SCOPED_TRACE(c.name);
        C_DO out("DO1");
        if (c.invert) {
            ASSERT_TRUE(out.ReadConfig({"  Invert = 1"}));
        }
        FakeHandler handler;
        // Channel 7 is checked against every recorded write below.
        out.AttachOutput(&handler, 7);
        EXPECT_TRUE(handler.m_Writes.empty());  // binding writes nothing
        for (const Step& step : c.setup) Apply(out, step);
        FakeServer server;
        SubscribeAll(out, server);
        // Clears writes made by the setup steps.
        handler.m_Writes.clear();

        if (c.write.code == kSetValue)
            Apply(out, c.write);
        else
            EXPECT_EQ(out.SetAttribute(c.write.code, c.write.text), c.accepted);

        EXPECT_EQ(Attr(out, kAttrVal), c.val);
        EXPECT_EQ(Attr(out, kAttrSvM), c.svm);
        EXPECT_EQ(Attr(out, kAttrSvV), c.svv);
        EXPECT_EQ(Attr(out, kAttrPeV), c.pev);
        EXPECT_EQ(Attr(out, kAttrRaw), c.raw);
        EXPECT_EQ(server.m_Codes, c.notified);
        std::vector<int32_t> levels;
        for (const FakeHandler::Write& w : handler.m_Writes) {
            levels.push_back(w.level);
            EXPECT_EQ(w.channel, 7);
        }
        EXPECT_EQ(levels, c.levels);
    }
}

TEST(DigitalOutput, LockingOfCommandsAndServiceWrites) {
    C_DO out("DO1");
    FakeHandler handler;
    out.AttachOutput(&handler, 3);
    out.SetValue(1);  // a state machine's command takes no lock
    out.SetAttribute(kAttrSvM, "1");  // the service write holds it throughout
    EXPECT_FALSE(DatabaseHeldByThisThread());
    // The command drives 1 unlocked. Turning service mode on drives the service value 0 with the
    // mutex held.
    EXPECT_EQ(handler.m_Writes, (std::vector<FakeHandler::Write>{{1, 3, false}, {0, 3, true}}));

    // A service write from inside a locked run does not lock twice.
    handler.m_Writes.clear();
    {
        CDatabaseGuard guard;
        out.SetAttribute(kAttrSvM, "0");
    }
    // Leaving service mode drives the commanded level 1 again under the outer guard.
    EXPECT_EQ(handler.m_Writes, (std::vector<FakeHandler::Write>{{1, 3, true}}));
}

TEST(DigitalOutput, FeedsNoListenersAndSurvivesUnbinding) {
    C_DO out("DO1");
    FakeListener machine(true);
    out.AddListener(&machine, 1, 0);
    out.SetValue(1);  // unbound: the peripheral value is kept, no error
    EXPECT_EQ(Attr(out, kAttrPeV), "1");
    // An output notifies no listener, even one registered with a matching key.
    EXPECT_TRUE(machine.m_Values.empty());

    FakeHandler handler;
    out.AttachOutput(&handler, 2);
    EXPECT_EQ(out.Handler(), &handler);
    EXPECT_EQ(out.Channel(), 2);
    out.SetValue(0);
    out.DetachOutput();
    EXPECT_EQ(out.Handler(), nullptr);
    out.SetValue(1);
    // Only the write made while bound reaches the handler. After DetachOutput, commands still
    // update Val.
    EXPECT_EQ(handler.m_Writes, (std::vector<FakeHandler::Write>{{0, 2, false}}));
    EXPECT_EQ(Attr(out, kAttrVal), "1");
}

// ------------------------------------------------------------ configuration

class TempDir {
public:
    TempDir() {
        // mkdtemp fills in the XXXXXX in place. A null result fails the test without stopping it.
        char pattern[] = "/tmp/digital_io_test.XXXXXX";
        const char* made = mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        m_Path = made ? made : "/tmp";
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(m_Path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // The trailing separator lets callers append a file name directly.
    std::string Path() const { return m_Path + "/"; }

private:
    std::string m_Path;
};

// A file that cannot be opened gives an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(DigitalIO, ReadConfigLogsBadLines) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        bool accepted;
        bool inverted;
        std::vector<std::string> log;
    };
    // Each message prefix ends in two spaces before the name it reports.
    const std::string e20 = "Missing attribute or no spaces around equal sign:  ";
    const std::string e21 = "Wrong attribute name, expected:  ";
    const std::string w25 = "Attribute not defined:  ";
    // Indentation by spaces or a tab is accepted, and quotes and a trailing carriage return are
    // stripped. A decimal prefix is read, so 12 inverts while text or -1 do not. A missing "="
    // logs error 20 and then warning 25, and a misspelt keyword logs error 21 with the given name.
    // No keyword is accepted but warned. Any error rejects the whole configuration and leaves the
    // flag unset, even after a valid "Invert = 1".
    const Case kCases[] = {
        {"inverted", {"  Invert = 1"}, true, true, {}},
        {"not inverted", {"\tInvert = 0"}, true, false, {}},
        {"quoted value with carriage return", {"  Invert = \"1\"\r"}, true, true, {}},
        {"decimal prefix", {"  Invert = 12abc"}, true, true, {}},
        {"text is not inverted", {"  Invert = yes"}, true, false, {}},
        {"negative is not inverted", {"  Invert = -1"}, true, false, {}},
        {"second token is not checked", {"  Invert : 1"}, true, true, {}},
        {"missing equal sign", {"  Invert 1"}, false, false,
         {LogLine("E1", "20", e20 + "Invert", "Obj"),
          LogLine("W1", "25", w25 + "Invert", "Obj")}},
        {"keyword alone", {"  Invert"}, false, false,
         {LogLine("E1", "20", e20 + "Invert", "Obj"),
          LogLine("W1", "25", w25 + "Invert", "Obj")}},
        {"lower-case keyword", {"  invert = 1"}, false, false,
         {LogLine("E1", "21", e21 + "invert", "Obj"),
          LogLine("W1", "25", w25 + "Invert", "Obj")}},
        {"no keyword given", {}, true, false, {LogLine("W1", "25", w25 + "Invert", "Obj")}},
        {"an error keeps the flag unset", {"  Invert = 1", "  Colour = red"}, false, false,
         {LogLine("E1", "21", e21 + "Colour", "Obj")}},
    };
    // The same table runs against an input (kind 0) and an output (kind 1).
    for (int kind = 0; kind < 2; ++kind) {
        for (const Case& c : kCases) {
            SCOPED_TRACE(::testing::Message() << (kind == 0 ? "DI: " : "DO: ") << c.name);
            TempDir dir;
            CStartupLog log;
            ASSERT_TRUE(log.Open(dir.Path() + "SULOG.TXT", "test.tqd"));
            // The log is installed globally only while ReadConfig runs, and removed before the
            // file is closed and read.
            Services().Log = &log;
            bool accepted = false;
            bool inverted = false;
            if (kind == 0) {
                C_DI di("Obj");
                accepted = di.ReadConfig(c.lines);
                inverted = di.Inverted();
            } else {
                C_DO out("Obj");
                accepted = out.ReadConfig(c.lines);
                inverted = out.Inverted();
            }
            Services().Log = nullptr;
            EXPECT_EQ(accepted, c.accepted);
            EXPECT_EQ(inverted, c.inverted);
            ASSERT_TRUE(log.Close());
            EXPECT_EQ(MessageLines(ReadFile(dir.Path() + "SULOG.TXT")), c.log);
        }
    }
}

TEST(DigitalIO, LoadedByTheVfsmSystem) {
    TempDir dir;
    fs::create_directory(dir.Path() + "types");
    fs::create_directory(dir.Path() + "data");
    {
        std::ofstream config(dir.Path() + "plant.tqd");
        // Broken lacks the "=" and Wrong uses an upper-case keyword, so both are rejected and left
        // out of the database.
        config << "H TARVENHOLT\n"
                  "DI 10 10 StartButton\n"
                  "  Invert = 0\n"
                  "DI 10 20 StopButton\n"
                  "  Invert = 1\n"
                  "DI 10 30 Broken\n"
                  "  Invert 1\n"
                  "DO 20 10 Motor\n"
                  "DO 20 20 Lamp\n"
                  "  Invert = 1\n"
                  "DO 20 30 Wrong\n"
                  "  INVERT = 1\n"
                  "END\n";
    }
    CVfsmSystem system;
    ASSERT_TRUE(system.Create(dir.Path() + "types/", dir.Path() + "data/",
                              dir.Path() + "plant.tqd", false));
    EXPECT_EQ(system.ObjectCount(), 4);
    EXPECT_EQ(system.Rtdb().CountOfType(kTypeDI), 2);
    EXPECT_EQ(system.Rtdb().CountOfType(kTypeDO), 2);
    EXPECT_EQ(system.Rtdb().Find("Broken"), nullptr);
    EXPECT_EQ(system.Rtdb().Find("Wrong"), nullptr);

    auto* stop = dynamic_cast<C_DI*>(system.Rtdb().Find("StopButton"));
    ASSERT_NE(stop, nullptr);
    EXPECT_TRUE(stop->Inverted());
    auto* lamp = dynamic_cast<C_DO*>(system.Rtdb().Find("Lamp"));
    ASSERT_NE(lamp, nullptr);
    EXPECT_TRUE(lamp->Inverted());
    auto* motor = dynamic_cast<C_DO*>(system.Rtdb().Find("Motor"));
    ASSERT_NE(motor, nullptr);
    EXPECT_FALSE(motor->Inverted());

    // A client's .Raw write goes through the RTDB, which holds the database
    // mutex already; the input entry must take it again without deadlock.
    EXPECT_EQ(system.Rtdb().SetAttribute("StopButton", kAttrRaw, "0"), kRtdbOk);
    EXPECT_EQ(stop->GetValue(), kDigitalHigh);
    EXPECT_EQ(system.Rtdb().SetAttribute("Lamp", kAttrSvM, "1"), kRtdbOk);
    EXPECT_EQ(system.Rtdb().SetAttribute("Lamp", kAttrVal, "1"), kRtdbNoAttribute);
    std::string text;
    // Lamp in service mode drives its service value 0, and being inverted it reads back Raw "1".
    EXPECT_EQ(system.Rtdb().GetAttribute("Lamp", kAttrRaw, text), kRtdbOk);
    EXPECT_EQ(text, "1");
    EXPECT_FALSE(DatabaseHeldByThisThread());
    system.Close();

    // Error and warning numbers count separately across objects (E1, E2, W1, W2), in file order.
    EXPECT_EQ(MessageLines(ReadFile(dir.Path() + "data/SULOG.TXT")),
              (std::vector<std::string>{
                  LogLine("E1", "20", "Missing attribute or no spaces around equal sign:  Invert",
                          "Broken"),
                  LogLine("W1", "25", "Attribute not defined:  Invert", "Broken"),
                  LogLine("E2", "21", "Wrong attribute name, expected:  INVERT", "Wrong"),
                  LogLine("W2", "25", "Attribute not defined:  Invert", "Wrong"),
              }));
}

}  // namespace
}  // namespace rn
