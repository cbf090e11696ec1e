#include "io/modbus_connection.h"

#include <modbus/modbus.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace rn {
namespace {

void SetTimeout(modbus_t* context, std::chrono::milliseconds timeout) {
    const long ms = static_cast<long>(timeout.count());
    modbus_set_response_timeout(context, static_cast<uint32_t>(ms / 1000),
                                static_cast<uint32_t>((ms % 1000) * 1000));
}

std::string ErrorText(int error) { return modbus_strerror(error); }

}  // namespace

std::chrono::milliseconds NextModbusBackoff(std::chrono::milliseconds current) {
    if (current < kModbusFirstRetry) return kModbusFirstRetry;
    return std::min(current * 2, kModbusMaxRetry);
}

CModbusConnection::CModbusConnection(std::string host, int port)
    : m_Host(std::move(host)),
      m_Port(std::to_string(port)),
      m_Name(m_Host + ":" + m_Port) {}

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
    if (!m_Context) {
        m_Context = modbus_new_tcp_pi(m_Host.c_str(), m_Port.c_str());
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
    errno = 0;
    if (request(m_Context) >= 0) return {};
    const int error = errno;
    if (error > MODBUS_ENOBASE && error < MODBUS_ENOBASE + MODBUS_EXCEPTION_MAX) {
        const int code = error - MODBUS_ENOBASE;
        // A gateway that cannot reach the device answers for it: the unit is
        // as good as absent, the connection itself is fine.
        if (code == MODBUS_EXCEPTION_GATEWAY_PATH || code == MODBUS_EXCEPTION_GATEWAY_TARGET)
            return {CModbusResult::kUnreachable, code, ErrorText(error)};
        return {CModbusResult::kException, code, ErrorText(error)};
    }
    Disconnect();
    if (error == ETIMEDOUT) return {CModbusResult::kTimeout, 0, "no answer within " +
                                    std::to_string(timeout.count()) + " ms"};
    return {CModbusResult::kLost, 0, error ? ErrorText(error) : std::string("connection lost")};
}

}  // namespace rn
