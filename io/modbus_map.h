// CModbusMap: the map file of the run-time's Modbus TCP server, which says
// which RTDB attribute answers at which address of which table.
//
// Form: one entry a line, '#' starts a comment, blank lines are skipped:
//   TABLE ADDRESS NAME.ATTR [TYPE] [rw] [scale=K] [offset=D]
//   word-order low-first | high-first
// TABLE is coil, di, ir or hr (the names of modbus_table.h are accepted as
// well); ADDRESS 0 to 65535; TYPE, for registers only, u16 (default), s16,
// u32, s32 or f32, the last three taking ADDRESS and ADDRESS + 1, high word
// first unless the file says "word-order low-first"; "rw" lets Modbus peers
// write the entry (coils and holding registers only); register = value * K
// + D (scale and offset, registers only; K is not 0). Every address, and
// either register of a wide entry, is mapped once per table.
//
// The parser checks the form only; whether NAME exists is for the server
// (it knows the RTDB), which reports with the entry's line number as well.
//
// Plain data and pure functions; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "io/modbus_table.h"

namespace rn {

enum class ModbusValueType { U16, S16, U32, S32, F32 };

struct CModbusMapEntry {
    int m_Line = 0;  // 1-based line of the map file
    ModbusTable m_Table = ModbusTable::HoldingRegister;
    uint16_t m_Address = 0;
    std::string m_Object;     // NAME
    std::string m_Attribute;  // ATTR as written
    int m_Code = 0;           // ATTR's attribute code
    ModbusValueType m_Type = ModbusValueType::U16;
    bool m_Writable = false;
    double m_Scale = 1.0;
    double m_Offset = 0.0;

    // Registers (or bits) the entry takes: 1 or 2.
    int Width() const;
};

class CModbusMap {
public:
    // Parses `text`; false when any line is wrong, each reason in `errors`
    // as "line N: ..." (the map is then empty).
    bool Parse(const std::string& text, std::vector<std::string>& errors);

    const std::vector<CModbusMapEntry>& Entries() const { return m_Entries; }
    bool LowWordFirst() const { return m_LowWordFirst; }

    // Where `address` of `table` lies: the entry's index and which of its
    // registers (0 or 1). False when the address is not mapped.
    bool Find(ModbusTable table, uint16_t address, int& entry, int& part) const;

private:
    static uint32_t Key(ModbusTable table, uint16_t address) {
        return (static_cast<uint32_t>(table) << 16) | address;
    }

    std::vector<CModbusMapEntry> m_Entries;
    bool m_LowWordFirst = false;
    // Key -> (entry index, register of the entry).
    std::map<uint32_t, std::pair<int, int>> m_Places;
};

// The text of a value type ("u16", ...).
const char* ModbusValueTypeName(ModbusValueType type);

// The registers that carry `value` of `entry` (register = value * K + D),
// in the map's word order; integer types round to the nearest and stop at
// their range. False for a value that is not a number (NaN) in an integer
// type.
bool EncodeModbusRegisters(const CModbusMapEntry& entry, bool lowWordFirst, double value,
                           uint16_t registers[2]);
// The value that `registers` carry for `entry`: (register - D) / K. False
// for a float that is not finite.
bool DecodeModbusRegisters(const CModbusMapEntry& entry, bool lowWordFirst,
                           const uint16_t registers[2], double& value);

}  // namespace rn
