// The RTDB's TCP/IP server: CIPListener listens on one port and pairs the
// connections it accepts into client sessions; each CIPServer is one session
// that answers the client's requests on its request connection and pushes the
// changes of the attributes it subscribed to on its event connection.
//
// Ownership: CVfsmSystem owns the one CIPListener; the listener owns every
// session (live ones in its session table, ended ones until they are joined).
// A session refers to the RTDB and to its listener without owning them; both
// outlive it because Stop joins every session thread before it returns, and
// Stop runs before the RTDB deletes its objects.
//
// Threads: Start and Stop are called by the host's main thread. The listener
// runs one accept thread; each session runs a request thread and an event
// thread. Objects call CIPServer::Notify from whatever thread changed them
// (the time base, another session, a simulated unit); Notify never waits.
//
// Lock order (outer first): database mutex -> an object's subscriber-table
// mutex -> CIPServer::m_NotifyMutex -> the event queue's mutex. The session
// table mutex and a session's send mutex are never held while calling into
// the RTDB, and nothing that can wait for a client is done under any of them
// except the bounded send of the shutdown message.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/model/message_queue.h"
#include "core/model/server.h"
#include "net/thread_annotations.h"
#include "core/server/request_dispatcher.h"
#include "core/server/session_pairing.h"
#include "net/blocking_socket.h"
#include "net/rtdb_protocol.h"
#include "net/socket_poll.h"

namespace rn {

class CRtdb;
class CIPListener;

// One client session: a request connection and an event connection.
class CIPServer : public CServer {
public:
    // Slots of the event queue and the number of slots.
    static constexpr int kQueueSlots = 500;

    // Takes both connections. Threads are started by Start. A closed
    // `eventSocket` is bound later by AttachEventSocket; until then the
    // session answers requests and keeps its changes queued.
    CIPServer(CBlockingSocket requestSocket, CBlockingSocket eventSocket, std::string password,
              CRtdb& rtdb, CIPListener& listener);
    // Ends the session if it still runs and joins both threads.
    ~CIPServer() override;
    CIPServer(const CIPServer&) = delete;
    CIPServer& operator=(const CIPServer&) = delete;

    // Starts the event thread and the request thread. False when a thread
    // cannot be created; the session is then ended and may be deleted.
    bool Start();

    // A message the request thread sends before it reads the first request
    // (the answer to a Pair). Before Start.
    void SetGreeting(const rtdb::CMessage& greeting) { m_Greeting = greeting; }
    // The pairing token of the session (empty for a legacy client). Before
    // Start; constant afterwards.
    void SetToken(std::string token) { m_Token = std::move(token); }
    const std::string& Token() const { return m_Token; }

    // Binds the event connection of a session created without one. A closed
    // socket means the client has none: its changes are dropped. Only the
    // first call counts. Any thread.
    void AttachEventSocket(CBlockingSocket eventSocket);

    // Queues the change of attribute `code` of `item` for the event thread.
    // A change already waiting is not queued twice. Never waits and never
    // throws: when the queue's slots are all taken the change goes to an
    // overflow set that the event thread drains, so nothing is lost.
    void Notify(CItem* item, int code) override;

    // Used by the listener's Stop. Sends the shutdown message on the event
    // connection when the session is still running (waits at most about a
    // second for a client that does not read).
    void SendShutdown();
    // Asks both threads to end: wakes a blocked receive or wait.
    void RequestStop();
    // Waits for both threads to end.
    void Join();

    bool IsRunning() const { return m_Running.load(); }

private:
    // Thread bodies.
    void RequestLoop();
    void EventLoop();

    // Sends a reply on the request connection; false when the send failed.
    bool Reply(const rtdb::CMessage& reply);
    // Sends one event and takes its acknowledgement; false when the event
    // connection failed. Allocates nothing once the buffers below have grown
    // to the session's values: one send and one receive.
    bool SendEvent(CItem* item, int code);
    // Frees the event buffers after a huge value. Event thread.
    void TrimEventBuffers();
    // Moves queued overflow changes into free queue slots. Event thread.
    void DrainOverflow();

    // Constant after construction.
    CIPListener& m_Listener;

    // The request connection belongs to the request thread; other threads
    // only call Shutdown on it to wake that thread.
    CBlockingSocket m_RequestSocket;
    // The event connection: the event thread receives on it; sends from the
    // event thread and from Stop are serialised by m_SendMutex.
    CBlockingSocket m_EventSocket;
    std::mutex m_SendMutex;  // guards sends on m_EventSocket
    // The event connection is bound (or known to be missing): the event
    // thread waits for this before it takes its first change.
    CMutex m_AttachMutex;
    std::condition_variable m_Attached;
    bool m_EventBound RN_GUARDED_BY(m_AttachMutex) = false;

    // Set before Start.
    rtdb::CMessage m_Greeting;  // Code 0: none
    std::string m_Token;

    // Request thread only: the log-in and the answers to requests.
    CRequestDispatcher m_Dispatcher;

    // Cleared when the session must stop; read by both threads and by Stop.
    std::atomic<bool> m_Running{false};

    // The event queue: slots hold a CEventMessage. The event thread is its
    // only receiver.
    CQueueReceiver m_Queue;
    // Guards m_Sender and m_Overflow: taken by Notify (any thread, inside an
    // object's subscriber-table mutex) and by the event thread.
    CMutex m_NotifyMutex;
    CQueueSender m_Sender RN_GUARDED_BY(m_NotifyMutex);
    // Changes that found every queue slot taken; bounded by the session's
    // subscriptions, since each (item, code) is held once.
    std::set<std::pair<CItem*, int>> m_Overflow RN_GUARDED_BY(m_NotifyMutex);

    // Event thread only: the value read for the event being sent and its
    // bytes, kept from one event to the next.
    std::string m_EventValue;
    std::vector<uint8_t> m_EventBytes;
    // Above this the event buffers are given back after the event.
    static constexpr std::size_t kKeptEventBytes = 4096;

    std::thread m_EventThread;
    std::thread m_RequestThread;  // joins m_EventThread before it ends
};

// The server as a whole: the listening socket, the accept thread and the
// session table.
class CIPListener : private CPairingHost {
public:
    CIPListener();
    // Stops the server.
    ~CIPListener();
    CIPListener(const CIPListener&) = delete;
    CIPListener& operator=(const CIPListener&) = delete;

    // Listens on `port` (any local IPv4 address) and starts the accept thread.
    // One server per process: while a server is running, a further Start (of
    // any listener, on any port) returns true and does nothing. False when
    // the port cannot be bound or the thread cannot be created.
    bool Start(CRtdb& rtdb, int port, const std::string& password);

    // Closes the listening socket and joins the accept thread; sends the
    // shutdown message to every running session; ends every session, which
    // drops its subscriptions, and joins all their threads. Afterwards no
    // thread of the server runs and no object holds a session as subscriber.
    // The server may then be started again. Main thread.
    void Stop();

    // Called by a session's request thread when the session ends: drops all
    // its subscriptions, then moves it out of the table of live sessions (to
    // be joined and freed later). A session not in the table only loses its
    // subscriptions.
    void RemoveSession(CIPServer* session);

    bool IsListening() const { return m_AcceptThread.joinable(); }
    int Port() const { return m_Port; }
    // Number of live sessions.
    int SessionCount() const;
    // The live sessions at this moment (for diagnostics and tests; a pointer
    // may be stale as soon as the call returns, so use it only as a key).
    std::vector<const CServer*> Sessions() const;
    // Limits of the pairing of connections. Before Start (tests shorten them).
    void SetPairingLimits(const CPairingLimits& limits) { m_PairingLimits = limits; }

private:
    void AcceptLoop();
    // CPairingHost: creates and starts a session.
    CIPServer* StartSession(CBlockingSocket requestSocket, CBlockingSocket eventSocket,
                            const rtdb::CMessage& greeting, const std::string& token) override;
    bool TokenInUse(const std::string& token) override;
    void AcceptWaiting() override;
    // Joins and frees the sessions that have ended, and hands the heap's
    // free memory back to the system after every kSessionsPerTrim of them
    // and when none is left. Accept thread and Stop.
    void ReapEnded();
    static constexpr std::size_t kSessionsPerTrim = 64;

    // Set by Start, constant while the server runs.
    int m_Port = 0;
    std::string m_Password;
    CRtdb* m_Rtdb = nullptr;
    bool m_OwnsStartedFlag = false;  // this listener set the process-wide flag

    CBlockingSocket m_ListenSocket;  // the accept thread waits on it
    CWakePipe m_WakePipe;            // signalled by Stop to wake the accept thread
    std::atomic<bool> m_Stopping{false};
    std::thread m_AcceptThread;
    CPairingLimits m_PairingLimits;
    // Connections not yet paired into sessions; accept thread only.
    std::unique_ptr<CSessionPairing> m_Pairing;
    // Sessions freed since the heap was last trimmed; accept thread and Stop.
    std::size_t m_EndedSinceTrim = 0;

    // Guards m_Sessions and m_Ended. Never held while calling into the RTDB
    // or joining a thread.
    mutable CMutex m_TableMutex;
    std::vector<std::unique_ptr<CIPServer>> m_Sessions RN_GUARDED_BY(m_TableMutex);  // live sessions
    std::vector<std::unique_ptr<CIPServer>> m_Ended RN_GUARDED_BY(m_TableMutex);     // ended, not yet joined
};

}  // namespace rn
