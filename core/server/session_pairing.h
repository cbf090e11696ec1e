// Pairs the connections the RTDB server accepts into client sessions, so that
// no client's replies or events can ever reach another client.
//
// Two kinds of clients:
// - A pairing client sends a Pair message as the first message on each of its
//   two connections (attribute 1 on the request connection, 2 on the event
//   connection, the same random token on both). The two connections with the
//   same token make one session, whatever else arrives in between.
// - A legacy client opens its request connection, then its event connection,
//   and sends nothing before both are open; it never sends on the event
//   connection before its first event. Its request connection is known as
//   soon as it speaks (a first message that is not Pair): the session starts
//   at once on that connection alone, and answers requests only there. Its
//   event connection is bound later, and only when it cannot be any other
//   client's: when the request connection spoke, its event connection was
//   already open, so it is one of the silent connections from the same peer
//   address that arrived after it (the candidates). Candidates that speak or
//   are bound to another session drop out; when one is left, it is the event
//   connection. A session whose candidates never narrow down to one is
//   refused (closed) after a bounded time. Connections accepted after a
//   legacy client spoke are looked at before they count as candidates, and a
//   lone candidate is looked at again (and must have been silent for a short
//   while) before it is bound, so that a pairing client whose Pair is on its
//   way is never taken for someone's event connection.
//
// Everything is bounded: the number of connections waiting, the time a Pair
// waits for its partner, the time a legacy session waits for its event
// connection, the time a connection may stay silent.
//
// Threads: the listener's accept thread alone calls every operation.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "net/blocking_socket.h"
#include "net/rtdb_protocol.h"
#include "net/socket_poll.h"

namespace rn {

class CIPServer;

// Limits of the pairing stage.
struct CPairingLimits {
    // A Pair waits this long for its partner; a first message that came in
    // part waits this long for the rest.
    std::chrono::milliseconds m_PairWait{5000};
    // A legacy session whose event connection is not known within this time
    // is refused.
    std::chrono::milliseconds m_LegacyBindWait{10000};
    // A connection that has sent nothing and is no session's event
    // connection is closed after this time.
    std::chrono::milliseconds m_SilentWait{60000};
    // Connections waiting at most, in all and from one peer address. One
    // host may run many clients (a gateway, a web server with a session per
    // browser) whose older ones open all their connections before any of
    // them speaks: a thousand such sessions are two thousand connections.
    std::size_t m_MaxPending = 8192;
    std::size_t m_MaxPendingPerAddress = 4096;
};

// What the pairing stage needs from the listener.
class CPairingHost {
public:
    virtual ~CPairingHost() = default;
    // Creates and starts a session. `eventSocket` may be closed (bound later
    // with CIPServer::AttachEventSocket). `greeting` (when its Code is not 0)
    // is sent on the request connection before anything else. Null when the
    // session could not be started (its sockets are then closed).
    virtual CIPServer* StartSession(CBlockingSocket requestSocket, CBlockingSocket eventSocket,
                                    const rtdb::CMessage& greeting, const std::string& token) = 0;
    // True when a live session was paired with `token`.
    virtual bool TokenInUse(const std::string& token) = 0;
    // Accepts every connection already waiting in the listening socket and
    // hands each to Add.
    virtual void AcceptWaiting() = 0;
};

class CSessionPairing {
public:
    using Clock = std::chrono::steady_clock;

    // A lone candidate is bound only once it has stayed silent this long
    // since it arrived: a pairing client sends its Pair right after it
    // connects, so a connection this old that still says nothing is no
    // pairing client's.
    static constexpr std::chrono::milliseconds kQuietBeforeBind{20};

    explicit CSessionPairing(CPairingHost& host, CPairingLimits limits = {});
    CSessionPairing(const CSessionPairing&) = delete;
    CSessionPairing& operator=(const CSessionPairing&) = delete;

    // A new connection from `peerAddress` (host order). Closed at once when
    // too many connections wait.
    void Add(CBlockingSocket socket, uint32_t peerAddress);

    // The descriptors to watch, added to `poll`, and the longest time the
    // accept thread may wait before calling Examine again.
    int PollSet(CSocketPoll& poll) const;
    // Reads the first messages that arrived, pairs what can be paired, and
    // closes what waited too long. Cost: about linear in the connections
    // waiting, plus a logarithmic step per legacy session bound.
    void Examine();

    // A session is about to be freed: forget it.
    void Forget(const CIPServer* session);
    // The server stops: binds what is certain without waiting for the quiet
    // time (so that those sessions get the shutdown message), then closes
    // every waiting connection and forgets every session.
    void Clear();

    // Connections (and legacy sessions) waiting, for tests.
    std::size_t PendingCount() const { return m_Legacy.size() + m_Pairs.size(); }

private:
    // A connection from a possible legacy client, by arrival serial.
    struct CLegacy {
        enum Kind {
            Silent,   // sent nothing yet; may be an event connection
            Gone,     // hung up without a word; may have been an event connection
            Partial,  // sent less than its first message's code; not an event connection
            Request,  // spoke: a session runs on it and waits for its event connection
        };
        uint64_t m_Serial = 0;
        uint32_t m_Address = 0;
        Kind m_Kind = Silent;
        Clock::time_point m_Arrived;  // when it was accepted
        Clock::time_point m_Since;    // arrival, or when it spoke
        CBlockingSocket m_Socket;     // Silent and Partial only
        CIPServer* m_Session = nullptr;  // Request: null once the session ended
        // Request: its candidates are the Silent and Gone connections from
        // the same address whose serials lie between its own and this one
        // (the first connection accepted after it spoke). A connection
        // leaves that set for good once it speaks, is bound or expires, so
        // the range and the kinds tell the candidates left.
        uint64_t m_CandidatesEnd = 0;
        // Request: it is refused (marked for removal).
        bool m_Refused = false;
    };
    // The two connections of a pairing client, by token.
    struct CPairing {
        CBlockingSocket m_Request;
        rtdb::CMessage m_RequestPair;
        CBlockingSocket m_Event;
        Clock::time_point m_Deadline;
    };

    enum class FirstMessage { Waiting, Partial, Closed, Legacy, Pair, Malformed };
    // Looks at what a silent connection sent without taking it (except a
    // whole Pair message, which it takes into `pair`).
    FirstMessage Peek(CLegacy& connection, rtdb::CMessage& pair);
    // Looks at the first messages of the Silent and Partial connections with
    // serials from `fromSerial` on; returns the serials of those that spoke
    // as legacy requests.
    std::vector<uint64_t> ExamineFirstMessages(uint64_t fromSerial);

    void StartLegacySession(CLegacy& connection, uint64_t candidatesEnd);
    void TakePair(CBlockingSocket socket, const rtdb::CMessage& pair);
    // Binds event connections that are now certain; refuses what cannot be.
    // `now`: a lone candidate need not have been silent for the quiet time.
    void Resolve(bool now = false);
    // Candidates left of a Request: 0, 1 (then `only` names it) or 2 for
    // two or more.
    int CountCandidates(const CLegacy& request, uint64_t& only) const;
    bool IsCandidateOf(const CLegacy& request, const CLegacy& connection) const;
    // Before a lone Silent candidate is bound: true when it is ready, false
    // when it must wait a little longer or has just dropped out (it spoke).
    bool ReadyToBind(CLegacy& candidate, bool& droppedOut, bool now);
    void Expire();
    void Refuse(CLegacy& request);
    CLegacy* Find(uint64_t serial);
    // True when a Gone connection can no longer be any session's event
    // connection.
    bool Unneeded(const CLegacy& gone) const;

    CPairingHost& m_Host;
    const CPairingLimits m_Limits;
    uint64_t m_NextSerial = 1;
    std::map<uint64_t, CLegacy> m_Legacy;     // by serial: arrival order
    std::map<std::string, CPairing> m_Pairs;  // by token
};

}  // namespace rn
