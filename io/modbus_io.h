// CModbusIo: the Modbus I/O of a run-time. At start it gives every unit
// object whose Type is "MODBUS-TCP" or "MODBUS-RTU" (any case) a CModbusUnit
// handler, with one connection per host:port shared by the units behind it
// and one per serial device shared by the units on that line, reports the
// configuration problems in the start-up log and starts the handlers; at the
// end it stops them, before the objects are deleted. Units of any other type
// are left alone.
//
// Poll cycle and response time-out (in ms) come from objects with reserved
// names, as the run-time's other settings do: "_ModbusCycle" and
// "_ModbusTimeout" for every Modbus unit, "_ModbusCycle_<unit>" and
// "_ModbusTimeout_<unit>" for one unit (its own wins); without them 100 ms
// and 500 ms. Their data (a parameter's InitValue, a data object's value) is
// read once at start; a cycle outside 5 to 60000 or a time-out outside 10 to
// 60000 gives message 58 and the default.
//
// Messages at start (severity E, the unit or channel is left out):
//   50 CommPort not host[:port] (TCP) or DEVICE[:BAUD:FORMAT] (RTU), or a
//      serial device named with other settings than the line's first unit
//   51 unit id not 0..247 or 255 (TCP), not 1..247 (RTU)
//   52 channel address wrong      53 address named twice
//   54 table cannot carry the object's type
// At run time: 55 (W) unit offline, 56 (I) back online, 57 (W) exception.
//
// Ownership: owns the handlers and the connections. Threads: Start and Stop
// on the host's main thread, after Create and before Close.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "io/modbus_connection.h"
#include "io/modbus_unit.h"

namespace rn {

class CRtdb;

// The unit types served here, compared without regard to case.
constexpr const char* kModbusUnitType = "MODBUS-TCP";
constexpr const char* kModbusRtuUnitType = "MODBUS-RTU";

class CModbusIo {
public:
    CModbusIo() = default;
    ~CModbusIo() { Stop(); }
    CModbusIo(const CModbusIo&) = delete;
    CModbusIo& operator=(const CModbusIo&) = delete;

    // Creates, binds and starts the handlers of the Modbus units of `rtdb`;
    // returns how many were started.
    int Start(CRtdb& rtdb);
    // Stops every handler and drops them and the connections.
    void Stop();

    const std::vector<std::unique_ptr<CModbusUnit>>& Units() const { return m_Units; }

private:
    std::vector<std::unique_ptr<CModbusUnit>> m_Units;
    std::map<std::string, std::shared_ptr<CModbusConnection>> m_Connections;
};

// True when `kind` names a Modbus TCP or a Modbus RTU unit.
bool IsModbusUnitType(const std::string& kind);
// True when `kind` names a Modbus RTU unit.
bool IsModbusRtuUnitType(const std::string& kind);

}  // namespace rn
