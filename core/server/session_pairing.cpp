#include "core/server/session_pairing.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/server/ip_server.h"
#include "net/debug_output.h"

namespace rn {

namespace {

// The Length of a Pair message: header, empty name, the token and its NUL.
constexpr std::size_t kPairLength = rtdb::kMinMessageLength + rtdb::kPairTokenLength;
// Bytes of a first message that tell its Code: Length and Code.
constexpr std::size_t kCodeEnd = 8;
// How often a first message that came in part is looked at again.
constexpr int kPartialPollMs = 10;

int32_t ReadBigEndian(const uint8_t* p) {
    return static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
                                (uint32_t{p[2]} << 8) | uint32_t{p[3]});
}

void CloseQuietly(CBlockingSocket& socket) {
    try {
        socket.Close();
    } catch (const CBlockingSocketException&) {
    }
}

int MillisecondsUntil(CSessionPairing::Clock::time_point when) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        when - CSessionPairing::Clock::now());
    return static_cast<int>(std::clamp<long long>(left.count() + 1, 0, 1000));
}

}  // namespace

CSessionPairing::CSessionPairing(CPairingHost& host, CPairingLimits limits)
    : m_Host(host), m_Limits(limits) {}

void CSessionPairing::Add(CBlockingSocket socket, uint32_t peerAddress) {
    const std::size_t fromPeer = static_cast<std::size_t>(std::count_if(
        m_Legacy.begin(), m_Legacy.end(),
        [peerAddress](const CLegacy& c) { return c.m_Address == peerAddress; }));
    if (PendingCount() >= m_Limits.m_MaxPending || fromPeer >= m_Limits.m_MaxPendingPerAddress) {
        DebugOutput("Connection refused: too many connections waiting to be paired\n");
        CloseQuietly(socket);
        return;
    }
    CLegacy connection;
    connection.m_Serial = m_NextSerial++;
    connection.m_Address = peerAddress;
    connection.m_Since = Clock::now();
    connection.m_Socket = std::move(socket);
    m_Legacy.push_back(std::move(connection));
}

int CSessionPairing::PollSet(std::vector<pollfd>& fds) const {
    int timeout = 1000;
    for (const CLegacy& c : m_Legacy) {
        switch (c.m_Kind) {
            case CLegacy::Silent:
                fds.push_back({c.m_Socket.GetHandle(), POLLIN | POLLRDHUP, 0});
                timeout = std::min(timeout, MillisecondsUntil(c.m_Since + m_Limits.m_SilentWait));
                break;
            case CLegacy::Partial:
                // Readable all the time; looked at again after a short pause.
                timeout = std::min(timeout, kPartialPollMs);
                break;
            case CLegacy::Request:
                timeout = std::min(timeout, MillisecondsUntil(c.m_Since + m_Limits.m_LegacyBindWait));
                break;
            case CLegacy::Gone:
                break;
        }
    }
    for (const auto& [token, pairing] : m_Pairs) {
        // Only a hang-up matters: requests sent before the pairing is
        // answered stay where they are.
        for (const CBlockingSocket* s : {&pairing.m_Request, &pairing.m_Event})
            if (s->IsOpen()) fds.push_back({s->GetHandle(), POLLRDHUP, 0});
        timeout = std::min(timeout, MillisecondsUntil(pairing.m_Deadline));
    }
    return timeout;
}

CSessionPairing::FirstMessage CSessionPairing::Peek(CLegacy& connection, rtdb::CMessage& pair) {
    uint8_t bytes[kPairLength];
    const ssize_t got = ::recv(connection.m_Socket.GetHandle(), bytes, sizeof bytes,
                               MSG_PEEK | MSG_DONTWAIT);
    if (got == 0) return FirstMessage::Closed;
    if (got < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return FirstMessage::Waiting;
        return FirstMessage::Closed;
    }
    const auto size = static_cast<std::size_t>(got);
    if (size < kCodeEnd) return size > 0 ? FirstMessage::Partial : FirstMessage::Waiting;
    if (ReadBigEndian(bytes + 4) != rtdb::Pair) return FirstMessage::Legacy;
    if (ReadBigEndian(bytes) != static_cast<int32_t>(kPairLength)) return FirstMessage::Malformed;
    if (size < kPairLength) return FirstMessage::Partial;

    // The whole Pair message is there: take exactly it.
    std::size_t taken = 0;
    try {
        taken = connection.m_Socket.ReceiveExactly(bytes, kPairLength, 1);
    } catch (const CBlockingSocketException&) {
        return FirstMessage::Closed;
    }
    if (taken != kPairLength) return FirstMessage::Closed;
    if (rtdb::DecodeMessage(bytes, kPairLength, pair) != rtdb::DecodeStatus::Ok)
        return FirstMessage::Malformed;
    const rtdb::CHeader& h = pair.m_Header;
    if (h.m_Protocol != rtdb::kProtocol || h.m_Result != 0 || !pair.m_Name.empty() ||
        (h.m_Attribute != rtdb::kPairRequestConnection && h.m_Attribute != rtdb::kPairEventConnection) ||
        !rtdb::IsValidPairToken(pair.m_Value))
        return FirstMessage::Malformed;
    return FirstMessage::Pair;
}

void CSessionPairing::Examine() {
    // First messages. A connection that speaks is no event connection of a
    // legacy client, whatever it says.
    std::vector<uint64_t> spoke;
    for (std::size_t i = 0; i < m_Legacy.size();) {
        CLegacy& c = m_Legacy[i];
        if (c.m_Kind != CLegacy::Silent && c.m_Kind != CLegacy::Partial) {
            ++i;
            continue;
        }
        rtdb::CMessage pair;
        switch (Peek(c, pair)) {
            case FirstMessage::Waiting:
                ++i;
                break;
            case FirstMessage::Partial:
                // Some bytes came: not an event connection, and bounded in
                // time from now on.
                if (c.m_Kind == CLegacy::Silent) {
                    c.m_Kind = CLegacy::Partial;
                    c.m_Since = Clock::now();
                }
                ++i;
                break;
            case FirstMessage::Closed:
                CloseQuietly(c.m_Socket);
                if (c.m_Kind == CLegacy::Partial) {
                    m_Legacy.erase(m_Legacy.begin() + static_cast<std::ptrdiff_t>(i));
                } else {
                    c.m_Kind = CLegacy::Gone;
                    ++i;
                }
                break;
            case FirstMessage::Malformed:
                DebugOutput("Malformed Pair message: connection closed\n");
                CloseQuietly(c.m_Socket);
                m_Legacy.erase(m_Legacy.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            case FirstMessage::Pair: {
                CBlockingSocket socket = std::move(c.m_Socket);
                m_Legacy.erase(m_Legacy.begin() + static_cast<std::ptrdiff_t>(i));
                TakePair(std::move(socket), pair);
                break;
            }
            case FirstMessage::Legacy:
                spoke.push_back(c.m_Serial);
                c.m_Kind = CLegacy::Partial;  // not a candidate any more
                ++i;
                break;
        }
    }

    if (!spoke.empty()) {
        // A legacy client opened its event connection before it sent its
        // first request, so that connection is accepted by now unless it
        // still waits in the listening socket: take those in first. Taking
        // in more than needed only adds candidates, never loses the right one.
        m_Host.AcceptWaiting();
        for (const uint64_t serial : spoke)
            if (CLegacy* c = Find(serial)) StartLegacySession(*c);
    }
    Resolve();
    Expire();
}

void CSessionPairing::StartLegacySession(CLegacy& connection) {
    const uint64_t serial = connection.m_Serial;
    const uint32_t address = connection.m_Address;
    std::vector<uint64_t> candidates;
    for (const CLegacy& c : m_Legacy)
        if (c.m_Address == address && c.m_Serial > serial &&
            (c.m_Kind == CLegacy::Silent || c.m_Kind == CLegacy::Gone))
            candidates.push_back(c.m_Serial);

    CIPServer* session = m_Host.StartSession(std::move(connection.m_Socket), CBlockingSocket(),
                                             rtdb::CMessage(), std::string());
    CLegacy* entry = Find(serial);
    if (!entry) return;
    if (!session) {
        m_Legacy.erase(m_Legacy.begin() + (entry - m_Legacy.data()));
        return;
    }
    if (candidates.empty()) {
        // Nothing was open after it: a client without an event connection.
        session->AttachEventSocket(CBlockingSocket());
        m_Legacy.erase(m_Legacy.begin() + (entry - m_Legacy.data()));
        return;
    }
    entry->m_Kind = CLegacy::Request;
    entry->m_Session = session;
    entry->m_Since = Clock::now();
    entry->m_Candidates = std::move(candidates);
}

void CSessionPairing::TakePair(CBlockingSocket socket, const rtdb::CMessage& pair) {
    const std::string& token = pair.m_Value;
    const bool isRequest = pair.m_Header.m_Attribute == rtdb::kPairRequestConnection;
    auto it = m_Pairs.find(token);
    if (m_Host.TokenInUse(token) ||
        (it != m_Pairs.end() && (isRequest ? it->second.m_Request : it->second.m_Event).IsOpen())) {
        // A token used twice: nobody can tell which connection is whose.
        DebugOutput("Pair token already in use: connections closed\n");
        CloseQuietly(socket);
        if (it != m_Pairs.end()) m_Pairs.erase(it);
        return;
    }
    if (it == m_Pairs.end()) {
        if (PendingCount() >= m_Limits.m_MaxPending) {
            CloseQuietly(socket);
            return;
        }
        it = m_Pairs.emplace(token, CPairing()).first;
        it->second.m_Deadline = Clock::now() + m_Limits.m_PairWait;
    }
    CPairing& pairing = it->second;
    if (isRequest) {
        pairing.m_Request = std::move(socket);
        pairing.m_RequestPair = pair;
    } else {
        pairing.m_Event = std::move(socket);
    }
    if (!pairing.m_Request.IsOpen() || !pairing.m_Event.IsOpen()) return;

    const rtdb::CMessage greeting = rtdb::MakeSetReply(pairing.m_RequestPair, rtdb::ResultOk);
    CBlockingSocket request = std::move(pairing.m_Request);
    CBlockingSocket event = std::move(pairing.m_Event);
    m_Pairs.erase(it);
    m_Host.StartSession(std::move(request), std::move(event), greeting, token);
}

CSessionPairing::CLegacy* CSessionPairing::Find(uint64_t serial) {
    for (CLegacy& c : m_Legacy)
        if (c.m_Serial == serial) return &c;
    return nullptr;
}

void CSessionPairing::Refuse(CLegacy& request) {
    DebugOutput("Legacy connections could not be paired safely: session refused\n");
    if (request.m_Session) request.m_Session->RequestStop();
    request.m_Session = nullptr;
    request.m_Kind = CLegacy::Partial;  // marks it for removal below
    request.m_Candidates.clear();
}

void CSessionPairing::Resolve() {
    for (bool changed = true; changed;) {
        changed = false;
        // Candidates that spoke, were bound or vanished from the table drop out.
        for (CLegacy& r : m_Legacy) {
            if (r.m_Kind != CLegacy::Request) continue;
            std::erase_if(r.m_Candidates, [this](uint64_t serial) {
                const CLegacy* c = Find(serial);
                return !c || (c->m_Kind != CLegacy::Silent && c->m_Kind != CLegacy::Gone);
            });
        }
        for (std::size_t i = 0; i < m_Legacy.size(); ++i) {
            CLegacy& r = m_Legacy[i];
            if (r.m_Kind != CLegacy::Request || r.m_Candidates.size() > 1) continue;
            if (r.m_Candidates.empty()) {
                // Its event connection spoke: not a legacy client after all.
                Refuse(r);
                changed = true;
                continue;
            }
            const uint64_t only = r.m_Candidates.front();
            bool conflict = false;
            for (CLegacy& other : m_Legacy) {
                if (&other != &r && other.m_Kind == CLegacy::Request &&
                    other.m_Candidates.size() == 1 && other.m_Candidates.front() == only) {
                    Refuse(other);
                    conflict = true;
                }
            }
            if (conflict) {
                Refuse(r);
                changed = true;
                continue;
            }
            CLegacy* event = Find(only);
            if (r.m_Session) r.m_Session->AttachEventSocket(std::move(event->m_Socket));
            CloseQuietly(event->m_Socket);
            event->m_Kind = CLegacy::Partial;  // bound: removed below
            r.m_Kind = CLegacy::Partial;
            r.m_Session = nullptr;
            changed = true;
        }
        // Bound and refused entries go.
        std::erase_if(m_Legacy, [](const CLegacy& c) {
            return c.m_Kind == CLegacy::Partial && !c.m_Socket.IsOpen();
        });
    }
}

bool CSessionPairing::Unneeded(const CLegacy& gone) const {
    for (const CLegacy& c : m_Legacy) {
        if (c.m_Address != gone.m_Address) continue;
        // A silent connection before it may still speak and count it.
        if ((c.m_Kind == CLegacy::Silent || c.m_Kind == CLegacy::Partial) &&
            c.m_Serial < gone.m_Serial)
            return false;
        if (c.m_Kind == CLegacy::Request &&
            std::find(c.m_Candidates.begin(), c.m_Candidates.end(), gone.m_Serial) !=
                c.m_Candidates.end())
            return false;
    }
    return true;
}

void CSessionPairing::Expire() {
    const auto now = Clock::now();
    std::vector<uint64_t> expired;
    for (CLegacy& c : m_Legacy) {
        switch (c.m_Kind) {
            case CLegacy::Silent:
                if (now - c.m_Since >= m_Limits.m_SilentWait) expired.push_back(c.m_Serial);
                break;
            case CLegacy::Partial:
                if (now - c.m_Since >= m_Limits.m_PairWait) expired.push_back(c.m_Serial);
                break;
            case CLegacy::Request:
                if (now - c.m_Since >= m_Limits.m_LegacyBindWait) Refuse(c);
                break;
            case CLegacy::Gone:
                break;
        }
    }
    for (const uint64_t serial : expired) {
        // A session that might have had it as its event connection can no
        // longer be sure of any other candidate.
        for (CLegacy& r : m_Legacy)
            if (r.m_Kind == CLegacy::Request &&
                std::find(r.m_Candidates.begin(), r.m_Candidates.end(), serial) != r.m_Candidates.end())
                Refuse(r);
        if (CLegacy* c = Find(serial)) {
            CloseQuietly(c->m_Socket);
            c->m_Kind = CLegacy::Partial;
        }
    }
    std::erase_if(m_Legacy, [this](const CLegacy& c) {
        if (c.m_Kind == CLegacy::Partial) return !c.m_Socket.IsOpen();
        return c.m_Kind == CLegacy::Gone && Unneeded(c);
    });

    for (auto it = m_Pairs.begin(); it != m_Pairs.end();) {
        CPairing& p = it->second;
        bool hungUp = false;
        for (CBlockingSocket* s : {&p.m_Request, &p.m_Event}) {
            if (!s->IsOpen()) continue;
            pollfd fd{s->GetHandle(), POLLRDHUP, 0};
            if (::poll(&fd, 1, 0) > 0 && (fd.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0)
                hungUp = true;
        }
        if (hungUp || now >= p.m_Deadline) {
            if (!hungUp) DebugOutput("Pair without partner: connection closed\n");
            CloseQuietly(p.m_Request);
            CloseQuietly(p.m_Event);
            it = m_Pairs.erase(it);
        } else {
            ++it;
        }
    }
}

void CSessionPairing::Forget(const CIPServer* session) {
    for (CLegacy& c : m_Legacy)
        if (c.m_Session == session) c.m_Session = nullptr;
}

void CSessionPairing::Clear() {
    m_Legacy.clear();
    m_Pairs.clear();
}

}  // namespace rn
