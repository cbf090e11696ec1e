/*
 * Implements the RTDB test client over two blocking sockets: m_Request carries requests and
 * replies, and m_Event carries events, acknowledgements and the shutdown message. Connect and
 * ConnectPaired call Close first, so each opens a fresh session; any socket exception there closes
 * both sockets and returns false. Every read goes through ReceiveMessage, which reads a fixed
 * header, learns the whole Length from it and reads the rest. Request, Get, Subscribe, Set and
 * Login build and encode a message, send it on m_Request and read one reply.
 */
#include "tests/support/rtdb_test_client.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>

namespace rn::test {

namespace {
// Failure to set no-delay is ignored, so it never fails a connection.
void NoDelay(CBlockingSocket& socket) {
    try {
        socket.SetNoDelay();
    } catch (const CBlockingSocketException&) {
    }
}
}  // namespace

uint16_t FindFreePort() {
    // Binding to port 0 lets the kernel choose a free port, which is read back; the probe goes out
    // of scope on return.
    CBlockingSocket probe;
    probe.Create();
    probe.Bind(CSocketAddress(INADDR_ANY, 0));
    CSocketAddress address;
    probe.GetSockName(address);
    return address.Port();
}

std::string MakePairToken() {
    std::string token;
    while (token.empty()) token = rtdb::NewPairToken();
    return token;
}

std::vector<uint8_t> PairBytes(int32_t connection, const std::string& token) {
    rtdb::CMessage pair;
    std::vector<uint8_t> bytes;
    // An empty vector when the Pair message cannot be built.
    if (rtdb::MakePairRequest(connection, token, pair) == rtdb::ResultOk)
        rtdb::EncodeMessage(pair, bytes);
    return bytes;
}

bool CRtdbTestClient::ConnectPaired(uint16_t port, std::string token) {
    Close();
    if (token.empty()) token = MakePairToken();
    try {
        const CSocketAddress server(INADDR_LOOPBACK, port);
        // Both Pair messages use the same token, so the server can join the two connections into
        // one session. The request connection is paired first, then the event connection.
        const std::vector<uint8_t> request = PairBytes(rtdb::kPairRequestConnection, token);
        const std::vector<uint8_t> event = PairBytes(rtdb::kPairEventConnection, token);
        m_Request.Create();
        m_Request.ConnectWithTimeout(server, kClientTimeout);
        NoDelay(m_Request);
        m_Request.SendAll(request.data(), request.size(), kClientTimeout);
        m_Event.Create();
        m_Event.ConnectWithTimeout(server, kClientTimeout);
        NoDelay(m_Event);
        m_Event.SendAll(event.data(), event.size(), kClientTimeout);
    } catch (const CBlockingSocketException&) {
        Close();
        return false;
    }
    rtdb::CMessage done;
    // Done comes on the request connection; besides result Ok, its Length must be exactly 85.
    if (!ReceiveReply(done) || done.m_Header.m_Code != rtdb::Done ||
        done.m_Header.m_Result != rtdb::ResultOk || done.m_Header.m_Length != 85) {
        Close();
        return false;
    }
    return true;
}

bool CRtdbTestClient::Connect(uint16_t port, bool withEventConnection, int eventReceiveBuffer) {
    Close();
    try {
        const CSocketAddress server(INADDR_LOOPBACK, port);
        m_Request.Create();
        m_Request.ConnectWithTimeout(server, kClientTimeout);
        NoDelay(m_Request);
        if (withEventConnection) {
            m_Event.Create();
            // Set before connecting, so the smaller buffer is in effect from the start of the
            // connection.
            if (eventReceiveBuffer > 0)
                ::setsockopt(m_Event.GetHandle(), SOL_SOCKET, SO_RCVBUF, &eventReceiveBuffer,
                             sizeof eventReceiveBuffer);
            m_Event.ConnectWithTimeout(server, kClientTimeout);
            NoDelay(m_Event);
        }
    } catch (const CBlockingSocketException&) {
        Close();
        return false;
    }
    return true;
}

void CRtdbTestClient::Close() {
    m_Request.Close();
    m_Event.Close();
}

bool CRtdbTestClient::SendRaw(const void* data, std::size_t size) {
    try {
        m_Request.SendAll(data, size, kClientTimeout);
    } catch (const CBlockingSocketException&) {
        return false;
    }
    return true;
}

bool CRtdbTestClient::ReceiveMessage(CBlockingSocket& socket, rtdb::CMessage& message,
                                     std::vector<uint8_t>* raw, int seconds) {
    try {
        // The first read is the fixed-size header; its Length covers the header as well.
        std::vector<uint8_t> bytes(rtdb::kHeaderSize);
        if (socket.ReceiveExactly(bytes.data(), bytes.size(), seconds) != bytes.size())
            return false;
        rtdb::CHeader header;
        if (rtdb::DecodeHeader(bytes.data(), bytes.size(), header) != rtdb::DecodeStatus::Ok) {
            // On a header that does not decode, `raw` holds just the header bytes.
            if (raw) *raw = bytes;
            return false;
        }
        bytes.resize(static_cast<std::size_t>(header.m_Length));
        // For a Length of 30, the second read takes 30 minus the header size.
        const std::size_t rest = bytes.size() - rtdb::kHeaderSize;
        if (socket.ReceiveExactly(bytes.data() + rtdb::kHeaderSize, rest, seconds) != rest)
            return false;
        if (raw) *raw = bytes;
        return rtdb::DecodeMessage(bytes, message) == rtdb::DecodeStatus::Ok;
    } catch (const CBlockingSocketException&) {
        return false;
    }
}

bool CRtdbTestClient::ReceiveReply(rtdb::CMessage& reply, std::vector<uint8_t>* raw, int seconds) {
    return ReceiveMessage(m_Request, reply, raw, seconds);
}

bool CRtdbTestClient::Request(int32_t code, const std::string& name, int32_t attribute,
                              const std::string& value, rtdb::CMessage& reply) {
    rtdb::CMessage request;
    if (rtdb::MakeRequest(code, name, attribute, value, request) != rtdb::ResultOk) return false;
    std::vector<uint8_t> bytes;
    if (rtdb::EncodeMessage(request, bytes) != rtdb::ResultOk) return false;
    // False at the first step that fails: building, encoding, sending or reading the reply.
    return SendRaw(bytes) && ReceiveReply(reply);
}

int32_t CRtdbTestClient::Get(const std::string& name, int32_t attribute, std::string& value) {
    rtdb::CMessage reply;
    if (!Request(rtdb::Get, name, attribute, "", reply)) return -1;
    value = reply.m_Value;
    // The reply's Result; -1 only when no reply came.
    return reply.m_Header.m_Result;
}

int32_t CRtdbTestClient::Subscribe(const std::string& name, int32_t attribute, std::string& value) {
    rtdb::CMessage reply;
    if (!Request(rtdb::Subscribe, name, attribute, "", reply)) return -1;
    value = reply.m_Value;
    return reply.m_Header.m_Result;
}

int32_t CRtdbTestClient::Set(const std::string& name, int32_t attribute, const std::string& value) {
    rtdb::CMessage reply;
    if (!Request(rtdb::Set, name, attribute, value, reply)) return -1;
    return reply.m_Header.m_Result;
}

int32_t CRtdbTestClient::Login(const std::string& password) {
    rtdb::CMessage request;
    if (rtdb::MakePasswordRequest(password, request) != rtdb::ResultOk) return -1;
    std::vector<uint8_t> bytes;
    if (rtdb::EncodeMessage(request, bytes) != rtdb::ResultOk) return -1;
    rtdb::CMessage reply;
    if (!SendRaw(bytes) || !ReceiveReply(reply)) return -1;
    // Returns the reply's Code, not its Result.
    return reply.m_Header.m_Code;
}

bool CRtdbTestClient::ReceiveEvent(rtdb::CMessage& event, bool acknowledge, int seconds) {
    std::vector<uint8_t> raw;
    // The raw bytes are kept because the acknowledgement is built from them.
    if (!ReceiveMessage(m_Event, event, &raw, seconds)) return false;
    // A message that is not an event is not acknowledged.
    if (event.m_Header.m_Code != rtdb::Event) return false;
    if (acknowledge) {
        std::array<uint8_t, rtdb::kAcknowledgementSize> ack;
        if (!rtdb::MakeAcknowledgement(raw.data(), raw.size(), ack)) return false;
        try {
            m_Event.SendAll(ack.data(), ack.size(), kClientTimeout);
        } catch (const CBlockingSocketException&) {
            return false;
        }
    }
    return true;
}

bool CRtdbTestClient::ReceiveShutdown(int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    try {
        for (;;) {
            // Rounded up by one second, so a deadline 0.4 s away still gives a one-second read
            // instead of zero.
            const auto left = std::chrono::duration_cast<std::chrono::seconds>(
                                  deadline - std::chrono::steady_clock::now()).count() + 1;
            uint8_t header[rtdb::kHeaderSize];
            if (m_Event.ReceiveExactly(header, sizeof header, static_cast<int>(left)) != sizeof header)
                return false;
            rtdb::CHeader fields;
            // A header that does not decode is taken as the start of the shutdown message, which
            // is the header bytes plus one more byte.
            if (rtdb::DecodeHeader(header, sizeof header, fields) != rtdb::DecodeStatus::Ok) {
                uint8_t last = 0xff;
                if (m_Event.ReceiveExactly(&last, 1, static_cast<int>(left)) != 1) return false;
                uint8_t whole[rtdb::kShutdownMessageSize];
                std::memcpy(whole, header, sizeof header);
                whole[rtdb::kHeaderSize] = last;
                return rtdb::IsShutdownMessage(whole, sizeof whole);
            }
            // An event that was on its way: read it and acknowledge it.
            std::vector<uint8_t> bytes(static_cast<std::size_t>(fields.m_Length));
            std::memcpy(bytes.data(), header, sizeof header);
            const std::size_t rest = bytes.size() - sizeof header;
            if (m_Event.ReceiveExactly(bytes.data() + sizeof header, rest, static_cast<int>(left)) != rest)
                return false;
            // Acknowledges by sending back the first kAcknowledgementSize bytes of the event.
            m_Event.SendAll(bytes.data(), rtdb::kAcknowledgementSize, kClientTimeout);
        }
    } catch (const CBlockingSocketException&) {
        return false;
    }
}

bool CRtdbTestClient::RequestConnectionClosed(int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    char sink[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        try {
            // Each read waits at most one second; a return of 0 is end of stream. Bytes that
            // arrive are dropped.
            if (m_Request.Receive(sink, sizeof sink, 1) == 0) return true;
        } catch (const CBlockingSocketException& e) {
            // A reset also means closed; a time-out does not.
            if (e.GetOperation() != "Receive timeout") return true;
        }
    }
    return false;
}

}  // namespace rn::test
