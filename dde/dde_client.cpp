/*
 * A blocking client for one DDE conversation over a Unix stream socket. Open connects the socket,
 * and Connect then sends the Connect message and checks the status of the reply. Every item call
 * goes through ItemTransact and Transact, which send one framed message and then call Receive
 * until a reply of the expected type arrives. AdviseData that arrives first is queued in
 * m_Advised, and ReceiveAdvise drains that queue before it reads the socket. Receive fixes its
 * deadline once, so each call is bounded by its time-out, and m_Error keeps the text of the last
 * failure.
 */
#include "dde/dde_client.h"

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "dde/dde_directory.h"
#include "net/socket_poll.h"

namespace rn::dde {
namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0, so a deadline that has passed gives a wait of 0 rather than a negative count.
int MsLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

CDdeClient::~CDdeClient() { Close(); }

// The frame reader and the queued advise data are reset too, so a reopened client starts with no
// half-read frame and no values left from an earlier conversation.
void CDdeClient::Close() {
    m_Socket.Close();
    m_Reader = CFrameReader();
    m_Advised.clear();
}

// Calls Close first, so Open can also be used on a client that is already open.
CDdeClient::Status CDdeClient::Open(const std::string& path) {
    Close();
    if (!UnixPathFits(path)) {
        m_Error = "socket path too long: " + path;
        return Status::Failed;
    }
    m_Socket = UnixStreamSocket(false);
    if (!m_Socket.IsOpen()) {
        m_Error = std::string("socket: ") + std::strerror(errno);
        return Status::Failed;
    }
    // errno is saved before Close, which could change it. ENOENT (no socket file) and ECONNREFUSED
    // (nobody listening) give NoService; any other error gives Failed.
    if (!ConnectUnix(m_Socket, path)) {
        const int error = errno;
        Close();
        m_Error = "cannot reach " + path + ": " + std::strerror(error);
        return error == ENOENT || error == ECONNREFUSED ? Status::NoService : Status::Failed;
    }
    return Status::Ok;
}

CDdeClient::Status CDdeClient::Connect(const std::string& service, const std::string& topic,
                                       int timeoutMs) {
    // The name is checked before a path is built from it, because it becomes a file name in the
    // service directory.
    if (!ValidServiceName(service)) {
        m_Error = "invalid service name \"" + service + "\"";
        return Status::Failed;
    }
    const Status opened = Open(SocketPath(service));
    if (opened != Status::Ok) return opened;
    CMessage request;
    request.m_Type = MessageType::Connect;
    request.m_Text1 = service;
    request.m_Text2 = topic;
    CMessage reply;
    const Status status = Transact(request, MessageType::ConnectReply, reply, timeoutMs);
    if (status != Status::Ok) return status;
    // Any status other than 1 is a refusal. The socket is closed so that the client is not left
    // open without a topic.
    if (reply.m_Status != 1) {
        m_Error = "service \"" + service + "\" refused the topic \"" + topic + "\"";
        Close();
        return Status::Refused;
    }
    return Status::Ok;
}

bool CDdeClient::Send(const CMessage& message) {
    std::string frame;
    if (!AppendFrame(message, frame)) {
        m_Error = "message breaks the format (name too long or with control characters?)";
        return false;
    }
    return SendRaw(frame.data(), frame.size());
}

// Loops until every byte is out, since SendSome can write only part. EINTR is retried, and an
// error or a zero-byte send fails.
bool CDdeClient::SendRaw(const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = SendSome(m_Socket, p, size, true);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            m_Error = std::string("send: ") + std::strerror(errno);
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Each pass first takes a whole message from bytes already buffered and waits on the socket only
// when there is none. The deadline is fixed once, so several partial reads do not stretch the
// time-out.
CDdeClient::Status CDdeClient::Receive(CMessage& message, int timeoutMs) {
    if (!m_Socket.IsOpen()) return Status::Closed;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        std::string error;
        const CFrameReader::Result result = m_Reader.Next(message, error);
        if (result == CFrameReader::Result::Message) return Status::Ok;
        if (result == CFrameReader::Result::Error) {
            m_Error = "bad message from the server: " + error;
            return Status::Failed;
        }
        CSocketPoll poll;
        poll.Add(m_Socket.Get(), POLLIN);
        // A signal ends the wait as a time-out: the caller looks.
        if (poll.Wait(MsLeft(deadline)) <= 0) return Status::Timeout;
        uint8_t buffer[16384];
        // The read is limited to m_Reader.Wanted(), capped at the buffer's 16384 bytes.
        std::size_t want = m_Reader.Wanted();
        if (want > sizeof buffer) want = sizeof buffer;
        const ssize_t n = ReceiveSome(m_Socket, buffer, want, true);
        // After EINTR the loop starts again, checking the reader first.
        if (n < 0 && errno == EINTR) continue;
        // A read of zero bytes means the peer closed the socket.
        if (n <= 0) {
            m_Error = "the service closed the connection";
            return Status::Closed;
        }
        m_Reader.Feed(buffer, static_cast<std::size_t>(n));
    }
}

// Messages that arrive meanwhile are thrown away. A Failed result (an unreadable frame) only
// resets the reader, so the wait ends only on a close or at the deadline.
bool CDdeClient::WaitClosed(int timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    CMessage message;
    for (;;) {
        const Status status = Receive(message, MsLeft(deadline));
        if (status == Status::Closed) return true;
        if (status == Status::Timeout) return false;
        if (status == Status::Failed) {
            m_Reader = CFrameReader();  // drop what cannot be read; keep waiting
        }
    }
}

CDdeClient::Status CDdeClient::Transact(const CMessage& request, MessageType replyType,
                                        CMessage& reply, int timeoutMs) {
    if (!m_Socket.IsOpen()) return Status::Closed;
    if (!Send(request)) return Status::Failed;
    // The deadline starts after the request is sent, so a slow send does not eat into the reply's
    // time.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const Status status = Receive(reply, MsLeft(deadline));
        if (status != Status::Ok) {
            if (status == Status::Timeout) m_Error = "no reply from the service in time";
            return status;
        }
        // Advise data that arrives before the reply is queued for ReceiveAdvise rather than
        // treated as unexpected. Any other wrong type fails the call.
        if (reply.m_Type == MessageType::AdviseData) {
            m_Advised.emplace_back(reply.m_Text1, std::string(reply.DataText()));
            continue;
        }
        if (reply.m_Type != replyType) {
            m_Error = "unexpected message from the service";
            return Status::Failed;
        }
        return Status::Ok;
    }
}

CDdeClient::Status CDdeClient::ItemTransact(MessageType type, const std::string& item,
                                            std::string data, MessageType replyType,
                                            uint16_t accepted, const std::string& refusal,
                                            CMessage& reply, int timeoutMs) {
    CMessage request;
    request.m_Type = type;
    request.m_Format = kFormatText;
    request.m_Text1 = item;
    request.m_Data = std::move(data);
    const Status status = Transact(request, replyType, reply, timeoutMs);
    if (status != Status::Ok) return status;
    if (reply.m_Status != accepted) {
        m_Error = refusal + item;
        return Status::Refused;
    }
    return Status::Ok;
}

// The four item calls differ only in message type, reply type, accepted status and error text.
// ItemTransact applies those parameters.
CDdeClient::Status CDdeClient::Request(const std::string& item, std::string& value,
                                       std::string* raw, int timeoutMs) {
    CMessage reply;
    const Status status = ItemTransact(MessageType::Request, item, {}, MessageType::RequestReply, 1,
                                       "no data for ", reply, timeoutMs);
    // *raw gets reply.m_Data whatever the status, so after a refusal or failure it holds whatever
    // the reply carried, possibly nothing.
    if (raw) *raw = reply.m_Data;
    if (status == Status::Ok) value = std::string(reply.DataText());
    return status;
}

CDdeClient::Status CDdeClient::Poke(const std::string& item, const std::string& value,
                                    int timeoutMs) {
    // The value travels as text ended by a NUL, so a NUL inside it is refused before anything is
    // sent.
    if (value.find('\0') != std::string::npos) {
        m_Error = "a value cannot contain a NUL";
        return Status::Failed;
    }
    CMessage reply;
    // A poke counts as accepted on the status kAck, not on 1 as the other item calls do.
    return ItemTransact(MessageType::Poke, item, TextData(value), MessageType::PokeReply, kAck,
                        "the service did not accept ", reply, timeoutMs);
}

CDdeClient::Status CDdeClient::AdviseStart(const std::string& item, int timeoutMs) {
    CMessage reply;
    return ItemTransact(MessageType::AdviseStart, item, {}, MessageType::AdviseStartReply, 1,
                        "the service refused an advise loop on ", reply, timeoutMs);
}

CDdeClient::Status CDdeClient::AdviseStop(const std::string& item, int timeoutMs) {
    CMessage reply;
    return ItemTransact(MessageType::AdviseStop, item, {}, MessageType::AdviseStopReply, 1,
                        "no advise loop on ", reply, timeoutMs);
}

// Values queued earlier by Transact come out first, in arrival order, and the socket is read only
// when the queue is empty. Any other message here is Failed, since no request is outstanding.
CDdeClient::Status CDdeClient::ReceiveAdvise(std::string& item, std::string& value, int timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (m_Advised.empty()) {
        CMessage message;
        const Status status = Receive(message, MsLeft(deadline));
        if (status != Status::Ok) return status;
        if (message.m_Type != MessageType::AdviseData) {
            m_Error = "unexpected message from the service";
            return Status::Failed;
        }
        m_Advised.emplace_back(message.m_Text1, std::string(message.DataText()));
    }
    item = std::move(m_Advised.front().first);
    value = std::move(m_Advised.front().second);
    m_Advised.pop_front();
    return Status::Ok;
}

}  // namespace rn::dde
