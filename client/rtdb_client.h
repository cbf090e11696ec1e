// The client end of the RTDB protocol: one session with a run-time program's
// RTDB server. It opens the two connections (requests, events), pairs them,
// logs in, sends one request at a time and waits at most 1 second for each
// reply, receives the server's events on a thread of its own (acknowledging
// every one), and hands values, events and disconnections to one callback.
// Used by the monitor, the command-line client and the bridges; it knows no
// objects of the run-time core and no windows.
//
// Results are the protocol's (see rtdb::Result, texts by rtdb::ResultText):
// 0 done; 1, 2, 3 from the server; 3, 4, 5 are also refusals made here
// without sending anything (attribute 0 where it is not allowed, not
// connected, value too long); 6 (a reply that is not what the request calls
// for), 7 (socket failure or no reply within 1 second) and 9 (password
// refused, or the server closed the session because a password is expected)
// are verdicts of this client.
//
// Names: every request takes an object name that may carry an attribute
// suffix ("DI1.Val"); when the last dot is followed by exactly three
// characters the name is cut there before it is sent. The attribute always
// travels as the separate number.
//
// Threads:
// - Connect, Disconnect, Get, Subscribe, Unsubscribe, Set, Login, ActFor,
//   UnsubscribeAll, IsConnected, Subscriptions and SetCallback may be called
//   from any thread. Requests are serialised by a mutex: two threads never
//   interleave on the request connection, each waits for the other's reply.
// - The callback runs on the thread that made the request (codes 2 and 4)
//   or on the client's event thread (codes 6 and 8); never with a lock of
//   the client held, so it may call requests and Disconnect. It must return
//   promptly: the next event is not read before it returns.
// - From inside the callback on the event thread, Connect and the destructor
//   must not be called (the thread cannot wait for itself to end).
// - Disconnect called from any other thread stops and joins the event thread
//   before it returns; afterwards no thread of the client touches the object,
//   so it may be destroyed. The destructor disconnects (without
//   unsubscribing) and joins.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "net/thread_annotations.h"
#include "net/blocking_socket.h"
#include "net/rtdb_protocol.h"

namespace rn {

class CRtdbClient {
public:
    // (message code, name, value, user pointer). Codes: 2 a Get's value
    // (name as the caller gave it); 4 a Subscribe's value and 6 an event
    // (name = object name + attribute code text, e.g. "DI1.Val"); 8 with
    // name "IL" and value "Disconnect" (the server closed the session on the
    // event connection) or "exited?" (the event connection ended otherwise,
    // e.g. at the server's shutdown).
    using Callback = std::function<void(int32_t code, const std::string& name,
                                        const std::string& value, void* user)>;

    // Seconds a reply may take; no reply in that time gives result 7.
    static constexpr int kReplyTimeoutSeconds = 1;
    static constexpr int kReloadTimeoutSeconds = 120;
    // Seconds the server may take to answer the pairing at Connect (it
    // answers once it holds both connections).
    static constexpr int kPairTimeoutSeconds = 5;

    CRtdbClient() = default;
    ~CRtdbClient();
    CRtdbClient(const CRtdbClient&) = delete;
    CRtdbClient& operator=(const CRtdbClient&) = delete;

    // Stores the callback and the user pointer handed back with it.
    void SetCallback(Callback callback, void* user = nullptr);

    // Opens the request connection, then the event connection, pairing them
    // with a fresh random token (a server that does not know pairing answers
    // result 1 and the session goes on in arrival order; one that closes the
    // session because it expects a password first is connected to again
    // without pairing). Starts the event thread. True when connected (at once
    // when already connected); false when a connection or the pairing failed,
    // with nothing left open. Does not log in: call Login when the server has
    // a password.
    bool Connect(const std::string& host, uint16_t port);

    // When connected: with `unsubscribeAll`, first UnsubscribeAll; then
    // closes both connections and (unless called on the event thread) waits
    // for the event thread to end. Without `unsubscribeAll` the subscription
    // table stays as it was.
    void Disconnect(bool unsubscribeAll);

    // Unsubscribe for every entry of the subscription table (each waits for
    // its reply), then empties the table.
    void UnsubscribeAll();

    // Reads one attribute. Attribute 0 is allowed for "IL" only (the
    // configuration file). `value` receives the reply's value text.
    int32_t Get(const std::string& name, int32_t attribute, std::string& value);
    // Reads one attribute and subscribes to its changes; on success records
    // "name.Attr" -> attribute in the subscription table. Attribute 0 -> 3.
    int32_t Subscribe(const std::string& name, int32_t attribute, std::string& value);
    // Ends a subscription at the server (the table is not changed).
    int32_t Unsubscribe(const std::string& name, int32_t attribute);
    // Writes one attribute (attribute 33 goes as SetTerminate, the name
    // "__Password" as the log-in). Attribute 0 is allowed for "IL" and
    // "__Password" only. A value longer than 299914 characters -> 5.
    int32_t Set(const std::string& name, const std::string& value, int32_t attribute);
    // Logs in: Set of "__Password". 9 when the server refuses the password
    // (it then ends the session and this client disconnects).
    int32_t Login(const std::string& password);
    // Connect, then Login when `password` is not empty: what a program that
    // keeps a session to a run-time does on every (re)connection. False
    // with the reason in `why`, named by HOST:PORT, and nothing left open
    // but a session whose log-in was refused (Disconnect it).
    bool Open(const std::string& host, uint16_t port, const std::string& password, std::string& why);
    // Asks the run-time to reload its application (or, `dryRun`, only to
    // compare): ResultOk or ResultReloadRefused with the report in
    // `report`, else the verdict of the exchange (1 from a run-time that
    // does not know the request).
    int32_t Reload(bool dryRun, std::string& report);
    // States on whose behalf the session acts from now on ("web:alice"; empty
    // for nobody): the run-time's audit trail names it with the session's
    // later lines. ResultOk; 5 for a name longer than 128 bytes and 3 for one
    // with control characters (the session then acts for nobody); 1 from a
    // run-time that does not know the request, whose audit trail names the
    // session alone.
    int32_t ActFor(const std::string& name);

    bool IsConnected() const { return m_Connected.load(); }
    // A copy of the subscription table ("DI1.Val" -> 1).
    std::map<std::string, int32_t> Subscriptions() const;

private:
    enum class ReplyRead { Ok, Malformed, Closed, Unframed };
    enum class PairOutcome { Paired, Failed, Refused };

    // Sends `request` and reads its reply, under m_RequestMutex. Returns
    // ResultOk with the reply in `reply`, or the client's verdict (4, 5, 6,
    // 7). `closed` is set when the reply is Closed: the server ended the
    // session; the caller then calls DropSession (outside the lock).
    int32_t Exchange(const rtdb::CMessage& request, rtdb::CMessage& reply, bool& closed,
                     int seconds = kReplyTimeoutSeconds);
    // Builds and exchanges one request and judges its reply: ResultOk when
    // the reply has `replyCode` and result 0, else the server's result (1,
    // 2, 3) or the client's verdict (5, 6, 7, 9; on 9 the session is
    // dropped).
    int32_t Request(int32_t code, const std::string& name, int32_t attribute,
                    const std::string& value, int32_t replyCode, rtdb::CMessage& request,
                    rtdb::CMessage& reply);
    // Reads one message from the request connection by its Length. Throws
    // the socket's exception on time-out or failure.
    ReplyRead ReadReply(rtdb::CMessage& reply, int seconds) RN_REQUIRES(m_RequestMutex);
    // Reads and drops the replies to requests that timed out when they are
    // already waiting, so they are not taken for the next request's.
    // Under m_RequestMutex.
    void DrainLateReplies() RN_REQUIRES(m_RequestMutex);
    // Connects both sockets and, with `pair`, pairs them. Under m_RequestMutex.
    PairOutcome OpenConnections(const CSocketAddress& address, bool pair) RN_REQUIRES(m_RequestMutex);
    // Closes both connections once (the first caller wins and gets true);
    // wakes the event thread but does not wait for it. The event socket's
    // descriptor stays open until the thread is joined.
    bool CloseConnections();
    bool CloseConnectionsLocked() RN_REQUIRES(m_RequestMutex);
    // After a reply that says the server ended the session: the table is
    // emptied (the server dropped the subscriptions with the session) and
    // the connections are closed.
    void DropSession();
    // Waits for the event thread to end and closes the event socket. Under
    // m_LifeMutex, never on the event thread.
    void JoinEventThread() RN_REQUIRES(m_LifeMutex);
    void EventLoop();
    void Notify(int32_t code, const std::string& name, const std::string& value);
    bool OnEventThread() const { return std::this_thread::get_id() == m_EventThreadId.load(); }

    // Serialises Connect and the waiting part of Disconnect (the event
    // thread object). Taken before m_RequestMutex, never by the event thread.
    CMutex m_LifeMutex;
    std::thread m_EventThread RN_GUARDED_BY(m_LifeMutex);
    std::atomic<std::thread::id> m_EventThreadId{};

    // Protects the request connection and the exchange on it.
    CMutex m_RequestMutex;
    CBlockingSocket m_Request RN_GUARDED_BY(m_RequestMutex);
    // Replies still owed for requests that timed out (capped); a reply that
    // does not match the current request is skipped while this is not 0.
    int m_LateReplies RN_GUARDED_BY(m_RequestMutex) = 0;

    // The event connection belongs to the event thread while it runs; other
    // threads only Shutdown it (under m_RequestMutex) to wake that thread.
    // It is opened and closed under m_RequestMutex while no event thread runs.
    CBlockingSocket m_Event;
    std::atomic<bool> m_EventThreadRunning{false};
    std::atomic<bool> m_Connected{false};

    // Protects the callback and the subscription table.
    mutable CMutex m_TableMutex;
    Callback m_Callback RN_GUARDED_BY(m_TableMutex);
    void* m_User RN_GUARDED_BY(m_TableMutex) = nullptr;
    std::map<std::string, int32_t> m_Subscriptions RN_GUARDED_BY(m_TableMutex);
};

}  // namespace rn
