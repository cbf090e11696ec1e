// Answers the requests of one RTDB session, without any socket: the log-in
// while the session is not logged in, then every request, by calling the
// RTDB with the session as subscriber. The request thread frames each
// request by its Length and hands it here; what comes back is the reply to
// send (if any) and whether the session must end.
//
// Malformed but framed requests are answered with a result code, so that a
// client waiting for its reply never hangs: a name without its NUL with
// result 2 (no object has such a name), a value without its NUL and an
// attribute outside 0..33 with result 3. Only a Protocol other than 2 gets no
// reply, as the protocol has it.
//
// Every write, log-in and the session's start and end are recorded in the
// audit trail (core/server/audited_write.h) under the session's peer; after
// an ActFor request the session's lines carry " for <name>" as well (the
// client's statement: the run-time checks its length and bytes, not who it
// names).
//
// Threads: one session's request thread uses its dispatcher.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "net/rtdb_protocol.h"

namespace rn {

class CBlockingSocket;
class CRtdb;
class CServer;

class CRequestDispatcher {
public:
    struct CAnswer {
        bool m_Reply = false;    // m_Message is to be sent
        bool m_End = false;      // the session ends (after the reply, if any)
        rtdb::CMessage m_Message;
    };

    // `password` empty: logged in from the start.
    CRequestDispatcher(CRtdb& rtdb, CServer* subscriber, std::string password);

    // One framed request: `size` bytes whose Length field is `size`
    // (85..300084, as the request thread checked).
    CAnswer Answer(const uint8_t* data, std::size_t size);

    bool LoggedIn() const { return m_Password.empty(); }

    // The audit trail's CONNECT line for the peer of `requestSocket`, whose
    // address names the session in every later line; DISCONNECT at the end.
    // Request thread, before the first request and after the last.
    void BeginSession(const CBlockingSocket& requestSocket);
    void EndSession();

private:
    CAnswer Dispatch(const rtdb::CMessage& request, rtdb::DecodeStatus status);

    CRtdb& m_Rtdb;
    CServer* m_Subscriber;
    std::string m_Password;  // emptied at log-in
    std::string m_Session = "TCP ?";  // the peer, as the audit trail names it
    std::string m_Who = "TCP ?";      // m_Session, " for <name>" after an ActFor
};

}  // namespace rn
