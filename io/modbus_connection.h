// CModbusConnection: one Modbus TCP connection to host:port, shared by every
// unit (unit id) behind it, as units behind a gateway are; or one serial
// line (Modbus RTU), shared by the units (slave ids) on it. It sends one
// request at a time: a request holds the connection's mutex for its whole
// round trip, at most the response time-out, so the units of one line are
// polled in turn.
//
// On a serial line the turnaround is kept: a request goes out no sooner
// than 3.5 character times (at least 1.75 ms) after the line's last answer
// or time-out. A time-out there drops what has come in and keeps the line
// open, since the other slaves on it are still there; an error of the
// device itself (it vanished, a USB adapter was pulled) closes it, and the
// next request opens it again.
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

#include "io/modbus_serial.h"
#include "net/thread_annotations.h"

struct _modbus;

namespace rn {

struct CModbusResult {
    enum Kind {
        kOk,
        kException,    // the device answered with an exception (m_Code)
        kTimeout,      // no answer within the time-out
        kLost,         // the connection broke or the answer was malformed
        kUnreachable,  // the connect failed, or a gateway reported its target
                       // unreachable
    };
    Kind m_Result = kOk;
    int m_Code = 0;      // exception code for kException and gateway answers
    std::string m_Text;  // what happened, for the logs
    bool Ok() const { return m_Result == kOk; }
};

class CModbusConnection {
public:
    CModbusConnection(std::string host, int port);
    // A serial line (Modbus RTU).
    explicit CModbusConnection(const CSerialSettings& serial);
    ~CModbusConnection();
    CModbusConnection(const CModbusConnection&) = delete;
    CModbusConnection& operator=(const CModbusConnection&) = delete;

    // Runs `request` (a libmodbus call returning < 0 on failure) for unit id
    // `unitId`, connecting first when needed. Blocks for at most about two
    // time-outs (connect and answer).
    CModbusResult Run(int unitId, std::chrono::milliseconds timeout,
                      const std::function<int(_modbus*)>& request);

    // "host:port" or the serial line's "DEVICE:BAUD:FORMAT", for messages.
    const std::string& Name() const { return m_Name; }
    bool Serial() const { return m_Serial; }

private:
    CModbusResult Connect(std::chrono::milliseconds timeout) RN_REQUIRES(m_Mutex);
    void Disconnect() RN_REQUIRES(m_Mutex);

    const bool m_Serial = false;
    const std::string m_Host;
    const std::string m_Port;
    const CSerialSettings m_Line;                // serial lines only
    const std::chrono::microseconds m_Turnaround{0};  // serial lines only
    const std::string m_Name;

    CMutex m_Mutex;  // one request at a time
    _modbus* m_Context RN_GUARDED_BY(m_Mutex) = nullptr;
    bool m_Connected RN_GUARDED_BY(m_Mutex) = false;
    // serial: the next request's earliest start
    std::chrono::steady_clock::time_point m_LineFree RN_GUARDED_BY(m_Mutex);
};

// Time between reconnection tries: the first, and the most.
constexpr std::chrono::milliseconds kModbusFirstRetry{100};
constexpr std::chrono::milliseconds kModbusMaxRetry{5000};

// The next wait of a doubling back-off that starts at kModbusFirstRetry and
// stops at kModbusMaxRetry.
std::chrono::milliseconds NextModbusBackoff(std::chrono::milliseconds current);

}  // namespace rn
