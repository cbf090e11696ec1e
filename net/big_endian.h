// Big-endian (network order) integers in byte buffers: the one place where
// the project reads and writes them (the RTDB protocol, the DDE wire format,
// the session pairing, the Modbus simulator and the tests' hand-made
// messages). Callers check the length of the buffer first.
//
// Plain inline functions; any thread; no allocation beyond the appended bytes.
#pragma once

#include <cstdint>
#include <string>

namespace rn {

inline uint16_t GetBigEndian16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

inline uint32_t GetBigEndian32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

inline void PutBigEndian32(uint8_t* p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value >> 24);
    p[1] = static_cast<uint8_t>(value >> 16);
    p[2] = static_cast<uint8_t>(value >> 8);
    p[3] = static_cast<uint8_t>(value);
}

inline void AppendBigEndian16(std::string& out, uint16_t value) {
    out.push_back(static_cast<char>(value >> 8));
    out.push_back(static_cast<char>(value & 0xFF));
}

inline void AppendBigEndian32(std::string& out, uint32_t value) {
    uint8_t bytes[4];
    PutBigEndian32(bytes, value);
    out.append(reinterpret_cast<const char*>(bytes), 4);
}

}  // namespace rn
