#include "client/rtdb_client.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

namespace rn {

namespace {

// Replies still owed by timed-out requests that are remembered at most; a
// server cannot make the client skip more than this many stray replies.
constexpr int kMaxLateReplies = 8;
// The longest write on the wire: 85 + 299914 characters of value.
constexpr std::size_t kMaxWriteLength = 299999;

void NoDelay(CBlockingSocket& socket) {
    try {
        socket.SetNoDelay();
    } catch (const CBlockingSocketException&) {
        // Only slower; a broken connection shows at the next send.
    }
}

void SendMessage(CBlockingSocket& socket, const rtdb::CMessage& message) {
    std::vector<uint8_t> bytes;
    if (rtdb::EncodeMessage(message, bytes) != rtdb::ResultOk)
        throw CBlockingSocketException("Send", EINVAL);
    socket.SendAll(bytes.data(), bytes.size());
}

// The reply code that answers a request of `code`.
int32_t ReplyCodeFor(int32_t code) {
    switch (code) {
        case rtdb::Get:
            return rtdb::GetReply;
        case rtdb::Subscribe:
            return rtdb::Subscribe;
        default:
            return rtdb::Done;
    }
}

// True when `reply` can be the answer to `request`: same name and attribute
// (the server builds every reply on its request), and the reply code for
// the request, Closed (session refused) or the request's own code (an
// unknown request, result 1).
bool Answers(const rtdb::CMessage& reply, const rtdb::CMessage& request) {
    const int32_t code = reply.m_Header.m_Code;
    return reply.m_Name == request.m_Name &&
           reply.m_Header.m_Attribute == request.m_Header.m_Attribute &&
           (code == ReplyCodeFor(request.m_Header.m_Code) || code == rtdb::Closed ||
            code == request.m_Header.m_Code);
}

}  // namespace

CRtdbClient::~CRtdbClient() {
    Disconnect(false);
    CMutexLock life(m_LifeMutex);
    JoinEventThread();
}

void CRtdbClient::SetCallback(Callback callback, void* user) {
    CMutexLock lock(m_TableMutex);
    m_Callback = std::move(callback);
    m_User = user;
}

void CRtdbClient::Notify(int32_t code, const std::string& name, const std::string& value) {
    Callback callback;
    void* user = nullptr;
    {
        CMutexLock lock(m_TableMutex);
        callback = m_Callback;
        user = m_User;
    }
    if (callback) callback(code, name, value, user);
}

std::map<std::string, int32_t> CRtdbClient::Subscriptions() const {
    CMutexLock lock(m_TableMutex);
    return m_Subscriptions;
}

// ---------------------------------------------------------------------------
// Connecting and disconnecting

bool CRtdbClient::Connect(const std::string& host, uint16_t port) {
    CMutexLock life(m_LifeMutex);
    if (m_Connected.load()) return true;
    // An event thread that ended after disconnecting by itself is still to
    // be joined before a new one can start.
    JoinEventThread();

    CSocketAddress address;
    try {
        address = CBlockingSocket::GetHostByName(host, port);
    } catch (const CBlockingSocketException&) {
        return false;
    }
    {
        CMutexLock lock(m_RequestMutex);
        PairOutcome outcome = OpenConnections(address, true);
        // A server that expects a password before anything else closes a
        // session that starts with Pair; it pairs in arrival order, so the
        // client connects again the way it always did.
        if (outcome == PairOutcome::Refused) outcome = OpenConnections(address, false);
        if (outcome != PairOutcome::Paired) return false;
        m_LateReplies = 0;
        m_Connected.store(true);
        m_EventThreadRunning.store(true);
        try {
            m_EventThread = std::thread(&CRtdbClient::EventLoop, this);
        } catch (const std::system_error&) {
            std::fputs("Failed to create EventThread\n", stderr);
            m_EventThreadRunning.store(false);
            m_Connected.store(false);
            m_Request.Close();
            m_Event.Close();
            return false;
        }
    }
    return true;
}

CRtdbClient::PairOutcome CRtdbClient::OpenConnections(const CSocketAddress& address, bool pair) {
    try {
        m_Request.Create();
        m_Request.ConnectWithTimeout(address);
        NoDelay(m_Request);
        m_Request.SetReceiveTimeout(kReplyTimeoutSeconds * 1000);
        const std::string token = pair ? rtdb::NewPairToken() : std::string();
        rtdb::CMessage pairing;
        if (!token.empty()) {
            rtdb::MakePairRequest(rtdb::kPairRequestConnection, token, pairing);
            SendMessage(m_Request, pairing);
        }
        m_Event.Create();
        m_Event.ConnectWithTimeout(address);
        NoDelay(m_Event);
        if (!token.empty()) {
            rtdb::CMessage second;
            rtdb::MakePairRequest(rtdb::kPairEventConnection, token, second);
            SendMessage(m_Event, second);
            // Done: paired. Result 1: a server that predates pairing and
            // pairs by arrival order. Closed: it wants the password first.
            // Nothing else has been asked on this connection, so the first
            // reply is the answer whatever name it carries.
            rtdb::CMessage reply;
            const ReplyRead read = ReadReply(reply, kPairTimeoutSeconds);
            const int32_t code = reply.m_Header.m_Code;
            const int32_t result = reply.m_Header.m_Result;
            if (read != ReplyRead::Ok ||
                !((code == rtdb::Done && result == rtdb::ResultOk) ||
                  (code == rtdb::Pair && result == rtdb::ResultUnknownRequest) ||
                  code == rtdb::Closed)) {
                throw CBlockingSocketException("Pair", EPROTO);
            }
            if (code == rtdb::Closed) {
                m_Request.Close();
                m_Event.Close();
                return PairOutcome::Refused;
            }
        }
        return PairOutcome::Paired;
    } catch (const CBlockingSocketException&) {
        m_Request.Close();
        m_Event.Close();
        return PairOutcome::Failed;
    }
}

void CRtdbClient::Disconnect(bool unsubscribeAll) {
    if (unsubscribeAll && m_Connected.load()) UnsubscribeAll();
    CloseConnections();
    if (OnEventThread()) return;  // it ends by itself once the callback returns
    CMutexLock life(m_LifeMutex);
    JoinEventThread();
}

bool CRtdbClient::CloseConnections() {
    CMutexLock lock(m_RequestMutex);
    return CloseConnectionsLocked();
}

bool CRtdbClient::CloseConnectionsLocked() {
    if (!m_Connected.exchange(false)) return false;
    m_Request.ShutdownAndClose();
    // Wakes the event thread; its descriptor is closed once it has ended.
    m_Event.Shutdown();
    return true;
}

void CRtdbClient::DropSession() {
    {
        CMutexLock lock(m_TableMutex);
        m_Subscriptions.clear();
    }
    CloseConnections();
}

void CRtdbClient::JoinEventThread() {
    // A Connect on another thread may have started a new session since the
    // caller disconnected; its thread is not ours to wait for.
    if (m_Connected.load()) return;
    if (m_EventThread.joinable()) m_EventThread.join();
    m_EventThreadId.store(std::thread::id());
    CMutexLock lock(m_RequestMutex);
    if (!m_Connected.load()) m_Event.Close();
}

void CRtdbClient::UnsubscribeAll() {
    const std::map<std::string, int32_t> table = Subscriptions();
    for (const auto& [key, attribute] : table) {
        const std::size_t dot = key.rfind('.');
        Unsubscribe(dot == std::string::npos ? key : key.substr(0, dot), attribute);
    }
    CMutexLock lock(m_TableMutex);
    for (const auto& entry : table) m_Subscriptions.erase(entry.first);
}

// ---------------------------------------------------------------------------
// Requests

CRtdbClient::ReplyRead CRtdbClient::ReadReply(rtdb::CMessage& reply, int seconds) {
    uint8_t header[rtdb::kHeaderSize];
    if (m_Request.ReceiveExactly(header, sizeof header, seconds) != sizeof header)
        return ReplyRead::Closed;
    rtdb::CHeader fields;
    if (rtdb::DecodeHeader(header, sizeof header, fields) != rtdb::DecodeStatus::Ok)
        return ReplyRead::Unframed;
    std::vector<uint8_t> bytes(static_cast<std::size_t>(fields.m_Length));
    std::memcpy(bytes.data(), header, sizeof header);
    const std::size_t rest = bytes.size() - sizeof header;
    if (m_Request.ReceiveExactly(bytes.data() + sizeof header, rest, seconds) != rest)
        return ReplyRead::Closed;
    if (rtdb::DecodeMessage(bytes, reply) != rtdb::DecodeStatus::Ok) return ReplyRead::Malformed;
    return ReplyRead::Ok;
}

void CRtdbClient::DrainLateReplies() {
    while (m_LateReplies > 0) {
        pollfd p{m_Request.GetHandle(), POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) return;  // nothing waiting (yet)
        rtdb::CMessage stray;
        const ReplyRead read = ReadReply(stray, kReplyTimeoutSeconds);
        if (read == ReplyRead::Closed || read == ReplyRead::Unframed) return;  // the request fails
        --m_LateReplies;
    }
}

int32_t CRtdbClient::Exchange(const rtdb::CMessage& request, rtdb::CMessage& reply, bool& closed,
                              int seconds) {
    closed = false;
    std::vector<uint8_t> bytes;
    if (const int32_t refused = rtdb::EncodeMessage(request, bytes); refused != rtdb::ResultOk)
        return refused;

    CMutexLock lock(m_RequestMutex);
    if (!m_Connected.load()) return rtdb::ResultNotConnected;
    try {
        DrainLateReplies();
        m_Request.SendAll(bytes.data(), bytes.size());
        for (;;) {
            const ReplyRead read = ReadReply(reply, seconds);
            if (read == ReplyRead::Closed) return rtdb::ResultReceiveTimeout;
            if (read == ReplyRead::Unframed) {
                // Nothing after a Length out of range can be framed again.
                CloseConnectionsLocked();
                return rtdb::ResultMessageCorrupted;
            }
            if (read == ReplyRead::Malformed) return rtdb::ResultMessageCorrupted;
            if (!Answers(reply, request)) {
                // The late reply of a request that timed out: skip it and
                // read on for this request's own.
                if (m_LateReplies > 0) {
                    --m_LateReplies;
                    continue;
                }
                return rtdb::ResultMessageCorrupted;
            }
            // Replies come in order: nothing older can follow this one.
            m_LateReplies = 0;
            closed = reply.m_Header.m_Code == rtdb::Closed;
            return rtdb::ResultOk;
        }
    } catch (const CBlockingSocketException& e) {
        if (e.GetOperation() == "Receive timeout" && m_LateReplies < kMaxLateReplies)
            ++m_LateReplies;
        return rtdb::ResultReceiveTimeout;
    }
}

int32_t CRtdbClient::Request(int32_t code, const std::string& name, int32_t attribute,
                             const std::string& value, int32_t replyCode, rtdb::CMessage& request,
                             rtdb::CMessage& reply) {
    if (const int32_t r = rtdb::MakeRequest(code, name, attribute, value, request);
        r != rtdb::ResultOk)
        return r;
    bool closed = false;
    if (const int32_t r = Exchange(request, reply, closed); r != rtdb::ResultOk) return r;
    if (closed) {
        // A refused password, or a request before the log-in ("Password
        // expected"): the server has ended the session. The text that may
        // come with it is never a value.
        DropSession();
        return rtdb::ResultWrongPassword;
    }
    const int32_t result = reply.m_Header.m_Result;
    if (result < 0 || result > 9) return rtdb::ResultMessageCorrupted;
    // Writes are answered by Done whatever their result; a read's failure
    // tells by its result alone.
    if (replyCode == rtdb::Done && reply.m_Header.m_Code != rtdb::Done)
        return rtdb::ResultMessageCorrupted;
    if (result != rtdb::ResultOk) return result;
    return reply.m_Header.m_Code == replyCode ? rtdb::ResultOk : rtdb::ResultMessageCorrupted;
}

bool CRtdbClient::Open(const std::string& host, uint16_t port, const std::string& password,
                       std::string& why) {
    const std::string where = host + ":" + std::to_string(port);
    if (!Connect(host, port)) {
        why = "cannot reach the run-time at " + where + "; trying again";
        return false;
    }
    if (password.empty()) return true;
    const int32_t result = Login(password);
    if (result == rtdb::ResultOk) return true;
    why = "the run-time at " + where + " refused the log-in: " + std::string(rtdb::ResultText(result));
    return false;
}

int32_t CRtdbClient::Reload(bool dryRun, std::string& report) {
    if (!m_Connected.load()) return rtdb::ResultNotConnected;
    rtdb::CMessage request, reply;
    if (const int32_t r = rtdb::MakeRequest(rtdb::Reload, "IL", 0, dryRun ? "dry-run" : "", request);
        r != rtdb::ResultOk)
        return r;
    bool closed = false;
    // A reload reads a whole application: it may take far longer than a read.
    if (const int32_t r = Exchange(request, reply, closed, kReloadTimeoutSeconds); r != rtdb::ResultOk)
        return r;
    if (closed) {
        DropSession();
        return rtdb::ResultWrongPassword;
    }
    const int32_t result = reply.m_Header.m_Result;
    if (reply.m_Header.m_Code != rtdb::Reload) return result != rtdb::ResultOk ? result : rtdb::ResultMessageCorrupted;
    if (result != rtdb::ResultOk && result != rtdb::ResultReloadRefused) return rtdb::ResultMessageCorrupted;
    report = reply.m_Value;
    return result;
}

int32_t CRtdbClient::ActFor(const std::string& name) {
    if (!m_Connected.load()) return rtdb::ResultNotConnected;
    // Sent whatever it holds: the run-time judges the name, and a refused one
    // also ends what the session stated before.
    rtdb::CMessage request, reply;
    return Request(rtdb::ActFor, "", 0, name, rtdb::ActFor, request, reply);
}

int32_t CRtdbClient::Get(const std::string& name, int32_t attribute, std::string& value) {
    if (!m_Connected.load()) return rtdb::ResultNotConnected;
    if (attribute == 0 && rtdb::StripAttributeSuffix(name) != "IL")
        return rtdb::ResultWrongAttribute;
    rtdb::CMessage request, reply;
    const int32_t result = Request(rtdb::Get, name, attribute, "", rtdb::GetReply, request, reply);
    if (result != rtdb::ResultOk) return result;
    value = reply.m_Value;
    Notify(rtdb::GetReply, name, value);
    return rtdb::ResultOk;
}

int32_t CRtdbClient::Subscribe(const std::string& name, int32_t attribute, std::string& value) {
    if (!m_Connected.load()) return rtdb::ResultNotConnected;
    if (attribute == 0) return rtdb::ResultWrongAttribute;
    rtdb::CMessage request, reply;
    const int32_t result =
        Request(rtdb::Subscribe, name, attribute, "", rtdb::Subscribe, request, reply);
    if (result != rtdb::ResultOk) return result;
    // The reply's attribute is the request's (Exchange matched them).
    const std::string key = request.m_Name + std::string(rtdb::AttributeCodeText(attribute));
    value = reply.m_Value;
    {
        CMutexLock lock(m_TableMutex);
        m_Subscriptions[key] = attribute;
    }
    Notify(rtdb::Subscribe, key, value);
    return rtdb::ResultOk;
}

int32_t CRtdbClient::Unsubscribe(const std::string& name, int32_t attribute) {
    if (!m_Connected.load()) return rtdb::ResultNotConnected;
    if (attribute == 0) return rtdb::ResultWrongAttribute;
    rtdb::CMessage request, reply;
    return Request(rtdb::Unsubscribe, name, attribute, "", rtdb::Done, request, reply);
}

int32_t CRtdbClient::Set(const std::string& name, const std::string& value, int32_t attribute) {
    if (!m_Connected.load()) return rtdb::ResultNotConnected;
    const bool password = name == rtdb::kPasswordName;
    if (attribute == 0 && !password && rtdb::StripAttributeSuffix(name) != "IL")
        return rtdb::ResultWrongAttribute;
    if (rtdb::kMinMessageLength + value.size() > kMaxWriteLength) return rtdb::ResultTooLargeData;
    const int32_t code = password ? rtdb::Password : rtdb::Set;  // Set with 33 becomes SetTerminate
    rtdb::CMessage request, reply;
    return Request(code, name, attribute, value, rtdb::Done, request, reply);
}

int32_t CRtdbClient::Login(const std::string& password) {
    return Set(std::string(rtdb::kPasswordName), password, 0);
}

// ---------------------------------------------------------------------------
// Event thread

void CRtdbClient::EventLoop() {
    m_EventThreadId.store(std::this_thread::get_id());
    std::vector<uint8_t> bytes;
    try {
        for (;;) {
            uint8_t header[rtdb::kHeaderSize];
            if (m_Event.ReceiveExactly(header, sizeof header) != sizeof header) break;
            // A Length out of range (the shutdown message's -1 among them)
            // cannot be framed: the thread ends.
            rtdb::CHeader fields;
            if (rtdb::DecodeHeader(header, sizeof header, fields) != rtdb::DecodeStatus::Ok) break;
            bytes.resize(static_cast<std::size_t>(fields.m_Length));
            std::memcpy(bytes.data(), header, sizeof header);
            const std::size_t rest = bytes.size() - sizeof header;
            if (m_Event.ReceiveExactly(bytes.data() + sizeof header, rest) != rest) break;
            rtdb::CMessage event;
            if (rtdb::DecodeMessage(bytes, event) != rtdb::DecodeStatus::Ok) break;

            int32_t code = event.m_Header.m_Code;
            if (!rtdb::IsValidAttribute(event.m_Header.m_Attribute)) code = rtdb::Closed;
            if (code == rtdb::Event && event.m_Header.m_Result == rtdb::ResultOk) {
                Notify(
                    rtdb::Event,
                    event.m_Name + std::string(rtdb::AttributeCodeText(event.m_Header.m_Attribute)),
                    event.m_Value);
            } else if (code == rtdb::Closed) {
                Disconnect(true);
                Notify(rtdb::Closed, "IL", "Disconnect");
            }
            if ((code != rtdb::Event && code != rtdb::Done) || !m_Connected.load()) break;
            m_Event.SendAll(bytes.data(), rtdb::kAcknowledgementSize);
            // A huge event's buffer is not kept for the whole session.
            if (bytes.capacity() > 4096) std::vector<uint8_t>().swap(bytes);
        }
    } catch (const CBlockingSocketException&) {
        // Disconnect shut the connection down, or the server went away.
    }
    m_EventThreadRunning.store(false);
    if (CloseConnections()) Notify(rtdb::Closed, "IL", "exited?");
}

}  // namespace rn
