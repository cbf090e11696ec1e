// Load tool for the RTDB server: opens N sessions to a running server, runs
// Get (or Set) loops in all of them for a given time, and reports requests per
// second and round-trip latency percentiles. A loopback mode measures the bare
// TCP round trip of messages of the same sizes against an echo server thread
// of the tool itself, so the server's own cost can be told apart.
//
//   rtdb_load_tool [--host H] [--port P] [--sessions N] [--seconds T]
//                  [--op get|set] [--name IL] [--attribute 31] [--value X]
//                  [--password PW] [--mode server|loopback|compare|events]
//                  [--writers N]
//
// compare (the default) runs the loopback measurement first, then the server
// one, and prints the ratio of their median round trips.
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
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
};

struct Result {
    long long m_Requests = 0;
    long long m_Errors = 0;
    double m_Seconds = 0;
    std::vector<double> m_Latencies;  // microseconds, sorted
};

void NoDelay(CBlockingSocket& socket) {
    const int on = 1;
    ::setsockopt(socket.GetHandle(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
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

// The tool's own server for the loopback mode: answers every request with a
// reply of the size the RTDB server would send (a GetReply carrying `value`,
// or an 85-byte Done), built by the same protocol code, and nothing else.
class CEchoServer {
public:
    explicit CEchoServer(std::string value) : m_Value(std::move(value)) {
        m_Listen.Create();
        m_Listen.Bind(CSocketAddress(INADDR_LOOPBACK, 0));
        ::listen(m_Listen.GetHandle(), SOMAXCONN);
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
        session.m_Request.Create();
        session.m_Request.ConnectWithTimeout(address, 5);
        NoDelay(session.m_Request);
        session.m_Event.Create();
        session.m_Event.ConnectWithTimeout(address, 5);
        NoDelay(session.m_Event);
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

Result Run(const Options& options, int port) {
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

    std::atomic<bool> go{false};
    std::vector<std::vector<double>> latencies(sessions.size());
    std::vector<long long> errors(sessions.size(), 0);
    std::vector<std::thread> threads;
    const auto length = std::chrono::duration<double>(options.m_Seconds);
    Clock::time_point start;
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        threads.emplace_back([&, i] {
            while (!go.load()) std::this_thread::yield();
            const Clock::time_point end = start + std::chrono::duration_cast<Clock::duration>(length);
            std::vector<uint8_t> reply;
            latencies[i].reserve(1 << 16);
            try {
                while (Clock::now() < end) {
                    const Clock::time_point t0 = Clock::now();
                    sessions[i].m_Request.SendAll(bytes.data(), bytes.size());
                    if (!ReceiveMessage(sessions[i].m_Request, reply)) {
                        ++errors[i];
                        return;
                    }
                    const Clock::time_point t1 = Clock::now();
                    latencies[i].push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
                    rtdb::CHeader header;
                    rtdb::DecodeHeader(reply.data(), reply.size(), header);
                    if (header.m_Result != 0) ++errors[i];
                }
            } catch (const CBlockingSocketException&) {
                ++errors[i];
            }
        });
    }
    start = Clock::now();
    go.store(true);
    for (auto& thread : threads) thread.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

    Result result;
    result.m_Seconds = elapsed;
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        result.m_Errors += errors[i];
        result.m_Latencies.insert(result.m_Latencies.end(), latencies[i].begin(), latencies[i].end());
    }
    result.m_Requests = static_cast<long long>(result.m_Latencies.size());
    std::sort(result.m_Latencies.begin(), result.m_Latencies.end());
    return result;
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

    std::atomic<bool> writing{true};
    std::atomic<long long> writes{0};
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < writers.size(); ++i) {
        threads.emplace_back([&, i] {
            long long n = 0;
            try {
                // Whole numbers, distinct per writer, so every write changes
                // the value.
                while (writing.load() &&
                       Write(writers[i], options, std::to_string(1 + i + n * writers.size())))
                    ++n;
            } catch (const CBlockingSocketException&) {
            }
            writes += n;
        });
    }

    EventResult result;
    const std::string last = "-1";
    const Clock::time_point start = Clock::now();
    const Clock::time_point end =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.m_Seconds));
    Clock::time_point previous = start;
    std::vector<uint8_t> bytes;
    std::array<uint8_t, rtdb::kAcknowledgementSize> ack{};
    long long events = 0;
    bool lastWritten = false;
    try {
        for (;;) {
            const Clock::time_point now = Clock::now();
            if (now >= end && !lastWritten) {
                writing.store(false);
                for (auto& thread : threads) thread.join();
                threads.clear();
                result.m_Events.m_Seconds = std::chrono::duration<double>(Clock::now() - start).count();
                result.m_Events.m_Requests = events;
                if (!Write(writers[0], options, last)) break;
                lastWritten = true;
            }
            if (!ReceiveMessage(subscriber.m_Event, bytes)) break;
            rtdb::CMessage event;
            if (rtdb::DecodeMessage(bytes, event) != rtdb::DecodeStatus::Ok ||
                event.m_Header.m_Code != rtdb::Event)
                break;
            rtdb::MakeAcknowledgement(bytes.data(), bytes.size(), ack);
            subscriber.m_Event.SendAll(ack.data(), ack.size());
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
    writing.store(false);
    for (auto& thread : threads) thread.join();
    if (!lastWritten) {
        result.m_Events.m_Seconds = std::chrono::duration<double>(Clock::now() - start).count();
        result.m_Events.m_Requests = events;
    }
    result.m_Writes = writes.load();
    std::sort(result.m_Events.m_Latencies.begin(), result.m_Events.m_Latencies.end());
    return result;
}

double Percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) return 0;
    const std::size_t index = static_cast<std::size_t>(p / 100.0 * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(index, sorted.size() - 1)];
}

void Report(const char* title, const Options& options, const Result& result) {
    std::printf("====== %s: %s %s attribute %d, %d session(s), %.1f s ======\n", title,
                options.m_Set ? "SET" : "GET", options.m_Name.c_str(), options.m_Attribute,
                options.m_Sessions, result.m_Seconds);
    std::printf("  %lld requests, %lld errors, %.0f requests per second\n", result.m_Requests,
                result.m_Errors, static_cast<double>(result.m_Requests) / result.m_Seconds);
    std::printf("  round trip (us): p50 %.1f  p90 %.1f  p99 %.1f  max %.1f\n",
                Percentile(result.m_Latencies, 50), Percentile(result.m_Latencies, 90),
                Percentile(result.m_Latencies, 99),
                result.m_Latencies.empty() ? 0.0 : result.m_Latencies.back());
}

void Usage() {
    std::fprintf(stderr,
                 "usage: rtdb_load_tool [--host H] [--port P] [--sessions N] [--seconds T]\n"
                 "                      [--op get|set] [--name NAME] [--attribute CODE]\n"
                 "                      [--value TEXT] [--password PW]\n"
                 "                      [--mode server|loopback|compare|events]\n"
                 "                      [--writers N]\n");
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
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
        else if (flag == "--writers") options.m_Writers = std::max(1, std::atoi(value.c_str()));
        else Usage();
    }
    if (options.m_Mode != "server" && options.m_Mode != "loopback" && options.m_Mode != "compare" &&
        options.m_Mode != "events")
        Usage();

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
    if (options.m_Mode != "loopback") {
        server = Run(options, options.m_Port);
        Report("RTDB server", options, server);
    }
    if (options.m_Mode == "compare" && !loopback.m_Latencies.empty()) {
        const double ratio = Percentile(server.m_Latencies, 50) / Percentile(loopback.m_Latencies, 50);
        std::printf("median round trip, server / bare loopback: %.2fx\n", ratio);
    }
    return server.m_Errors + loopback.m_Errors == 0 ? 0 : 1;
}
