/*
 * Runs Modbus requests over one TCP connection or one RTU serial line, one at a time under the
 * connection's mutex. Run is the only way in: it connects when needed through Connect, sets the
 * unit id and time-out, waits out the serial turnaround recorded in m_LineFree, calls the caller's
 * libmodbus request and sorts its errno into a CModbusResult kind. Disconnect closes the link but
 * keeps the libmodbus context, so a later Run reconnects with the same context; the destructor
 * frees it under the mutex.
 */
#include "io/modbus_connection.h"

#include <modbus/modbus.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

namespace rn {
namespace {

// libmodbus takes the time-out as seconds plus microseconds: 1500 ms becomes 1 s and 500000 µs.
void SetTimeout(modbus_t* context, std::chrono::milliseconds timeout) {
    const long ms = static_cast<long>(timeout.count());
    modbus_set_response_timeout(context, static_cast<uint32_t>(ms / 1000),
                                static_cast<uint32_t>((ms % 1000) * 1000));
}

std::string ErrorText(int error) { return modbus_strerror(error); }

// 3.5 character times of the line; above 19200 baud a fixed 1.75 ms.
std::chrono::microseconds Turnaround(const CSerialSettings& line) {
    if (line.m_Baud > 19200) return std::chrono::microseconds(1750);
    // Bits per character are the start bit, data bits, a parity bit unless parity is 'N', and stop
    // bits; at 9600 baud 8N1 that is 10 bits, so 3500000 * 10 / 9600 = 3645 µs.
    const int bits = 1 + line.m_DataBits + (line.m_Parity == 'N' ? 0 : 1) + line.m_StopBits;
    return std::chrono::microseconds(3500000LL * bits / line.m_Baud);
}

}  // namespace

// Anything below the first retry, zero included, restarts at 100 ms; otherwise the wait doubles up
// to the cap: 100, 200, ... 3200, then 5000 from there on.
std::chrono::milliseconds NextModbusBackoff(std::chrono::milliseconds current) {
    if (current < kModbusFirstRetry) return kModbusFirstRetry;
    return std::min(current * 2, kModbusMaxRetry);
}

CModbusConnection::CModbusConnection(std::string host, int port)
    : m_Host(std::move(host)),
      m_Port(std::to_string(port)),
      m_Name(m_Host + ":" + m_Port) {}

CModbusConnection::CModbusConnection(const CSerialSettings& serial)
    : m_Serial(true), m_Line(serial), m_Turnaround(Turnaround(serial)), m_Name(serial.Text()) {}

CModbusConnection::~CModbusConnection() {
    CMutexLock lock(m_Mutex);
    Disconnect();
    if (m_Context) modbus_free(m_Context);
}

void CModbusConnection::Disconnect() {
    if (m_Context && m_Connected) modbus_close(m_Context);
    m_Connected = false;
}

CModbusResult CModbusConnection::Connect(std::chrono::milliseconds timeout) {
    // The context is created once and outlives Disconnect; a failed creation leaves it null, and
    // the next Run tries again.
    if (!m_Context) {
        m_Context = m_Serial ? modbus_new_rtu(m_Line.m_Device.c_str(), m_Line.m_Baud,
                                              m_Line.m_Parity, m_Line.m_DataBits, m_Line.m_StopBits)
                             : modbus_new_tcp_pi(m_Host.c_str(), m_Port.c_str());
        if (!m_Context) return {CModbusResult::kUnreachable, 0, ErrorText(errno)};
    }
    SetTimeout(m_Context, timeout);
    if (modbus_connect(m_Context) != 0)
        return {CModbusResult::kUnreachable, 0, ErrorText(errno)};
    m_Connected = true;
    return {};
}

CModbusResult CModbusConnection::Run(int unitId, std::chrono::milliseconds timeout,
                                     const std::function<int(modbus_t*)>& request) {
    CMutexLock lock(m_Mutex);
    if (!m_Connected) {
        CModbusResult connected = Connect(timeout);
        if (!connected.Ok()) return connected;
    }
    SetTimeout(m_Context, timeout);
    if (modbus_set_slave(m_Context, unitId) != 0)
        return {CModbusResult::kUnreachable, 0, "unit id not usable"};
    if (m_Serial) std::this_thread::sleep_until(m_LineFree);
    // errno is cleared so that a failure which sets none reads as 0 and ends as "connection lost"
    // below, and it is copied right after the call because the sleeps and flushes that follow may
    // overwrite it.
    errno = 0;
    const int done = request(m_Context);
    const int error = errno;
    if (m_Serial) m_LineFree = std::chrono::steady_clock::now() + m_Turnaround;
    if (done >= 0) return {};
    // libmodbus reports a device exception as MODBUS_ENOBASE plus the exception code, so
    // subtracting the base recovers the code.
    if (error > MODBUS_ENOBASE && error < MODBUS_ENOBASE + MODBUS_EXCEPTION_MAX) {
        const int code = error - MODBUS_ENOBASE;
        // A gateway that cannot reach the device answers for it: the unit is
        // as good as absent, the connection itself is fine.
        if (code == MODBUS_EXCEPTION_GATEWAY_PATH || code == MODBUS_EXCEPTION_GATEWAY_TARGET)
            return {CModbusResult::kUnreachable, code, ErrorText(error)};
        return {CModbusResult::kException, code, ErrorText(error)};
    }
    if (m_Serial && (error == ETIMEDOUT || error == EMBBADCRC || error == EMBBADDATA ||
                     error == EMBBADSLAVE || error == EMBBADEXC || error == EMBUNKEXC)) {
        // A slave that is silent or garbled: what came in goes, the line
        // stays open for the others.
        std::this_thread::sleep_for(m_Turnaround);
        // Waiting a turnaround first lets the late bytes of the bad answer arrive, so the flush
        // discards them and they are not read as the next slave's reply.
        modbus_flush(m_Context);
        m_LineFree = std::chrono::steady_clock::now() + m_Turnaround;
        if (error == ETIMEDOUT) return {CModbusResult::kTimeout, 0, "no answer within " +
                                        std::to_string(timeout.count()) + " ms"};
        return {CModbusResult::kLost, 0, ErrorText(error)};
    }
    // On TCP, and for serial errors outside the list above, the link is closed; the next Run
    // reconnects.
    Disconnect();
    if (error == ETIMEDOUT) return {CModbusResult::kTimeout, 0, "no answer within " +
                                    std::to_string(timeout.count()) + " ms"};
    return {CModbusResult::kLost, 0, error ? ErrorText(error) : std::string("connection lost")};
}

}  // namespace rn
