/*
 * Runs the Modbus TCP server and its helpers. The parsers fill CModbusServerSettings,
 * CheckModbusMap verifies map entries against the RTDB, and CRtdbModbusValues reads and writes
 * mapped values. Start binds the listening socket and launches Run, a poll loop with slot 0 for
 * the wake pipe, slot 1 for the listener and one slot per connection, which calls Flush, Serve or
 * Accept as events arrive. Serve passes whole frames to the shared CModbusRequestPath and queues
 * the answers for Flush. m_Connections is used only by that thread until Stop joins it.
 */
#include "io/modbus_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/model/database_lock.h"
#include "core/model/item.h"
#include "core/model/rtdb.h"
#include "core/server/audited_write.h"
#include "net/debug_output.h"

namespace rn {
namespace {

using Clock = std::chrono::steady_clock;

// Serve closes a connection once more unsent answer bytes than this are queued.
constexpr size_t kMostUnsent = 64 * 1024;
// Run drops a connection with no complete request for this long.
constexpr auto kIdleLimit = std::chrono::minutes(5);

// Digits only, at most ten, then checked against [low, high]; "65536" fails a port check and ""
// always fails.
bool ParseDecimal(const std::string& text, long low, long high, long& value) {
    if (text.empty() || text.size() > 10) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    value = std::strtol(text.c_str(), nullptr, 10);
    return value >= low && value <= high;
}

bool ParseIpv4(const std::string& text, uint32_t& address) {
    in_addr parsed{};
    // Only dotted-quad text is accepted, so "localhost" is rejected; the result is kept in host
    // order so it can be masked.
    if (::inet_pton(AF_INET, text.c_str(), &parsed) != 1) return false;
    address = ntohl(parsed.s_addr);
    return true;
}

}  // namespace

bool CModbusPeerRule::Matches(uint32_t address) const {
    const uint32_t mask = m_Prefix == 0 ? 0 : ~uint32_t{0} << (32 - m_Prefix);
    return (address & mask) == (m_Network & mask);
}

bool ParseModbusListen(const std::string& text, CModbusServerSettings& settings,
                       std::string& error) {
    // The last colon splits host from port, and no colon means a bare port on loopback; ":502"
    // leaves an empty host, which fails as an address.
    const size_t colon = text.rfind(':');
    const std::string host = colon == std::string::npos ? "127.0.0.1" : text.substr(0, colon);
    const std::string port = colon == std::string::npos ? text : text.substr(colon + 1);
    long number = 0;
    uint32_t address = 0;
    if (!ParseIpv4(host, address)) {
        error = "--modbus-server: \"" + host + "\" is not an IPv4 address";
        return false;
    }
    if (!ParseDecimal(port, 0, 65535, number)) {
        error = "--modbus-server: the port \"" + port + "\" is not a number from 0 to 65535";
        return false;
    }
    settings.m_Address = host;
    settings.m_Port = static_cast<int>(number);
    return true;
}

bool ParseModbusAllowList(const std::string& text, CModbusServerSettings& settings,
                          std::string& error) {
    std::vector<CModbusPeerRule> rules;
    size_t from = 0;
    // Loops one past the last comma so the final item is parsed; an empty text or a doubled or
    // trailing comma yields an empty item, which is rejected.
    while (from <= text.size()) {
        size_t comma = text.find(',', from);
        if (comma == std::string::npos) comma = text.size();
        const std::string item = text.substr(from, comma - from);
        from = comma + 1;
        const size_t slash = item.find('/');
        CModbusPeerRule rule;
        // Without "/N" the rule is a single host, /32.
        long prefix = 32;
        if (!ParseIpv4(item.substr(0, slash), rule.m_Network) ||
            (slash != std::string::npos && !ParseDecimal(item.substr(slash + 1), 0, 32, prefix))) {
            error = "--modbus-allow: \"" + item + "\" is not an IPv4 address or A.B.C.D/N";
            return false;
        }
        rule.m_Prefix = static_cast<int>(prefix);
        rules.push_back(rule);
    }
    // The settings change only when every item parsed.
    settings.m_Allowed = std::move(rules);
    return true;
}

bool CheckModbusMap(const CModbusMap& map, CRtdb& rtdb, std::vector<std::string>& errors) {
    // Counts only the errors this call adds, so earlier entries in the vector do not make it fail.
    const size_t before = errors.size();
    for (const CModbusMapEntry& entry : map.Entries()) {
        const std::string where = "line " + std::to_string(entry.m_Line) + ": ";
        std::string value;
        if (!rtdb.Find(entry.m_Object)) {
            errors.push_back(where + "there is no object " + entry.m_Object);
        } else if (rtdb.GetAttribute(entry.m_Object, entry.m_Code, value) != kRtdbOk) {
            errors.push_back(where + entry.m_Object + " has no attribute " + entry.m_Attribute);
        }
    }
    return errors.size() == before;
}

CRtdbModbusValues::CRtdbModbusValues(CRtdb& rtdb, const CModbusMap& map) : m_Rtdb(rtdb) {
    if (map.Entries().empty()) return;
    // m_Items is indexed like the map's entries, so Read turns an entry pointer into an index by
    // subtracting m_First.
    m_First = map.Entries().data();
    for (const CModbusMapEntry& entry : map.Entries()) m_Items.push_back(rtdb.Find(entry.m_Object));
}

void CRtdbModbusValues::Read(const std::vector<const CModbusMapEntry*>& entries,
                             std::vector<double>& values) {
    // A value stays NaN when its attribute cannot be read or its text is not wholly a number:
    // "12.5" gives 12.5, while "12abc" and "" stay NaN.
    values.assign(entries.size(), NAN);
    std::string text;
    // One database lock covers the whole request, so all its values come from one state of the
    // RTDB.
    CDatabaseGuard guard;
    for (size_t i = 0; i < entries.size(); ++i) {
        text.clear();
        const size_t index = static_cast<size_t>(entries[i] - m_First);
        // An entry whose object was not found at construction falls back to a lookup by name on
        // every read.
        CItem* item = m_First && index < m_Items.size() ? m_Items[index] : nullptr;
        if (item ? !item->GetAttribute(entries[i]->m_Code, text)
                 : m_Rtdb.GetAttribute(entries[i]->m_Object, entries[i]->m_Code, text) != kRtdbOk)
            continue;
        char* end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        if (end != text.c_str() && *end == '\0') values[i] = value;
    }
}

bool CRtdbModbusValues::Write(const CModbusMapEntry& entry, const std::string& text,
                              const std::string& who) {
    return AuditedSetAttribute(m_Rtdb, who, entry.m_Object, entry.m_Code, text) == kRtdbOk;
}

struct CModbusServer::CConnection {
    int m_Socket = -1;
    std::string m_Who;  // "MODBUS address:port"
    std::vector<uint8_t> m_In;
    std::vector<uint8_t> m_Out;
    size_t m_Sent = 0;  // bytes of m_Out already sent
    Clock::time_point m_LastRequest;
    ~CConnection() {
        if (m_Socket >= 0) ::close(m_Socket);
    }
};

bool CModbusServer::Start(const CModbusServerSettings& settings, const CModbusMap& map,
                          CModbusValues& values, std::string& error) {
    // Stop first, so a second Start releases the previous socket, thread and connections.
    Stop();
    m_Settings = settings;
    if (m_Settings.m_Allowed.empty()) m_Settings.m_Allowed.push_back({0x7F000000u, 8});
    m_Map = &map;
    m_Path = std::make_unique<CModbusRequestPath>(map, values);
    const std::string where = settings.m_Address + ":" + std::to_string(settings.m_Port);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(settings.m_Port));
    if (::inet_pton(AF_INET, settings.m_Address.c_str(), &address.sin_addr) != 1) {
        error = "the Modbus server address " + settings.m_Address + " is not IPv4";
        return false;
    }
    // Non-blocking so accepting in the poll loop never stalls.
    m_Listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int yes = 1;
    if (m_Listen < 0 ||
        ::setsockopt(m_Listen, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
        ::bind(m_Listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_Listen, 16) != 0 || !m_Wake.Open()) {
        error = "cannot listen on " + where + ": " + std::strerror(errno);
        if (m_Listen >= 0) ::close(m_Listen);
        m_Listen = -1;
        return false;
    }
    // Reads the bound port back, so a requested port 0 reports the one the kernel chose.
    socklen_t length = sizeof address;
    ::getsockname(m_Listen, reinterpret_cast<sockaddr*>(&address), &length);
    m_Port = ntohs(address.sin_port);
    m_Stopping = false;
    // The stop flag is cleared before the thread starts, so Run cannot see one left by an earlier
    // Stop.
    m_Thread = std::thread([this] { Run(); });
    return true;
}

CModbusServer::CModbusServer() = default;
CModbusServer::~CModbusServer() { Stop(); }

void CModbusServer::Stop() {
    if (m_Thread.joinable()) {
        m_Stopping = true;
        // Wakes poll at once instead of waiting out its one-second timeout.
        m_Wake.Signal();
        m_Thread.join();
    }
    // Cleared only after the join, when no other thread can touch the connections.
    m_Connections.clear();
    m_Wake.Close();
    if (m_Listen >= 0) ::close(m_Listen);
    m_Listen = -1;
}

void CModbusServer::Accept() {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int socket =
        ::accept4(m_Listen, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (socket < 0) return;
    char text[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    const std::string who = std::string(text) + ":" + std::to_string(ntohs(peer.sin_port));
    const uint32_t address = ntohl(peer.sin_addr.s_addr);
    bool allowed = false;
    for (const CModbusPeerRule& rule : m_Settings.m_Allowed)
        allowed = allowed || rule.Matches(address);
    // A peer is refused if no rule matches or the limit is reached, and it is closed before any
    // byte is read.
    if (!allowed || static_cast<int>(m_Connections.size()) >= m_Settings.m_MaxConnections) {
        DebugOutput(std::string("Modbus server: refused ") + who +
                    (allowed ? " (too many connections)\n" : " (not on the allow-list)\n"));
        ::close(socket);
        return;
    }
    const int yes = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    auto connection = std::make_unique<CConnection>();
    connection->m_Socket = socket;
    connection->m_Who = "MODBUS " + who;
    connection->m_LastRequest = Clock::now();
    m_Connections.push_back(std::move(connection));
}

bool CModbusServer::Serve(CConnection& connection) {
    uint8_t buffer[4096];
    const ssize_t got = ::recv(connection.m_Socket, buffer, sizeof buffer, 0);
    // Zero bytes means the peer closed; an error other than a retryable one closes too.
    if (got == 0) return false;
    if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    connection.m_In.insert(connection.m_In.end(), buffer, buffer + got);
    size_t used = 0;
    std::vector<uint8_t> reply;
    // Answers every whole frame in the buffer in order, so pipelined requests each get a reply; a
    // partial frame stays in m_In for the next read.
    for (;;) {
        size_t length = 0;
        const auto frame = CModbusRequestPath::TcpFrame(connection.m_In.data() + used,
                                                        connection.m_In.size() - used, length);
        if (frame == CModbusRequestPath::Frame::kIncomplete) break;
        // The connection ends here because the byte stream cannot be realigned after a bad frame.
        if (frame == CModbusRequestPath::Frame::kMalformed ||
            !m_Path->AnswerTcp(connection.m_In.data() + used, length, connection.m_Who, reply)) {
            DebugOutput("Modbus server: malformed frame from " + connection.m_Who + ", closed\n");
            return false;
        }
        used += length;
        connection.m_Out.insert(connection.m_Out.end(), reply.begin(), reply.end());
        connection.m_LastRequest = Clock::now();
    }
    connection.m_In.erase(connection.m_In.begin(),
                          connection.m_In.begin() + static_cast<long>(used));
    // With 70 000 bytes queued and none sent, for example, the peer is closed instead of buffered
    // further.
    if (connection.m_Out.size() - connection.m_Sent > kMostUnsent) return false;
    return Flush(connection);
}

bool CModbusServer::Flush(CConnection& connection) {
    // Partial sends advance m_Sent; on EAGAIN the rest waits for POLLOUT in Run.
    while (connection.m_Sent < connection.m_Out.size()) {
        const ssize_t sent =
            ::send(connection.m_Socket, connection.m_Out.data() + connection.m_Sent,
                   connection.m_Out.size() - connection.m_Sent, MSG_NOSIGNAL);
        if (sent < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        connection.m_Sent += static_cast<size_t>(sent);
    }
    // Reset only when everything went out, so m_Sent is zero whenever m_Out is empty.
    connection.m_Out.clear();
    connection.m_Sent = 0;
    return true;
}

void CModbusServer::Run() {
    CSocketPoll poll;
    while (!m_Stopping) {
        poll.Clear();
        poll.Add(m_Wake.ReadHandle(), POLLIN);
        poll.Add(m_Listen, POLLIN);
        for (const auto& connection : m_Connections) {
            // A peer with answers waiting is not read until it takes them.
            const bool waiting = connection->m_Sent < connection->m_Out.size();
            poll.Add(connection->m_Socket, waiting ? POLLOUT : POLLIN);
        }
        // The one-second timeout lets the stop flag and idle limit be checked regularly; a poll
        // failure other than EINTR ends the loop.
        if (poll.Wait(1000) < 0 && errno != EINTR) break;
        if (m_Stopping) break;
        const auto now = Clock::now();
        // Connections first, so that a peer that left frees its place for
        // one that comes in at the same time.
        std::vector<std::unique_ptr<CConnection>> kept;
        for (size_t i = 0; i < m_Connections.size(); ++i) {
            auto& connection = m_Connections[i];
            bool keep = true;
            // Connection i sits at poll slot i + 2, after the wake pipe and the listener; this
            // holds because Accept runs only after this loop.
            if (i + 2 < poll.Size()) {
                const short events = poll.Events(i + 2);
                // Errors close; connections polled for POLLOUT are flushed; POLLHUP goes to Serve
                // so recv sees the end and closes.
                if (events & (POLLERR | POLLNVAL)) keep = false;
                else if (events & POLLOUT) keep = Flush(*connection);
                else if (events & (POLLIN | POLLHUP)) keep = Serve(*connection);
            }
            // Idle time counts from the last complete request, so a peer that connects and sends
            // nothing is dropped after five minutes.
            if (keep && now - connection->m_LastRequest > kIdleLimit) keep = false;
            if (keep) kept.push_back(std::move(connection));
        }
        // Connections left out of `kept` are destroyed here, and their destructors close the
        // sockets.
        m_Connections = std::move(kept);
        if (poll.Events(1) & POLLIN) Accept();
    }
    m_Connections.clear();
}

}  // namespace rn
