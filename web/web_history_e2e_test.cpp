// runnoch-web --history-db against a real store in a temporary directory:
// the store is written with the historian's own store code, runnoch-web runs
// as a process on it (no run-time needed: its trends come from the file),
// and a table of requests goes to it over HTTP.
#include <gtest/gtest.h>

#include <unistd.h>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "history/hist_query.h"
#include "history/hist_store.h"
#include "tests/support/logged_process.h"
#include "tests/support/rtdb_test_client.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace rn::web {
namespace {

using json = nlohmann::json;
using rn::hist::CSample;

constexpr int64_t kDay0 = 1772323200000;  // 2026-03-01T00:00:00Z
constexpr int64_t kSecond = 1000;
// LevelAt divides the elapsed milliseconds by this step and takes the result modulo 7, so the
// level climbs 0..6 and then starts again at 0.
constexpr int64_t kLevelStepMs = 900 * kSecond;  // the staircase's step
constexpr int64_t kSpikeMs = kDay0 + 43210 * kSecond;

// RUNNOCH_WEB_BIN, when set and not empty, overrides the program path fixed at build time.
std::string WebProgram() {
    if (const char* v = std::getenv("RUNNOCH_WEB_BIN"); v && *v) return v;
    return RUNNOCH_WEB_BIN_DEFAULT;
}

// Builds one stored sample; quality defaults to good, and m_HasValue keeps CSample's own default.
CSample Row(const std::string& name, int64_t t, const std::string& value, int quality = hist::QualityGood) {
    CSample s;
    s.m_Name = name;
    s.m_TimeMs = t;
    s.m_Value = value;
    s.m_Quality = quality;
    return s;
}

// Level.Dat: a day at one row a second, a staircase 0..6 that steps every
// 15 minutes, one row of 100 at noon (a spike of one second).
double LevelAt(int64_t t) {
    if (t == kSpikeMs) return 100;
    // Example: t = kDay0 + 1,800,000 ms gives 1,800,000 / 900,000 = 2, and 2 % 7 = 2; at kDay0 +
    // 6,300,000 ms the quotient is 7, which wraps to 0.
    return static_cast<double>(((t - kDay0) / kLevelStepMs) % 7);
}

class WebHistory : public ::testing::Test {
protected:
    // The store and the runnoch-web process are made once for the suite, and every test shares
    // them, including the rows that RowsAWriterAddsMeanwhileAreRead appends.
    static void SetUpTestSuite() {
        s_Dir = new testing::TempDir();
        s_Db = s_Dir->Path("plant.db");
        hist::CStore store;
        std::string error;
        ASSERT_TRUE(store.Open(s_Db, true, error)) << error;
        std::vector<CSample> rows;
        // Exactly one day of rows at whole seconds: 86400 Level.Dat rows, which the reduction test
        // counts.
        for (int64_t t = kDay0; t < kDay0 + 86400 * kSecond; t += kSecond) {
            char text[32];
            // %g prints whole numbers without decimals, so the stored texts are "0".."6" and
            // "100".
            std::snprintf(text, sizeof text, "%g", LevelAt(t));
            rows.push_back(Row("Level.Dat", t, text));
        }
        for (auto [t, v] : {std::pair{10, "1"}, {20, "5"}, {30, "2"}}) rows.push_back(Row("Pump.Val", kDay0 + t * kSecond, v));
        rows.push_back(Row("Mode.Val", kDay0 + 5 * kSecond, "1 AUTO"));
        // A row with no value and unreachable quality; the trend must show it as a null point at
        // 15 s.
        CSample gap = Row("Mode.Val", kDay0 + 15 * kSecond, "", hist::QualityUnreachable);
        gap.m_HasValue = false;
        rows.push_back(gap);
        rows.push_back(Row("Mode.Val", kDay0 + 25 * kSecond, "2 MANUAL"));
        rows.push_back(Row("Text.Val", kDay0 + 5 * kSecond, "ready"));
        ASSERT_TRUE(store.Append(rows, error)) << error;

        s_Web = new testing::CLoggedProcess(WebProgram(), false, 20);
        // s_Port is the address the test talks to; the separate free port given to --port is only
        // the run-time the feed tries to reach.
        s_Port = test::FindFreePort();
        // No run-time listens on that port: the trends come from the store.
        ASSERT_TRUE(s_Web->Start({"--history-db", s_Db, "--port", std::to_string(test::FindFreePort()), "--listen",
                                  "127.0.0.1:" + std::to_string(s_Port)}));
        // The serving line is printed only after the server has started, so requests made after
        // this point do not race the listener.
        ASSERT_TRUE(s_Web->WaitForLog("runnoch-web: serving")) << s_Web->Log();
    }
    static void TearDownTestSuite() {
        delete s_Web;
        delete s_Dir;
    }

    // A fresh client is made for each request; the 20 s read timeout leaves room for reducing a
    // whole day.
    static httplib::Result Get(const std::string& path) {
        httplib::Client client("127.0.0.1", s_Port);
        client.set_read_timeout(20, 0);
        return client.Get(path);
    }

    static inline testing::TempDir* s_Dir = nullptr;
    static inline testing::CLoggedProcess* s_Web = nullptr;
    static inline std::string s_Db;
    static inline uint16_t s_Port = 0;
};

// Times go into the query as decimal milliseconds.
std::string Ms(int64_t t) { return std::to_string(t); }

TEST_F(WebHistory, TrendRequests) {
    struct Case {
        const char* what;
        std::string query;
        int status;
        std::string points;  // the points as JSON, or the start of the error
    };
    const std::string d = Ms(kDay0);
    // Pump.Val has rows at 10, 20 and 30 s. A window from 25 s is therefore led by the 20 s row
    // (value 5). A window ending at 20 s drops the 20 s row. The ISO window from 15 s to 25 s is
    // led by the 10 s row and holds the 20 s row. Mode's texts are read up to their leading
    // number, so "1 AUTO" gives 1.
    const Case cases[] = {
        {"raw rows of a window", "name=Pump.Val&from=" + d + "&to=" + Ms(kDay0 + 60000), 200,
         "[[" + Ms(kDay0 + 10000) + ",1],[" + Ms(kDay0 + 20000) + ",5],[" + Ms(kDay0 + 30000) + ",2]]"},
        {"the row in force at the start comes first", "name=Pump.Val&from=" + Ms(kDay0 + 25000) + "&to=" + Ms(kDay0 + 60000),
         200, "[[" + Ms(kDay0 + 20000) + ",5],[" + Ms(kDay0 + 30000) + ",2]]"},
        {"a window after the last change holds the value in force", "name=Pump.Val&from=" + Ms(kDay0 + 31000) + "&to=" + Ms(kDay0 + 40000),
         200, "[[" + Ms(kDay0 + 30000) + ",2]]"},
        {"the end is not included", "name=Pump.Val&from=" + d + "&to=" + Ms(kDay0 + 20000), 200,
         "[[" + Ms(kDay0 + 10000) + ",1]]"},
        {"a window before the first row is empty", "name=Pump.Val&from=" + Ms(kDay0 - 60000) + "&to=" + d, 200, "[]"},
        {"times as runnoch-historian query takes them",
         "name=Pump.Val&from=2026-03-01T00:00:15Z&to=2026-03-01T00:00:25Z", 200,
         "[[" + Ms(kDay0 + 10000) + ",1],[" + Ms(kDay0 + 20000) + ",5]]"},
        {"a gap and texts with a number first", "name=Mode.Val&from=" + d + "&to=" + Ms(kDay0 + 60000), 200,
         "[[" + Ms(kDay0 + 5000) + ",1],[" + Ms(kDay0 + 15000) + ",null],[" + Ms(kDay0 + 25000) + ",2]]"},
        {"a text that is no number", "name=Text.Val&from=" + d + "&to=" + Ms(kDay0 + 60000), 200,
         "[[" + Ms(kDay0 + 5000) + ",null]]"},
        {"an attribute the store does not hold", "name=Nope.Val&from=" + d + "&to=" + Ms(kDay0 + 60000), 404,
         "no history of Nope.Val"},
        {"no name", "from=" + d, 404, "no history of "},
        {"a wrong time", "name=Pump.Val&from=yesterday", 400, "from: not a time"},
        {"an empty window", "name=Pump.Val&from=" + d + "&to=" + d, 400, "from must be before to"},
        {"a wrong reduction", "name=Pump.Val&buckets=0", 400, "buckets needs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = Get("/api/trend?" + c.query);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status) << r->body;
        const json body = json::parse(r->body);
        // For errors, `points` holds the expected start of the message, and rfind(..., 0) == 0
        // checks that prefix.
        if (c.status == 200)
            EXPECT_EQ(body["points"].dump(), c.points);
        else
            EXPECT_EQ(body["error"].get<std::string>().rfind(c.points, 0), 0u) << r->body;
    }
}

TEST_F(WebHistory, ADayIsReducedAndEveryStepEdgeStaysExact) {
    // 300 buckets over 86,400,000 ms makes each slice exactly 288,000 ms.
    constexpr int kBuckets = 300;
    auto r = Get("/api/trend?name=Level.Dat&from=" + Ms(kDay0) + "&to=" + Ms(kDay0 + 86400 * kSecond) +
                 "&buckets=" + std::to_string(kBuckets));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    const json body = json::parse(r->body);
    // `rows` counts every stored row in the window, although far fewer points come back.
    EXPECT_EQ(body["rows"], 86400);
    const json& points = body["points"];
    // Between one and kTrendPointsPerBucket points per bucket, e.g. 300 to 300 *
    // kTrendPointsPerBucket here.
    ASSERT_LE(points.size(), static_cast<std::size_t>(kBuckets) * hist::kTrendPointsPerBucket);
    ASSERT_GE(points.size(), static_cast<std::size_t>(kBuckets));
    // Every point is a stored row, with its own time and value, in order.
    std::vector<std::pair<int64_t, double>> shown;
    for (const json& p : points) {
        const int64_t t = p[0].get<int64_t>();
        // Every point must sit on a whole second, i.e. be a stored row, not an invented time.
        ASSERT_EQ((t - kDay0) % kSecond, 0) << t;
        ASSERT_EQ(p[1].get<double>(), LevelAt(t)) << t;
        if (!shown.empty()) ASSERT_GT(t, shown.back().first);
        shown.emplace_back(t, p[1].get<double>());
    }
    // Every edge of the staircase is there at its exact time, and the spike.
    auto has = [&](int64_t t) {
        return std::find_if(shown.begin(), shown.end(), [&](const auto& p) { return p.first == t; }) != shown.end();
    };
    // Edges fall at k * 900 s for k = 1..95 inside the day, and all 95 must appear despite the
    // reduction.
    for (int64_t t = kDay0 + kLevelStepMs; t < kDay0 + 86400 * kSecond; t += kLevelStepMs)
        EXPECT_TRUE(has(t)) << "the step at " << (t - kDay0) / 1000 << " s is missing";
    EXPECT_TRUE(has(kSpikeMs));
    // The row one second after the spike goes back to the staircase value, and it must be kept
    // too, or the spike would seem to last until the next point.
    EXPECT_TRUE(has(kSpikeMs + kSecond)) << "the end of the spike is missing";
    // Held until the next point, the reduced trend gives the true value at
    // every slice boundary.
    const double slice = 86400.0 * kSecond / kBuckets;
    for (int b = 0; b < kBuckets; ++b) {
        // b * 288000.0 is whole, so ceil leaves it as is; e.g. b = 1 gives kDay0 + 288,000 ms,
        // where the level is 288 / 900 → 0.
        const auto t = kDay0 + static_cast<int64_t>(std::ceil(b * slice));
        auto it = std::upper_bound(shown.begin(), shown.end(), t,
                                   [](int64_t time, const auto& p) { return time < p.first; });
        ASSERT_NE(it, shown.begin());
        // t rounded down to the last whole second is the stored row in force at t, and the held
        // point before t must carry its value.
        EXPECT_EQ(std::prev(it)->second, LevelAt(t - (t - kDay0) % kSecond)) << "at slice " << b;
    }
}

// One hour at 1000 buckets must not be reduced. The start is 500 ms into the day, so the kDay0 row
// in force leads, followed by the rows at 1..3599 s: 1 + 3599 = 3600 points.
TEST_F(WebHistory, AShortWindowIsNotReduced) {
    auto r = Get("/api/trend?name=Level.Dat&from=" + Ms(kDay0 + 500) + "&to=" + Ms(kDay0 + 3600 * kSecond) +
                 "&buckets=1000");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    const json body = json::parse(r->body);
    // The row in force at the start, then every row of the hour.
    EXPECT_EQ(body["points"].size(), 3600u);
    EXPECT_EQ(body["points"][0][0].get<int64_t>(), kDay0);
}

// Columns follow the query order, and Nope.Val, which the store lacks, gets no column. Each row
// time of any column from the one in force at 8 s onward becomes a line, each cell holding that
// column's value then. Pump has nothing before 10 s, so its cell is blank, and Mode's gap at 15 s
// leaves its cell empty.
TEST_F(WebHistory, CsvExportOfAWindow) {
    auto r = Get("/api/trend.csv?name=Pump.Val&name=Mode.Val&name=Nope.Val&from=" + Ms(kDay0 + 8000) + "&to=" +
                 Ms(kDay0 + 60000));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(r->get_header_value("Content-Disposition"), "attachment; filename=\"trend.csv\"");
    EXPECT_EQ(r->body,
              "time,Pump.Val,Mode.Val\n"
              "2026-03-01T00:00:05.000Z,,1\n"
              "2026-03-01T00:00:10.000Z,1,1\n"
              "2026-03-01T00:00:15.000Z,1,\n"
              "2026-03-01T00:00:20.000Z,5,\n"
              "2026-03-01T00:00:25.000Z,5,2\n"
              "2026-03-01T00:00:30.000Z,2,2\n");
}

TEST_F(WebHistory, RowsAWriterAddsMeanwhileAreRead) {
    // Two days after kDay0, beyond every other row, so Pump's row in force before t is the one at
    // 30 s with value 2.
    const int64_t t = kDay0 + 2 * 86400 * kSecond;
    {
        hist::CStore writer;
        std::string error;
        ASSERT_TRUE(writer.Open(s_Db, false, error)) << error;
        std::vector<CSample> rows{Row("Pump.Val", t, "7"), Row("Fresh.Val", t, "3.5")};
        ASSERT_TRUE(writer.Append(rows, error)) << error;
        // Asked while the writer still holds the store open, so runnoch-web must see rows
        // committed by another connection.
        auto r = Get("/api/trend?name=Fresh.Val&from=" + Ms(t) + "&to=" + Ms(t + 1000));
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200) << r->body;
        EXPECT_EQ(json::parse(r->body)["points"].dump(), "[[" + Ms(t) + ",3.5]]");
    }
    // After the writer closed, the query is led by the 30 s row in force, followed by the new row
    // at t.
    auto r = Get("/api/trend?name=Pump.Val&from=" + Ms(t - 1000) + "&to=" + Ms(t + 1000));
    ASSERT_TRUE(r);
    EXPECT_EQ(json::parse(r->body)["points"].dump(), "[[" + Ms(kDay0 + 30000) + ",2],[" + Ms(t) + ",7]]");
}

TEST(WebHistoryStore, AMissingOrForeignFileIsAClearErrorAtStart) {
    testing::TempDir dir;
    {
        std::ofstream(dir.Path("notes.db")) << "this is not a database, just some text that is long enough to "
                                               "be looked at as one, and then some more text to make it so\n";
    }
    {
        hist::CStore other;  // a SQLite file of some other program
        std::string error;
        ASSERT_TRUE(other.Open(dir.Path("other.db"), true, error)) << error;
        // Dropping meta leaves a valid SQLite file that is no longer a store of this historian.
        sqlite3_exec(other.Handle(), "DROP TABLE meta", nullptr, nullptr, nullptr);
    }
    struct Case {
        const char* file;
        const char* says;
    };
    const Case cases[] = {
        {"missing.db", "unable to open database file"},
        {"notes.db", "is not a store of this historian: file is not a database"},
        {"other.db", "is not a store of this historian: no such table: meta"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Each case starts the program separately; it must fail at start with exit code 2, naming
        // the option, the reason and the file.
        const auto result = testing::RunProgram(
            WebProgram(), {"--history-db", dir.Path(c.file), "--listen", "127.0.0.1:" + std::to_string(test::FindFreePort())},
            dir.Path(""), "", 20);
        EXPECT_EQ(result.ExitCode, 2) << result.Output;
        EXPECT_NE(result.Output.find("runnoch-web: --history-db: "), std::string::npos) << result.Output;
        EXPECT_NE(result.Output.find(c.says), std::string::npos) << result.Output;
        EXPECT_NE(result.Output.find(dir.Path(c.file)), std::string::npos) << result.Output;
    }
    // Nothing was made where the file was missing.
    EXPECT_FALSE(std::filesystem::exists(dir.Path("missing.db")));
}

}  // namespace
}  // namespace rn::web
