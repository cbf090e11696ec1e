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
// Figures are indicative on a shared machine.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "history/hist_query.h"
#include "history/hist_store.h"
#include "historian/hist_writer.h"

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
    for (const char* suffix : {"", "-wal"})
        total += static_cast<int64_t>(std::filesystem::file_size(path + suffix, ec) & 0x7fffffffffff);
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

int Query(const std::string& dir, int series, int perSeries) {
    const std::string path = dir + "/query.db";
    const int64_t t0 = 1'700'000'000'000;
    if (!std::filesystem::exists(path)) {
        CStore store;
        std::string error;
        if (!store.Open(path, true, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        const auto start = Clock::now();
        std::vector<CSample> batch;
        for (int second = 0; second < perSeries; ++second) {
            for (int a = 0; a < series; ++a) {
                CSample s;
                s.m_Name = "Tank" + std::to_string(a) + ".Val";
                s.m_TimeMs = t0 + static_cast<int64_t>(second) * 86'400'000 / perSeries;
                s.m_Value = std::to_string((second + a) % 1000);
                batch.push_back(std::move(s));
            }
            if (batch.size() >= 20000) {
                store.Append(batch, error);
                batch.clear();
            }
        }
        store.Append(batch, error);
        store.Shrink();
        std::printf("fill: %lld rows in %.1f s, %.1f bytes per row\n",
                    static_cast<long long>(series) * perSeries, Seconds(start),
                    static_cast<double>(Bytes(path)) / (static_cast<double>(series) * perSeries));
    }
    CStore store;
    std::string error;
    store.Open(path, false, error);
    // Five rounds of each; the median and the spread (lowest - highest).
    constexpr int kRounds = 5;
    std::vector<double> raw, stepped;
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
        RunQuery(store, q, rows, error);
        raw.push_back(Seconds(start) * 1000);
        rawRows = rows.size();
        q.m_StepSeconds = 60;
        start = Clock::now();
        RunQuery(store, q, rows, error);
        stepped.push_back(Seconds(start) * 1000);
        stepRows = rows.size();
    }
    auto summary = [](std::vector<double> ms) {
        std::sort(ms.begin(), ms.end());
        char text[96];
        std::snprintf(text, sizeof text, "median %.1f ms (%.1f - %.1f)", ms[ms.size() / 2], ms.front(), ms.back());
        return std::string(text);
    };
    std::printf("query one day of one attribute, %d rounds: raw %zu rows %s; 1 min steps %zu rows %s\n", kRounds,
                rawRows, summary(raw).c_str(), stepRows, summary(stepped).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s write|query DIR [...]\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    auto arg = [&](int i, int fallback) { return argc > i ? std::atoi(argv[i]) : fallback; };
    if (mode == "write") return Write(argv[2], arg(3, 200), arg(4, 60), arg(5, 10));
    if (mode == "query") return Query(argv[2], arg(3, 200), arg(4, 86400));
    return 2;
}
