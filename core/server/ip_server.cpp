#include "core/server/ip_server.h"

#include <netinet/in.h>
#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "core/model/database_lock.h"
#include "core/model/item.h"
#include "core/model/process_memory.h"
#include "core/model/rtdb.h"
#include "net/debug_output.h"

namespace rn {

namespace {

// One server per process: set by the Start that opened the port, cleared by
// its Stop.
std::atomic<bool> g_ServerStarted{false};

// A slot of the event queue. Every byte is written (no padding left
// unspecified), so that two slots for the same change compare equal byte for
// byte, which PostUnique relies on.
struct CEventMessage {
    int32_t m_Kind = 0;          // always 0
    int32_t m_Reserved[3] = {};  // always 0
    int32_t m_Code = 0;          // attribute code
    int32_t m_Padding = 0;       // always 0
    CItem* m_Item = nullptr;     // null: no change (never posted)
};
static_assert(sizeof(CEventMessage) == 24 + sizeof(void*), "no hidden padding in event slots");

// How long Stop waits to hand the shutdown message to a client that does not
// read its event connection.
constexpr int kShutdownSendSeconds = 1;

// Reads what a peer sent and nobody will read, so that closing the socket
// does not reset the connection (a reset may destroy data still on its way to
// the peer, such as the shutdown message).
void DrainAndClose(CBlockingSocket& socket) {
    socket.DiscardReceived(64 * 512);
    try {
        socket.Close();
    } catch (const CBlockingSocketException&) {
    }
}

}  // namespace

// ---------------------------------------------------------------- CIPServer

CIPServer::CIPServer(CBlockingSocket requestSocket, CBlockingSocket eventSocket,
                     std::string password, CRtdb& rtdb, CIPListener& listener)
    : m_Listener(listener),
      m_RequestSocket(std::move(requestSocket)),
      m_EventSocket(std::move(eventSocket)),
      m_EventBound(m_EventSocket.IsOpen()),
      m_Dispatcher(rtdb, this, std::move(password)) {
    m_Queue.Create(static_cast<int>(sizeof(CEventMessage)), kQueueSlots);
    m_Sender.Attach(m_Queue);
}

CIPServer::~CIPServer() {
    RequestStop();
    Join();
    // The request thread dropped the subscriptions when it ended; a session
    // whose threads never ran has none.
    DrainAndClose(m_EventSocket);
    DrainAndClose(m_RequestSocket);
}

bool CIPServer::Start() {
    m_Running.store(true);
    try {
        m_EventThread = std::thread([this] { EventLoop(); });
    } catch (const std::system_error&) {
        m_Running.store(false);
        return false;
    }
    try {
        m_RequestThread = std::thread([this] { RequestLoop(); });
    } catch (const std::system_error&) {
        m_Running.store(false);
        m_Queue.Close();
        m_EventSocket.Shutdown();
        m_EventThread.join();
        return false;
    }
    return true;
}

void CIPServer::AttachEventSocket(CBlockingSocket eventSocket) {
    {
        CMutexLock lock(m_AttachMutex);
        if (!m_EventBound) {
            m_EventSocket = std::move(eventSocket);
            m_EventBound = true;
        }
    }
    m_Attached.notify_all();
}

void CIPServer::RequestStop() {
    m_Running.store(false);
    m_RequestSocket.Shutdown();
    m_Queue.Close();
    {
        // Wakes an event thread that waits for its event connection, for an
        // acknowledgement or is stuck sending to a client that does not
        // read. What was handed to the system already (the shutdown
        // message) still goes out before the end of stream.
        CMutexLock lock(m_AttachMutex);
        m_EventSocket.Shutdown();
    }
    m_Attached.notify_all();
}

void CIPServer::Join() {
    if (m_RequestThread.joinable()) m_RequestThread.join();
    if (m_EventThread.joinable()) m_EventThread.join();
}

void CIPServer::Notify(CItem* item, int code) {
    if (!item || !rtdb::IsValidAttribute(code)) return;
    try {
        CMutexLock lock(m_NotifyMutex);
        const std::pair<CItem*, int> change(item, code);
        if (!m_Overflow.empty() && m_Overflow.count(change) != 0) return;
        CEventMessage message;
        message.m_Code = code;
        message.m_Item = item;
        std::memcpy(m_Sender.Slot(), &message, sizeof message);
        // One lock of the queue, and never a wait: with every slot taken the
        // change goes to the overflow set (a change still waiting in the
        // queue is merged first).
        if (m_Sender.TryPostUnique() == CQueueSender::CPostOutcome::Full) m_Overflow.insert(change);
    } catch (const std::exception&) {
        // Out of memory for the overflow set: this change cannot be queued.
        // Throwing would drop the subscription, which loses more.
        DebugOutput("Event lost: out of memory\n");
    }
}

void CIPServer::DrainOverflow() {
    CMutexLock lock(m_NotifyMutex);
    while (!m_Overflow.empty() && m_Queue.FreeCount() > 0) {
        CEventMessage message;
        message.m_Item = m_Overflow.begin()->first;
        message.m_Code = m_Overflow.begin()->second;
        std::memcpy(m_Sender.Slot(), &message, sizeof message);
        m_Sender.PostUnique();
        m_Overflow.erase(m_Overflow.begin());
    }
}

void CIPServer::RequestLoop() {
    // Each request is read by its Length: the header first, then the rest.
    // Requests that arrive together are served one after the other, and a
    // request that arrives in pieces is put together again.
    pthread_setname_np(pthread_self(), "rtdb-requests");
    std::vector<uint8_t> buffer(rtdb::kMinMessageLength);
    m_Dispatcher.BeginSession(m_RequestSocket);
    if (m_Greeting.m_Header.m_Code != 0 && !Reply(m_Greeting)) m_Running.store(false);
    while (m_Running.load()) {
        // One receive takes a whole Get (85 bytes) in the usual case; the
        // header is completed if it came in pieces, the rest is read by the
        // Length it announces.
        buffer.resize(rtdb::kMinMessageLength);
        std::size_t have = 0;
        try {
            have = m_RequestSocket.Receive(buffer.data(), rtdb::kMinMessageLength);
            if (have > 0 && have < rtdb::kHeaderSize)
                have += m_RequestSocket.ReceiveExactly(buffer.data() + have,
                                                       rtdb::kHeaderSize - have);
        } catch (const CBlockingSocketException&) {
            break;
        }
        if (have < rtdb::kHeaderSize) break;  // closed, or a message cut off

        rtdb::CHeader fields;
        if (rtdb::DecodeHeader(buffer.data(), have, fields) != rtdb::DecodeStatus::Ok) {
            // A Length outside 85..300084: nothing after it can be framed,
            // so the session ends rather than guessing.
            DebugOutput(rtdb::kCorruptedRequest);
            break;
        }
        const std::size_t length = static_cast<std::size_t>(fields.m_Length);
        // `have` never exceeds 85 <= length, so no byte of the next request
        // was taken.
        buffer.resize(length);
        if (have < length) {
            std::size_t received = 0;
            try {
                received = m_RequestSocket.ReceiveExactly(buffer.data() + have, length - have);
            } catch (const CBlockingSocketException&) {
                break;
            }
            if (received < length - have) break;
        }

        const CRequestDispatcher::CAnswer answer = m_Dispatcher.Answer(buffer.data(), length);
        if (answer.m_Reply && !Reply(answer.m_Message)) break;
        if (answer.m_End) break;
        // The buffer of a huge request is not kept for the whole session.
        if (buffer.capacity() > 4096) std::vector<uint8_t>(rtdb::kMinMessageLength).swap(buffer);
    }

    // End of session. After RemoveSession no object holds this session as a
    // subscriber, so Notify can no longer be called.
    m_Running.store(false);
    m_Dispatcher.EndSession();
    m_Listener.RemoveSession(this);
    m_Queue.Close();
    {
        CMutexLock lock(m_AttachMutex);
        m_EventSocket.Shutdown();  // wakes the event thread however it waits
    }
    m_Attached.notify_all();
    if (m_EventThread.joinable()) m_EventThread.join();
    // The client sees the end of both streams now; the descriptors are closed
    // by the destructor, after every thread that might still use them has
    // been joined, so no other thread can ever act on a reused descriptor.
    m_RequestSocket.Shutdown();
}

bool CIPServer::Reply(const rtdb::CMessage& reply) {
    std::vector<uint8_t> bytes;
    if (rtdb::EncodeMessage(reply, bytes) != rtdb::ResultOk) {
        // Cannot happen for replies built on a decoded request; answer
        // nothing rather than something malformed.
        DebugOutput("Reply could not be encoded\n");
        return true;
    }
    try {
        m_RequestSocket.SendAll(bytes.data(), bytes.size());
    } catch (const CBlockingSocketException&) {
        return false;
    }
    return true;
}

void CIPServer::EventLoop() {
    // Named, so that a profile or /proc tells a session's threads apart.
    pthread_setname_np(pthread_self(), "rtdb-events");
    bool connected;
    {
        // A legacy client's event connection is bound once the pairing is
        // sure of it; its changes wait in the queue meanwhile.
        CMutexLock lock(m_AttachMutex);
        while (!m_EventBound && m_Running.load()) lock.Wait(m_Attached);
        connected = m_EventSocket.IsOpen();
    }
    while (m_Queue.Wait(-1)) {
        CEventMessage message;
        std::memcpy(&message, m_Queue.Current(), sizeof message);
        DrainOverflow();
        if (!m_Running.load()) break;
        if (!message.m_Item || message.m_Kind != 0 || !rtdb::IsValidAttribute(message.m_Code))
            continue;
        // A client whose event connection failed still has its requests
        // answered; its changes are taken from the queue and dropped.
        if (connected) connected = SendEvent(message.m_Item, message.m_Code);
    }
}

bool CIPServer::SendEvent(CItem* item, int code) {
    {
        CDatabaseGuard guard;
        item->GetAttribute(code, m_EventValue);
    }
    if (rtdb::EncodeEvent(item->GetName(), code, m_EventValue, m_EventBytes) != rtdb::ResultOk) {
        // A name of more than 63 characters or a value of 300000 or more
        // cannot travel; the client keeps the value it has.
        DebugOutput("Event not sent (too long): " + item->GetName() + "\n");
        TrimEventBuffers();
        return true;
    }

    // No pause before the event: the acknowledgement already paces the
    // stream (one event in flight), and changes that come faster are merged
    // in the queue, so the client sees them at the rate its network allows.
    try {
        {
            std::lock_guard lock(m_SendMutex);
            if (!m_Running.load()) return false;
            m_EventSocket.SendAll(m_EventBytes.data(), m_EventBytes.size());
        }
        TrimEventBuffers();
        uint8_t acknowledgement[rtdb::kAcknowledgementSize];
        const std::size_t received =
            m_EventSocket.ReceiveExactly(acknowledgement, sizeof acknowledgement);
        return received == sizeof acknowledgement;
    } catch (const CBlockingSocketException&) {
        return false;
    }
}

void CIPServer::TrimEventBuffers() {
    // The buffers are kept for the next event, unless a huge value made them
    // grow: that memory is not held for the whole session.
    if (m_EventBytes.capacity() > kKeptEventBytes) std::vector<uint8_t>().swap(m_EventBytes);
    if (m_EventValue.capacity() > kKeptEventBytes) std::string().swap(m_EventValue);
}

void CIPServer::SendShutdown() {
    // An event thread stuck in a send to a client that does not read holds
    // the lock; after a second that client gets no shutdown message. (Tried
    // in steps rather than with a timed mutex, which the thread sanitizer
    // does not follow.)
    std::unique_lock lock(m_SendMutex, std::try_to_lock);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kShutdownSendSeconds);
    while (!lock.owns_lock()) {
        if (std::chrono::steady_clock::now() >= deadline) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        lock.try_lock();
    }
    if (!m_Running.load()) return;  // a session already ending gets none
    const auto message = rtdb::MakeShutdownMessage();
    try {
        m_EventSocket.SendAll(message.data(), message.size(), kShutdownSendSeconds);
    } catch (const CBlockingSocketException&) {
    }
}

// -------------------------------------------------------------- CIPListener

CIPListener::CIPListener() = default;

CIPListener::~CIPListener() { Stop(); }

bool CIPListener::Start(CRtdb& rtdb, int port, const std::string& password) {
    bool expected = false;
    if (!g_ServerStarted.compare_exchange_strong(expected, true)) return true;

    m_Port = port;
    m_Password = password;
    // Each session holds two connections: the usual limit of 1024
    // descriptors would refuse clients long before the server is busy.
    RaiseDescriptorLimit();
    try {
        if (port < 0 || port > 65535) throw CBlockingSocketException("Bind", EINVAL);
        m_ListenSocket.Create(CBlockingSocket::kStream);
        m_ListenSocket.Bind(CSocketAddress(INADDR_ANY, static_cast<uint16_t>(port)));
        // A backlog of 5 drops the connections of a burst of clients
        // (monitors reconnecting after a restart) and makes each of them
        // wait for a retransmission a second or more later; the system's
        // maximum does not.
        m_ListenSocket.Listen(CBlockingSocket::kMaxBacklog);
        // Non-blocking, so that a connection that vanishes between poll and
        // accept cannot block the accept thread.
        m_ListenSocket.SetNonBlocking(true);
        if (!m_WakePipe.Open()) throw CBlockingSocketException("Create");
    } catch (const CBlockingSocketException&) {
        m_ListenSocket.Close();
        m_WakePipe.Close();
        g_ServerStarted.store(false);
        return false;
    }

    m_Rtdb = &rtdb;
    m_Stopping.store(false);
    try {
        m_AcceptThread = std::thread([this] { AcceptLoop(); });
    } catch (const std::system_error&) {
        m_ListenSocket.Close();
        m_WakePipe.Close();
        g_ServerStarted.store(false);
        return false;
    }
    m_OwnsStartedFlag = true;
    return true;
}

void CIPListener::AcceptLoop() {
    // The accept thread never waits for one client: it accepts every
    // connection into the pairing stage, which looks at first messages
    // without blocking and starts a session once it knows whose connections
    // belong together.
    m_Pairing = std::make_unique<CSessionPairing>(static_cast<CPairingHost&>(*this), m_PairingLimits);
    CSocketPoll poll;
    while (!m_Stopping.load()) {
        poll.Clear();
        const std::size_t listening = poll.Add(m_ListenSocket, POLLIN);
        const std::size_t wake = poll.Add(m_WakePipe.ReadHandle(), POLLIN);
        const int timeout = m_Pairing->PollSet(poll);
        if (poll.Wait(timeout) < 0) {
            DebugOutput("Accept thread ended: poll failed\n");
            break;
        }
        if (poll.Events(wake) != 0 || m_Stopping.load()) break;
        if ((poll.Events(listening) & POLLIN) != 0) AcceptWaiting();
        m_Pairing->Examine();
        ReapEnded();
    }
    m_Pairing->Clear();
}

void CIPListener::AcceptWaiting() {
    for (;;) {
        CBlockingSocket accepted;
        CSocketAddress peer;
        try {
            if (!m_ListenSocket.Accept(accepted, peer)) continue;
        } catch (const CBlockingSocketException& e) {
            const int error = e.GetErrorNumber();
            if (error == EAGAIN || error == EWOULDBLOCK) return;
            if (error == ECONNABORTED || error == EINTR || error == EPROTO) continue;
            if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
                // Out of descriptors: wait a little for sessions to end
                // instead of spinning.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                ReapEnded();
                return;
            }
            DebugOutput(std::string(e.what()) + "\n");
            return;
        }
        try {
            accepted.SetNoDelay();
        } catch (const CBlockingSocketException&) {
            // A connection already reset: it still goes to the pairing
            // stage, which must know of it (it may be a legacy client's
            // event connection).
        }
        m_Pairing->Add(std::move(accepted), peer.Address());
    }
}

CIPServer* CIPListener::StartSession(CBlockingSocket requestSocket, CBlockingSocket eventSocket,
                                     const rtdb::CMessage& greeting, const std::string& token) {
    auto session = std::make_unique<CIPServer>(std::move(requestSocket), std::move(eventSocket),
                                               m_Password, *m_Rtdb, *this);
    session->SetGreeting(greeting);
    session->SetToken(token);
    CIPServer* raw = session.get();
    {
        // In the table before its threads run, so that a session that ends
        // at once finds itself there.
        CMutexLock lock(m_TableMutex);
        m_Sessions.push_back(std::move(session));
    }
    if (raw->Start()) return raw;
    // Without its threads the session cannot work: both connections close
    // and the client sees the end of the stream.
    CMutexLock lock(m_TableMutex);
    for (auto it = m_Sessions.begin(); it != m_Sessions.end(); ++it) {
        if (it->get() == raw) {
            m_Ended.push_back(std::move(*it));
            m_Sessions.erase(it);
            break;
        }
    }
    return nullptr;
}

bool CIPListener::TokenInUse(const std::string& token) {
    CMutexLock lock(m_TableMutex);
    for (const auto& session : m_Sessions)
        if (session->Token() == token) return true;
    return false;
}

void CIPListener::RemoveSession(CIPServer* session) {
    // Outside the table lock: UnsubscribeAll takes every object's
    // subscriber-table mutex in turn.
    if (m_Rtdb) m_Rtdb->UnsubscribeAll(session);
    CMutexLock lock(m_TableMutex);
    for (auto it = m_Sessions.begin(); it != m_Sessions.end(); ++it) {
        if (it->get() == session) {
            m_Ended.push_back(std::move(*it));
            m_Sessions.erase(it);
            return;
        }
    }
}

void CIPListener::ReapEnded() {
    std::vector<std::unique_ptr<CIPServer>> ended;
    {
        CMutexLock lock(m_TableMutex);
        ended.swap(m_Ended);
    }
    // The pairing stage may still name a legacy session that ended before
    // its event connection was known.
    if (m_Pairing)
        for (const auto& session : ended) m_Pairing->Forget(session.get());
    m_EndedSinceTrim += ended.size();
    ended.clear();  // each destructor joins the session's threads
    // Each session's threads allocated in arenas of their own; once a batch
    // of sessions has gone (or the last one), their memory goes back to the
    // system instead of staying with the allocator at the peak.
    if (m_EndedSinceTrim >= kSessionsPerTrim || (m_EndedSinceTrim > 0 && SessionCount() == 0)) {
        ReturnFreeMemory();
        m_EndedSinceTrim = 0;
    }
}

int CIPListener::SessionCount() const {
    CMutexLock lock(m_TableMutex);
    return static_cast<int>(m_Sessions.size());
}

std::vector<const CServer*> CIPListener::Sessions() const {
    CMutexLock lock(m_TableMutex);
    std::vector<const CServer*> sessions;
    for (const auto& session : m_Sessions) sessions.push_back(session.get());
    return sessions;
}

void CIPListener::Stop() {
    if (m_AcceptThread.joinable()) {
        m_Stopping.store(true);
        m_WakePipe.Signal();
        m_AcceptThread.join();
    }
    m_Pairing.reset();
    try {
        m_ListenSocket.Close();
    } catch (const CBlockingSocketException&) {
    }
    m_WakePipe.Close();

    std::vector<std::unique_ptr<CIPServer>> sessions;
    {
        CMutexLock lock(m_TableMutex);
        sessions.swap(m_Sessions);
        for (auto& ended : m_Ended) sessions.push_back(std::move(ended));
        m_Ended.clear();
    }
    for (auto& session : sessions) session->SendShutdown();
    for (auto& session : sessions) session->RequestStop();
    // Each request thread drops its session's subscriptions as it ends
    // (RemoveSession finds it no longer in the table); the destructors join.
    sessions.clear();

    if (m_OwnsStartedFlag) {
        m_OwnsStartedFlag = false;
        g_ServerStarted.store(false);
    }
    m_Rtdb = nullptr;
}

}  // namespace rn
