// The four tables of a Modbus device and their names, shared by the unit
// handlers and the device simulator: "co" coils, "di" discrete inputs, "ir"
// input registers, "hr" holding registers ("coil", "discrete", "input",
// "holding" are accepted as well, in any case). Pure; any thread.
#pragma once

#include <string>

namespace rn {

enum class ModbusTable { Coil, DiscreteInput, InputRegister, HoldingRegister };

// "co", "di", "ir" or "hr".
const char* ModbusTableName(ModbusTable table);
// Accepts the short and the long names in any case.
bool ParseModbusTable(const std::string& text, ModbusTable& table);
// True for coils and discrete inputs.
bool IsBitTable(ModbusTable table);

}  // namespace rn
