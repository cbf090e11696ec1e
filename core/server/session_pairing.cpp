#include "core/server/session_pairing.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "core/server/ip_server.h"
#include "net/big_endian.h"
#include "net/debug_output.h"

namespace rn {

namespace {

// The Length of a Pair message: header, empty name, the token and its NUL.
constexpr std::size_t kPairLength = rtdb::kMinMessageLength + rtdb::kPairTokenLength;
// Bytes of a first message that tell its Code: Length and Code.
constexpr std::size_t kCodeEnd = 8;
// How often a first message that came in part is looked at again.
constexpr int kPartialPollMs = 10;
// Rounds of taking in newcomers after legacy requests spoke, per Examine.
constexpr int kSpeakRounds = 8;

int32_t ReadBigEndian(const uint8_t* p) { return static_cast<int32_t>(GetBigEndian32(p)); }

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
        [peerAddress](const auto& entry) { return entry.second.m_Address == peerAddress; }));
    if (PendingCount() >= m_Limits.m_MaxPending || fromPeer >= m_Limits.m_MaxPendingPerAddress) {
        DebugOutput("Connection refused: too many connections waiting to be paired\n");
        CloseQuietly(socket);
        return;
    }
    CLegacy connection;
    connection.m_Serial = m_NextSerial++;
    connection.m_Address = peerAddress;
    connection.m_Arrived = connection.m_Since = Clock::now();
    connection.m_Socket = std::move(socket);
    m_Legacy.emplace(connection.m_Serial, std::move(connection));
}

int CSessionPairing::PollSet(CSocketPoll& poll) const {
    int timeout = 1000;
    for (const auto& [serial, c] : m_Legacy) {
        switch (c.m_Kind) {
            case CLegacy::Silent:
                poll.Add(c.m_Socket, POLLIN | POLLRDHUP);
                timeout = std::min(timeout, MillisecondsUntil(c.m_Since + m_Limits.m_SilentWait));
                break;
            case CLegacy::Partial:
                // Readable all the time; looked at again after a short pause.
                timeout = std::min(timeout, kPartialPollMs);
                break;
            case CLegacy::Request:
                // A lone candidate may become old enough to be bound.
                timeout = std::min(timeout, static_cast<int>(kQuietBeforeBind.count()));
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
            if (s->IsOpen()) poll.Add(*s, POLLRDHUP);
        timeout = std::min(timeout, MillisecondsUntil(pairing.m_Deadline));
    }
    return timeout;
}

CSessionPairing::FirstMessage CSessionPairing::Peek(CLegacy& connection, rtdb::CMessage& pair) {
    uint8_t bytes[kPairLength];
    const long got = connection.m_Socket.PeekWithoutWaiting(bytes, sizeof bytes);
    if (got == CBlockingSocket::kNothingYet) return FirstMessage::Waiting;
    if (got == 0) return FirstMessage::Closed;
    const auto size = static_cast<std::size_t>(got);
    if (size < kCodeEnd) return FirstMessage::Partial;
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

std::vector<uint64_t> CSessionPairing::ExamineFirstMessages(uint64_t fromSerial) {
    // A connection that speaks is no event connection of a legacy client,
    // whatever it says.
    std::vector<uint64_t> spoke;
    for (auto it = m_Legacy.lower_bound(fromSerial); it != m_Legacy.end();) {
        CLegacy& c = it->second;
        if (c.m_Kind != CLegacy::Silent && c.m_Kind != CLegacy::Partial) {
            ++it;
            continue;
        }
        rtdb::CMessage pair;
        switch (Peek(c, pair)) {
            case FirstMessage::Waiting:
                ++it;
                break;
            case FirstMessage::Partial:
                // Some bytes came: not an event connection, and bounded in
                // time from now on.
                if (c.m_Kind == CLegacy::Silent) {
                    c.m_Kind = CLegacy::Partial;
                    c.m_Since = Clock::now();
                }
                ++it;
                break;
            case FirstMessage::Closed:
                CloseQuietly(c.m_Socket);
                if (c.m_Kind == CLegacy::Partial) {
                    it = m_Legacy.erase(it);
                } else {
                    c.m_Kind = CLegacy::Gone;
                    ++it;
                }
                break;
            case FirstMessage::Malformed:
                DebugOutput("Malformed Pair message: connection closed\n");
                CloseQuietly(c.m_Socket);
                it = m_Legacy.erase(it);
                break;
            case FirstMessage::Pair: {
                CBlockingSocket socket = std::move(c.m_Socket);
                it = m_Legacy.erase(it);
                TakePair(std::move(socket), pair);
                break;
            }
            case FirstMessage::Legacy:
                spoke.push_back(c.m_Serial);
                c.m_Kind = CLegacy::Partial;  // not a candidate any more
                c.m_Since = Clock::now();
                ++it;
                break;
        }
    }
    return spoke;
}

void CSessionPairing::Examine() {
    std::vector<uint64_t> spoke = ExamineFirstMessages(0);
    // Bounded, so that a stream of newcomers cannot keep the accept thread
    // from binding and expiring; requests left over are read again next time.
    for (int round = 0; !spoke.empty() && round < kSpeakRounds; ++round) {
        // A legacy client opened its event connection before it sent its
        // first request, so that connection is accepted by now unless it
        // still waits in the listening socket: take those in first. What
        // comes in now may also have arrived after the request spoke, and a
        // pairing client's connection among them may already hold its Pair:
        // those are looked at before anything counts as a candidate.
        const uint64_t firstNew = m_NextSerial;
        m_Host.AcceptWaiting();
        std::vector<uint64_t> more = ExamineFirstMessages(firstNew);
        for (const uint64_t serial : spoke)
            if (CLegacy* c = Find(serial)) StartLegacySession(*c, m_NextSerial);
        // Requests among the newcomers may have event connections still in
        // the listening socket.
        spoke = std::move(more);
    }
    Resolve();
    Expire();
}

bool CSessionPairing::IsCandidateOf(const CLegacy& request, const CLegacy& c) const {
    return c.m_Address == request.m_Address && c.m_Serial > request.m_Serial &&
           c.m_Serial < request.m_CandidatesEnd &&
           (c.m_Kind == CLegacy::Silent || c.m_Kind == CLegacy::Gone);
}

int CSessionPairing::CountCandidates(const CLegacy& request, uint64_t& only) const {
    int count = 0;
    for (auto it = m_Legacy.upper_bound(request.m_Serial);
         it != m_Legacy.end() && it->first < request.m_CandidatesEnd; ++it) {
        if (!IsCandidateOf(request, it->second)) continue;
        only = it->first;
        if (++count == 2) break;
    }
    return count;
}

void CSessionPairing::StartLegacySession(CLegacy& connection, uint64_t candidatesEnd) {
    const uint64_t serial = connection.m_Serial;
    connection.m_CandidatesEnd = candidatesEnd;
    uint64_t only = 0;
    const bool anyCandidate = CountCandidates(connection, only) > 0;

    CIPServer* session = m_Host.StartSession(std::move(connection.m_Socket), CBlockingSocket(),
                                             rtdb::CMessage(), std::string());
    CLegacy* entry = Find(serial);
    if (!entry) return;
    if (!session) {
        m_Legacy.erase(serial);
        return;
    }
    if (!anyCandidate) {
        // Nothing silent was open after it: a client without an event
        // connection.
        session->AttachEventSocket(CBlockingSocket());
        m_Legacy.erase(serial);
        return;
    }
    entry->m_Kind = CLegacy::Request;
    entry->m_Session = session;
    entry->m_Since = Clock::now();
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
    const auto it = m_Legacy.find(serial);
    return it == m_Legacy.end() ? nullptr : &it->second;
}

void CSessionPairing::Refuse(CLegacy& request) {
    DebugOutput("Legacy connections could not be paired safely: session refused\n");
    if (request.m_Session) request.m_Session->RequestStop();
    request.m_Session = nullptr;
    request.m_Refused = true;
}

bool CSessionPairing::ReadyToBind(CLegacy& candidate, bool& droppedOut, bool now) {
    droppedOut = false;
    if (candidate.m_Kind != CLegacy::Silent) return true;  // Gone: nothing more to learn
    uint8_t byte;
    const long got = candidate.m_Socket.PeekWithoutWaiting(&byte, 1);
    if (got > 0) {
        // It spoke after it was last looked at: no event connection. The
        // next Examine reads what it said.
        candidate.m_Kind = CLegacy::Partial;
        candidate.m_Since = Clock::now();
        droppedOut = true;
        return false;
    }
    if (got == 0) {
        CloseQuietly(candidate.m_Socket);
        candidate.m_Kind = CLegacy::Gone;
        return true;
    }
    return now || Clock::now() - candidate.m_Arrived >= kQuietBeforeBind;
}

void CSessionPairing::Resolve(bool now) {
    for (bool changed = true; changed;) {
        changed = false;
        // The Requests left with at most one candidate, by that candidate.
        std::unordered_map<uint64_t, std::vector<CLegacy*>> lone;
        for (auto& [serial, r] : m_Legacy) {
            if (r.m_Kind != CLegacy::Request || r.m_Refused) continue;
            uint64_t only = 0;
            const int count = CountCandidates(r, only);
            if (count == 0) {
                // Its event connection spoke: not a legacy client after all.
                Refuse(r);
                changed = true;
            } else if (count == 1) {
                lone[only].push_back(&r);
            }
        }
        for (auto& [only, requests] : lone) {
            if (requests.size() > 1) {
                // Two sessions, one possible event connection: neither can
                // be sure.
                for (CLegacy* r : requests) Refuse(*r);
                changed = true;
                continue;
            }
            CLegacy* event = Find(only);
            bool droppedOut = false;
            if (!ReadyToBind(*event, droppedOut, now)) {
                changed = changed || droppedOut;
                continue;
            }
            CLegacy& r = *requests.front();
            if (r.m_Session) r.m_Session->AttachEventSocket(std::move(event->m_Socket));
            CloseQuietly(event->m_Socket);
            m_Legacy.erase(only);  // bound
            r.m_Session = nullptr;
            r.m_Refused = true;    // done: removed below
            changed = true;
        }
        // Bound and refused sessions go.
        std::erase_if(m_Legacy, [](const auto& entry) {
            return entry.second.m_Kind == CLegacy::Request && entry.second.m_Refused;
        });
    }
}

bool CSessionPairing::Unneeded(const CLegacy& gone) const {
    for (const auto& [serial, c] : m_Legacy) {
        if (c.m_Address != gone.m_Address) continue;
        // A silent connection before it may still speak and count it.
        if ((c.m_Kind == CLegacy::Silent || c.m_Kind == CLegacy::Partial) &&
            c.m_Serial < gone.m_Serial)
            return false;
        if (c.m_Kind == CLegacy::Request && IsCandidateOf(c, gone)) return false;
    }
    return true;
}

void CSessionPairing::Expire() {
    const auto now = Clock::now();
    std::vector<uint64_t> expired;
    for (auto& [serial, c] : m_Legacy) {
        switch (c.m_Kind) {
            case CLegacy::Silent:
                if (now - c.m_Since >= m_Limits.m_SilentWait) expired.push_back(serial);
                break;
            case CLegacy::Partial:
                if (now - c.m_Since >= m_Limits.m_PairWait) expired.push_back(serial);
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
        CLegacy* c = Find(serial);
        for (auto& [requestSerial, r] : m_Legacy)
            if (r.m_Kind == CLegacy::Request && !r.m_Refused && IsCandidateOf(r, *c)) Refuse(r);
        CloseQuietly(c->m_Socket);
        m_Legacy.erase(serial);
    }
    std::erase_if(m_Legacy, [this](const auto& entry) {
        const CLegacy& c = entry.second;
        if (c.m_Kind == CLegacy::Request) return c.m_Refused;
        if (c.m_Kind == CLegacy::Partial) return !c.m_Socket.IsOpen();
        return c.m_Kind == CLegacy::Gone && Unneeded(c);
    });

    for (auto it = m_Pairs.begin(); it != m_Pairs.end();) {
        CPairing& p = it->second;
        bool hungUp = false;
        for (CBlockingSocket* s : {&p.m_Request, &p.m_Event})
            if (s->IsOpen() && s->PeerHungUp()) hungUp = true;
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
    for (auto& [serial, c] : m_Legacy)
        if (c.m_Session == session) c.m_Session = nullptr;
}

void CSessionPairing::Clear() {
    Resolve(true);
    m_Legacy.clear();
    m_Pairs.clear();
}

}  // namespace rn
