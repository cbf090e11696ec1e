// runnoch-historian with PostgreSQL: a private server started by the test,
// the real Runnoch, two historians (two sources) writing into one database,
// and the server stopped for a while during changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "history/hist_store.h"
#include "historian/historian_test_process.h"
#include "historian/pg_test_server.h"
#include "tests/support/rtdb_test_client.h"
#include "tests/support/runnoch_process.h"
#include "tests/support/temp_dir.h"

namespace rn {
namespace {

using test::CHistorianProcess;
constexpr int kDat = 17;
constexpr int kWait = 60;

std::string Configuration() {
    std::string c = "H TARVENHOLT\n";
    for (int i = 0; i < 5; ++i) c += "DAT 1 1 A" + std::to_string(i) + "\n  Format = long\n  Unit = -\n";
    return c + "END\n";
}

class HistorianPgTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (test::CPgTestServer::BinDir().empty())
            GTEST_SKIP() << "the PostgreSQL server is not installed (scripts/deps.sh installs postgresql-15)";
        ASSERT_TRUE(m_Server.Start()) << m_Server.Error();
        ASSERT_TRUE(m_Runnoch.Start()) << m_Runnoch.Error();
    }

    bool StartHistorian(CHistorianProcess& historian, const std::string& db, const std::string& source) {
        return historian.Start({"--port", std::to_string(m_Runnoch.Port()), "--db", db, "--config",
                                m_Dir.Write("hist.conf", "*.Val off\n"), "--postgres",
                                m_Server.Conninfo(), "--source", source});
    }

    // Where the server's rows and the store's part (for a failure's message).
    std::string Difference(const std::string& source, const std::string& db) {
        std::istringstream server(ServerRows(source));
        std::istringstream store(StoreRows(db));
        std::string a;
        std::string b;
        int line = 0;
        while (true) {
            const bool moreA = static_cast<bool>(std::getline(server, a));
            const bool moreB = static_cast<bool>(std::getline(store, b));
            ++line;
            if (!moreA && !moreB) return "no difference";
            if (!moreA || !moreB || a != b)
                return "line " + std::to_string(line) + ": server \"" + (moreA ? a : "(end)") +
                       "\", store \"" + (moreB ? b : "(end)") + "\"";
        }
    }

    // What the server's sessions are doing (for a failure's message).
    std::string Activity() {
        return m_Server.Psql(
            "SELECT pid, state, wait_event_type, wait_event, left(query, 100) FROM pg_stat_activity "
            "WHERE backend_type = 'client backend'");
    }

    // The rows of one source on the server: "seq|name|value|quality" in
    // the order of seq.
    std::string ServerRows(const std::string& source) {
        return m_Server.Psql(
            "SELECT seq, name, coalesce(value, '-'), quality FROM runnoch_history WHERE source = '" +
            source + "' ORDER BY seq");
    }
    // The same rows from the SQLite store.
    static std::string StoreRows(const std::string& db) {
        hist::CStore store;
        std::string error;
        if (!store.Open(db, false, error)) return error;
        std::vector<hist::CSample> rows;
        store.After(0, 1000000, rows);
        std::ostringstream out;
        for (const auto& r : rows)
            out << r.m_Seq << '|' << r.m_Name << '|' << (r.m_HasValue ? r.m_Value : "-") << '|'
                << r.m_Quality << '\n';
        return out.str();
    }
    // Waits until the server holds the store's rows, at least `atLeast`.
    bool WaitForServer(const std::string& source, const std::string& db, int atLeast) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kWait);
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string stored = StoreRows(db);
            if (std::count(stored.begin(), stored.end(), '\n') >= atLeast && ServerRows(source) == stored)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    }

    ::rn::testing::TempDir m_Dir;
    test::CPgTestServer m_Server;
    test::CRunnochProcess m_Runnoch{Configuration()};
};

TEST_F(HistorianPgTest, RowsArriveFromTwoSourcesAndSurviveTheServerStoppingForTenSeconds) {
    const std::string dbA = m_Dir.Path("a.db");
    const std::string dbB = m_Dir.Path("b.db");
    CHistorianProcess a;
    CHistorianProcess b;
    ASSERT_TRUE(StartHistorian(a, dbA, "plant-a"));
    ASSERT_TRUE(StartHistorian(b, dbB, "plant-b"));
    for (CHistorianProcess* h : {&a, &b}) {
        ASSERT_TRUE(h->WaitForLog("PostgreSQL connected")) << h->Log();
        ASSERT_TRUE(h->WaitForLog("storing the run-time")) << h->Log();
    }

    test::CRtdbTestClient client;
    ASSERT_TRUE(client.Connect(m_Runnoch.Port()));
    int value = 0;
    // Paced, so that the run-time has no reason to merge changes.
    auto change = [&] {
        ++value;
        ASSERT_EQ(client.Set("A" + std::to_string(value % 5), kDat, std::to_string(value)), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    // Rows arrive: the five initial values and the changes, per source.
    for (int i = 0; i < 10; ++i) ASSERT_NO_FATAL_FAILURE(change());
    ASSERT_TRUE(WaitForServer("plant-a", dbA, 10)) << a.Log();
    ASSERT_TRUE(WaitForServer("plant-b", dbB, 10)) << b.Log();
    EXPECT_EQ(m_Server.Psql("SELECT count(*) FROM runnoch_history WHERE name = 'A1.Dat' AND "
                            "value = '6' AND num = 6 AND quality = 0"),
              "2\n");
    EXPECT_NE(m_Server.Psql("SELECT relname FROM pg_class WHERE relname LIKE 'runnoch_history_2%'"), "");

    // The server goes away for 10 s while changes go on, then comes back.
    m_Server.Stop();
    const auto back = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < back) {
        ASSERT_NO_FATAL_FAILURE(change());
    }
    ASSERT_TRUE(a.WaitForLog("PostgreSQL unreachable")) << a.Log();
    ASSERT_TRUE(m_Server.Resume()) << m_Server.Error();
    for (int i = 0; i < 50; ++i) ASSERT_NO_FATAL_FAILURE(change());
    // Both catch up by themselves.
    ASSERT_TRUE(WaitForServer("plant-a", dbA, value / 2)) << a.Log() << Activity() << Difference("plant-a", dbA);
    ASSERT_TRUE(WaitForServer("plant-b", dbB, value / 2)) << b.Log() << Activity() << Difference("plant-b", dbB);

    // SIGTERM: the historians send what waits before they end.
    EXPECT_EQ(a.Terminate(kWait), 0) << a.Log();
    EXPECT_EQ(b.Terminate(kWait), 0) << b.Log();
    for (const auto& [source, db] : {std::pair{"plant-a", dbA}, std::pair{"plant-b", dbB}}) {
        SCOPED_TRACE(source);
        const std::string stored = StoreRows(db);
        EXPECT_GT(std::count(stored.begin(), stored.end(), '\n'), value / 2);
        // Every row once, in the order stored, the gap rows at the end too.
        const std::string sent = ServerRows(source);
        EXPECT_TRUE(sent == stored) << "on the server:\n"
                                    << sent.substr(0, 2000) << "\nin the store:\n"
                                    << stored.substr(0, 2000);
    }
}

}  // namespace
}  // namespace rn
