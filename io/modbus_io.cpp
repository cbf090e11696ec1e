/*
 * Builds the Modbus handlers for a run-time's unit objects and owns them. Start walks every unit
 * object, skips those that are not Modbus, checks the CommPort and unit id, then finds or makes
 * the connection it shares. That connection is keyed by serial device or by host:port. Start then
 * builds the unit's plan and timing and binds its outputs, and it starts the handlers only once
 * all of them are built. Stop stops the handlers before dropping them and the connections.
 */
#include "io/modbus_io.h"

#include <strings.h>

#include "core/model/attributes.h"
#include "core/model/item.h"
#include "core/model/rtdb.h"
#include "core/model/services.h"
#include "core/objects/io_unit.h"
#include "io/modbus_plan.h"

namespace rn {
namespace {

// The setting `name` (ms) within [low, high], else `fallback`; message 58
// when the object is there with a value out of range.
std::chrono::milliseconds Setting(CRtdb& rtdb, const std::string& name, int low, int high,
                                  std::chrono::milliseconds fallback) {
    // A missing object keeps the fallback without a message; only a present object with an
    // out-of-range value logs message 58.
    CItem* item = rtdb.Find(name);
    if (!item) return fallback;
    const int32_t value = item->GetDataLong();
    if (value < low || value > high) {
        LogMessage('E', kModbusSettingOutOfRange, name + " = " + std::to_string(value), name);
        return fallback;
    }
    return std::chrono::milliseconds(value);
}

CModbusTiming TimingOf(CRtdb& rtdb, const std::string& unit) {
    CModbusTiming timing;
    // Each per-unit setting takes the global result as its fallback: with _ModbusCycle = 10 and
    // _ModbusCycle_Rack1 = 3, Rack1 logs message 58 and polls every 10 ms.
    timing.m_Cycle = Setting(rtdb, "_ModbusCycle", 5, 60000, timing.m_Cycle);
    timing.m_Timeout = Setting(rtdb, "_ModbusTimeout", 10, 60000, timing.m_Timeout);
    timing.m_Cycle = Setting(rtdb, "_ModbusCycle_" + unit, 5, 60000, timing.m_Cycle);
    timing.m_Timeout = Setting(rtdb, "_ModbusTimeout_" + unit, 10, 60000, timing.m_Timeout);
    return timing;
}

}  // namespace

bool IsModbusUnitType(const std::string& kind) {
    return strcasecmp(kind.c_str(), kModbusUnitType) == 0 || IsModbusRtuUnitType(kind);
}

bool IsModbusRtuUnitType(const std::string& kind) {
    return strcasecmp(kind.c_str(), kModbusRtuUnitType) == 0;
}

int CModbusIo::Start(CRtdb& rtdb) {
    CRtdb::Iterator it = rtdb.Begin();
    for (CItem* item = rtdb.NextOfType(kTypeUNIT, it); item;
         item = rtdb.NextOfType(kTypeUNIT, it)) {
        auto* unit = static_cast<C_UNIT*>(item);
        if (!IsModbusUnitType(unit->Kind())) continue;
        const bool serial = IsModbusRtuUnitType(unit->Kind());
        std::string host, key;
        int port = 0;
        CSerialSettings line;
        if (serial ? !ParseSerialPort(unit->CommPort(), line)
                   : !ParseCommPort(unit->CommPort(), host, port)) {
            LogMessage('E', kModbusBadCommPort, unit->CommPort(), unit->GetName());
            continue;
        }
        const int id = unit->PhysAddr();
        // TCP accepts 0 to 247 and 255, refusing 248 to 254; RTU accepts 1 to 247.
        if (serial ? id < 1 || id > 247 : id < 0 || id > 255 || (id > 247 && id < 255)) {
            LogMessage('E', kModbusBadUnitId, std::to_string(id), unit->GetName());
            continue;
        }
        // A serial line is keyed by its device alone, so a second unit naming the same device with
        // another baud rate or format finds the first unit's connection and is refused below.
        key = serial ? "serial " + line.m_Device : host + ":" + std::to_string(port);
        std::shared_ptr<CModbusConnection>& connection = m_Connections[key];
        if (serial && connection && connection->Name() != line.Text()) {
            // One device is one line, with one set of settings.
            LogMessage('E', kModbusBadCommPort, unit->CommPort() + " (line: " + connection->Name() + ")",
                       unit->GetName());
            continue;
        }
        CModbusPlan plan = BuildModbusPlan(*unit);
        for (const CModbusProblem& problem : plan.m_Problems)
            LogMessage('E', problem.m_Number, problem.m_First, problem.m_Second);
        if (!connection)
            connection = serial ? std::make_shared<CModbusConnection>(line)
                                : std::make_shared<CModbusConnection>(host, port);
        m_Units.push_back(std::make_unique<CModbusUnit>(unit, std::move(plan), connection, id,
                                                        TimingOf(rtdb, unit->GetName())));
        m_Units.back()->BindOutputs();
    }
    // Handlers start only after every one has been created and bound.
    for (auto& unit : m_Units) unit->Start();
    return static_cast<int>(m_Units.size());
}

void CModbusIo::Stop() {
    for (auto& unit : m_Units) unit->Stop();
    // Handlers go first; each connection's context is freed when its last owner, this map or a
    // handler, releases it.
    m_Units.clear();
    m_Connections.clear();
}

}  // namespace rn
