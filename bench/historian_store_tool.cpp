// Load tool of runnoch-historian's store (no run-time involved):
//   historian_store_tool write DIR [SERIES] [SECONDS] [PER_SECOND]
//     SERIES attributes (200) each changing PER_SECOND times (10) for
//     SECONDS (60) of simulated time, handed to the writer as fast as it
//     takes them: rows stored per second of wall time, bytes per row, the
//     process's CPU time.
//   historian_store_tool query DIR [SERIES] [ROWS_PER_SERIES]
//     fills a store with SERIES attributes (200) of ROWS_PER_SERIES rows
//     (86400: a day at one change a second, 17.28 million rows in all) and
//     times a one-day query of one attribute (raw and with a 1 min step).
//     An existing DIR/query.db is queried as it is.
//   historian_store_tool fill FILE [SERIES] [ROWS_PER_SERIES]
//     makes the same store directly (the store's own schema, rows inserted
//     in one transaction in the order the historian stores them: second by
//     second, all attributes of one second together), in a few minutes
//     instead of the half hour the writer takes. `query` fills its store
//     this way.
//   historian_store_tool pg DIR CONNINFO [SERIES] [SECONDS] [PER_SECOND]
//     the PostgreSQL sender (COPY batches) against the server CONNINFO names:
//     first the whole load (SERIES x SECONDS x PER_SECOND rows, 200 x 60 x
//     10) already in the store, sent as fast as it goes; then the same load
//     paced in real time through the writer, sent as it is stored: rows per
//     second, how far the server lags behind at the end, the CPU time.
//     bench/historian_pg_bench.sh starts a private server for it.
// Figures are indicative on a shared machine.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include <charconv>

#include "history/hist_query.h"
#include "history/hist_store.h"
#include "historian/hist_writer.h"
#include "historian/pg_sender.h"

using namespace rn::hist;
using Clock = std::chrono::steady_clock;

namespace {

double CpuSeconds() {
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    return use.ru_utime.tv_sec + use.ru_stime.tv_sec + (use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

long MaxRssKb() {
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    return use.ru_maxrss;
}

int64_t Bytes(const std::string& path) {
    std::error_code ec;
    int64_t total = 0;
    for (const char* suffix : {"", "-wal"}) {
        const auto size = std::filesystem::file_size(path + suffix, ec);
        if (!ec) total += static_cast<int64_t>(size);
    }
    return total;
}

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

int Write(const std::string& dir, int series, int seconds, int perSecond) {
    const std::string path = dir + "/write.db";
    std::filesystem::remove(path);
    CStore store;
    std::string error;
    if (!store.Open(path, true, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    CWriter writer(store, CRetention{});
    writer.Start();
    const double cpu0 = CpuSeconds();
    const auto start = Clock::now();
    const int64_t t0 = 1'700'000'000'000;
    const int64_t rows = static_cast<int64_t>(series) * seconds * perSecond;
    for (int64_t i = 0; i < rows; ++i) {
        CSample s;
        s.m_Name = "Tank" + std::to_string(i % series) + ".Val";
        s.m_TimeMs = t0 + i * 1000 / (static_cast<int64_t>(series) * perSecond);
        s.m_Value = std::to_string(static_cast<double>(i % 1000) / 10.0);
        writer.Add(std::move(s));
    }
    writer.Stop();
    const double wall = Seconds(start);
    std::printf("write: %lld rows (%d attributes x %d/s x %d s) in %.2f s: %.0f rows/s; "
                "CPU %.2f s; max RSS %ld kB; %.1f bytes per row\n",
                static_cast<long long>(rows), series, perSecond, seconds, wall, rows / wall,
                CpuSeconds() - cpu0, MaxRssKb(), static_cast<double>(Bytes(path)) / rows);
    return 0;
}

constexpr int64_t kT0 = 1'700'000'000'000;

// The rows of the test store: attribute a (series id a + 1, "Tank<a>.Val")
// at second s of the day has the value (s + a) % 1000 and seq
// s * series + a + 1: the same rows the writer would store.
int Fill(const std::string& path, int series, int perSeries) {
    const std::string part = path + ".part";
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(part + suffix);
    std::string error;
    {
        // The store's schema and meta rows, as the historian makes them.
        CStore store;
        if (!store.Open(part, true, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
    }
    sqlite3* db = nullptr;
    if (sqlite3_open(part.c_str(), &db) != SQLITE_OK) {
        std::fprintf(stderr, "cannot open %s\n", part.c_str());
        return 1;
    }
    auto exec = [&](const char* sql) {
        char* message = nullptr;
        if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
        std::fprintf(stderr, "%s: %s\n", sql, message ? message : sqlite3_errmsg(db));
        sqlite3_free(message);
        return false;
    };
    // A file being made needs no journal: on a failure it is thrown away.
    if (!exec("PRAGMA journal_mode=OFF") || !exec("PRAGMA synchronous=OFF") ||
        !exec("PRAGMA cache_size=-262144") || !exec("BEGIN"))
        return 1;
    const auto start = Clock::now();
    sqlite3_stmt* addSeries = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO series(id, name) VALUES (?1, ?2)", -1, &addSeries, nullptr);
    for (int a = 0; a < series; ++a) {
        const std::string name = "Tank" + std::to_string(a) + ".Val";
        sqlite3_bind_int64(addSeries, 1, a + 1);
        sqlite3_bind_text(addSeries, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(addSeries) != SQLITE_DONE) {
            std::fprintf(stderr, "cannot add %s: %s\n", name.c_str(), sqlite3_errmsg(db));
            return 1;
        }
        sqlite3_reset(addSeries);
    }
    sqlite3_finalize(addSeries);
    sqlite3_stmt* add = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO sample(series, t, seq, value, num, quality) VALUES (?1, ?2, ?3, ?4, ?5, 0)",
                       -1, &add, nullptr);
    int64_t seq = 1;
    char text[16];
    for (int second = 0; second < perSeries; ++second) {
        const int64_t t = kT0 + static_cast<int64_t>(second) * 86'400'000 / perSeries;
        for (int a = 0; a < series; ++a, ++seq) {
            const int value = (second + a) % 1000;
            const auto end = std::to_chars(text, text + sizeof text, value).ptr;
            sqlite3_bind_int64(add, 1, a + 1);
            sqlite3_bind_int64(add, 2, t);
            sqlite3_bind_int64(add, 3, seq);
            sqlite3_bind_text(add, 4, text, static_cast<int>(end - text), SQLITE_STATIC);
            sqlite3_bind_double(add, 5, value);
            if (sqlite3_step(add) != SQLITE_DONE) {
                std::fprintf(stderr, "cannot store: %s\n", sqlite3_errmsg(db));
                return 1;
            }
            sqlite3_reset(add);
        }
    }
    sqlite3_finalize(add);
    if (!exec("COMMIT") || !exec("PRAGMA journal_mode=WAL")) return 1;
    sqlite3_close(db);
    std::filesystem::rename(part, path);
    const int64_t rows = static_cast<int64_t>(series) * perSeries;
    const double wall = Seconds(start);
    std::printf("fill: %lld rows in %.1f s (%.0f rows/s), %.1f bytes per row\n", static_cast<long long>(rows),
                wall, rows / wall, static_cast<double>(Bytes(path)) / static_cast<double>(rows));
    return 0;
}

int Query(const std::string& dir, int series, int perSeries) {
    const std::string path = dir + "/query.db";
    const int64_t t0 = kT0;
    if (!std::filesystem::exists(path) && Fill(path, series, perSeries) != 0) return 1;
    // Read as a page server reads it.
    CStore store;
    std::string error;
    if (!store.OpenForReading(path, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // Five rounds of each; the median and the spread (lowest - highest).
    constexpr int kRounds = 5;
    std::vector<double> raw, stepped, rawCpu, steppedCpu;
    std::size_t rawRows = 0, stepRows = 0;
    for (int round = 0; round < kRounds; ++round) {
        CQuery q;
        q.m_Names = {"Tank" + std::to_string(series / 2) + ".Val"};
        q.m_HasFrom = true;
        q.m_FromMs = t0;
        q.m_HasTo = true;
        q.m_ToMs = t0 + 86'400'000 - 1;
        std::vector<CSample> rows;
        auto start = Clock::now();
        double cpu = CpuSeconds();
        RunQuery(store, q, rows, error);
        raw.push_back(Seconds(start) * 1000);
        rawCpu.push_back((CpuSeconds() - cpu) * 1000);
        rawRows = rows.size();
        q.m_StepSeconds = 60;
        // A fresh vector, as a caller that keeps nothing has.
        std::vector<CSample>().swap(rows);
        start = Clock::now();
        cpu = CpuSeconds();
        RunQuery(store, q, rows, error);
        stepped.push_back(Seconds(start) * 1000);
        steppedCpu.push_back((CpuSeconds() - cpu) * 1000);
        stepRows = rows.size();
    }
    auto summary = [](std::vector<double> ms) {
        std::sort(ms.begin(), ms.end());
        char text[96];
        std::snprintf(text, sizeof text, "median %.1f ms (%.1f - %.1f)", ms[ms.size() / 2], ms.front(), ms.back());
        return std::string(text);
    };
    std::printf("query one day of one attribute, %d rounds: raw %zu rows %s, CPU %s; "
                "1 min steps %zu rows %s, CPU %s\n",
                kRounds, rawRows, summary(raw).c_str(), summary(rawCpu).c_str(), stepRows,
                summary(stepped).c_str(), summary(steppedCpu).c_str());
    return 0;
}


// Waits until the sender has every row of the store; false after `limitS`.
bool WaitSent(CPgSender& sender, int64_t lastSeq, double limitS) {
    const auto start = Clock::now();
    while (sender.SentSeq() < lastSeq) {
        if (Seconds(start) > limitS) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

CSample LoadSample(int64_t i, int series, int perSecond) {
    CSample s;
    s.m_Name = "Tank" + std::to_string(i % series) + ".Val";
    s.m_TimeMs = kT0 + i * 1000 / (static_cast<int64_t>(series) * perSecond);
    s.m_Value = std::to_string(static_cast<double>(i % 1000) / 10.0);
    return s;
}

int Pg(const std::string& dir, const std::string& conninfo, int series, int seconds, int perSecond) {
    const int64_t rows = static_cast<int64_t>(series) * seconds * perSecond;
    std::string error;
    // As fast as it goes: the whole load waits in the store (as after an
    // outage of the server) and the sender catches up.
    {
        const std::string path = dir + "/pg_burst.db";
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
        CStore store;
        if (!store.Open(path, true, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        std::vector<CSample> batch;
        for (int64_t i = 0; i < rows; ++i) {
            batch.push_back(LoadSample(i, series, perSecond));
            if (batch.size() == 20000 || i + 1 == rows) {
                if (!store.Append(batch, error)) {
                    std::fprintf(stderr, "%s\n", error.c_str());
                    return 1;
                }
                batch.clear();
            }
        }
        CPgSender sender(path, conninfo, "bench-burst");
        const double cpu0 = CpuSeconds();
        const auto start = Clock::now();
        sender.Start();
        const bool all = WaitSent(sender, store.LastSeq(), 600);
        const double wall = Seconds(start);
        const double cpu = CpuSeconds() - cpu0;
        sender.Stop(0);
        if (!all) {
            std::fprintf(stderr, "pg: the server did not get every row in 600 s\n");
            return 1;
        }
        std::printf("pg as fast as it goes: %lld rows in %.2f s (connecting included): %.0f rows/s; "
                    "CPU of the sender %.2f s\n",
                    static_cast<long long>(rows), wall, rows / wall, cpu);
    }
    // Paced: SERIES attributes changing PER_SECOND times a second each, in
    // real time, through the writer (a transaction every 0.5 s) to the
    // server.
    {
        const std::string path = dir + "/pg_paced.db";
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
        CStore store;
        if (!store.Open(path, true, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        CPgSender sender(path, conninfo, "bench-paced");
        CWriter writer(store, CRetention{});
        writer.SetAfterCommit([&sender] { sender.Wake(); });
        sender.Start();
        writer.Start();
        const double cpu0 = CpuSeconds();
        const auto start = Clock::now();
        const int64_t perTick = static_cast<int64_t>(series) * perSecond / 100;  // every 10 ms
        int64_t i = 0;
        for (int tick = 0; i < rows; ++tick) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * tick));
            for (int64_t k = 0; k < std::max<int64_t>(perTick, 1) && i < rows; ++k, ++i)
                writer.Add(LoadSample(i, series, perSecond));
        }
        const double added = Seconds(start);
        writer.Stop();
        const auto stored = Clock::now();
        const bool all = WaitSent(sender, store.LastSeq(), 600);
        const double lag = Seconds(stored);
        const double wall = Seconds(start);
        const double cpu = CpuSeconds() - cpu0;
        sender.Stop(0);
        if (!all) {
            std::fprintf(stderr, "pg: the server did not get every row in 600 s\n");
            return 1;
        }
        std::printf("pg paced, %d attributes x %d/s: %lld rows written in %.1f s, all on the server %.2f s after "
                    "the last was stored: %.0f rows/s; CPU of writer and sender %.2f s (%.1f%% of a core)\n",
                    series, perSecond, static_cast<long long>(rows), added, lag, rows / wall, cpu,
                    100 * cpu / wall);
    }
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s write|query DIR [...] | fill FILE [...] | pg DIR CONNINFO [...]\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    auto arg = [&](int i, int fallback) { return argc > i ? std::atoi(argv[i]) : fallback; };
    if (mode == "write") return Write(argv[2], arg(3, 200), arg(4, 60), arg(5, 10));
    if (mode == "query") return Query(argv[2], arg(3, 200), arg(4, 86400));
    if (mode == "fill") return Fill(argv[2], arg(3, 200), arg(4, 86400));
    if (mode == "pg" && argc >= 4) return Pg(argv[2], argv[3], arg(4, 200), arg(5, 60), arg(6, 10));
    return 2;
}
