// CDdeClient: one conversation with a run-time's DDE service, for the
// command-line client and for tests. Blocking calls, each with a time-out.
//
// Replies come in the order of the requests; advise data may arrive between
// them at any time and is kept (in arrival order) for ReceiveAdvise.
//
// One thread uses a client at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <utility>

#include "dde/dde_protocol.h"
#include "dde/dde_socket.h"

namespace rn::dde {

class CDdeClient {
public:
    enum class Status { Ok, NoService, Refused, Failed, Timeout, Closed };

    CDdeClient() = default;
    ~CDdeClient();
    CDdeClient(const CDdeClient&) = delete;
    CDdeClient& operator=(const CDdeClient&) = delete;

    // Opens the socket of `service` (dde/dde_directory.h) and connects to
    // `topic`. NoService when nobody listens there, Refused when the server
    // refuses the topic.
    Status Connect(const std::string& service, const std::string& topic, int timeoutMs = 5000);
    // Opens the socket at `path` without connecting to a topic (for tests
    // that speak the wire format themselves).
    Status Open(const std::string& path);
    void Close();
    bool IsOpen() const { return m_Socket.IsOpen(); }
    int Fd() const { return m_Socket.Get(); }
    const std::string& Error() const { return m_Error; }

    // Reads `item`; Ok with its text (without the NUL), Refused when the
    // server has no data for it. `raw`, when given, receives the data bytes
    // as they travelled, NUL included.
    Status Request(const std::string& item, std::string& value, std::string* raw = nullptr,
                   int timeoutMs = 5000);
    // Writes `value` (sent with its NUL): Ok when processed, Refused when not.
    Status Poke(const std::string& item, const std::string& value, int timeoutMs = 5000);
    Status AdviseStart(const std::string& item, int timeoutMs = 5000);
    Status AdviseStop(const std::string& item, int timeoutMs = 5000);
    // The next advise data: Ok with the item and its value, Timeout, Closed.
    Status ReceiveAdvise(std::string& item, std::string& value, int timeoutMs = 5000);

    // Sends one message / raw bytes.
    bool Send(const CMessage& message);
    bool SendRaw(const void* data, std::size_t size);
    // Receives the next message of any kind.
    Status Receive(CMessage& message, int timeoutMs);
    // True when the server closes the connection within `timeoutMs`.
    bool WaitClosed(int timeoutMs);

private:
    // Sends `request` and waits for the reply of type `replyType`, keeping
    // advise data that comes first.
    Status Transact(const CMessage& request, MessageType replyType, CMessage& reply, int timeoutMs);

    // Sends an item message and checks the reply's status against
    // `accepted`; Refused (with `refusal` + item as the error) otherwise.
    Status ItemTransact(MessageType type, const std::string& item, std::string data,
                        MessageType replyType, uint16_t accepted, const std::string& refusal,
                        CMessage& reply, int timeoutMs);

    CDescriptor m_Socket;
    CFrameReader m_Reader;
    std::deque<std::pair<std::string, std::string>> m_Advised;  // item, value
    std::string m_Error;
};

}  // namespace rn::dde
