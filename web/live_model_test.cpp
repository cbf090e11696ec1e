// The live model without HTTP and without a run-time: values and state
// texts, trends as steps, transitions, the event streams' merging and
// resets, and the CSV export.
#include "web/live_model.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace rn::web {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// Three objects cover three cases: a VFSM with state names and a type name, a DI without data, and
// a STR whose name looks like markup.
std::vector<CObjectInfo> Objects() {
    CObjectInfo belt{"Belt", "VFSM", 1, {"-", "1 Stopped", "2 Running", "3 Full"}, "BeltType"};
    CObjectInfo di{"DI1", "DI", 5, {}, ""};
    CObjectInfo text{"<b>x</b>", "STR", 13, {}, ""};
    return {belt, di, text};
}

// The data of the one event a stream gets now.
json NextEvent(CLiveModel& model, uint64_t& seq, uint64_t& generation, std::string& kind) {
    // A zero time-out makes WaitForChanges return at once, with empty text when nothing is
    // pending.
    bool connected = false, stopped = false;
    const std::string text = model.WaitForChanges(seq, generation, connected, 0ms, stopped);
    if (text.empty()) return json();
    // Skips "event: " (7 characters), so kind is the event name up to the first newline.
    kind = text.substr(7, text.find('\n') - 7);
    return json::parse(text.substr(text.find("data: ") + 6));
}

TEST(LiveModel, ValuesCarryTheMonitorsStateTextsAndMachinesTheirTransitions) {
    CLiveModel model(10min);
    model.Reset(Objects());
    // The read at 1000 sets state 1; the events at 2000 and 3000 make the transitions 1→2 and 2→3.
    model.OnValue("Belt", kFollowVal, "1", 1000, false);
    model.OnValue("DI1", kFollowVal, "1", 1000, false);
    model.OnValue("Belt", kFollowVal, "2", 2000);
    model.OnValue("Belt", kFollowVal, "3", 3000);
    model.OnValue("Nobody", kFollowVal, "1", 3000);  // not an object: ignored

    const json snapshot = json::parse(model.SnapshotJson());
    ASSERT_EQ(snapshot["objects"].size(), 3u);
    EXPECT_EQ(snapshot["objects"][0]["s"], "3 Full");
    // A DI value of "1" is shown by the monitor's text rather than the bare digit.
    EXPECT_EQ(snapshot["objects"][1]["s"], "1 HIGH");
    EXPECT_EQ(snapshot["objects"][2]["n"], "<b>x</b>");  // text, not markup: the page shows it

    std::string text;
    ASSERT_TRUE(model.MachineJson("Belt", text));
    const json machine = json::parse(text);
    EXPECT_EQ(machine["type"], "BeltType");
    EXPECT_EQ(machine["state"], 3);
    EXPECT_EQ(machine["stateName"], "Full");
    EXPECT_EQ(machine["since"], 3000);
    ASSERT_EQ(machine["transitions"].size(), 2u);
    EXPECT_EQ(machine["transitions"][1]["from"], 2);
    EXPECT_EQ(machine["transitions"][1]["toName"], "Full");
    // DI1 is not a state machine.
    EXPECT_FALSE(model.MachineJson("DI1", text));
}

TEST(LiveModel, AReadDoesNotOverwriteAnEventThatOvertookIt) {
    CLiveModel model(10min);
    model.Reset(Objects());
    model.OnValue("DI1", kFollowVal, "1", 1000, true);
    // Ignored because an event for DI1.Val already arrived after the Reset, even though this read
    // is newer in arrival order.
    model.OnValue("DI1", kFollowVal, "0", 900, false);  // the subscription's older reply
    EXPECT_EQ(json::parse(model.SnapshotJson())["objects"][1]["v"], "1");
}

TEST(LiveModel, TrendsHoldEachValueUntilTheNextAndForgetBeyondTheWindow) {
    CLiveModel model(1min);
    model.Reset(Objects());
    const double now = NowMs();
    // With a one-minute window, 7 from 120 s ago is still the value at the window's start, so it
    // stays as the first step.
    model.OnValue("DI1", kFollowVal, "7", now - 120000, false);  // before the window, held into it
    model.OnValue("DI1", kFollowVal, "1", now - 50000);
    model.OnValue("DI1", kFollowVal, "1", now - 40000);  // no change: no point
    model.OnValue("DI1", kFollowVal, "5", now - 30000);
    model.OnValue("DI1", kFollowVal, "2", now - 20000);
    std::string text;
    ASSERT_TRUE(model.TrendJson("DI1.Val", text));
    const json trend = json::parse(text);
    std::vector<double> values;
    for (const auto& p : trend["points"]) values.push_back(p[1]);
    EXPECT_EQ(values, (std::vector<double>{7, 1, 5, 2}));

    // "Nobody" is unknown and DI1 has no data, so both columns are dropped.
    const std::string csv = model.TrendCsv({"DI1.Val", "Belt.Val", "Nobody.Val", "DI1.Dat"});
    EXPECT_EQ(csv.substr(0, csv.find('\n')), "time,DI1.Val,Belt.Val");
    // At DI1's change to 5, Belt has no value yet, so its column is empty after the time, which
    // ends in Z for UTC.
    EXPECT_NE(csv.find("Z,5,\n"), std::string::npos) << csv;
}

TEST(LiveModel, CsvFieldsAreQuotedAndNeverFormulas) {
    CLiveModel model(10min);
    // The first name starts a formula and the second holds a comma and quotes: both test CSV
    // quoting.
    model.Reset({{"=cmd|x", "DAT", 15, {}, "", true}, {"a,\"b\"", "DAT", 15, {}, "", true}});
    model.OnValue("=cmd|x", kFollowDat, "-1.5", NowMs());
    const std::string csv = model.TrendCsv({"=cmd|x.Dat", "a,\"b\".Val"});
    // The formula is defused with a leading apostrophe; the comma field is quoted with its quotes
    // doubled.
    EXPECT_EQ(csv.substr(0, csv.find('\n')), "time,'=cmd|x.Dat,\"a,\"\"b\"\".Val\"");
    // The leading minus of a number is not treated as a formula.
    EXPECT_NE(csv.find("Z,-1.5,\n"), std::string::npos) << csv;  // a number stays a number
}

TEST(LiveModel, StreamsGetMergedChangesAndAResetForANewObjectList) {
    CLiveModel model(10min);
    model.Reset(Objects());
    uint64_t seq = model.Sequence(), generation = model.Generation();
    std::string kind;
    EXPECT_TRUE(NextEvent(model, seq, generation, kind).is_null());  // nothing new

    // 100 alternating changes to DI1; the last, at i = 99, is "1".
    for (int i = 0; i < 100; ++i) model.OnValue("DI1", kFollowVal, std::to_string(i % 2), 1000 + i);
    model.OnValue("Belt", kFollowVal, "2", 2000);
    json event = NextEvent(model, seq, generation, kind);
    EXPECT_EQ(kind, "changes");
    // The 101 journal entries merge into one entry per changed object, carrying only its latest
    // value.
    ASSERT_EQ(event["objects"].size(), 2u);  // one per object, with its latest value
    EXPECT_EQ(event["objects"][0]["n"], "DI1");
    EXPECT_EQ(event["objects"][0]["v"], "1");
    EXPECT_EQ(event["objects"][1]["s"], "2 Running");
    EXPECT_TRUE(NextEvent(model, seq, generation, kind).is_null());

    model.Reset(Objects());
    // After a Reset the stream is told to reload the whole list instead of getting changes.
    NextEvent(model, seq, generation, kind);
    EXPECT_EQ(kind, "reset");

    model.SetConnected(true, "connected");
    event = NextEvent(model, seq, generation, kind);
    EXPECT_EQ(kind, "status");
    EXPECT_EQ(event["connected"], true);
}

TEST(LiveModel, AStreamThatFellOutOfTheJournalStartsAgain) {
    CLiveModel model(10min);
    model.Reset(Objects());
    uint64_t seq = model.Sequence(), generation = model.Generation();
    // Ten more changes than the journal holds push the stream's starting number out of it.
    for (std::size_t i = 0; i < CLiveModel::kJournalSize + 10; ++i)
        model.OnValue("DI1", kFollowVal, std::to_string(i), 1000);
    std::string kind;
    NextEvent(model, seq, generation, kind);
    EXPECT_EQ(kind, "reset");
    // The reset moves the stream up to the latest change, so it does not see the dropped ones
    // again.
    EXPECT_EQ(seq, model.Sequence());
}

TEST(LiveModel, StopWakesEveryWaitingStream) {
    CLiveModel model(10min);
    // Stops from another thread while the main thread is waiting; no Reset is needed first.
    std::thread stopper([&] {
        std::this_thread::sleep_for(50ms);
        model.Stop();
    });
    uint64_t seq = 0, generation = model.Generation();
    bool connected = false, stopped = false;
    // The 30 s time-out would fail the test's timing if Stop did not wake the wait.
    model.WaitForChanges(seq, generation, connected, 30s, stopped);
    stopper.join();
    EXPECT_TRUE(stopped);
}

TEST(LiveModel, TextsThatAreNoUtf8StillGiveValidJson) {
    CLiveModel model(10min);
    // The name and value are byte sequences that are not valid UTF-8; the snapshot must still
    // parse.
    model.Reset({{"S\xff", "STR", 13, {}, ""}});
    model.OnValue("S\xff", kFollowVal, "\xc3(", 1000);
    EXPECT_NO_THROW(json::parse(model.SnapshotJson()));
}

}  // namespace
}  // namespace rn::web
