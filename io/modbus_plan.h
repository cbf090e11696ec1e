// The plan of a Modbus unit: where each channel of a unit object lives on
// the device (table and address), checked at start, and the read requests
// that fetch all inputs of one cycle.
//
// Configuration form (the unit object's own entries, nothing new):
//   Type     = MODBUS-TCP or MODBUS-RTU (any case)
//   CommPort = host or host:port     (TCP: default port 502; a name or IPv4)
//              DEVICE[:BAUD:FORMAT] (RTU: see ParseSerialPort)
//   PhysAddr = unit id, 0 to 247 or 255 (TCP), slave id 1 to 247 (RTU);
//              checked when the units start
//   <keyword> = <object>             one entry per channel
// A channel keyword without a colon ("Channel", "In3", ...) takes the default
// place: the first channel of an object type lands on address 0 of the
// type's table (DI discrete input, DO coil, NI input register, NO holding
// register); every later one continues one address after the previous channel
// of the same object type, in that channel's table. A keyword with a colon
// names the place itself:
//   <table>:<address>[:s|:u]
//   table   co | coil, di | discrete, ir | input, hr | holding (any case)
//   address decimal, 0 to 65535
//   s / u   registers read by a numeric input: signed or unsigned (default)
// A DI reads a discrete input or a coil, a DO writes a coil, an NI reads an
// input or a holding register, an NO writes a holding register.
//
// Pure functions and plain data; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/modbus_serial.h"
#include "io/modbus_table.h"

namespace rn {

class C_UNIT;
class CItem;

// "host" or "host:port". False for an empty host, a host with characters
// other than letters, digits, '.', '-' and '_', a port outside 1 to 65535,
// and for "None" (the port of a unit that names none).
bool ParseCommPort(const std::string& text, std::string& host, int& port);

// A channel keyword. `named` is false for a plain keyword (no colon); for an
// address form the table, address and signedness are filled. False for a
// malformed address form.
struct CModbusAddress {
    bool m_Named = false;
    ModbusTable m_Table = ModbusTable::Coil;
    int m_Address = 0;
    bool m_Signed = false;
};
bool ParseChannelKeyword(const std::string& keyword, CModbusAddress& address);

// One channel the unit serves.
struct CModbusChannel {
    int m_Channel = 0;          // 0-based channel of the unit object
    CItem* m_Object = nullptr;  // not owned
    int m_Type = 0;             // kTypeDI, kTypeDO, kTypeNI or kTypeNO
    ModbusTable m_Table = ModbusTable::Coil;
    uint16_t m_Address = 0;
    bool m_Signed = false;  // numeric inputs: the register is signed
};

// One read request: `m_Count` consecutive addresses from `m_Start` of `m_Table`;
// `m_Inputs` are indexes into CModbusPlan::m_Inputs, in address order.
struct CModbusBlock {
    ModbusTable m_Table = ModbusTable::DiscreteInput;
    uint16_t m_Start = 0;
    uint16_t m_Count = 0;
    std::vector<int> m_Inputs;
};

// The start-up log's messages of the Modbus units (texts in its catalogue):
// configuration found at start, then faults at run time.
enum ModbusMessage : int {
    kModbusBadCommPort = 50,      // CommPort is not host[:port] (TCP) or DEVICE[:BAUD:FORMAT] (RTU)
    kModbusBadUnitId = 51,        // PhysAddr not 0 to 247 or 255 (TCP), 1 to 247 (RTU)
    kModbusBadAddress = 52,       // a channel's address is wrong
    kModbusAddressTwice = 53,     // an address named twice in a unit
    kModbusWrongTable = 54,       // the table cannot carry the object's type
    kModbusOffline = 55,
    kModbusOnline = 56,
    kModbusException = 57,        // an exception answer, once per request
    kModbusSettingOutOfRange = 58,
};

// A configuration problem: message number and its two texts.
struct CModbusProblem {
    int m_Number = 0;
    std::string m_First;
    std::string m_Second;
};

struct CModbusPlan {
    std::vector<CModbusChannel> m_Inputs;   // DI and NI channels
    std::vector<CModbusChannel> m_Outputs;  // DO and NO channels, in address order
    std::vector<CModbusBlock> m_Reads;
    std::vector<CModbusProblem> m_Problems;  // channels left out, and why
};

// Most addresses one read request may cover.
constexpr int kModbusMaxReadBits = 2000;
constexpr int kModbusMaxReadRegisters = 125;
// Most addresses one write request may cover.
constexpr int kModbusMaxWriteBits = 1968;
constexpr int kModbusMaxWriteRegisters = 123;

// The plan of `unit` (after Link). Channels without an object are skipped
// (the unit object has warned about them); every other problem leaves that
// channel out and is listed in Problems (messages 52 to 54).
CModbusPlan BuildModbusPlan(C_UNIT& unit);

// The read requests for `inputs`: runs of consecutive addresses of one
// table, each within the protocol's limits; tables in the order di, co, ir,
// hr, addresses ascending.
std::vector<CModbusBlock> GroupModbusReads(const std::vector<CModbusChannel>& inputs);

}  // namespace rn
