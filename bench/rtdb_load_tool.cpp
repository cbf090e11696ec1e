// Load tool for the RTDB server: opens N sessions to a running server, runs
// Get (or Set) loops in all of them for a given time, and reports requests per
// second and round-trip latency percentiles. A loopback mode measures the bare
// TCP round trip of messages of the same sizes against an echo server thread
// of the tool itself, so the server's own cost can be told apart.
//
//   rtdb_load_tool [--host H] [--port P] [--sessions N] [--seconds T]
//                  [--op get|set] [--name IL] [--attribute 31] [--value X]
//                  [--password PW] [--mode server|loopback|compare|events|mqtt]
//                  [--writers N] [--topic T] [--broker-port P]
//                  [--driver poll|threads] [--threads K] [--pair]
//                  [--pid PID] [--redis-port P] [--rate R]
//                  [--rounds N] [--quiet-pingpong] [--pingpong-thread]
//
// compare (the default) runs the loopback measurement first, then the server
// one, and prints the ratio of their median round trips.
//
// The sessions are driven by --driver poll (the default): K threads (--threads,
// default 1) that each keep one request in flight on each of their sessions
// and wait for the replies of all of them at once, as redis-benchmark drives
// its clients; or by --driver threads: one blocking thread per session. Every
// session first sends one request and waits for its reply (the session
// start, reported apart: the time until every session has been answered
// once, and the slowest first reply); the timed run follows. --pair opens
// the sessions with Pair, as the client library does; without it they open
// as older clients do (request connection, then event connection).
//
// --rate R paces every session at R requests per second, as an HMI polls,
// instead of sending again as soon as a reply came (the closed loop, where
// the round trip is bound to be the sessions divided by the requests per
// second). A paced request's round trip counts from when it was due, so the
// delay of a request that could not be sent in time is not hidden.
//
// --pid names the server's process: its threads, descriptors and memory
// (VmRSS) are printed before the sessions open, while they run and after
// they closed, with the memory per session. --redis-port runs redis-benchmark
// (GET, as many clients as sessions, no pipelining) against a redis-server on
// that port right before the server run, and prints the ratio of the
// requests per second.
//
// The tool raises its own descriptor limit to the hard limit; each session
// takes two descriptors in the tool and two in the server (see the README for
// the server's limit).
//
// events measures the event path of one session: one client subscribes to
// --name/--attribute (a writable attribute, such as the .Dat (17) of a data
// object) and acknowledges every event at once, while --writers other
// sessions write that attribute as fast as they can. Writes that come faster
// than events are merged by the server, so the events per second are what
// one session's event path carries. The bare loopback ping-pong of the same
// message sizes runs first, and the ratio of the two rates is printed. At the
// end one more write must arrive as the last event (a burst ends with its
// last value).
//
//   rtdb_load_tool --mode events --name Level --attribute 17 [--writers 2]
//
// events-compare takes the events of that session and a bare ping-pong of
// the same sizes (a child process of the tool, or with --pingpong-thread a
// thread of it, sends an event-sized message and waits for the 85-byte
// acknowledgement; the subscriber's code acknowledges it) in
// turns, --rounds of --seconds each, with the writers running during both
// (--quiet-pingpong: during the events only), and prints every round, the
// median and spread of each and the ratio of the medians. With --pid (the
// server's process) it also prints the time the sending thread of each (the
// ping-pong's sender, the server's event thread) spent on a CPU and
// waiting for one per message, from the scheduler's statistics.
//
//   rtdb_load_tool --mode events-compare --name Level --attribute 17 [--rounds 5] [--seconds 3]
//
// mqtt measures the whole path of runnoch-mqtt: the same writers change the
// attribute, and an MQTT subscriber counts the values that arrive on
// --topic (PREFIX/Level/Dat) from the broker at --broker-port; the bridge
// runs beside it with --watch Level.Dat. At the end one more write must
// arrive as the last message.
//
//   rtdb_load_tool --mode mqtt --name Level --attribute 17 --topic runnoch/Level/Dat
//                  [--broker-port 1883] [--writers 2]
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <queue>
#include <map>
#include <string>
#include <thread>
#include <vector>

#ifdef RUNNOCH_HAVE_MOSQUITTO
#include <mosquitto.h>

#include <condition_variable>
#endif

#include "net/blocking_socket.h"
#include "net/rtdb_protocol.h"

namespace {

using Clock = std::chrono::steady_clock;
using rn::CBlockingSocket;
using rn::CBlockingSocketException;
using rn::CSocketAddress;
namespace rtdb = rn::rtdb;

struct Options {
    std::string m_Host = "127.0.0.1";
    int m_Port = 59091;
    int m_Sessions = 1;
    double m_Seconds = 5;
    bool m_Set = false;
    std::string m_Name = "IL";
    int m_Attribute = 31;  // .Ver
    std::string m_Value = "7.2.1";
    std::string m_Password;
    std::string m_Mode = "compare";
    int m_Writers = 2;
    std::string m_Topic = "runnoch/Level/Dat";
    int m_BrokerPort = 1883;
    bool m_ThreadDriver = false;  // --driver threads
    int m_DriverThreads = 1;      // --threads, poll driver
    bool m_Pair = false;
    int m_Pid = 0;
    int m_RedisPort = 0;
    double m_Rate = 0;  // --rate: requests per second of each session; 0: closed loop
    int m_Rounds = 5;             // --rounds, events-compare
    bool m_QuietPingPong = false;  // --quiet-pingpong, events-compare
    bool m_PingPongThread = false;  // --pingpong-thread, events-compare
};

// What the server process holds at one moment.
struct CProcessUse {
    long long m_Threads = -1;
    long long m_Descriptors = -1;
    long long m_RssKb = -1;
};

struct Result {
    long long m_Requests = 0;
    long long m_Errors = 0;
    double m_Seconds = 0;
    std::vector<double> m_Latencies;  // microseconds, sorted
    // The session start: until every session had its first reply.
    double m_StartMs = 0;
    double m_SlowestFirstMs = 0;
    CProcessUse m_During;  // the server while the sessions were open
};

void NoDelay(CBlockingSocket& socket) { socket.SetNoDelay(); }


CProcessUse ReadProcessUse(int pid) {
    CProcessUse use;
    if (pid <= 0) return use;
    const std::string dir = "/proc/" + std::to_string(pid);
    std::ifstream status(dir + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0) use.m_Threads = std::atoll(line.c_str() + 8);
        if (line.rfind("VmRSS:", 0) == 0) use.m_RssKb = std::atoll(line.c_str() + 6);
    }
    std::error_code error;
    long long count = 0;
    for (std::filesystem::directory_iterator it(dir + "/fd", error), end; !error && it != end;
         it.increment(error))
        ++count;
    if (!error) use.m_Descriptors = count;
    return use;
}

void PrintProcessUse(const char* when, const CProcessUse& use) {
    std::printf("  server %-22s threads %lld, descriptors %lld, VmRSS %lld kB\n", when, use.m_Threads,
                use.m_Descriptors, use.m_RssKb);
}

// Reads one message by its Length; false on a broken stream. The first
// receive takes up to 85 bytes (a whole request), the way the RTDB server
// reads, so both ends of the comparison pay the same system calls.
bool ReceiveMessage(CBlockingSocket& socket, std::vector<uint8_t>& bytes) {
    bytes.resize(rtdb::kMinMessageLength);
    std::size_t have = socket.Receive(bytes.data(), bytes.size(), 10);
    if (have == 0) return false;
    if (have < rtdb::kHeaderSize)
        have += socket.ReceiveExactly(bytes.data() + have, rtdb::kHeaderSize - have, 10);
    rtdb::CHeader header;
    if (rtdb::DecodeHeader(bytes.data(), have, header) != rtdb::DecodeStatus::Ok) return false;
    bytes.resize(static_cast<std::size_t>(header.m_Length));
    if (have >= bytes.size()) return true;
    const std::size_t rest = bytes.size() - have;
    return socket.ReceiveExactly(bytes.data() + have, rest, 10) == rest;
}

// Takes one event on a subscriber's event connection, decoded, and
// acknowledges it; false when the stream ended or brought something else.
bool ReceiveAndAcknowledgeEvent(CBlockingSocket& socket, std::vector<uint8_t>& bytes, rtdb::CMessage& event) {
    if (!ReceiveMessage(socket, bytes)) return false;
    if (rtdb::DecodeMessage(bytes, event) != rtdb::DecodeStatus::Ok || event.m_Header.m_Code != rtdb::Event)
        return false;
    std::array<uint8_t, rtdb::kAcknowledgementSize> ack{};
    rtdb::MakeAcknowledgement(bytes.data(), bytes.size(), ack);
    socket.SendAll(ack.data(), ack.size());
    return true;
}

// The tool's own server for the loopback mode: answers every request with a
// reply of the size the RTDB server would send (a GetReply carrying `value`,
// or an 85-byte Done), built by the same protocol code, and nothing else.
class CEchoServer {
public:
    explicit CEchoServer(std::string value) : m_Value(std::move(value)) {
        m_Listen.Create();
        m_Listen.Bind(CSocketAddress(INADDR_LOOPBACK, 0));
        m_Listen.Listen(CBlockingSocket::kMaxBacklog);
        CSocketAddress address;
        m_Listen.GetSockName(address);
        m_Port = address.Port();
        m_Accept = std::thread([this] { AcceptLoop(); });
    }
    ~CEchoServer() {
        m_Listen.Shutdown();
        m_Accept.join();
        {
            std::lock_guard lock(m_Mutex);
            for (auto& connection : m_Connections) connection->Shutdown();
        }
        for (auto& worker : m_Workers) worker.join();
    }
    int Port() const { return m_Port; }

private:
    void AcceptLoop() {
        for (;;) {
            auto connection = std::make_unique<CBlockingSocket>();
            CSocketAddress peer;
            try {
                if (!m_Listen.Accept(*connection, peer)) continue;
            } catch (const CBlockingSocketException&) {
                return;  // shut down
            }
            NoDelay(*connection);
            std::lock_guard lock(m_Mutex);
            CBlockingSocket* raw = connection.get();
            m_Connections.push_back(std::move(connection));
            m_Workers.emplace_back([this, raw] { Serve(*raw); });
        }
    }
    void Serve(CBlockingSocket& socket) {
        std::vector<uint8_t> request, reply;
        try {
            while (ReceiveMessage(socket, request)) {
                rtdb::CMessage message;
                if (rtdb::DecodeMessage(request, message) != rtdb::DecodeStatus::Ok) return;
                const rtdb::CMessage answer =
                    message.m_Header.m_Code == rtdb::Get
                        ? rtdb::MakeValueReply(message, rtdb::GetReply, 0, m_Value)
                        : rtdb::MakeSetReply(message, 0);
                rtdb::EncodeMessage(answer, reply);
                socket.SendAll(reply.data(), reply.size());
            }
        } catch (const CBlockingSocketException&) {
        }
    }

    std::string m_Value;
    CBlockingSocket m_Listen;
    int m_Port = 0;
    std::thread m_Accept;
    std::mutex m_Mutex;  // guards m_Connections and m_Workers
    std::vector<std::unique_ptr<CBlockingSocket>> m_Connections;
    std::vector<std::thread> m_Workers;
};

struct Session {
    CBlockingSocket m_Request;
    CBlockingSocket m_Event;
};

// Opens one session; the two connections of a session go one right after
// the other, as the server pairs them in arrival order.
bool OpenSession(const Options& options, int port, Session& session) {
    try {
        const CSocketAddress address =
            CBlockingSocket::GetHostByName(options.m_Host, static_cast<uint16_t>(port));
        const std::string token = options.m_Pair ? rtdb::NewPairToken() : std::string();
        auto sendPair = [&token](CBlockingSocket& socket, int32_t connection) {
            rtdb::CMessage pair;
            std::vector<uint8_t> bytes;
            rtdb::MakePairRequest(connection, token, pair);
            rtdb::EncodeMessage(pair, bytes);
            socket.SendAll(bytes.data(), bytes.size());
        };
        session.m_Request.Create();
        session.m_Request.ConnectWithTimeout(address, 5);
        NoDelay(session.m_Request);
        if (options.m_Pair) sendPair(session.m_Request, rtdb::kPairRequestConnection);
        session.m_Event.Create();
        session.m_Event.ConnectWithTimeout(address, 5);
        NoDelay(session.m_Event);
        if (options.m_Pair) {
            sendPair(session.m_Event, rtdb::kPairEventConnection);
            std::vector<uint8_t> reply;
            rtdb::CHeader done;
            if (!ReceiveMessage(session.m_Request, reply) ||
                rtdb::DecodeHeader(reply.data(), reply.size(), done) != rtdb::DecodeStatus::Ok ||
                done.m_Code != rtdb::Done || done.m_Result != 0) {
                std::fprintf(stderr, "the server did not pair the session\n");
                return false;
            }
        }
        if (!options.m_Password.empty()) {
            rtdb::CMessage login;
            std::vector<uint8_t> bytes, reply;
            rtdb::MakePasswordRequest(options.m_Password, login);
            rtdb::EncodeMessage(login, bytes);
            session.m_Request.SendAll(bytes.data(), bytes.size());
            rtdb::CMessage answer;
            if (!ReceiveMessage(session.m_Request, reply) ||
                rtdb::DecodeMessage(reply, answer) != rtdb::DecodeStatus::Ok ||
                answer.m_Header.m_Code != rtdb::Done)
                return false;
        }
    } catch (const CBlockingSocketException& e) {
        std::fprintf(stderr, "connect: %s\n", e.what());
        return false;
    }
    return true;
}

// One session's request in flight, for the poll driver.
struct CInFlight {
    // When the request was sent, or was due when the sessions are paced: a
    // request sent late counts its lateness, so a server that stalls is not
    // excused by the requests it kept from being sent.
    Clock::time_point m_Sent;
    std::vector<uint8_t> m_Reply;
    std::size_t m_Have = 0;
    bool m_Done = false;
};

// Reads what arrived for `flight` without waiting; true once its whole reply
// is there. Throws on a broken or closed stream.
bool ReadReply(CBlockingSocket& socket, CInFlight& flight) {
    for (;;) {
        std::size_t want = rtdb::kHeaderSize;
        if (flight.m_Have >= rtdb::kHeaderSize) {
            rtdb::CHeader header;
            if (rtdb::DecodeHeader(flight.m_Reply.data(), flight.m_Have, header) != rtdb::DecodeStatus::Ok)
                throw CBlockingSocketException("Receive", EPROTO);
            want = static_cast<std::size_t>(header.m_Length);
        }
        if (flight.m_Have == want) return true;
        if (flight.m_Reply.size() < want) flight.m_Reply.resize(want);
        const ssize_t n = ::recv(socket.GetHandle(), flight.m_Reply.data() + flight.m_Have,
                                 want - flight.m_Have, MSG_DONTWAIT);
        if (n == 0) throw CBlockingSocketException("Receive", ECONNRESET);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
            if (errno == EINTR) continue;
            throw CBlockingSocketException("Receive");
        }
        flight.m_Have += static_cast<std::size_t>(n);
    }
}

// How the poll driver sends: `m_Once` sends exactly one request per session;
// otherwise each session sends again at once after its reply (closed loop),
// or, with `m_Period` above zero, on a fixed schedule of one request per
// period (paced, as an HMI polls), until `m_End`.
struct CDrivePlan {
    Clock::time_point m_End;
    bool m_Once = false;
    Clock::duration m_Period{0};
};

// Drives `mine` (indexes into `sessions`) by `plan`, awaiting the replies of
// all of them at once. Latencies of the replies go to `latencies`.
void DriveSessions(std::vector<Session>& sessions, const std::vector<std::size_t>& mine,
                   const std::vector<uint8_t>& request, const CDrivePlan& plan,
                   std::vector<double>& latencies, long long& errors) {
    const int poller = ::epoll_create1(EPOLL_CLOEXEC);
    if (poller < 0) {
        errors += static_cast<long long>(mine.size());
        return;
    }
    const bool paced = !plan.m_Once && plan.m_Period > Clock::duration::zero();
    std::vector<CInFlight> flights(mine.size());
    // Paced sessions waiting for their next turn, earliest first.
    using CTurn = std::pair<Clock::time_point, std::size_t>;
    std::priority_queue<CTurn, std::vector<CTurn>, std::greater<>> turns;
    std::size_t open = 0;
    const auto send = [&](std::size_t k, Clock::time_point sent) {
        flights[k].m_Sent = sent;
        sessions[mine[k]].m_Request.SendAll(request.data(), request.size());
    };
    const Clock::time_point begin = Clock::now();
    for (std::size_t k = 0; k < mine.size(); ++k) {
        CBlockingSocket& socket = sessions[mine[k]].m_Request;
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = k;
        try {
            if (::epoll_ctl(poller, EPOLL_CTL_ADD, socket.GetHandle(), &event) != 0)
                throw CBlockingSocketException("epoll_ctl");
            ++open;
            // Paced sessions start spread over one period.
            if (paced)
                turns.emplace(begin + plan.m_Period * static_cast<long long>(k) /
                                          static_cast<long long>(mine.size()),
                              k);
            else
                send(k, Clock::now());
        } catch (const CBlockingSocketException&) {
            ++errors;
            flights[k].m_Done = true;
        }
    }
    std::vector<epoll_event> ready(256);
    Clock::time_point lastReply = Clock::now();
    while (open > 0) {
        Clock::time_point now = Clock::now();
        while (!turns.empty() && turns.top().first <= now) {
            const auto [due, k] = turns.top();
            turns.pop();
            try {
                send(k, due);
            } catch (const CBlockingSocketException&) {
                ++errors;
                flights[k].m_Done = true;
                --open;
            }
        }
        if (open == 0) break;
        timespec wait{10, 0};
        if (!turns.empty()) {
            const auto until = std::chrono::duration_cast<std::chrono::nanoseconds>(turns.top().first - now);
            wait.tv_sec = static_cast<time_t>(until.count() / 1000000000);
            wait.tv_nsec = static_cast<long>(until.count() % 1000000000);
        }
        const int n = ::epoll_pwait2(poller, ready.data(), static_cast<int>(ready.size()), &wait, nullptr);
        if (n < 0 && errno != EINTR) {
            errors += static_cast<long long>(open);
            break;
        }
        now = Clock::now();
        // No reply for ten seconds while one was awaited: the server has
        // stalled, and the sessions still open count as errors.
        if (now - lastReply >= std::chrono::seconds(10) && turns.size() < open) {
            errors += static_cast<long long>(open);
            break;
        }
        for (int e = 0; e < n; ++e) {
            const std::size_t k = ready[static_cast<std::size_t>(e)].data.u64;
            CInFlight& flight = flights[k];
            CBlockingSocket& socket = sessions[mine[k]].m_Request;
            if (flight.m_Done) {
                // A session that failed and was then closed by the server
                // would wake the loop for ever.
                ::epoll_ctl(poller, EPOLL_CTL_DEL, socket.GetHandle(), nullptr);
                continue;
            }
            try {
                if (!ReadReply(socket, flight)) continue;
                now = Clock::now();
                lastReply = now;
                latencies.push_back(std::chrono::duration<double, std::micro>(now - flight.m_Sent).count());
                rtdb::CHeader header;
                rtdb::DecodeHeader(flight.m_Reply.data(), flight.m_Have, header);
                if (header.m_Result != 0) ++errors;
                flight.m_Have = 0;
                const Clock::time_point next = paced ? flight.m_Sent + plan.m_Period : now;
                if (plan.m_Once || next >= plan.m_End) {
                    flight.m_Done = true;
                    --open;
                    continue;
                }
                if (paced)
                    turns.emplace(next, k);
                else
                    send(k, now);
            } catch (const CBlockingSocketException&) {
                ++errors;
                flight.m_Done = true;
                --open;
            }
        }
    }
    ::close(poller);
}

Result Run(const Options& options, int port) {
    // Each session takes two descriptors: without a higher limit a thousand
    // sessions cannot be opened.
    rn::RaiseDescriptorLimit();
    std::vector<Session> sessions(static_cast<std::size_t>(options.m_Sessions));
    for (auto& session : sessions)
        if (!OpenSession(options, port, session)) {
            std::fprintf(stderr, "cannot open a session to %s:%d\n", options.m_Host.c_str(), port);
            std::exit(1);
        }

    rtdb::CMessage request;
    if (rtdb::MakeRequest(options.m_Set ? rtdb::Set : rtdb::Get, options.m_Name,
                          options.m_Attribute, options.m_Set ? options.m_Value : "",
                          request) != rtdb::ResultOk) {
        std::fprintf(stderr, "the request cannot be built\n");
        std::exit(1);
    }
    std::vector<uint8_t> bytes;
    rtdb::EncodeMessage(request, bytes);

    Result result;
    {
        // The session start: one request on every session, all at once.
        std::vector<std::size_t> all(sessions.size());
        for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
        std::vector<double> first;
        const Clock::time_point t0 = Clock::now();
        CDrivePlan once;
        once.m_Once = true;
        DriveSessions(sessions, all, bytes, once, first, result.m_Errors);
        result.m_StartMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        for (const double us : first) result.m_SlowestFirstMs = std::max(result.m_SlowestFirstMs, us / 1000);
    }

    const std::size_t drivers =
        options.m_ThreadDriver ? sessions.size()
                               : std::min<std::size_t>(sessions.size(),
                                                       static_cast<std::size_t>(options.m_DriverThreads));
    std::atomic<bool> go{false};
    std::vector<std::vector<double>> latencies(drivers);
    std::vector<long long> errors(drivers, 0);
    std::vector<std::thread> threads;
    const auto length = std::chrono::duration<double>(options.m_Seconds);
    const Clock::duration period =
        options.m_Rate > 0 ? std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / options.m_Rate))
                           : Clock::duration::zero();
    Clock::time_point start;
    for (std::size_t d = 0; d < drivers; ++d) {
        threads.emplace_back([&, d] {
            while (!go.load()) std::this_thread::yield();
            const Clock::time_point end = start + std::chrono::duration_cast<Clock::duration>(length);
            latencies[d].reserve(1 << 16);
            if (!options.m_ThreadDriver) {
                std::vector<std::size_t> mine;
                for (std::size_t i = d; i < sessions.size(); i += drivers) mine.push_back(i);
                CDrivePlan plan;
                plan.m_End = end;
                plan.m_Period = period;
                DriveSessions(sessions, mine, bytes, plan, latencies[d], errors[d]);
                return;
            }
            std::vector<uint8_t> reply;
            try {
                // Paced: each request is due one period after the one
                // before, and its round trip counts from when it was due.
                Clock::time_point due = start + period * static_cast<long long>(d) /
                                                    static_cast<long long>(drivers);
                while (Clock::now() < end) {
                    Clock::time_point t0 = Clock::now();
                    if (period > Clock::duration::zero()) {
                        if (due >= end) break;
                        std::this_thread::sleep_until(due);
                        t0 = due;
                        due += period;
                    }
                    sessions[d].m_Request.SendAll(bytes.data(), bytes.size());
                    if (!ReceiveMessage(sessions[d].m_Request, reply)) {
                        ++errors[d];
                        return;
                    }
                    const Clock::time_point t1 = Clock::now();
                    latencies[d].push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
                    rtdb::CHeader header;
                    rtdb::DecodeHeader(reply.data(), reply.size(), header);
                    if (header.m_Result != 0) ++errors[d];
                }
            } catch (const CBlockingSocketException&) {
                ++errors[d];
            }
        });
    }
    start = Clock::now();
    go.store(true);
    for (auto& thread : threads) thread.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

    result.m_Seconds = elapsed;
    for (std::size_t d = 0; d < drivers; ++d) {
        result.m_Errors += errors[d];
        result.m_Latencies.insert(result.m_Latencies.end(), latencies[d].begin(), latencies[d].end());
    }
    result.m_Requests = static_cast<long long>(result.m_Latencies.size());
    std::sort(result.m_Latencies.begin(), result.m_Latencies.end());
    result.m_During = ReadProcessUse(options.m_Pid);
    return result;
}

// redis-benchmark GET with as many clients as sessions and no pipelining,
// about as long as the server run; its requests per second, or a negative
// number when it did not run.
double RunRedisBenchmark(const Options& options) {
    const long long requests = std::max<long long>(
        10000, static_cast<long long>(20000 * options.m_Seconds));
    const std::string command = "redis-benchmark -h " + options.m_Host + " -p " +
                                std::to_string(options.m_RedisPort) + " -c " +
                                std::to_string(options.m_Sessions) + " -n " + std::to_string(requests) +
                                " -t get -P 1 --csv 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return -1;
    char line[512];
    double rps = -1;
    while (std::fgets(line, sizeof line, pipe)) {
        // "GET","105263.16",...
        if (std::strncmp(line, "\"GET\",\"", 7) == 0) rps = std::atof(line + 7);
    }
    ::pclose(pipe);
    return rps;
}

// Writers change the attribute as fast as they can; one subscriber takes and
// acknowledges the events. Returns events in m_Requests and the time between
// consecutive events in m_Latencies.
struct EventResult {
    Result m_Events;
    long long m_Writes = 0;
    bool m_LastArrived = false;
};

bool Exchange(Session& session, const rtdb::CMessage& request, rtdb::CMessage& answer) {
    std::vector<uint8_t> bytes, reply;
    rtdb::EncodeMessage(request, bytes);
    session.m_Request.SendAll(bytes.data(), bytes.size());
    return ReceiveMessage(session.m_Request, reply) &&
           rtdb::DecodeMessage(reply, answer) == rtdb::DecodeStatus::Ok;
}

bool Write(Session& session, const Options& options, const std::string& value) {
    rtdb::CMessage request, answer;
    if (rtdb::MakeRequest(rtdb::Set, options.m_Name, options.m_Attribute, value, request) !=
        rtdb::ResultOk)
        return false;
    return Exchange(session, request, answer) && answer.m_Header.m_Result == 0;
}

// Writer sessions that change the attribute as fast as they can, with whole
// numbers distinct per writer, so that every write changes the value.
class CWriters {
public:
    CWriters(const Options& options, std::vector<Session>& sessions) {
        for (std::size_t i = 0; i < sessions.size(); ++i) {
            m_Threads.emplace_back([this, &options, &sessions, i] {
                long long n = 0;
                try {
                    while (m_Writing.load() &&
                           Write(sessions[i], options, std::to_string(1 + i + n * sessions.size())))
                        ++n;
                } catch (const CBlockingSocketException&) {
                }
                m_Count += n;
            });
        }
    }
    ~CWriters() { Stop(); }
    void Stop() {
        m_Writing.store(false);
        for (auto& thread : m_Threads) thread.join();
        m_Threads.clear();
    }
    long long Count() const { return m_Count.load(); }

private:
    std::atomic<bool> m_Writing{true};
    std::atomic<long long> m_Count{0};
    std::vector<std::thread> m_Threads;
};

EventResult RunEvents(const Options& options) {
    Session subscriber;
    std::vector<Session> writers(static_cast<std::size_t>(options.m_Writers));
    if (!OpenSession(options, options.m_Port, subscriber)) std::exit(1);
    for (auto& writer : writers)
        if (!OpenSession(options, options.m_Port, writer)) std::exit(1);

    rtdb::CMessage subscribe, answer;
    rtdb::MakeRequest(rtdb::Subscribe, options.m_Name, options.m_Attribute, "", subscribe);
    if (!Exchange(subscriber, subscribe, answer) || answer.m_Header.m_Result != 0) {
        std::fprintf(stderr, "cannot subscribe to %s attribute %d (result %d)\n",
                     options.m_Name.c_str(), options.m_Attribute, answer.m_Header.m_Result);
        std::exit(1);
    }
    if (!Write(writers[0], options, "0")) {
        std::fprintf(stderr, "cannot write %s attribute %d\n", options.m_Name.c_str(),
                     options.m_Attribute);
        std::exit(1);
    }

    CWriters writing(options, writers);
    EventResult result;
    const std::string last = "-1";
    const Clock::time_point start = Clock::now();
    const Clock::time_point end =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.m_Seconds));
    Clock::time_point previous = start;
    std::vector<uint8_t> bytes;
    long long events = 0;
    bool lastWritten = false;
    try {
        for (;;) {
            const Clock::time_point now = Clock::now();
            if (now >= end && !lastWritten) {
                writing.Stop();
                result.m_Events.m_Seconds = std::chrono::duration<double>(Clock::now() - start).count();
                result.m_Events.m_Requests = events;
                if (!Write(writers[0], options, last)) break;
                lastWritten = true;
            }
            rtdb::CMessage event;
            if (!ReceiveAndAcknowledgeEvent(subscriber.m_Event, bytes, event)) break;
            if (lastWritten) {
                if (event.m_Value == last) {
                    result.m_LastArrived = true;
                    break;
                }
                continue;
            }
            const Clock::time_point at = Clock::now();
            result.m_Events.m_Latencies.push_back(std::chrono::duration<double, std::micro>(at - previous).count());
            previous = at;
            ++events;
        }
    } catch (const CBlockingSocketException& e) {
        std::fprintf(stderr, "event connection: %s\n", e.what());
    }
    writing.Stop();
    if (!lastWritten) {
        result.m_Events.m_Seconds = std::chrono::duration<double>(Clock::now() - start).count();
        result.m_Events.m_Requests = events;
    }
    result.m_Writes = writing.Count();
    std::sort(result.m_Events.m_Latencies.begin(), result.m_Events.m_Latencies.end());
    return result;
}

// Takes events on `socket` and acknowledges each at once, as a subscriber
// does, until `end`; the number taken. Used for the run-time's events and
// for the bare ping-pong alike, so both pay the same client code.
long long AcknowledgeUntil(CBlockingSocket& socket, Clock::time_point end) {
    std::vector<uint8_t> bytes;
    std::array<uint8_t, rtdb::kAcknowledgementSize> ack{};
    long long events = 0;
    while (Clock::now() < end) {
        if (!ReceiveMessage(socket, bytes)) throw CBlockingSocketException("Receive", ECONNRESET);
        rtdb::CHeader header;
        if (rtdb::DecodeHeader(bytes.data(), bytes.size(), header) != rtdb::DecodeStatus::Ok ||
            header.m_Code != rtdb::Event)
            throw CBlockingSocketException("Receive", EPROTO);
        rtdb::MakeAcknowledgement(bytes.data(), bytes.size(), ack);
        socket.SendAll(ack.data(), ack.size());
        ++events;
    }
    return events;
}

// Time a thread spent on a CPU and waiting for one so far (nanoseconds),
// from the scheduler's statistics of /proc; zeros when they cannot be read.
struct CThreadTime {
    long long m_OnCpu = 0;
    long long m_Waiting = 0;
};

CThreadTime ReadThreadTime(int pid, int tid) {
    CThreadTime time;
    if (pid <= 0 || tid <= 0) return time;
    std::ifstream file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/schedstat");
    file >> time.m_OnCpu >> time.m_Waiting;
    return time;
}

// The threads of `pid` by id, with their names.
std::map<int, std::string> Threads(int pid) {
    std::map<int, std::string> threads;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/task", error), end;
         !error && it != end; it.increment(error)) {
        std::ifstream comm(it->path() / "comm");
        std::string name;
        std::getline(comm, name);
        threads[std::atoi(it->path().filename().c_str())] = name;
    }
    return threads;
}

// The bare ping-pong of an event: the tool sends a message of an event's
// size and waits for the 85-byte acknowledgement, as the run-time's event
// thread does (blocking calls, no time-out), and sends again as soon as it
// came. Nothing else: no queue, no formatting, no lock. The sender is a
// child process of the tool, as the run-time is another process than its
// subscriber (a switch between two processes costs more than one between
// two threads of one process, notably in a virtual machine); `inProcess`
// makes it a thread of the tool instead.
class CEventPingPong {
public:
    CEventPingPong(const std::string& name, int attribute, const std::string& value, bool inProcess) {
        rtdb::CMessage event;
        rtdb::MakeEvent(name, attribute, value, event);
        rtdb::EncodeMessage(event, m_Event);
        CBlockingSocket listen;
        listen.Create();
        listen.Bind(CSocketAddress(INADDR_LOOPBACK, 0));
        listen.Listen(1);
        CSocketAddress address;
        listen.GetSockName(address);
        m_Client.Create();
        m_Client.ConnectWithTimeout(CSocketAddress(INADDR_LOOPBACK, address.Port()), 5);
        NoDelay(m_Client);
        CSocketAddress peer;
        listen.Accept(m_Server, peer);
        NoDelay(m_Server);
        listen.Close();
        if (inProcess) {
            m_Pid = static_cast<int>(::getpid());
            m_Thread = std::thread([this] {
                m_Tid.store(static_cast<int>(::gettid()));
                Serve();
            });
            return;
        }
        // Forked before any other thread of the tool runs; the child only
        // sends and receives on a buffer made before.
        std::fflush(stdout);
        const pid_t child = ::fork();
        if (child == 0) {
            m_Client.Close();
            Serve();
            std::_Exit(0);
        }
        if (child < 0) throw CBlockingSocketException("fork");
        m_Server.Close();
        m_Pid = child;
        m_Tid.store(child);
    }
    ~CEventPingPong() {
        m_Client.Shutdown();
        if (m_Thread.joinable()) {
            m_Server.Shutdown();
            m_Thread.join();
        } else if (m_Pid > 0) {
            ::waitpid(m_Pid, nullptr, 0);
        }
    }
    // The subscriber's end of the connection.
    CBlockingSocket& Client() { return m_Client; }
    // The sender's process and thread ids (the thread's is 0 until it runs).
    int Pid() const { return m_Pid; }
    int Tid() const { return m_Tid.load(); }

private:
    void Serve() {
        uint8_t ack[rtdb::kAcknowledgementSize];
        try {
            for (;;) {
                m_Server.SendAll(m_Event.data(), m_Event.size());
                if (m_Server.ReceiveExactly(ack, sizeof ack) != sizeof ack) return;
            }
        } catch (const CBlockingSocketException&) {
        }
    }

    int m_Pid = 0;
    std::atomic<int> m_Tid{0};
    std::vector<uint8_t> m_Event;
    CBlockingSocket m_Client, m_Server;
    std::thread m_Thread;
};

// One phase of a round: what the subscriber took and what the writers wrote.
struct CPhase {
    double m_Seconds = 0;
    long long m_Events = 0;
    long long m_Writes = 0;
    // The sending thread (the ping-pong's sender, the run-time's event
    // thread): time on a CPU and waiting for one, microseconds per event.
    // Negative when unknown.
    double m_CpuUs = -1;
    double m_WaitUs = -1;
    double Rate() const { return static_cast<double>(m_Events) / m_Seconds; }
    double WriteRate() const { return static_cast<double>(m_Writes) / m_Seconds; }
};

std::string LoadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    if (n == 0) return 0;
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The run-time's events and the bare ping-pong of the same sizes, taken in
// turns in one run (--rounds of --seconds each), so that both meet the same
// machine. The writers change the attribute during both phases (unless
// --quiet-pingpong), so the two phases share the machine's load and differ
// only in the path an event takes; during the ping-pong the server's event
// thread waits for an acknowledgement that does not come and the writers'
// changes merge in its queue. At the end one more write must arrive as the
// last event.
int RunEventsCompare(const Options& options) {
    Session subscriber;
    std::vector<Session> writers(static_cast<std::size_t>(options.m_Writers));
    const std::map<int, std::string> threadsBefore =
        options.m_Pid > 0 ? Threads(options.m_Pid) : std::map<int, std::string>();
    if (!OpenSession(options, options.m_Port, subscriber)) return 1;
    rtdb::CMessage subscribe, answer;
    rtdb::MakeRequest(rtdb::Subscribe, options.m_Name, options.m_Attribute, "", subscribe);
    if (!Exchange(subscriber, subscribe, answer) || answer.m_Header.m_Result != 0) {
        std::fprintf(stderr, "cannot subscribe to %s attribute %d (result %d)\n",
                     options.m_Name.c_str(), options.m_Attribute, answer.m_Header.m_Result);
        return 1;
    }
    // The subscriber's session runs now and the writers' do not yet: its
    // event thread is the new thread named "rtdb-events" or, with a
    // run-time that does not name its threads, the first of the two new
    // ones (a session starts its event thread first).
    int eventThread = 0;
    if (options.m_Pid > 0) {
        int first = 0, named = 0;
        for (const auto& [tid, name] : Threads(options.m_Pid)) {
            if (threadsBefore.count(tid) != 0) continue;
            if (first == 0) first = tid;
            if (name == "rtdb-events" && named == 0) named = tid;
        }
        eventThread = named != 0 ? named : first;
        if (eventThread == 0)
            std::fprintf(stderr, "the subscriber's event thread was not found in process %d\n", options.m_Pid);
    }
    for (auto& writer : writers)
        if (!OpenSession(options, options.m_Port, writer)) return 1;
    // The writers' values run to six digits in a run of some seconds: the
    // ping-pong carries a value of that length.
    CEventPingPong pingPong(options.m_Name, options.m_Attribute, "123456", options.m_PingPongThread);
    const auto seconds = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.m_Seconds));
    const auto phase = [&](CBlockingSocket& socket, bool withWriters, int pid, int sender) {
        CPhase result;
        std::unique_ptr<CWriters> writing;
        if (withWriters) writing = std::make_unique<CWriters>(options, writers);
        const CThreadTime before = ReadThreadTime(pid, sender);
        const Clock::time_point start = Clock::now();
        result.m_Events = AcknowledgeUntil(socket, start + seconds);
        result.m_Seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const CThreadTime after = ReadThreadTime(pid, sender);
        if (after.m_OnCpu > 0 && result.m_Events > 0) {
            result.m_CpuUs = static_cast<double>(after.m_OnCpu - before.m_OnCpu) / 1000.0 /
                             static_cast<double>(result.m_Events);
            result.m_WaitUs = static_cast<double>(after.m_Waiting - before.m_Waiting) / 1000.0 /
                              static_cast<double>(result.m_Events);
        }
        if (writing) {
            writing->Stop();
            result.m_Writes = writing->Count();
        }
        return result;
    };

    std::printf("====== events of one subscriber against the bare ping-pong of an event (%s attribute %d), "
                "%d writer(s)%s, %d rounds of %.1f s each ======\n",
                options.m_Name.c_str(), options.m_Attribute, options.m_Writers,
                options.m_QuietPingPong ? " during the events only" : " during both", options.m_Rounds,
                options.m_Seconds);
    std::printf("  load average before: %s\n", LoadAverage().c_str());
    std::vector<double> pings, events, pingCpu, eventCpu, pingWait, eventWait;
    try {
        for (int round = 1; round <= options.m_Rounds; ++round) {
            CPhase ping, event;
            // Alternate which goes first, so that a drift of the machine's
            // load does not favour one of them.
            if (round % 2 == 1) {
                ping = phase(pingPong.Client(), !options.m_QuietPingPong, pingPong.Pid(), pingPong.Tid());
                event = phase(subscriber.m_Event, true, options.m_Pid, eventThread);
            } else {
                event = phase(subscriber.m_Event, true, options.m_Pid, eventThread);
                ping = phase(pingPong.Client(), !options.m_QuietPingPong, pingPong.Pid(), pingPong.Tid());
            }
            pings.push_back(ping.Rate());
            events.push_back(event.Rate());
            std::printf("  round %d: ping-pong %8.0f/s (writes %6.0f/s)   events %8.0f/s (writes %6.0f/s)   "
                        "ratio %.2f\n",
                        round, ping.Rate(), ping.WriteRate(), event.Rate(), event.WriteRate(),
                        event.Rate() / ping.Rate());
            if (ping.m_CpuUs >= 0 && event.m_CpuUs >= 0) {
                pingCpu.push_back(ping.m_CpuUs);
                pingWait.push_back(ping.m_WaitUs);
                eventCpu.push_back(event.m_CpuUs);
                eventWait.push_back(event.m_WaitUs);
                std::printf("           sender per message (us): ping-pong %.1f on a CPU, %.1f waiting for one;"
                            "   event thread %.1f on a CPU, %.1f waiting for one\n",
                            ping.m_CpuUs, ping.m_WaitUs, event.m_CpuUs, event.m_WaitUs);
            }
            std::fflush(stdout);
        }
    } catch (const CBlockingSocketException& e) {
        std::fprintf(stderr, "event connection: %s\n", e.what());
        return 1;
    }
    // The last write must arrive as the last event (a burst ends with its
    // last value).
    bool lastArrived = false;
    const std::string last = "-1";
    if (Write(writers[0], options, last)) {
        std::vector<uint8_t> bytes;
        rtdb::CMessage event;
        try {
            while (ReceiveAndAcknowledgeEvent(subscriber.m_Event, bytes, event)) {
                if (event.m_Value == last) {
                    lastArrived = true;
                    break;
                }
            }
        } catch (const CBlockingSocketException& e) {
            std::fprintf(stderr, "event connection: %s\n", e.what());
        }
    }
    const auto [pingMin, pingMax] = std::minmax_element(pings.begin(), pings.end());
    const auto [eventMin, eventMax] = std::minmax_element(events.begin(), events.end());
    const double pingMedian = Median(pings), eventMedian = Median(events);
    std::printf("  ping-pong: median %.0f/s, spread %.0f to %.0f (%.0f%% of the median)\n", pingMedian,
                *pingMin, *pingMax, 100 * (*pingMax - *pingMin) / pingMedian);
    std::printf("  events:    median %.0f/s, spread %.0f to %.0f (%.0f%% of the median)\n", eventMedian,
                *eventMin, *eventMax, 100 * (*eventMax - *eventMin) / eventMedian);
    if (!eventCpu.empty())
        std::printf("  sender per message, medians (us): ping-pong %.1f on a CPU, %.1f waiting for one;"
                    "   event thread %.1f on a CPU, %.1f waiting for one\n",
                    Median(pingCpu), Median(pingWait), Median(eventCpu), Median(eventWait));
    std::printf("  load average after: %s\n", LoadAverage().c_str());
    std::printf("  last write arrived as the last event: %s\n", lastArrived ? "yes" : "NO");
    std::printf("events per second / bare ping-pong per second, ratio of the medians: %.2f\n",
                eventMedian / pingMedian);
    return lastArrived ? 0 : 1;
}

#ifdef RUNNOCH_HAVE_MOSQUITTO
// Counts the messages on one topic and remembers the last payload.
struct CMqttCounter {
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    long long m_Count = 0;
    std::string m_Last;
    bool m_Subscribed = false;
};

EventResult RunMqtt(const Options& options) {
    std::vector<Session> writers(static_cast<std::size_t>(options.m_Writers));
    for (auto& writer : writers)
        if (!OpenSession(options, options.m_Port, writer)) std::exit(1);
    if (!Write(writers[0], options, "0")) {
        std::fprintf(stderr, "cannot write %s attribute %d\n", options.m_Name.c_str(), options.m_Attribute);
        std::exit(1);
    }
    mosquitto_lib_init();
    CMqttCounter counter;
    mosquitto* mosq = mosquitto_new(nullptr, true, &counter);
    mosquitto_message_callback_set(mosq, [](mosquitto*, void* user, const mosquitto_message* message) {
        auto* c = static_cast<CMqttCounter*>(user);
        std::lock_guard lock(c->m_Mutex);
        ++c->m_Count;
        c->m_Last.assign(static_cast<const char*>(message->payload), static_cast<std::size_t>(message->payloadlen));
        c->m_Changed.notify_all();
    });
    mosquitto_subscribe_callback_set(mosq, [](mosquitto*, void* user, int, int, const int*) {
        auto* c = static_cast<CMqttCounter*>(user);
        std::lock_guard lock(c->m_Mutex);
        c->m_Subscribed = true;
        c->m_Changed.notify_all();
    });
    if (mosquitto_connect(mosq, options.m_Host.c_str(), options.m_BrokerPort, 30) != MOSQ_ERR_SUCCESS ||
        mosquitto_loop_start(mosq) != MOSQ_ERR_SUCCESS ||
        mosquitto_subscribe(mosq, nullptr, options.m_Topic.c_str(), 1) != MOSQ_ERR_SUCCESS) {
        std::fprintf(stderr, "cannot subscribe to %s at the broker on port %d\n", options.m_Topic.c_str(),
                     options.m_BrokerPort);
        std::exit(1);
    }
    EventResult result;
    {
        std::unique_lock lock(counter.m_Mutex);
        counter.m_Changed.wait_for(lock, std::chrono::seconds(10), [&] { return counter.m_Subscribed; });
        // The retained value and the first write: the path is up.
        counter.m_Changed.wait_for(lock, std::chrono::seconds(10), [&] { return counter.m_Last == "0"; });
        counter.m_Count = 0;
    }
    const Clock::time_point start = Clock::now();
    {
        CWriters writing(options, writers);
        std::this_thread::sleep_for(std::chrono::duration<double>(options.m_Seconds));
        writing.Stop();
        result.m_Writes = writing.Count();
    }
    result.m_Events.m_Seconds = std::chrono::duration<double>(Clock::now() - start).count();
    {
        std::lock_guard lock(counter.m_Mutex);
        result.m_Events.m_Requests = counter.m_Count;
    }
    const std::string last = "-1";
    if (Write(writers[0], options, last)) {
        std::unique_lock lock(counter.m_Mutex);
        result.m_LastArrived =
            counter.m_Changed.wait_for(lock, std::chrono::seconds(30), [&] { return counter.m_Last == last; });
    }
    mosquitto_disconnect(mosq);
    mosquitto_loop_stop(mosq, true);
    mosquitto_destroy(mosq);
    mosquitto_lib_cleanup();
    return result;
}
#endif

double Percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) return 0;
    const std::size_t index = static_cast<std::size_t>(p / 100.0 * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(index, sorted.size() - 1)];
}

void Report(const char* title, const Options& options, const Result& result) {
    char pace[64] = "";
    if (options.m_Rate > 0) std::snprintf(pace, sizeof pace, " paced at %g/s each", options.m_Rate);
    std::printf("====== %s: %s %s attribute %d, %d session(s)%s%s, %s driver, %.1f s ======\n", title,
                options.m_Set ? "SET" : "GET", options.m_Name.c_str(), options.m_Attribute,
                options.m_Sessions, options.m_Pair ? " paired" : "", pace,
                options.m_ThreadDriver ? "thread-per-session" : "poll", result.m_Seconds);
    std::printf("  %lld requests, %lld errors, %.0f requests per second\n", result.m_Requests,
                result.m_Errors, static_cast<double>(result.m_Requests) / result.m_Seconds);
    std::printf("  round trip (us): p50 %.1f  p90 %.1f  p99 %.1f  p99.9 %.1f  max %.1f\n",
                Percentile(result.m_Latencies, 50), Percentile(result.m_Latencies, 90),
                Percentile(result.m_Latencies, 99), Percentile(result.m_Latencies, 99.9),
                result.m_Latencies.empty() ? 0.0 : result.m_Latencies.back());
    std::printf("  session start: every session answered once after %.1f ms (slowest first reply %.1f ms)\n",
                result.m_StartMs, result.m_SlowestFirstMs);
}

void Usage() {
    std::fprintf(stderr,
                 "usage: rtdb_load_tool [--host H] [--port P] [--sessions N] [--seconds T]\n"
                 "                      [--op get|set] [--name NAME] [--attribute CODE]\n"
                 "                      [--value TEXT] [--password PW]\n"
                 "                      [--mode server|loopback|compare|events|events-compare|mqtt]\n"
                 "                      [--writers N] [--topic T] [--broker-port P]\n"
                 "                      [--driver poll|threads] [--threads K] [--pair]\n"
                 "                      [--pid PID] [--redis-port P] [--rate R]\n"
                 "                      [--rounds N] [--quiet-pingpong] [--pingpong-thread]\n");
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--pair") {
            options.m_Pair = true;
            continue;
        }
        if (flag == "--quiet-pingpong") {
            options.m_QuietPingPong = true;
            continue;
        }
        if (flag == "--pingpong-thread") {
            options.m_PingPongThread = true;
            continue;
        }
        if (i + 1 >= argc) Usage();
        const std::string value = argv[++i];
        if (flag == "--host") options.m_Host = value;
        else if (flag == "--port") options.m_Port = std::atoi(value.c_str());
        else if (flag == "--sessions") options.m_Sessions = std::max(1, std::atoi(value.c_str()));
        else if (flag == "--seconds") options.m_Seconds = std::max(0.1, std::atof(value.c_str()));
        else if (flag == "--op") options.m_Set = value == "set";
        else if (flag == "--name") options.m_Name = value;
        else if (flag == "--attribute") options.m_Attribute = std::atoi(value.c_str());
        else if (flag == "--value") options.m_Value = value;
        else if (flag == "--password") options.m_Password = value;
        else if (flag == "--mode") options.m_Mode = value;
        else if (flag == "--topic") options.m_Topic = value;
        else if (flag == "--broker-port") options.m_BrokerPort = std::atoi(value.c_str());
        else if (flag == "--writers") options.m_Writers = std::max(1, std::atoi(value.c_str()));
        else if (flag == "--driver" && (value == "poll" || value == "threads"))
            options.m_ThreadDriver = value == "threads";
        else if (flag == "--threads") options.m_DriverThreads = std::max(1, std::atoi(value.c_str()));
        else if (flag == "--pid") options.m_Pid = std::atoi(value.c_str());
        else if (flag == "--redis-port") options.m_RedisPort = std::atoi(value.c_str());
        else if (flag == "--rate") options.m_Rate = std::max(0.0, std::atof(value.c_str()));
        else if (flag == "--rounds") options.m_Rounds = std::max(1, std::atoi(value.c_str()));
        else Usage();
    }
    if (options.m_Mode != "server" && options.m_Mode != "loopback" && options.m_Mode != "compare" &&
        options.m_Mode != "events" && options.m_Mode != "events-compare" && options.m_Mode != "mqtt")
        Usage();
    if (options.m_Mode == "events-compare") return RunEventsCompare(options);
    if (options.m_Mode == "mqtt") {
#ifdef RUNNOCH_HAVE_MOSQUITTO
        const EventResult r = RunMqtt(options);
        std::printf("====== through runnoch-mqtt and the broker: %s attribute %d -> %s, %d writer(s), %.1f s ======\n",
                    options.m_Name.c_str(), options.m_Attribute, options.m_Topic.c_str(), options.m_Writers,
                    r.m_Events.m_Seconds);
        std::printf("  %lld messages, %lld writes, %.0f messages per second (%.0f writes per second)\n",
                    r.m_Events.m_Requests, r.m_Writes,
                    static_cast<double>(r.m_Events.m_Requests) / r.m_Events.m_Seconds,
                    static_cast<double>(r.m_Writes) / r.m_Events.m_Seconds);
        std::printf("  last write arrived as the last message: %s\n", r.m_LastArrived ? "yes" : "NO");
        return r.m_LastArrived ? 0 : 1;
#else
        std::fprintf(stderr, "built without libmosquitto: no mqtt mode\n");
        return 2;
#endif
    }

    Result loopback, server;
    if (options.m_Mode != "server") {
        Options local = options;
        local.m_Host = "127.0.0.1";
        local.m_Password.clear();
        CEchoServer echo(options.m_Value);
        loopback = Run(local, echo.Port());
        Report("bare loopback", local, loopback);
    }
    if (options.m_Mode == "events") {
        const EventResult events = RunEvents(options);
        const double rate = static_cast<double>(events.m_Events.m_Requests) / events.m_Events.m_Seconds;
        std::printf("====== events: %s attribute %d, 1 subscriber, %d writer(s), %.1f s ======\n",
                    options.m_Name.c_str(), options.m_Attribute, options.m_Writers,
                    events.m_Events.m_Seconds);
        std::printf("  %lld events, %lld writes, %.0f events per second (%.0f writes per second)\n",
                    events.m_Events.m_Requests, events.m_Writes, rate,
                    static_cast<double>(events.m_Writes) / events.m_Events.m_Seconds);
        std::printf("  time between events (us): p50 %.1f  p90 %.1f  p99 %.1f\n",
                    Percentile(events.m_Events.m_Latencies, 50), Percentile(events.m_Events.m_Latencies, 90),
                    Percentile(events.m_Events.m_Latencies, 99));
        std::printf("  last write arrived as the last event: %s\n", events.m_LastArrived ? "yes" : "NO");
        const double pingPong = static_cast<double>(loopback.m_Requests) / loopback.m_Seconds;
        std::printf("events per second / bare loopback round trips per second: %.2f\n", rate / pingPong);
        return events.m_LastArrived && loopback.m_Errors == 0 ? 0 : 1;
    }
    double redis = -1;
    if (options.m_Mode != "loopback" && options.m_RedisPort > 0) {
        redis = RunRedisBenchmark(options);
        if (redis < 0) std::fprintf(stderr, "redis-benchmark did not run\n");
        else std::printf("====== redis-benchmark GET, %d client(s), no pipelining: %.0f requests per second\n",
                         options.m_Sessions, redis);
    }
    if (options.m_Mode != "loopback") {
        const CProcessUse before = ReadProcessUse(options.m_Pid);
        if (options.m_Pid > 0) PrintProcessUse("before the sessions:", before);
        server = Run(options, options.m_Port);
        Report("RTDB server", options, server);
        if (options.m_Pid > 0) {
            PrintProcessUse("with the sessions:", server.m_During);
            std::printf("  server memory per session: %.1f kB\n",
                        static_cast<double>(server.m_During.m_RssKb - before.m_RssKb) / options.m_Sessions);
            // The sessions have closed; give the server a moment to end them.
            std::this_thread::sleep_for(std::chrono::seconds(2));
            PrintProcessUse("after they closed:", ReadProcessUse(options.m_Pid));
        }
        if (redis > 0)
            std::printf("requests per second, server / redis-benchmark: %.2fx\n",
                        static_cast<double>(server.m_Requests) / server.m_Seconds / redis);
    }
    if (options.m_Mode == "compare" && !loopback.m_Latencies.empty()) {
        const double ratio = Percentile(server.m_Latencies, 50) / Percentile(loopback.m_Latencies, 50);
        std::printf("median round trip, server / bare loopback: %.2fx\n", ratio);
    }
    return server.m_Errors + loopback.m_Errors == 0 ? 0 : 1;
}
