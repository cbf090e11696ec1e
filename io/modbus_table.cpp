/*
 * Maps the four Modbus tables to their short names and back, and tells bit tables from register
 * tables. Parsing accepts the short or long name in any case.
 */
#include "io/modbus_table.h"

#include <cctype>
#include <utility>

namespace rn {

const char* ModbusTableName(ModbusTable table) {
    switch (table) {
        case ModbusTable::Coil: return "co";
        case ModbusTable::DiscreteInput: return "di";
        case ModbusTable::InputRegister: return "ir";
        // Holding registers, and any value not matched above, are named "hr".
        default: return "hr";
    }
}

bool ParseModbusTable(const std::string& text, ModbusTable& table) {
    static const std::pair<const char*, ModbusTable> kNames[] = {
        {"co", ModbusTable::Coil},           {"coil", ModbusTable::Coil},
        {"di", ModbusTable::DiscreteInput},  {"discrete", ModbusTable::DiscreteInput},
        {"ir", ModbusTable::InputRegister},  {"input", ModbusTable::InputRegister},
        {"hr", ModbusTable::HoldingRegister}, {"holding", ModbusTable::HoldingRegister},
    };
    std::string lower = text;
    // Lower-cased once, so "Holding" and "HR" both match the table's entries.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& [name, value] : kNames)
        if (lower == name) {
            table = value;
            return true;
        }
    return false;
}

bool IsBitTable(ModbusTable table) {
    return table == ModbusTable::Coil || table == ModbusTable::DiscreteInput;
}

}  // namespace rn
