// CModbusRequestPath: the request path of the run-time's Modbus server,
// apart from any socket so that tests and the fuzz harness drive it alone.
// It finds a Modbus TCP frame in the bytes a peer sent, answers its request
// from the map (modbus_map.h) and the values behind it, and says when a
// frame is malformed so that the connection is closed.
//
// Functions served: 1 read coils, 2 read discrete inputs, 3 read holding
// registers, 4 read input registers, 5 write single coil, 6 write single
// register, 15 write multiple coils, 16 write multiple registers. Answers:
//   01 a function not served here
//   02 an address not mapped, a write to an entry without "rw", a register
//      write that covers part of a two-register entry, a range past 65535
//   03 a count outside the function's limits, a byte count that does not
//      match the count, a coil value other than 0000 or FF00, a float that
//      is not finite
//   04 a value that cannot be given (not a number, a bit neither 0 nor 1),
//      and a write the attribute refuses
// A frame is malformed when its protocol id is not 0, its length field is
// below 2 or above 254, or the request's length does not match its function;
// nothing of it is answered or written.
//
// A request is checked whole before anything is written; a multiple write
// stops at the first entry the attribute refuses (those before it stay
// written, as with a client writing them one by one).
//
// Threads: one CModbusRequestPath may be used by one thread at a time; the
// map is read-only and may be shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "io/modbus_map.h"

namespace rn {

// The values behind a map: the RTDB in the run-time, a table in the tests.
class CModbusValues {
public:
    virtual ~CModbusValues() = default;
    // The current values of `entries`, read in one step (NaN when not a
    // number); `values` gets one per entry.
    virtual void Read(const std::vector<const CModbusMapEntry*>& entries,
                      std::vector<double>& values) = 0;
    // Writes `text` to the entry's attribute on behalf of `who`; true when
    // the attribute took it.
    virtual bool Write(const CModbusMapEntry& entry, const std::string& text,
                       const std::string& who) = 0;
};

// Modbus exception codes.
constexpr uint8_t kModbusIllegalFunction = 1;
constexpr uint8_t kModbusIllegalAddress = 2;
constexpr uint8_t kModbusIllegalValue = 3;
constexpr uint8_t kModbusDeviceFailure = 4;

// The longest Modbus TCP frame: the 7-byte header and 253 bytes of request.
constexpr size_t kModbusTcpMaxFrame = 260;

class CModbusRequestPath {
public:
    CModbusRequestPath(const CModbusMap& map, CModbusValues& values)
        : m_Map(map), m_Values(values) {}

    enum class Frame { kIncomplete, kComplete, kMalformed };
    // Whether `data` starts with a whole Modbus TCP frame; its length in
    // `length` when complete.
    static Frame TcpFrame(const uint8_t* data, size_t size, size_t& length);

    // Answers the complete frame `frame` (see TcpFrame) into `reply`
    // (replaced). False when the frame is malformed: nothing is answered.
    bool AnswerTcp(const uint8_t* frame, size_t size, const std::string& who,
                   std::vector<uint8_t>& reply);
    // Answers a request (function code and data) by appending the answer's
    // function code and data to `reply`. False when it is malformed.
    bool AnswerRequest(const uint8_t* pdu, size_t size, const std::string& who,
                       std::vector<uint8_t>& reply);

private:
    uint8_t ReadBits(ModbusTable table, uint16_t start, uint16_t count,
                     std::vector<uint8_t>& reply);
    uint8_t ReadRegisters(ModbusTable table, uint16_t start, uint16_t count,
                          std::vector<uint8_t>& reply);
    uint8_t WriteBits(uint16_t start, uint16_t count, const uint8_t* bits, const std::string& who);
    uint8_t WriteRegisters(uint16_t start, uint16_t count, const uint8_t* data,
                           const std::string& who);
    // The entries behind `count` addresses from `start`: 0 or an exception.
    uint8_t Collect(ModbusTable table, uint16_t start, uint16_t count, bool write);

    const CModbusMap& m_Map;
    CModbusValues& m_Values;
    // Scratch of one request.
    std::vector<int> m_Index;     // per address: entry index
    std::vector<int> m_Part;      // per address: register of the entry
    std::vector<const CModbusMapEntry*> m_Entries;  // distinct, in address order
    std::vector<double> m_Read;
};

// The text a write gives the attribute for `value`: a whole number without
// a fraction, a float32 with the fewest digits that give it back, else up to
// ten significant digits.
std::string ModbusValueText(double value, bool fromFloat32);

}  // namespace rn
