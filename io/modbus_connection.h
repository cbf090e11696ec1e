// CModbusConnection: one Modbus TCP connection to host:port, shared by every
// unit (unit id) behind it, as units behind a gateway are. It sends one
// request at a time: a request holds the connection's mutex for its whole
// round trip, at most the response time-out.
//
// The connection opens on the first request and again on the first request
// after a loss; the units decide when to try again (CModbusUnit backs off).
// A time-out or a reply that does not belong to the request closes the
// connection: a late reply must never be taken for the answer to the next
// request.
//
// Ownership: owns its libmodbus context. Shared (std::shared_ptr) by the
// units that use it. Threads: any; requests serialise on the mutex. The
// mutex is a leaf: nothing else is locked while it is held.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "net/thread_annotations.h"

struct _modbus;

namespace rn {

struct CModbusResult {
    enum Kind {
        kOk,
        kException,    // the device answered with an exception (Code)
        kTimeout,      // no answer within the time-out
        kLost,         // the connection broke or the answer was malformed
        kUnreachable,  // the connect failed, or a gateway reported its target
                       // unreachable
    };
    Kind Result = kOk;
    int Code = 0;      // exception code for kException and gateway answers
    std::string Text;  // what happened, for the logs
    bool Ok() const { return Result == kOk; }
};

class CModbusConnection {
public:
    CModbusConnection(std::string host, int port);
    ~CModbusConnection();
    CModbusConnection(const CModbusConnection&) = delete;
    CModbusConnection& operator=(const CModbusConnection&) = delete;

    // Runs `request` (a libmodbus call returning < 0 on failure) for unit id
    // `unitId`, connecting first when needed. Blocks for at most about two
    // time-outs (connect and answer).
    CModbusResult Run(int unitId, std::chrono::milliseconds timeout,
                      const std::function<int(_modbus*)>& request);

    // "host:port", for messages.
    const std::string& Name() const { return m_Name; }

private:
    CModbusResult Connect(std::chrono::milliseconds timeout) RN_REQUIRES(m_Mutex);
    void Disconnect() RN_REQUIRES(m_Mutex);

    const std::string m_Host;
    const std::string m_Port;
    const std::string m_Name;

    CMutex m_Mutex;  // one request at a time
    _modbus* m_Context RN_GUARDED_BY(m_Mutex) = nullptr;
    bool m_Connected RN_GUARDED_BY(m_Mutex) = false;
};

// Time between reconnection tries: the first, and the most.
constexpr std::chrono::milliseconds kModbusFirstRetry{100};
constexpr std::chrono::milliseconds kModbusMaxRetry{5000};

// The next wait of a doubling back-off that starts at kModbusFirstRetry and
// stops at kModbusMaxRetry.
std::chrono::milliseconds NextModbusBackoff(std::chrono::milliseconds current);

}  // namespace rn
