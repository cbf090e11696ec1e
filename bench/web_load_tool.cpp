// Load tool for runnoch-web: N browsers' event streams open while writers
// change M data objects R times a second each through the RTDB. Every value
// written is the writing time in microseconds, so each stream measures the
// delay from the run-time's change to its own delivery. Reports the values
// written and the changes delivered per second, the delay percentiles and
// the CPU time and memory of runnoch-web (from /proc, given its pid).
//
//   web_load_tool --port 59091 --web-port 8080 --web-pid PID [--streams 50]
//                 [--objects 500] [--rate 10] [--seconds 10] [--writers 4]
//                 [--prefix Bench]
//
// The objects PREFIX0 .. PREFIX(M-1) must be data objects of Format string
// (web_bench.sh writes such a configuration and starts everything).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/process_use.h"
#include "client/rtdb_client.h"

namespace {

using Clock = std::chrono::system_clock;
using rn::bench::CpuSeconds;
using rn::bench::RssKilobytes;

int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

struct Options {
    int port = 59091, webPort = 8080, webPid = 0, streams = 50, objects = 500, rate = 10,
        seconds = 10, writers = 4;
    std::string prefix = "Bench";
};

struct StreamResult {
    uint64_t changes = 0;
    std::vector<int64_t> delays;  // microseconds
    bool failed = false;
};

std::atomic<bool> g_Measuring{false};
std::atomic<bool> g_Stop{false};

void ReadStream(const Options& o, StreamResult& result) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(o.webPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        result.failed = true;
        ::close(fd);
        return;
    }
    const std::string request = "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" +
                                std::to_string(o.webPort) + "\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string buffer;
    char chunk[65536];
    while (!g_Stop) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n == 0) break;
        if (n < 0) continue;  // the receive time-out: look at the stop flag
        buffer.append(chunk, static_cast<std::size_t>(n));
        // Each event was written as one chunk: "event: changes\ndata: {...}\n\n".
        for (;;) {
            const auto start = buffer.find("data: ");
            if (start == std::string::npos) break;
            const auto end = buffer.find("\n\n", start);
            if (end == std::string::npos) break;
            const int64_t now = NowUs();
            if (g_Measuring) {
                // The writing times are picked out of the text ("d":"<us>")
                // rather than by parsing each message: at 200,000 changes a
                // second a full parse made this tool, not runnoch-web, the
                // slowest part of the measurement. The objects' names and
                // keywords hold no quotes, so the pattern is unambiguous.
                static constexpr char kPattern[] = "\"d\":\"";
                std::size_t at = buffer.find(kPattern, start);
                while (at != std::string::npos && at < end) {
                    const int64_t written = std::strtoll(buffer.c_str() + at + sizeof kPattern - 1, nullptr, 10);
                    if (written > 0) {
                        ++result.changes;
                        result.delays.push_back(now - written);
                    }
                    at = buffer.find(kPattern, at + 1);
                }
            }
            buffer.erase(0, end + 2);
        }
    }
    ::close(fd);
}

void Write(const Options& o, int writer, std::atomic<uint64_t>& writes) {
    rn::CRtdbClient client;
    if (!client.Connect("127.0.0.1", static_cast<uint16_t>(o.port))) {
        std::fprintf(stderr, "writer %d: cannot connect\n", writer);
        return;
    }
    std::vector<std::string> names;
    for (int i = writer; i < o.objects; i += o.writers) names.push_back(o.prefix + std::to_string(i));
    if (names.empty()) return;
    // Every object once per period, the writes spread evenly over it.
    const auto period = std::chrono::microseconds(1000000 / o.rate);
    const auto step = period / static_cast<long>(names.size());
    auto next = std::chrono::steady_clock::now();
    while (!g_Stop) {
        for (const std::string& name : names) {
            std::this_thread::sleep_until(next);
            next += step;
            if (client.Set(name, std::to_string(NowUs()), 17) == 0 && g_Measuring) ++writes;
            if (g_Stop) break;
        }
    }
    client.Disconnect(false);
}

int64_t Percentile(std::vector<int64_t>& values, double p) {
    if (values.empty()) return 0;
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<long>(index), values.end());
    return values[index];
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (flag == "--port") o.port = value;
        else if (flag == "--web-port") o.webPort = value;
        else if (flag == "--web-pid") o.webPid = value;
        else if (flag == "--streams") o.streams = value;
        else if (flag == "--objects") o.objects = value;
        else if (flag == "--rate") o.rate = value;
        else if (flag == "--seconds") o.seconds = value;
        else if (flag == "--writers") o.writers = value;
        else if (flag == "--prefix") o.prefix = argv[i + 1];
        else {
            std::fprintf(stderr, "unknown option %s\n", flag.c_str());
            return 2;
        }
    }
    if (o.rate < 1 || o.objects < 1 || o.writers < 1 || o.streams < 0) {
        std::fprintf(stderr, "--rate, --objects and --writers must be at least 1\n");
        return 2;
    }
    std::vector<StreamResult> results(static_cast<std::size_t>(o.streams));
    std::vector<std::thread> threads;
    for (auto& r : results) threads.emplace_back(ReadStream, std::cref(o), std::ref(r));
    std::atomic<uint64_t> writes{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < o.writers; ++w) writers.emplace_back(Write, std::cref(o), w, std::ref(writes));

    std::this_thread::sleep_for(std::chrono::seconds(2));  // warm-up
    const long long rssStart = o.webPid ? RssKilobytes(o.webPid) : 0;
    const double cpuStart = o.webPid ? CpuSeconds(o.webPid) : 0;
    const auto start = std::chrono::steady_clock::now();
    g_Measuring = true;
    long long rssMax = rssStart;
    for (int s = 0; s < o.seconds * 10; ++s) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (o.webPid) rssMax = std::max(rssMax, RssKilobytes(o.webPid));
    }
    g_Measuring = false;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = o.webPid ? CpuSeconds(o.webPid) - cpuStart : 0;
    const long long rssEnd = o.webPid ? RssKilobytes(o.webPid) : 0;
    g_Stop = true;
    for (auto& t : writers) t.join();
    for (auto& t : threads) t.join();

    std::vector<int64_t> delays;
    uint64_t changes = 0;
    int failed = 0;
    for (auto& r : results) {
        changes += r.changes;
        failed += r.failed ? 1 : 0;
        delays.insert(delays.end(), r.delays.begin(), r.delays.end());
    }
    std::printf("streams %d (%d failed), objects %d at %d/s each, %d writers, %.1f s\n", o.streams,
                failed, o.objects, o.rate, o.writers, elapsed);
    std::printf("values written: %.0f/s (asked: %d/s)\n", static_cast<double>(writes) / elapsed,
                o.objects * o.rate);
    std::printf("changes delivered: %.0f/s in all streams, %.0f/s per stream\n",
                static_cast<double>(changes) / elapsed,
                o.streams ? static_cast<double>(changes) / elapsed / o.streams : 0.0);
    const int64_t p50 = Percentile(delays, 0.50), p99 = Percentile(delays, 0.99),
                  max = delays.empty() ? 0 : *std::max_element(delays.begin(), delays.end());
    std::printf("delay write -> stream: p50 %.1f ms, p99 %.1f ms, max %.1f ms\n", p50 / 1000.0,
                p99 / 1000.0, max / 1000.0);
    if (o.webPid)
        std::printf("runnoch-web: CPU %.0f %% of one core; RSS %lld kB at start, %lld kB max, %lld kB at end\n",
                    100.0 * cpu / elapsed, rssStart, rssMax, rssEnd);
    return failed ? 1 : 0;
}
