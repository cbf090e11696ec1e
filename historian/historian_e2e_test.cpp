// runnoch-historian end to end: the real Runnoch, the real historian program
// storing into an SQLite file in a temporary directory, and its query
// command reading the rows back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "historian/historian_test_process.h"
#include "tests/support/rtdb_test_client.h"
#include "tests/support/run_program.h"
#include "tests/support/runnoch_process.h"
#include "tests/support/temp_dir.h"

namespace rn {
namespace {

using test::CHistorianProcess;
using test::HistorianProgram;

constexpr int kDat = 17;
// Generous: a loaded 2-core machine.
constexpr int kWait = 30;

// The run-time configuration for every test. Level's format gives one decimal, so a set of "1"
// reads back as "1.0". Flat and A0 to A9 are whole numbers, and Button is a digital input.
std::string Configuration() {
    std::string c = "H TARVENHOLT\n";
    c += "DAT 1 1 Level\n  Format = %f1\n  Unit = -\n";
    c += "DAT 1 1 Flat\n  Format = long\n  Unit = -\n";
    for (int i = 0; i < 10; ++i) c += "DAT 1 1 A" + std::to_string(i) + "\n  Format = long\n  Unit = -\n";
    c += "DI 1 1 Button\n  Invert = 0\n";
    return c + "END\n";
}

// One line of the query's CSV output, each field as text.
struct CRow {
    std::string m_Time;
    std::string m_Name;
    std::string m_Value;
    std::string m_Quality;
};

class HistorianTest : public ::testing::Test {
protected:
    std::string Db() const { return m_Dir.Path("history.db"); }

    // Runnoch keeps running between calls, so a test can start the historian again against the
    // same run-time. The wait for "storing the run-time" ends once the historian has subscribed to
    // every attribute.
    void StartAll(const std::string& config = "", const std::string& password = "") {
        if (!m_Runnoch.Running()) {
            ASSERT_TRUE(m_Runnoch.Start(password)) << m_Runnoch.Error();
        }
        std::vector<std::string> args{"--port", std::to_string(m_Runnoch.Port()), "--db", Db()};
        if (!config.empty()) {
            args.push_back("--config");
            args.push_back(m_Dir.Write("hist.conf", config));
        }
        if (!password.empty()) {
            args.push_back("--password-file");
            args.push_back(m_Dir.Write("password", password + "\n"));
        }
        ASSERT_TRUE(m_Historian.Start(args));
        ASSERT_TRUE(m_Historian.WaitForLog("storing the run-time")) << m_Historian.Log();
    }

    // The rows of `query --csv` with `args`.
    std::vector<CRow> Query(std::vector<std::string> args) {
        // The query options go first, then the caller's names and options. The output is split on
        // commas with no quoting.
        args.insert(args.begin(), {"query", "--db", Db(), "--csv"});
        const auto result = ::rn::testing::RunProgram(HistorianProgram(), args, m_Dir.Dir(), "");
        EXPECT_EQ(result.ExitCode, 0) << result.Output;
        std::vector<CRow> rows;
        std::istringstream in(result.Output);
        std::string line;
        std::getline(in, line);
        EXPECT_EQ(line, "time,name,value,quality");
        while (std::getline(in, line)) {
            CRow row;
            std::istringstream fields(line);
            std::getline(fields, row.m_Time, ',');
            std::getline(fields, row.m_Name, ',');
            std::getline(fields, row.m_Value, ',');
            std::getline(fields, row.m_Quality, ',');
            rows.push_back(row);
        }
        return rows;
    }

    // Values of the good rows of `name`, in order.
    std::vector<std::string> Values(const std::string& name) {
        std::vector<std::string> values;
        // Gap rows are left out; rows of any other quality, such as "unknown", are kept.
        for (const CRow& row : Query({name}))
            if (row.m_Quality != "unreachable") values.push_back(row.m_Value);
        return values;
    }

    // Polls the store until the last good row of `name` is `value`.
    bool WaitForLast(const std::string& name, const std::string& value, int seconds = kWait) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            const auto values = Values(name);
            // Only the last good row counts, so an older equal value earlier in the history does
            // not end the wait.
            if (!values.empty() && values.back() == value) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    bool Connect(test::CRtdbTestClient& client, const std::string& password = "") {
        if (!client.Connect(m_Runnoch.Port())) return false;
        // Logs in only when a password is given.
        return password.empty() || client.Login(password) == rtdb::Done;
    }

    ::rn::testing::TempDir m_Dir;
    test::CRunnochProcess m_Runnoch{Configuration()};
    CHistorianProcess m_Historian;
};

TEST_F(HistorianTest, ChangesAreStoredWithTimesAndReadBackExactly) {
    const std::string password = "s3cret";
    ASSERT_NO_FATAL_FAILURE(StartAll("", password));
    // Every test first waits for the initial value, so later changes are not confused with it.
    ASSERT_TRUE(WaitForLast("Level.Dat", "0.0")) << m_Historian.Log();
    test::CRtdbTestClient client;
    ASSERT_TRUE(Connect(client, password));
    // Each value is waited for before the next set, so the run-time cannot merge the changes and
    // all three are stored.
    for (const char* value : {"1", "5", "2"}) {
        ASSERT_EQ(client.Set("Level", kDat, value), 0);
        ASSERT_TRUE(WaitForLast("Level.Dat", std::string(value) + ".0")) << m_Historian.Log();
    }
    const std::vector<CRow> rows = Query({"Level.Dat"});
    // The initial 0.0 plus the three changes.
    ASSERT_EQ(rows.size(), 4u);
    const std::vector<std::string> expected{"0.0", "1.0", "5.0", "2.0"};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].m_Name, "Level.Dat");
        EXPECT_EQ(rows[i].m_Value, expected[i]);
        EXPECT_EQ(rows[i].m_Quality, "good");
        // ISO 8601 with milliseconds and the offset; increasing.
        EXPECT_EQ(rows[i].m_Time.size(), 29u) << rows[i].m_Time;
        if (i > 0) {
            EXPECT_LT(rows[i - 1].m_Time, rows[i].m_Time);
        }
    }
    // A digital input starts unknown, and says so.
    const std::vector<CRow> button = Query({"Button.Val"});
    ASSERT_EQ(button.size(), 1u);
    EXPECT_EQ(button[0].m_Value, "2");
    EXPECT_EQ(button[0].m_Quality, "unknown");

    // One row per step with the value in force; from the second row's time
    // the first step shows 1.0.
    const std::vector<CRow> steps =
        Query({"Level.Dat", "--step", "0.001", "--from", rows[1].m_Time, "--to", rows[1].m_Time});
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].m_Value, "1.0");
    // Without --to the steps end with the store's last row.
    const std::vector<CRow> later = Query({"Level.Dat", "--step", "1h", "--from", rows[3].m_Time});
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later[0].m_Value, "2.0");
    const std::vector<CRow> span =
        Query({"Level.Dat", "--step", "1h", "--from", rows[0].m_Time, "--to", rows[3].m_Time});
    ASSERT_EQ(span.size(), 1u);
    EXPECT_EQ(span[0].m_Value, "0.0");

    // SIGTERM: a clean end, and the gap from then on is recorded.
    EXPECT_EQ(m_Historian.Terminate(), 0) << m_Historian.Log();
    const std::vector<CRow> after = Query({"Level.Dat", "Button.Val"});
    // The four Level rows and one Button row, plus one gap row for each of the two attributes.
    ASSERT_EQ(after.size(), 7u);
    EXPECT_EQ(after.back().m_Quality, "unreachable");
    EXPECT_EQ(after.back().m_Value, "");
}

TEST_F(HistorianTest, DeadbandHoldsBackSmallChangesAndMaxIntervalRepeatsAFlatLine) {
    // Level holds back changes of 1.0 or less. Flat, which never changes, is repeated at least
    // every 0.5 s.
    ASSERT_NO_FATAL_FAILURE(StartAll("Level.Dat deadband=1.0\nFlat.Dat max-interval=0.5\n"));
    test::CRtdbTestClient client;
    ASSERT_TRUE(Connect(client));
    ASSERT_TRUE(WaitForLast("Level.Dat", "0.0"));
    // 10.0 is 10 from the row of 0.0 and is stored. 10.4 is 0.4 from 10.0 and is held. 11.2 is 1.2
    // from 10.0 and is stored.
    for (const char* value : {"10.0", "10.4", "11.2"}) {
        ASSERT_EQ(client.Set("Level", kDat, value), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(WaitForLast("Level.Dat", "11.2")) << m_Historian.Log();
    EXPECT_EQ(Values("Level.Dat"), (std::vector<std::string>{"0.0", "10.0", "11.2"}));
    // The flat line: "0" again and again, at least every half second.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kWait);
    while (Values("Flat.Dat").size() < 4 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto flat = Values("Flat.Dat");
    ASSERT_GE(flat.size(), 4u);
    for (const std::string& v : flat) EXPECT_EQ(v, "0");
    // Without a rule an unchanged value is stored once.
    EXPECT_EQ(Values("A0.Dat").size(), 1u);
}

TEST_F(HistorianTest, PacedChangesAreAllStoredWhenSigtermFollowsTheLast) {
    // Val rows are turned off, so only the Dat attributes are counted.
    ASSERT_NO_FATAL_FAILURE(StartAll("*.Val off\n"));
    test::CRtdbTestClient client;
    ASSERT_TRUE(Connect(client));
    // 200 changes a second for 3 seconds, over ten attributes.
    constexpr int kChanges = 600;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kChanges; ++i) {
        // Changes are spaced 5 ms apart on a fixed schedule, so a late set does not push the later
        // ones back.
        std::this_thread::sleep_until(start + std::chrono::microseconds(5000 * i));
        // Change i goes to attribute i % 10 with value i + 1, so each attribute gets 60 distinct
        // values.
        ASSERT_EQ(client.Set("A" + std::to_string(i % 10), kDat, std::to_string(i + 1)), 0);
    }
    // The last sets are still on their way at SIGTERM; only the drain before the gap rows keeps
    // them.
    EXPECT_EQ(m_Historian.Terminate(), 0) << m_Historian.Log();
    int stored = 0;
    for (int a = 0; a < 10; ++a) {
        const auto values = Values("A" + std::to_string(a) + ".Dat");
        ASSERT_FALSE(values.empty());
        EXPECT_EQ(values.front(), "0");
        std::vector<std::string> expected{"0"};
        // A3, for example, expects "0", then "4", "14" and so on up to "594".
        for (int i = a; i < kChanges; i += 10) expected.push_back(std::to_string(i + 1));
        EXPECT_EQ(values, expected) << "A" << a;
        stored += static_cast<int>(values.size()) - 1;
    }
    EXPECT_EQ(stored, kChanges);
}

TEST_F(HistorianTest, ABurstThatTheRuntimeMergesEndsWithTheLastValueOfEveryAttribute) {
    ASSERT_NO_FATAL_FAILURE(StartAll("*.Val off\n"));
    test::CRtdbTestClient client;
    ASSERT_TRUE(Connect(client));
    // 2000 sets without pause, so only the last value of each attribute is checked. Round 200
    // gives 2000 + a.
    for (int round = 1; round <= 200; ++round)
        for (int a = 0; a < 10; ++a)
            ASSERT_EQ(client.Set("A" + std::to_string(a), kDat, std::to_string(round * 10 + a)), 0);
    for (int a = 0; a < 10; ++a)
        EXPECT_TRUE(WaitForLast("A" + std::to_string(a) + ".Dat", std::to_string(2000 + a)))
            << m_Historian.Log();
    EXPECT_EQ(m_Historian.Terminate(), 0);
    for (int a = 0; a < 10; ++a) {
        const auto values = Values("A" + std::to_string(a) + ".Dat");
        ASSERT_FALSE(values.empty());
        EXPECT_EQ(values.back(), std::to_string(2000 + a));
    }
}

TEST_F(HistorianTest, ARuntimeKilledAndRestartedLeavesAGapThenValuesAgain) {
    ASSERT_NO_FATAL_FAILURE(StartAll("*.Val off\n"));
    ASSERT_TRUE(WaitForLast("Level.Dat", "0.0"));
    {
        test::CRtdbTestClient client;
        ASSERT_TRUE(Connect(client));
        ASSERT_EQ(client.Set("Level", kDat, "7"), 0);
    }
    ASSERT_TRUE(WaitForLast("Level.Dat", "7.0"));
    // The run-time restarts on the same port, so the historian reconnects without a new command
    // line.
    const uint16_t port = m_Runnoch.Port();
    m_Runnoch.KillNow();
    ASSERT_TRUE(m_Historian.WaitForLog("a gap is recorded")) << m_Historian.Log();
    ASSERT_TRUE(m_Runnoch.StartOnPort(port)) << m_Runnoch.Error();
    // Waits for the reconnection log; the earlier "storing the run-time" line is already in the
    // log from the first connection.
    ASSERT_TRUE(m_Historian.WaitForLog("storing the run-time", kWait, 2)) << m_Historian.Log();
    {
        test::CRtdbTestClient client;
        ASSERT_TRUE(Connect(client));
        ASSERT_EQ(client.Set("Level", kDat, "3"), 0);
    }
    ASSERT_TRUE(WaitForLast("Level.Dat", "3.0")) << m_Historian.Log();
    const auto rows = Query({"Level.Dat"});
    std::vector<std::string> seen;
    for (const CRow& row : rows) seen.push_back(row.m_Quality == "good" ? row.m_Value : row.m_Quality);
    // After the gap, the restarted run-time's initial 0.0 is stored again because the last row was
    // unreachable.
    EXPECT_EQ(seen, (std::vector<std::string>{"0.0", "7.0", "unreachable", "0.0", "3.0"}));
}

TEST_F(HistorianTest, MalformedConfigurationIsReportedWithItsLineAndExit2) {
    const std::string config = m_Dir.Write("bad.conf", "# rules\n*.Val deadband=1\nTank.Val every=5\n");
    const auto result = ::rn::testing::RunProgram(
        HistorianProgram(), {"--db", Db(), "--config", config, "--port", "1"}, m_Dir.Dir(), "");
    EXPECT_EQ(result.ExitCode, 2);
    EXPECT_NE(result.Output.find("bad.conf: line 3: unknown setting \"every\""), std::string::npos)
        << result.Output;
    // Wrong command lines exit 2 as well; a query of a missing store is 1.
    EXPECT_EQ(::rn::testing::RunProgram(HistorianProgram(), {"query", "--db", Db()}, m_Dir.Dir(), "")
                  .ExitCode,
              2);
    EXPECT_EQ(::rn::testing::RunProgram(HistorianProgram(),
                                        {"query", "--db", Db(), "X.Val", "--from", "yesterday"},
                                        m_Dir.Dir(), "")
                  .ExitCode,
              2);
    EXPECT_EQ(::rn::testing::RunProgram(HistorianProgram(), {"query", "--db", m_Dir.Path("none.db"), "X.Val"},
                                        m_Dir.Dir(), "")
                  .ExitCode,
              1);
}

}  // namespace
}  // namespace rn
