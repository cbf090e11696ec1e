// Soak tool for a running application (made for examples/tank): N clients
// that connect, subscribe, write, read and vanish at random for a given time.
// At the end the writers stop, and every client still connected must have
// seen, as its last event (or its subscription's value), the current value of
// every attribute it follows. Reports errors, lost last values, the run-time's
// memory (VmRSS of --pid) over the run and the lag of events after the write
// that caused them.
//
//   rtdb_soak_tool --port P --pid PID [--clients 100] [--seconds 600]
//                  [--warmup W] [--password PW] [--legacy] [--seed S]
//
// The run-time's memory after W seconds (default: a tenth of the run) is the
// reference for its growth; the course after it is printed in tenths.
//
// Not a test: it runs as long as it is told to. Exit code 0 when nothing
// failed.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/process_use.h"
#include "tests/support/rtdb_test_client.h"

namespace {

using Clock = std::chrono::steady_clock;
using rn::bench::CpuSeconds;
using rn::bench::RssKilobytes;
using rn::test::CRtdbTestClient;
namespace rtdb = rn::rtdb;

struct Options {
    int m_Port = 59091;
    int m_Pid = 0;
    int m_Clients = 100;
    double m_Seconds = 600;
    double m_Warmup = -1;  // seconds; a tenth of the run when not given
    std::string m_Password;
    bool m_Legacy = false;
    unsigned m_Seed = 1;
};

// The attributes the clients follow, and which of them they write.
struct Watched {
    const char* m_Name;
    int m_Attribute;
};
const Watched kWatched[] = {
    {"TankLevel", 1},   {"LevelBand", 6},      {"LevelHigh", 6},  {"TankControl", 6},
    {"FillPump", 1},    {"ValveSetpoint", 17}, {"DrainValve", 1}, {"HighLevelAlarm", 6},
};
// The level sensor's raw input, written (it cannot be read).
const Watched kLevelRaw = {"TankLevel", 32};
constexpr std::size_t kWatchedCount = sizeof kWatched / sizeof kWatched[0];
constexpr std::size_t kSetpoint = 5;  // ValveSetpoint.Dat: written with unique numbers

// Shared counters and samples.
struct Totals {
    std::atomic<long long> m_Connects{0}, m_Vanished{0}, m_Requests{0}, m_Events{0};
    std::atomic<long long> m_Errors{0}, m_Checked{0}, m_Lost{0};
    std::mutex m_Mutex;  // guards everything below
    std::map<long long, Clock::time_point> m_Written;  // setpoint value -> time of its write
    std::vector<double> m_LagMs;
    std::vector<std::string> m_ErrorTexts;

    void Error(const std::string& text) {
        ++m_Errors;
        std::lock_guard lock(m_Mutex);
        if (m_ErrorTexts.size() < 20) m_ErrorTexts.push_back(text);
    }
};

// One client's connection: requests from its own thread, events from a
// thread of its own that records the last value of each attribute.
class CSoakClient {
public:
    CSoakClient(const Options& options, Totals& totals) : m_Options(options), m_Totals(totals) {}
    ~CSoakClient() { Vanish(); }

    bool Connect() {
        const bool connected = m_Options.m_Legacy ? m_Client.Connect(m_Options.m_Port)
                                                  : m_Client.ConnectPaired(m_Options.m_Port);
        if (!connected) return false;
        if (!m_Options.m_Password.empty() && m_Client.Login(m_Options.m_Password) != rtdb::Done)
            return false;
        ++m_Totals.m_Connects;
        m_Running = true;
        m_Events = std::thread([this] { EventLoop(); });
        return true;
    }

    // Subscribes to `index`; false when the request failed.
    bool Follow(std::size_t index) {
        if (m_Followed[index]) return true;
        std::string value;
        {
            // The value of the reply is the newest until an event follows.
            std::lock_guard lock(m_Mutex);
            m_Followed[index] = true;
            m_Pending[index] = true;
        }
        const int32_t result = m_Client.Subscribe(kWatched[index].m_Name, kWatched[index].m_Attribute, value);
        ++m_Totals.m_Requests;
        std::lock_guard lock(m_Mutex);
        if (result != 0) return false;
        if (m_Pending[index]) m_Last[index] = value;
        m_Pending[index] = false;
        return true;
    }

    bool Read(std::size_t index, std::string& value) {
        ++m_Totals.m_Requests;
        return m_Client.Get(kWatched[index].m_Name, kWatched[index].m_Attribute, value) == 0;
    }

    bool Write(const Watched& target, const std::string& value) {
        ++m_Totals.m_Requests;
        return m_Client.Set(target.m_Name, target.m_Attribute, value) == 0;
    }

    // After the writers stopped: every followed attribute's last value must
    // be the current one (events still on their way get `seconds`).
    void Check(double seconds) {
        for (std::size_t i = 0; i < kWatchedCount; ++i) {
            if (!m_Followed[i]) continue;
            std::string current;
            if (!Read(i, current)) {
                m_Totals.Error("read at the check failed");
                continue;
            }
            ++m_Totals.m_Checked;
            const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
            bool seen = false;
            while (!seen && Clock::now() < deadline) {
                {
                    std::lock_guard lock(m_Mutex);
                    seen = m_Last[i] == current;
                }
                if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (!seen) {
                ++m_Totals.m_Lost;
                std::lock_guard lock(m_Mutex);
                m_Totals.Error(std::string("lost last value of ") + kWatched[i].m_Name + ": have '" +
                               m_Last[i] + "', current '" + current + "'");
            }
        }
    }

    // Goes away without a word: both connections close at once.
    void Vanish() {
        m_Running = false;
        m_Client.Close();
        if (m_Events.joinable()) m_Events.join();
    }

    std::size_t FollowedCount() const {
        return static_cast<std::size_t>(std::count(std::begin(m_Followed), std::end(m_Followed), true));
    }

private:
    void EventLoop() {
        while (m_Running) {
            rtdb::CMessage event;
            if (!m_Client.ReceiveEvent(event, true, 1)) {
                if (!m_Running) return;
                if (!m_Client.EventSocket().IsOpen()) return;
                continue;  // a quiet second
            }
            const auto now = Clock::now();
            ++m_Totals.m_Events;
            for (std::size_t i = 0; i < kWatchedCount; ++i) {
                if (event.m_Name != kWatched[i].m_Name || event.m_Header.m_Attribute != kWatched[i].m_Attribute)
                    continue;
                std::lock_guard lock(m_Mutex);
                m_Last[i] = event.m_Value;
                m_Pending[i] = false;
            }
            if (event.m_Name == kWatched[kSetpoint].m_Name &&
                event.m_Header.m_Attribute == kWatched[kSetpoint].m_Attribute) {
                const long long key = std::llround(std::atof(event.m_Value.c_str()));
                std::lock_guard lock(m_Totals.m_Mutex);
                const auto it = m_Totals.m_Written.find(key);
                if (it != m_Totals.m_Written.end())
                    m_Totals.m_LagMs.push_back(
                        std::chrono::duration<double, std::milli>(now - it->second).count());
            }
        }
    }

    const Options& m_Options;
    Totals& m_Totals;
    CRtdbTestClient m_Client;
    std::atomic<bool> m_Running{false};
    std::thread m_Events;
    std::mutex m_Mutex;  // guards m_Last and m_Pending
    std::string m_Last[kWatchedCount];
    bool m_Pending[kWatchedCount] = {};
    bool m_Followed[kWatchedCount] = {};
};

double Percentile(std::vector<double>& values, double p) {
    if (values.empty()) return 0;
    const std::size_t at = std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
    return values[at];
}

bool ParseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
        if (arg == "--port") o.m_Port = std::atoi(next());
        else if (arg == "--pid") o.m_Pid = std::atoi(next());
        else if (arg == "--clients") o.m_Clients = std::atoi(next());
        else if (arg == "--seconds") o.m_Seconds = std::atof(next());
        else if (arg == "--warmup") o.m_Warmup = std::atof(next());
        else if (arg == "--password") o.m_Password = next();
        else if (arg == "--legacy") o.m_Legacy = true;
        else if (arg == "--seed") o.m_Seed = static_cast<unsigned>(std::atoi(next()));
        else return false;
    }
    if (o.m_Warmup < 0) o.m_Warmup = o.m_Seconds / 10;
    return o.m_Clients > 0 && o.m_Seconds > 0 && o.m_Warmup < o.m_Seconds;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: rtdb_soak_tool --port P --pid PID [--clients N] [--seconds T] "
                     "[--warmup W] [--password PW] [--legacy] [--seed S]\n");
        return 2;
    }
    Totals totals;
    std::atomic<long long> nextValue{1};
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(options.m_Seconds);

    // The survivors: each thread's client alive when the writers stop.
    std::vector<std::unique_ptr<CSoakClient>> survivors(static_cast<std::size_t>(options.m_Clients));
    std::vector<std::thread> threads;
    for (int t = 0; t < options.m_Clients; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(options.m_Seed * 7919u + static_cast<unsigned>(t));
            auto chance = [&random](int percent) {
                return std::uniform_int_distribution<int>(0, 99)(random) < percent;
            };
            std::unique_ptr<CSoakClient> client;
            while (Clock::now() < end) {
                if (!client) {
                    client = std::make_unique<CSoakClient>(options, totals);
                    if (!client->Connect()) {
                        totals.Error("connect failed");
                        client.reset();
                        std::this_thread::sleep_for(std::chrono::milliseconds(200));
                        continue;
                    }
                    for (std::size_t i = 0; i < kWatchedCount; ++i)
                        if (chance(50) && !client->Follow(i)) totals.Error("subscribe failed");
                }
                const int op = std::uniform_int_distribution<int>(0, 99)(random);
                std::string value;
                if (op < 40) {
                    if (!client->Read(std::uniform_int_distribution<std::size_t>(0, kWatchedCount - 1)(random), value))
                        totals.Error("read failed");
                } else if (op < 60) {
                    const long long v = nextValue++;
                    {
                        std::lock_guard lock(totals.m_Mutex);
                        totals.m_Written[v % 100000] = Clock::now();
                    }
                    if (!client->Write(kWatched[kSetpoint], std::to_string(v % 100000))) totals.Error("setpoint write failed");
                } else if (op < 75) {
                    const int raw = std::uniform_int_distribution<int>(0, 4095)(random);
                    if (!client->Write(kLevelRaw, std::to_string(raw))) totals.Error("level write failed");
                } else if (op < 85) {
                    if (!client->Follow(std::uniform_int_distribution<std::size_t>(0, kWatchedCount - 1)(random)))
                        totals.Error("subscribe failed");
                } else if (op < 87) {
                    client->Vanish();
                    client.reset();
                    ++totals.m_Vanished;
                    continue;
                }
                std::this_thread::sleep_for(
                    std::chrono::milliseconds(std::uniform_int_distribution<int>(5, 100)(random)));
            }
            survivors[static_cast<std::size_t>(t)] = std::move(client);
        });
    }

    // Memory of the run-time: sampled every second; the level after the
    // warm-up is the reference.
    long long rssStart = options.m_Pid ? RssKilobytes(options.m_Pid) : -1;
    long long rssWarm = -1, rssMax = rssStart;
    std::vector<std::pair<double, long long>> rssSamples;
    while (Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (!options.m_Pid) continue;
        const long long rss = RssKilobytes(options.m_Pid);
        const double at = std::chrono::duration<double>(Clock::now() - start).count();
        rssMax = std::max(rssMax, rss);
        if (at < options.m_Warmup) continue;
        if (rssWarm < 0) rssWarm = rss;
        rssSamples.emplace_back(at, rss);
    }
    for (auto& thread : threads) thread.join();

    // Quiet now: every survivor must hold the current value of what it follows.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::vector<std::thread> checks;
    for (auto& client : survivors)
        if (client) checks.emplace_back([&client] { client->Check(10); });
    for (auto& check : checks) check.join();
    const long long rssEnd = options.m_Pid ? RssKilobytes(options.m_Pid) : -1;
    std::size_t alive = 0;
    for (auto& client : survivors) alive += client ? 1 : 0;
    survivors.clear();
    // What the run-time keeps once every client has gone.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long long rssIdle = options.m_Pid ? RssKilobytes(options.m_Pid) : -1;

    std::vector<double> lag = totals.m_LagMs;
    std::printf("soak: %d clients, %.0f s, %s pairing\n", options.m_Clients, options.m_Seconds,
                options.m_Legacy ? "legacy" : "Pair");
    std::printf("connects %lld, vanished %lld, requests %lld, events %lld\n", totals.m_Connects.load(),
                totals.m_Vanished.load(), totals.m_Requests.load(), totals.m_Events.load());
    std::printf("errors %lld, last values checked %lld on %zu clients, lost %lld\n",
                totals.m_Errors.load(), totals.m_Checked.load(), alive, totals.m_Lost.load());
    std::printf("event lag after the write (ms): p50 %.1f  p90 %.1f  p99 %.1f  max %.1f  (%zu events)\n",
                Percentile(lag, 0.5), Percentile(lag, 0.9), Percentile(lag, 0.99), Percentile(lag, 1.0),
                lag.size());
    if (options.m_Pid)
        std::printf("run-time VmRSS (kB): start %lld, after warm-up (%.0f s) %lld, max %lld, end %lld, "
                    "growth after warm-up %lld, with no client %lld\n",
                    rssStart, options.m_Warmup, rssWarm, rssMax, rssEnd, rssEnd - rssWarm, rssIdle);
    if (!rssSamples.empty()) {
        // The course of the memory after the warm-up, in tenths.
        std::printf("VmRSS by tenth after warm-up (kB):");
        for (int tenth = 1; tenth <= 10; ++tenth) {
            const std::size_t at = std::min(rssSamples.size() - 1, rssSamples.size() * static_cast<std::size_t>(tenth) / 10);
            std::printf(" %lld", rssSamples[at].second);
        }
        std::printf("\n");
    }
    for (const std::string& text : totals.m_ErrorTexts) std::printf("  error: %s\n", text.c_str());
    return totals.m_Errors.load() == 0 ? 0 : 1;
}
