/*
 * Answers Modbus requests against a map and a value store. TcpFrame finds where a frame ends in
 * the received bytes, and AnswerTcp keeps the frame's header around the answer from AnswerRequest.
 * AnswerRequest checks the request's shape and limits, then hands off to ReadBits, ReadRegisters,
 * WriteBits or WriteRegisters. Each of these first calls Collect, which fills the per-request
 * scratch vectors (m_Index, m_Part, m_Entries) that the caller then walks. Reads fetch every entry
 * with one m_Values.Read. Any exception code rolls the reply back to where this request's answer
 * began.
 */
#include "io/modbus_request.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace rn {
namespace {

// Reads a big-endian word: bytes 0x11, 0x70 give 0x1170.
uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

void PutWord(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

// Bits of a coil or discrete-input value: 0 and 1 only.
bool BitOf(double value, bool& bit) {
    // NaN equals neither 0 nor 1, so it is rejected like any other value.
    if (value == 0) bit = false;
    else if (value == 1) bit = true;
    else return false;
    return true;
}

}  // namespace

std::string ModbusValueText(double value, bool fromFloat32) {
    char text[64];
    // Below 1e15 the cast to long long is exact; NaN and infinities fail the test and fall
    // through.
    if (std::fabs(value) < 1e15 && value == std::round(value)) {
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
        return text;
    }
    if (fromFloat32) {
        const float f = static_cast<float>(value);
        // Tries 6 to 9 significant digits and keeps the first text that parses back to the same
        // float; e.g. 0.1f gives "0.1" at 6 digits.
        for (int digits = 6; digits <= 9; ++digits) {
            std::snprintf(text, sizeof text, "%.*g", digits, value);
            if (static_cast<float>(std::strtod(text, nullptr)) == f) return text;
        }
    }
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

CModbusRequestPath::Frame CModbusRequestPath::TcpFrame(const uint8_t* data, size_t size,
                                                       size_t& length) {
    // The length field is at bytes 4–5, so fewer than 6 bytes cannot be judged yet.
    if (size < 6) return Frame::kIncomplete;
    const uint16_t protocol = Word(data + 2);
    const uint16_t rest = Word(data + 4);  // unit id and request
    // rest counts the unit id plus the request, so below 2 there is no function code; the cap is
    // 260 - 6 = 254.
    if (protocol != 0 || rest < 2 || rest > kModbusTcpMaxFrame - 6) return Frame::kMalformed;
    // Example: a length field of 6 gives a 12-byte frame.
    length = 6u + rest;
    return size >= length ? Frame::kComplete : Frame::kIncomplete;
}

bool CModbusRequestPath::AnswerTcp(const uint8_t* frame, size_t size, const std::string& who,
                                   std::vector<uint8_t>& reply) {
    size_t length = 0;
    // The buffer must hold exactly one frame; trailing bytes are rejected rather than ignored.
    if (TcpFrame(frame, size, length) != Frame::kComplete || length != size) return false;
    // The length bytes copied here are patched once the answer's size is known.
    reply.assign(frame, frame + 7);  // transaction id, protocol id, length, unit id
    if (!AnswerRequest(frame + 7, size - 7, who, reply)) {
        reply.clear();
        return false;
    }
    // Counts the unit id plus the answer; a 11-byte reply gives 5.
    const size_t rest = reply.size() - 6;
    reply[4] = static_cast<uint8_t>(rest >> 8);
    reply[5] = static_cast<uint8_t>(rest);
    return true;
}

bool CModbusRequestPath::AnswerRequest(const uint8_t* pdu, size_t size, const std::string& who,
                                       std::vector<uint8_t>& reply) {
    if (size < 1) return false;
    const uint8_t function = pdu[0];
    // The reply may already hold a header, so an exception truncates back to here and never past
    // it.
    const size_t head = reply.size();
    uint8_t exception = 0;
    switch (function) {
        case 1: case 2: case 3: case 4: {
            // Function, start and count make exactly 5 bytes; any other length is malformed and
            // gets no answer.
            if (size != 5) return false;
            const uint16_t start = Word(pdu + 1), count = Word(pdu + 3);
            const bool bits = function <= 2;
            const ModbusTable table = function == 1   ? ModbusTable::Coil
                                      : function == 2 ? ModbusTable::DiscreteInput
                                      : function == 3 ? ModbusTable::HoldingRegister
                                                      : ModbusTable::InputRegister;
            reply.push_back(function);
            // The sum is computed in int, so it cannot wrap: start 0xFFFF with count 2 gives
            // 65537, an illegal address.
            if (count < 1 || count > (bits ? 2000 : 125)) exception = kModbusIllegalValue;
            else if (start + count > 65536) exception = kModbusIllegalAddress;
            else exception = bits ? ReadBits(table, start, count, reply)
                                  : ReadRegisters(table, start, count, reply);
            break;
        }
        case 5: case 6: {
            if (size != 5) return false;
            const uint16_t address = Word(pdu + 1), value = Word(pdu + 3);
            if (function == 5) {
                if (value != 0 && value != 0xFF00) exception = kModbusIllegalValue;
                else {
                    const uint8_t bit = value ? 1 : 0;
                    exception = WriteBits(address, 1, &bit, who);
                }
            } else {
                // The raw value bytes go through the same path as function 16, so a two-register
                // entry is refused by Collect's whole-entry rule.
                exception = WriteRegisters(address, 1, pdu + 3, who);
            }
            // A successful single write answers with the request itself.
            if (!exception) reply.insert(reply.end(), pdu, pdu + 5);  // the echo
            break;
        }
        case 15: case 16: {
            // pdu[5] is read only after size is known to be at least 6; the byte count must match
            // the remaining data exactly.
            if (size < 6 || size != 6u + pdu[5]) return false;
            const uint16_t start = Word(pdu + 1), count = Word(pdu + 3);
            const size_t bytes = pdu[5];
            const bool bits = function == 15;
            // Example: 10 coils need 2 bytes and 3 registers need 6; a mismatch is an illegal
            // value, not a malformed frame.
            if (count < 1 || count > (bits ? 1968 : 123) ||
                bytes != (bits ? (count + 7u) / 8u : 2u * count)) {
                exception = kModbusIllegalValue;
            } else if (start + count > 65536) {
                exception = kModbusIllegalAddress;
            } else if (bits) {
                std::vector<uint8_t> levels(count);
                // Coils are packed least significant bit first: coil 9 is bit 1 of the second data
                // byte.
                for (uint16_t i = 0; i < count; ++i) levels[i] = (pdu[6 + i / 8] >> (i % 8)) & 1;
                exception = WriteBits(start, count, levels.data(), who);
            } else {
                exception = WriteRegisters(start, count, pdu + 6, who);
            }
            // The answer echoes the function, start and count.
            if (!exception) reply.insert(reply.end(), pdu, pdu + 5);
            break;
        }
        default:
            exception = kModbusIllegalFunction;
            break;
    }
    // Truncating drops any partial data, such as a byte count that a read pushed before it failed.
    if (exception) {
        reply.resize(head);
        reply.push_back(static_cast<uint8_t>(function | 0x80));
        reply.push_back(exception);
    }
    // An exception is still an answer, so only malformed requests return false.
    return true;
}

uint8_t CModbusRequestPath::Collect(ModbusTable table, uint16_t start, uint16_t count,
                                    bool write) {
    // On an exception the scratch is left part-filled; every caller returns at once without using
    // it.
    m_Index.assign(count, -1);
    m_Part.assign(count, 0);
    m_Entries.clear();
    for (int i = 0; i < count; ++i) {
        int entry = 0, part = 0;
        if (!m_Map.Find(table, static_cast<uint16_t>(start + i), entry, part))
            return kModbusIllegalAddress;
        const CModbusMapEntry& mapped = m_Map.Entries()[entry];
        if (write) {
            if (!mapped.m_Writable) return kModbusIllegalAddress;
            // A register write carries whole entries.
            const bool first = i == 0, last = i + 1 == count;
            // Example: a write starting at the second register of a two-register entry has part 1
            // at i == 0 and is refused. Reads have no such rule.
            if ((first && part != 0) || (last && part + 1 != mapped.Width()))
                return kModbusIllegalAddress;
        }
        m_Index[i] = entry;
        m_Part[i] = part;
        // Only the last entry is compared, so an entry covering adjacent addresses is listed once.
        if (m_Entries.empty() || m_Entries.back() != &mapped) m_Entries.push_back(&mapped);
    }
    return 0;
}

uint8_t CModbusRequestPath::ReadBits(ModbusTable table, uint16_t start, uint16_t count,
                                     std::vector<uint8_t>& reply) {
    if (const uint8_t exception = Collect(table, start, count, false)) return exception;
    m_Values.Read(m_Entries, m_Read);
    // The byte count is rounded up: 10 bits need 2 bytes.
    reply.push_back(static_cast<uint8_t>((count + 7) / 8));
    const size_t first = reply.size();
    reply.resize(first + (count + 7) / 8, 0);
    size_t at = 0;  // index into m_Entries
    for (int i = 0; i < count; ++i) {
        // m_Entries is in address order without repeats, so a change of entry moves one step.
        if (&m_Map.Entries()[m_Index[i]] != m_Entries[at]) ++at;
        bool bit = false;
        // A missing value or one that is not 0 or 1 fails the whole read; AnswerRequest then drops
        // the bytes already written.
        if (at >= m_Read.size() || !BitOf(m_Read[at], bit)) return kModbusDeviceFailure;
        if (bit) reply[first + i / 8] |= static_cast<uint8_t>(1 << (i % 8));
    }
    return 0;
}

uint8_t CModbusRequestPath::ReadRegisters(ModbusTable table, uint16_t start, uint16_t count,
                                          std::vector<uint8_t>& reply) {
    if (const uint8_t exception = Collect(table, start, count, false)) return exception;
    m_Values.Read(m_Entries, m_Read);
    // A count is at most 125, so 2 * count fits in one byte.
    reply.push_back(static_cast<uint8_t>(2 * count));
    size_t at = 0;
    uint16_t registers[2] = {0, 0};
    bool encoded = false;
    for (int i = 0; i < count; ++i) {
        if (&m_Map.Entries()[m_Index[i]] != m_Entries[at]) {
            ++at;
            encoded = false;
        }
        // Encodes each entry once and takes each address's word by part: a u32 of 70000 high word
        // first gives 0x0001, 0x1170, and the second address alone gives 0x1170.
        if (!encoded) {
            if (at >= m_Read.size() ||
                !EncodeModbusRegisters(*m_Entries[at], m_Map.LowWordFirst(), m_Read[at], registers))
                return kModbusDeviceFailure;
            encoded = true;
        }
        PutWord(reply, registers[m_Part[i]]);
    }
    return 0;
}

uint8_t CModbusRequestPath::WriteBits(uint16_t start, uint16_t count, const uint8_t* bits,
                                      const std::string& who) {
    if (const uint8_t exception = Collect(ModbusTable::Coil, start, count, true)) return exception;
    // Coils are written one address at a time; a refusal stops the loop, and the writes before it
    // stay done.
    for (int i = 0; i < count; ++i)
        if (!m_Values.Write(m_Map.Entries()[m_Index[i]], bits[i] ? "1" : "0", who))
            return kModbusDeviceFailure;
    return 0;
}

uint8_t CModbusRequestPath::WriteRegisters(uint16_t start, uint16_t count, const uint8_t* data,
                                           const std::string& who) {
    if (const uint8_t exception = Collect(ModbusTable::HoldingRegister, start, count, true))
        return exception;
    // Every value first, so that a bad one writes nothing.
    std::vector<std::string> texts;
    // i advances by entry width and starts each step on part 0, which Collect's first-register
    // rule ensures.
    for (int i = 0; i < count;) {
        const CModbusMapEntry& entry = m_Map.Entries()[m_Index[i]];
        uint16_t registers[2] = {Word(data + 2 * i), 0};
        // Collect's last-register rule keeps this second word inside the request's data.
        if (entry.Width() == 2) registers[1] = Word(data + 2 * i + 2);
        double value = 0;
        if (!DecodeModbusRegisters(entry, m_Map.LowWordFirst(), registers, value))
            return kModbusIllegalValue;
        // F32 values get the shortest float text, so 0x3DCCCCCD is written as "0.1".
        texts.push_back(ModbusValueText(value, entry.m_Type == ModbusValueType::F32));
        i += entry.Width();
    }
    // texts and m_Entries both hold one item per entry in address order, so their indexes pair up.
    for (size_t i = 0; i < texts.size(); ++i)
        if (!m_Values.Write(*m_Entries[i], texts[i], who)) return kModbusDeviceFailure;
    return 0;
}

}  // namespace rn
