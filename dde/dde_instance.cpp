/*
 * Runs the server side of a DDE service over a Unix domain socket and hands every event to the
 * application's callback. Initialize stores the callback and opens the wake event. RegisterService
 * takes the service's lock file, listens on the socket and reports Registration. PumpMessages then
 * polls the wake event, the listener and each conversation, accepts clients, reads framed messages
 * and answers them through Handle, HandleConnect and Answer, which reach the callback via Call.
 * Replies and advise data are buffered per conversation and written as the socket takes them;
 * above kOutputLimit, advise values are marked dirty and sent later with their value of then. End
 * closes a conversation, and ReapClosed removes it.
 */
#include "dde/dde_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "dde/dde_directory.h"
#include "net/debug_output.h"
#include "net/socket_poll.h"

namespace rn::dde {
namespace {

// Bytes read from one client per pump round, so that one busy client cannot
// starve the others.
constexpr std::size_t kReadBudget = 256 * 1024;

// The data must be non-empty, within kMaxData, and have its only NUL as the last byte. For
// example, "12\0" passes, while "12" and "1\02\0" fail, and the reply then carries no data.
bool AnswerDataOk(const CAnswer& answer) {
    const std::string& d = answer.m_Data;
    return !d.empty() && d.size() <= kMaxData && d.find('\0') == d.size() - 1;
}

}  // namespace

CDdeInstance::CDdeInstance() = default;

CDdeInstance::~CDdeInstance() { Uninitialize(); }

void CDdeInstance::Fail(int error, std::string text) {
    m_LastError = error;
    m_LastErrorText = std::move(text);
}

bool CDdeInstance::Initialize(DdeCallback callback, unsigned flags) {
    // A set m_Callback is what the other methods take as initialised, so a second Initialize and a
    // null callback are both refused.
    if (m_Callback || !callback) {
        Fail(kDdeInvalidParameter, "instance already initialised or no callback");
        return false;
    }
    // The wake event is opened before the callback is stored, so a failure leaves the instance
    // uninitialised.
    if (!m_WakeEvent.Open()) {
        Fail(kDdeSystemError, std::string("eventfd: ") + std::strerror(errno));
        return false;
    }
    m_Callback = callback;
    m_Flags = flags;
    m_LastError = kDdeOk;
    m_LastErrorText.clear();
    return true;
}

// The order matters: End and UnregisterService report to the callback, so m_Callback is reset only
// after them.
void CDdeInstance::Uninitialize() {
    if (!m_Callback) return;
    UnregisterService();
    for (auto& c : m_Conversations) End(*c);
    m_Conversations.clear();
    m_Strings.clear();
    m_WakeEvent.Close();
    m_Callback = nullptr;
}

HSZ CDdeInstance::CreateStringHandle(std::string_view text) {
    if (!m_Callback) {
        Fail(kDdeNotInitialized, "instance not initialised");
        return 0;
    }
    // Handles count up from m_NextHandle and skip 0, which the code uses for "no handle" (m_Hsz2
    // in Call, item in PostAdvise), also after a wrap-around.
    HSZ hsz = m_NextHandle++;
    if (hsz == 0) hsz = m_NextHandle++;
    m_Strings.emplace(hsz, std::string(text));
    return hsz;
}

void CDdeInstance::FreeStringHandle(HSZ hsz) { m_Strings.erase(hsz); }

// An unknown handle gives an empty string; maxChars cuts the text.
std::string CDdeInstance::QueryString(HSZ hsz, std::size_t maxChars) const {
    auto it = m_Strings.find(hsz);
    if (it == m_Strings.end()) return std::string();
    return it->second.substr(0, maxChars);
}

bool CDdeInstance::RegisterService(HSZ service) {
    if (!m_Callback) {
        Fail(kDdeNotInitialized, "instance not initialised");
        return false;
    }
    if (m_Listener.IsOpen()) {
        Fail(kDdeInvalidParameter, "a service is already registered");
        return false;
    }
    // The name is validated, then the lock is taken, and only then is an existing socket replaced.
    // The lock stays in m_LockFile while the service is registered.
    const std::string name = QueryString(service);
    std::string path;
    if (!ServiceSocketPath(name, path)) return false;
    CDescriptor lockFile = TakeServiceLock(name, path + ".lock");
    if (!lockFile.IsOpen()) return false;
    uint64_t inode = 0;
    CDescriptor listener = ListenOnServiceSocket(path, inode);
    if (!listener.IsOpen()) return false;  // the lock goes with lockFile
    m_Listener = std::move(listener);
    m_LockFile = std::move(lockFile);
    m_SocketPath = path;
    // The inode lets UnregisterService recognise its own socket later.
    m_SocketInode = inode;
    m_ServiceHsz = CreateStringHandle(name);
    // Registration is reported to the callback unless kSkipRegistrations is set.
    if (!(m_Flags & kSkipRegistrations)) Call(Transaction::Registration, 0, 0, name, {}, {});
    m_LastError = kDdeOk;
    m_LastErrorText.clear();
    return true;
}

// The socket's path in the user's private service directory, which is made
// (or checked) here.
bool CDdeInstance::ServiceSocketPath(const std::string& name, std::string& path) {
    if (!ValidServiceName(name)) {
        Fail(kDdeInvalidParameter, "invalid service name \"" + name + "\"");
        return false;
    }
    const std::string directory = ServiceDirectory();
    std::string reason;
    if (!PrepareServiceDirectory(directory, reason)) {
        Fail(kDdeDirectoryUnsafe, reason);
        return false;
    }
    path = directory + name;
    // The whole path must also fit, since a long service directory can push a valid name over the
    // limit.
    if (!UnixPathFits(path)) {
        Fail(kDdeInvalidParameter, "socket path too long: " + path);
        return false;
    }
    return true;
}

// The lock file decides who holds the service: the kernel releases it when
// its holder ends in whatever way, so a socket left behind by a crash is
// recognised as stale, and two programs starting at once never both take the
// service. Returns the locked descriptor (holding our pid), or a closed one.
CDescriptor CDdeInstance::TakeServiceLock(const std::string& name, const std::string& lockPath) {
    // O_NOFOLLOW makes a symbolic link at the lock path fail the open. O_CLOEXEC keeps the locked
    // descriptor out of programs this process executes.
    CDescriptor lockFile(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    const int lockFd = lockFile.Get();
    if (!lockFile.IsOpen()) {
        Fail(kDdeSystemError, "cannot open " + lockPath + ": " + std::strerror(errno));
        return CDescriptor();
    }
    // LOCK_NB: a lock held elsewhere fails at once with EWOULDBLOCK rather than blocking the
    // caller.
    if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        char pid[32] = {};
        // The holder's pid is read only for the message; it shows "?" when nothing could be read.
        const ssize_t n = ::pread(lockFd, pid, sizeof pid - 1, 0);
        lockFile.Close();
        if (error == EWOULDBLOCK) {
            std::string holder = n > 0 ? std::string(pid, static_cast<std::size_t>(n)) : "?";
            holder.erase(std::remove(holder.begin(), holder.end(), '\n'), holder.end());
            Fail(
                kDdeServiceInUse,
                "service \"" + name + "\" is held by another running program (pid " + holder + ")");
        } else {
            Fail(kDdeSystemError, "cannot lock " + lockPath + ": " + std::strerror(error));
        }
        return CDescriptor();
    }
    const std::string pidText = std::to_string(::getpid()) + "\n";
    // The file is truncated before the write, so an older, longer pid leaves no digits behind.
    if (::ftruncate(lockFd, 0) != 0 || ::pwrite(lockFd, pidText.data(), pidText.size(), 0) < 0) {
        // The pid only makes the message of a second program clearer.
    }
    return lockFile;
}

// Replaces a stale socket (the lock is ours) and listens on `path`, readable
// and writable by the user only. Returns the listening descriptor, or a
// closed one.
CDescriptor CDdeInstance::ListenOnServiceSocket(const std::string& path, uint64_t& inode) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        // Anything but a socket at the path is left alone and registration fails. lstat reports a
        // symbolic link itself, so a link is refused too.
        if (!S_ISSOCK(st.st_mode)) {
            Fail(kDdeSystemError, path + " exists and is not a socket");
            return CDescriptor();
        }
        ::unlink(path.c_str());  // stale: its holder is gone, we hold the lock
    }
    CDescriptor listener = UnixStreamSocket(true);
    if (!listener.IsOpen()) {
        Fail(kDdeSystemError, std::string("socket: ") + std::strerror(errno));
        return CDescriptor();
    }
    // The directory is 0700, so nobody else can reach the socket between
    // bind and chmod.
    if (!ListenUnix(listener, path, 16) || ::lstat(path.c_str(), &st) != 0) {
        Fail(kDdeSystemError, "cannot listen on " + path + ": " + std::strerror(errno));
        return CDescriptor();
    }
    inode = st.st_ino;
    return listener;
}

void CDdeInstance::UnregisterService() {
    if (!m_Listener.IsOpen()) return;
    m_Listener.Close();
    // Remove the socket only while it is still the one this instance made.
    struct stat st {};
    // m_LockFile is closed only after this, so the lock still covers the removal.
    if (::lstat(m_SocketPath.c_str(), &st) == 0 && st.st_ino == m_SocketInode)
        ::unlink(m_SocketPath.c_str());
    m_LockFile.Close();
    // The name is read before its handle is freed, so Unregistration can report it.
    const std::string name = QueryString(m_ServiceHsz);
    FreeStringHandle(m_ServiceHsz);
    m_ServiceHsz = 0;
    m_SocketPath.clear();
    if (!(m_Flags & kSkipUnregistrations)) Call(Transaction::Unregistration, 0, 0, name, {}, {});
}

void CDdeInstance::Wake() {
    if (m_WakeEvent.Handle() < 0) return;
    // Only the first Wake after a pump round cleared m_WakePending writes the event; later ones
    // merge into it.
    if (m_WakePending.exchange(true)) return;
    m_WakeEvent.Signal();
}

// Each round rebuilds the poll set: entry 0 is the wake event, 1 the listener, and i+2
// conversation i. It returns when woken, at the deadline, or on a poll error.
void CDdeInstance::PumpMessages(int milliseconds) {
    if (!m_Callback) return;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    CSocketPoll fds;
    for (;;) {
        fds.Clear();
        fds.Add(m_WakeEvent.Handle(), POLLIN);
        const bool listening =
            m_Listener.IsOpen() && static_cast<int>(m_Conversations.size()) < kMaxConversations;
        // With kMaxConversations reached, -1 stands in the listener's place, so no connection is
        // accepted until one ends.
        fds.Add(listening ? m_Listener.Get() : -1, POLLIN);
        Clock::time_point wakeAt = deadline;
        for (auto& c : m_Conversations) {
            short events = 0;
            // Reading stops while output at or above kOutputLimit is pending or the conversation
            // is closing. A client that does not read its replies then gets no more of its
            // requests served.
            if (!c->m_Closing && Pending(*c) < kOutputLimit) events |= POLLIN;
            if (Pending(*c) > 0) events |= POLLOUT;
            fds.Add(c->m_Socket.Get(), events);
            // A conversation that has not connected pulls the wake time forward to its deadline,
            // so it is ended on time even without traffic.
            if (!c->m_Connected) wakeAt = std::min(wakeAt, c->m_Deadline);
        }
        const auto now = Clock::now();
        // The +1 rounds up: with 0.6 ms left, duration_cast gives 0, and the wait becomes 1 ms
        // instead of a busy zero-time poll.
        const int timeout =
            wakeAt <= now
                ? 0
                : static_cast<int>(
                      std::chrono::duration_cast<std::chrono::milliseconds>(wakeAt - now).count()) +
                      1;
        const int ready = fds.Wait(timeout);  // a signal: 0
        if (ready < 0) return;

        bool woken = false;
        if (ready > 0 && (fds.Events(0) & POLLIN)) {
            // Cleared before the read: a Wake in between is then seen by
            // this read or by the next round, never lost.
            m_WakePending.store(false);
            m_WakeEvent.Clear();
            woken = true;
        }
        // Conversations added by Accept are served in the next round.
        const std::size_t served = m_Conversations.size();
        // End only closes sockets and removal waits for ReapClosed, so m_Conversations[i] stays at
        // poll entry i+2 throughout this loop.
        for (std::size_t i = 0; ready > 0 && i < served; ++i) {
            CConversation& c = *m_Conversations[i];
            const short revents = fds.Events(i + 2);
            if (!c.m_Socket.IsOpen() || revents == 0) continue;
            // Writing first frees room under kOutputLimit, which ReadFrom checks before reading.
            if (revents & POLLOUT) WriteTo(c);
            // POLLHUP and POLLERR go to ReadFrom, whose read then sees the end or the error.
            if (c.m_Socket.IsOpen() && (revents & (POLLIN | POLLHUP | POLLERR))) ReadFrom(c);
        }
        if (ready > 0 && (fds.Events(1) & POLLIN)) Accept();

        const auto after = Clock::now();
        for (std::size_t i = 0; i < m_Conversations.size(); ++i) {
            CConversation& c = *m_Conversations[i];
            // A client must send Connect within kConnectTimeoutMs of being accepted.
            if (c.m_Socket.IsOpen() && !c.m_Connected && !c.m_Closing && after >= c.m_Deadline) {
                DebugOutput("DDE conversation " + std::to_string(c.m_Id) +
                            " ended: no connect in time\n");
                End(c);
            }
        }
        ReapClosed();
        // A timed-out poll loops again until the deadline; a Wake returns after the round.
        if (woken || after >= deadline) return;
    }
}

void CDdeInstance::Accept() {
    // Accepts until the limit is reached or AcceptUnix yields nothing. Ids skip 0, which Call uses
    // for events without a conversation and PeerProcessId returns for unknown ids.
    while (static_cast<int>(m_Conversations.size()) < kMaxConversations) {
        CDescriptor socket = AcceptUnix(m_Listener);
        if (!socket.IsOpen()) return;  // EAGAIN, or a client that went away already
        auto c = std::make_unique<CConversation>();
        c->m_Id = m_NextConversation++;
        if (c->m_Id == 0) c->m_Id = m_NextConversation++;
        c->m_PeerPid = SocketPeerPid(socket);
        c->m_Socket = std::move(socket);
        c->m_Deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
        m_Conversations.push_back(std::move(c));
    }
}

int CDdeInstance::PeerProcessId(uint32_t conversation) const {
    for (const auto& c : m_Conversations)
        if (c->m_Id == conversation) return c->m_PeerPid;
    return 0;
}

void CDdeInstance::ReadFrom(CConversation& c) {
    uint8_t buffer[16384];
    // kReadBudget caps the bytes taken from one client per call.
    std::size_t budget = kReadBudget;
    while (c.m_Socket.IsOpen() && !c.m_Closing && Pending(c) < kOutputLimit && budget > 0) {
        // A read is capped by what the reader wants, by the buffer and by the budget. Each read is
        // followed by one Next, and a completed message is handled before reading on.
        const std::size_t want = std::min({c.m_Reader.Wanted(), sizeof buffer, budget});
        const ssize_t n = ReceiveSome(c.m_Socket, buffer, want, false);
        if (n < 0 && WouldBlock(errno)) break;
        if (n < 0) {
            End(c);
            return;
        }
        if (n == 0) {
            // The client has nothing more to say (perhaps half-way through a
            // message); the replies to what it did say still go out first.
            c.m_Closing = true;
            break;
        }
        budget -= static_cast<std::size_t>(n);
        c.m_Reader.Feed(buffer, static_cast<std::size_t>(n));
        CMessage message;
        std::string error;
        const CFrameReader::Result result = c.m_Reader.Next(message, error);
        if (result == CFrameReader::Result::Error) {
            DebugOutput("DDE conversation " + std::to_string(c.m_Id) + " ended: " + error + "\n");
            End(c);
            return;
        }
        if (result == CFrameReader::Result::Message) Handle(c, message);
    }
    // Sends the replies just made. A closing conversation goes through WriteTo, which ends it once
    // its output is out.
    if (c.m_Socket.IsOpen() && (Pending(c) > 0 || c.m_Closing)) WriteTo(c);
}

void CDdeInstance::WriteTo(CConversation& c) {
    while (c.m_Socket.IsOpen() && Pending(c) > 0) {
        const ssize_t n = SendSome(c.m_Socket, c.m_Output.data() + c.m_OutputSent, Pending(c), false);
        if (n < 0 && WouldBlock(errno)) break;
        if (n <= 0) {
            End(c);
            return;
        }
        c.m_OutputSent += static_cast<std::size_t>(n);
        // When everything is out, the buffer is reset, and dirty links may fill it again.
        if (Pending(c) == 0) {
            c.m_Output.clear();
            c.m_OutputSent = 0;
            // Room again: the items that changed meanwhile go out with their
            // values of now.
            if (c.m_DirtyLinks > 0) FlushDirty(c);
        }
    }
    // A closing conversation ends only when nothing is left to send.
    if (c.m_Socket.IsOpen() && c.m_Closing && Pending(c) == 0) End(c);
}

bool CDdeInstance::Send(CConversation& c, const CMessage& message) {
    // Compacts once at least half of the buffer is sent. For example, with 600 of 1000 bytes sent,
    // 600 are erased and 400 remain at offset 0.
    if (c.m_OutputSent > 0 && c.m_OutputSent >= c.m_Output.size() / 2) {
        c.m_Output.erase(0, c.m_OutputSent);
        c.m_OutputSent = 0;
    }
    return AppendFrame(message, c.m_Output);
}

CAnswer CDdeInstance::Call(Transaction type, uint32_t conversation, uint16_t format,
                           std::string_view text1, std::string_view text2, std::string_view data) {
    CTransaction t;
    t.m_Type = type;
    t.m_Format = format;
    t.m_Conversation = conversation;
    // The texts are in handles only while the callback runs and are freed afterwards. A callback
    // must copy any text it keeps.
    t.m_Hsz1 = CreateStringHandle(text1);
    // These three kinds get no second handle, so their m_Hsz2 is 0.
    const bool noSecond = type == Transaction::Execute || type == Transaction::Registration ||
                          type == Transaction::Unregistration;
    t.m_Hsz2 = noSecond ? 0 : CreateStringHandle(text2);
    t.m_Data = data;
    CAnswer answer = m_Callback(t);
    FreeStringHandle(t.m_Hsz1);
    if (t.m_Hsz2) FreeStringHandle(t.m_Hsz2);
    return answer;
}

void CDdeInstance::Handle(CConversation& c, const CMessage& m) {
    const char* why = nullptr;
    // The checks come in order: the kind of message, then Connect first, then the fields, then the
    // answer. Any failure ends the conversation.
    if (!IsClientMessage(m.m_Type))
        why = "a server message from the client";
    else if (!c.m_Connected)
        why = HandleConnect(c, m);
    else if (const char* wrong = MalformedRequest(m))
        why = wrong;
    else if (!Answer(c, m))
        why = "unexpected message";
    if (why) {
        DebugOutput("DDE conversation " + std::to_string(c.m_Id) + " ended: " + why + "\n");
        End(c);
    }
}

// The first message of a conversation: the Connect, answered with the
// application's decision. Null, or why the conversation must end.
const char* CDdeInstance::HandleConnect(CConversation& c, const CMessage& m) {
    if (m.m_Type != MessageType::Connect) return "no connect first";
    if (m.m_Status != 0 || m.m_Format != 0 || !m.m_Data.empty()) return "connect with unused fields set";
    // The topic (m_Text2) is passed as the first text and the service as the second.
    const CAnswer answer = Call(Transaction::Connect, 0, 0, m.m_Text2, m.m_Text1, {});
    CMessage reply;
    reply.m_Type = MessageType::ConnectReply;
    // Any nonzero result from the callback accepts the topic.
    reply.m_Status = answer.m_Result != 0 ? 1 : 0;
    Send(c, reply);
    if (answer.m_Result == 0) {
        c.m_Closing = true;  // the reply goes out, then the connection closes
        return nullptr;
    }
    c.m_Connected = true;
    c.m_Service = m.m_Text1;
    c.m_Topic = m.m_Text2;
    // ConnectConfirm carries the new conversation's id, which the Connect call above did not yet
    // have.
    Call(Transaction::ConnectConfirm, c.m_Id, 0, c.m_Topic, c.m_Service, {});
    return nullptr;
}

// What no request of a connected conversation may carry. Null when fine.
const char* CDdeInstance::MalformedRequest(const CMessage& m) {
    if (m.m_Type == MessageType::Connect) return "a second connect";
    if (m.m_Status != 0 || !m.m_Text2.empty()) return "unused fields set";
    // Only Poke and Execute carry data, and Execute is the only request without an item.
    if (m.m_Type != MessageType::Poke && m.m_Type != MessageType::Execute && !m.m_Data.empty())
        return "data where none belongs";
    if (m.m_Type != MessageType::Execute && m.m_Text1.empty()) return "no item";
    return nullptr;
}

// Asks the application and sends the reply to a request, poke, advise
// start or stop, or execute. False for any other message.
bool CDdeInstance::Answer(CConversation& c, const CMessage& m) {
    CMessage reply;
    // The reply names the request's item; only the Execute reply clears it.
    reply.m_Text1 = m.m_Text1;
    switch (m.m_Type) {
        case MessageType::Request: {
            CAnswer answer =
                Call(Transaction::Request, c.m_Id, m.m_Format, c.m_Topic, m.m_Text1, {});
            reply.m_Type = MessageType::RequestReply;
            reply.m_Format = m.m_Format;
            // Missing or malformed data gives status 0 and no data, which the client reports as
            // Refused.
            if (answer.m_HasData && AnswerDataOk(answer)) {
                reply.m_Status = 1;
                reply.m_Data = std::move(answer.m_Data);
            }
            break;
        }
        case MessageType::Poke: {
            const CAnswer answer =
                Call(Transaction::Poke, c.m_Id, m.m_Format, c.m_Topic, m.m_Text1, m.m_Data);
            reply.m_Type = MessageType::PokeReply;
            // Only kAck is passed on; any other result becomes 0.
            reply.m_Status = answer.m_Result == kAck ? kAck : 0;
            break;
        }
        case MessageType::AdviseStart:
            reply.m_Type = MessageType::AdviseStartReply;
            reply.m_Status = StartLink(c, m) ? 1 : 0;
            break;
        case MessageType::AdviseStop:
            reply.m_Type = MessageType::AdviseStopReply;
            reply.m_Status = StopLink(c, m) ? 1 : 0;
            break;
        case MessageType::Execute: {
            reply.m_Type = MessageType::ExecuteReply;
            reply.m_Text1.clear();
            // With kFailExecutes set, every execute is answered with status 0 and the callback is
            // not asked.
            if (!(m_Flags & kFailExecutes)) {
                const CAnswer answer =
                    Call(Transaction::Execute, c.m_Id, m.m_Format, c.m_Topic, {}, m.m_Data);
                reply.m_Status = answer.m_Result == kAck ? kAck : 0;
            }
            break;
        }
        default:
            return false;
    }
    Send(c, reply);
    return true;
}

// An advise link on the item: an existing one takes the new format; a new
// one needs room and the application's consent.
bool CDdeInstance::StartLink(CConversation& c, const CMessage& m) {
    // A second advise start on the same item changes only the format, without asking the callback
    // again.
    auto it = c.m_Links.find(m.m_Text1);
    if (it != c.m_Links.end()) {
        it->second.m_Format = m.m_Format;
        return true;
    }
    // At most kMaxAdviseLinks links per conversation. The callback is asked only when there is
    // room.
    if (static_cast<int>(c.m_Links.size()) >= kMaxAdviseLinks ||
        Call(Transaction::AdviseStart, c.m_Id, m.m_Format, c.m_Topic, m.m_Text1, {}).m_Result == 0)
        return false;
    c.m_Links[m.m_Text1].m_Format = m.m_Format;
    return true;
}

bool CDdeInstance::StopLink(CConversation& c, const CMessage& m) {
    auto it = c.m_Links.find(m.m_Text1);
    if (it == c.m_Links.end()) return false;
    // m_DirtyLinks must keep counting the dirty links, so removing a dirty link lowers it.
    if (it->second.m_Dirty) --c.m_DirtyLinks;
    c.m_Links.erase(it);
    Call(Transaction::AdviseStop, c.m_Id, m.m_Format, c.m_Topic, m.m_Text1, {});
    return true;
}

void CDdeInstance::SendAdvise(CConversation& c, const std::string& item, CLink& link) {
    // The value is fetched now, not when the change was posted. An unusable answer sends nothing.
    CAnswer answer = Call(Transaction::AdviseRequest, c.m_Id, link.m_Format, c.m_Topic, item, {});
    if (!answer.m_HasData || !AnswerDataOk(answer)) return;
    CMessage message;
    message.m_Type = MessageType::AdviseData;
    message.m_Format = link.m_Format;
    message.m_Text1 = item;
    message.m_Data = std::move(answer.m_Data);
    Send(c, message);
}

void CDdeInstance::FlushDirty(CConversation& c) {
    for (auto it = c.m_Links.begin(); it != c.m_Links.end() && c.m_DirtyLinks > 0; ++it) {
        if (!it->second.m_Dirty) continue;
        // Checked before the mark is cleared, so a link left unsent stays dirty for the next time
        // WriteTo empties the buffer.
        if (Pending(c) >= kOutputLimit) return;
        it->second.m_Dirty = false;
        --c.m_DirtyLinks;
        SendAdvise(c, it->first, it->second);
    }
}

bool CDdeInstance::PostAdvise(HSZ topic, HSZ item) {
    if (!m_Callback) {
        Fail(kDdeNotInitialized, "instance not initialised");
        return false;
    }
    const std::string topicText = QueryString(topic);
    // A null item means every link of the topic.
    const std::string itemText = item ? QueryString(item) : std::string();
    // True when any conversation has a matching link, even if its value was only marked dirty.
    bool any = false;
    const auto advise = [&](CConversation& c, const std::string& name, CLink& link) {
        any = true;
        if (link.m_Dirty) return;  // already marked; its value goes out later
        if (Pending(c) >= kOutputLimit) {
            link.m_Dirty = true;  // merged: the client gets the value of then
            ++c.m_DirtyLinks;
            return;
        }
        SendAdvise(c, name, link);
    };
    for (auto& c : m_Conversations) {
        if (!c->m_Socket.IsOpen() || c->m_Closing || !c->m_Connected || c->m_Topic != topicText) continue;
        if (item) {
            auto it = c->m_Links.find(itemText);
            if (it != c->m_Links.end()) advise(*c, it->first, it->second);
        } else {
            for (auto& [name, link] : c->m_Links) advise(*c, name, link);
        }
        // Writes at once rather than waiting for the pump. A write error ends the conversation,
        // and ReapClosed below removes it.
        if (Pending(*c) > 0) WriteTo(*c);
    }
    ReapClosed();
    return any;
}

void CDdeInstance::End(CConversation& c) {
    // Repeated End calls do nothing. The conversation stays in m_Conversations until ReapClosed,
    // so loops over it stay valid.
    if (!c.m_Socket.IsOpen()) return;
    // The server drops what it did for the links (its subscriptions).
    for (auto& [name, link] : c.m_Links)
        Call(Transaction::AdviseStop, c.m_Id, link.m_Format, c.m_Topic, name, {});
    c.m_Links.clear();
    c.m_DirtyLinks = 0;
    // Disconnect is reported after the AdviseStops and only for a conversation that had connected.
    if (c.m_Connected) Call(Transaction::Disconnect, c.m_Id, 0, c.m_Topic, c.m_Service, {});
    c.m_Socket.Close();
}

void CDdeInstance::ReapClosed() {
    // Called at the end of a pump round and of PostAdvise, after their loops over m_Conversations.
    std::erase_if(m_Conversations,
                  [](const std::unique_ptr<CConversation>& c) { return !c->m_Socket.IsOpen(); });
}

}  // namespace rn::dde
