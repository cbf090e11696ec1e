// A small RTDB protocol client for tests: opens the request and the event
// connection of one session, sends requests and reads replies and events by
// their Length. Every read has a time-out, so a test never hangs on a server
// that does not answer.
//
// One thread uses a client at a time. The sockets are reachable for tests that
// need to send raw bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net/blocking_socket.h"
#include "net/rtdb_protocol.h"

namespace rn::test {

// Seconds any read of the test client waits at most.
constexpr int kClientTimeout = 5;

// A free TCP port on this machine (bound once and released; a tiny race with
// other programs remains).
uint16_t FindFreePort();

// A fresh pairing token: 32 lowercase hexadecimal characters from the
// system's random source.
std::string MakePairToken();

// The bytes of a Pair message for `connection` (1 request, 2 event).
std::vector<uint8_t> PairBytes(int32_t connection, const std::string& token);

class CRtdbTestClient {
public:
    CRtdbTestClient() = default;
    CRtdbTestClient(const CRtdbTestClient&) = delete;
    CRtdbTestClient& operator=(const CRtdbTestClient&) = delete;

    // Opens the request connection and, when asked, the event connection right
    // after it. False (with nothing open) when a connection fails.
    // `eventReceiveBuffer` > 0 shrinks the event connection's receive buffer
    // before it connects (to make a client that cannot take events).
    bool Connect(uint16_t port, bool withEventConnection = true, int eventReceiveBuffer = 0);
    // Opens both connections the pairing way: Pair with `token` (a fresh
    // random one when empty) first on each, then waits for the server's Done
    // on the request connection. False when anything fails or the answer is
    // not Done with result 0.
    bool ConnectPaired(uint16_t port, std::string token = std::string());
    void Close();

    // Sends a request built by MakeRequest (name, attribute, value) and reads
    // its reply. False when the request could not be built or sent, or no
    // complete reply arrived in time.
    bool Request(int32_t code, const std::string& name, int32_t attribute,
                 const std::string& value, rtdb::CMessage& reply);
    // Sends raw bytes on the request connection; false when the send failed.
    bool SendRaw(const void* data, std::size_t size);
    bool SendRaw(const std::vector<uint8_t>& bytes) { return SendRaw(bytes.data(), bytes.size()); }
    // Reads one message (by its Length) from the request connection. `raw`,
    // when given, receives its bytes.
    bool ReceiveReply(rtdb::CMessage& reply, std::vector<uint8_t>* raw = nullptr,
                      int seconds = kClientTimeout);

    // Shortcuts: the reply's Result of a Get/Subscribe (the value in `value`),
    // or -1 when no reply came.
    int32_t Get(const std::string& name, int32_t attribute, std::string& value);
    int32_t Subscribe(const std::string& name, int32_t attribute, std::string& value);
    int32_t Set(const std::string& name, int32_t attribute, const std::string& value);
    // Logs in; the reply's Code (Done or Closed), or -1 when no reply came.
    int32_t Login(const std::string& password);

    // Reads one event and, when asked, acknowledges it. False on time-out,
    // end of stream or anything that is not an event.
    bool ReceiveEvent(rtdb::CMessage& event, bool acknowledge = true, int seconds = kClientTimeout);
    // True when exactly the 21-byte shutdown message arrives next on the
    // event connection (events that come first are acknowledged and skipped).
    bool ReceiveShutdown(int seconds = kClientTimeout);
    // True when the server closes the request connection within `seconds`
    // (pending bytes are read and dropped).
    bool RequestConnectionClosed(int seconds = kClientTimeout);

    CBlockingSocket& RequestSocket() { return m_Request; }
    CBlockingSocket& EventSocket() { return m_Event; }

private:
    static bool ReceiveMessage(CBlockingSocket& socket, rtdb::CMessage& message,
                               std::vector<uint8_t>* raw, int seconds);

    CBlockingSocket m_Request;
    CBlockingSocket m_Event;
};

}  // namespace rn::test
