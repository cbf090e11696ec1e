/*
 * Encodes and decodes the DDE wire messages. A frame is a 4-byte big-endian body length, then the
 * body: type byte, status, format, two length-prefixed names, and length-prefixed data.
 * AppendFrame checks a message before writing it. DecodeBody checks every field of a received
 * body. CFrameReader collects socket bytes, reports through Wanted how many more it needs, and
 * cuts whole frames off its buffer in Next.
 */
#include "dde/dde_protocol.h"

#include <cstring>

#include "net/big_endian.h"

namespace rn::dde {
namespace {

void PutU16(std::string& out, uint16_t v) { AppendBigEndian16(out, v); }
void PutU32(std::string& out, uint32_t v) { AppendBigEndian32(out, v); }
uint32_t GetU32(const uint8_t* p) { return GetBigEndian32(p); }
uint16_t GetU16(const uint8_t* p) { return GetBigEndian16(p); }

// Empty text passes; only bytes below 0x20 and 0x7F are refused, so bytes of 0x80 and up pass.
bool TextOk(std::string_view text) {
    if (text.size() > kMaxText) return false;
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

// Non-empty data must hold exactly one NUL, as its last byte. For "ab\0", find gives 2 == size-1
// and it passes. "a\0b\0" gives 1 and fails, and "ab" gives npos and fails.
bool DataOk(std::string_view data) {
    if (data.empty()) return true;
    if (data.size() > kMaxData) return false;
    return data.find('\0') == data.size() - 1;
}

// Reads fields front to back; every read checks what is left first.
class CCursor {
public:
    CCursor(const uint8_t* p, std::size_t n) : m_P(p), m_Left(n) {}
    bool U8(uint8_t& v) {
        if (m_Left < 1) return false;
        v = *m_P;
        Skip(1);
        return true;
    }
    bool U16(uint16_t& v) {
        if (m_Left < 2) return false;
        v = GetU16(m_P);
        Skip(2);
        return true;
    }
    bool U32(uint32_t& v) {
        if (m_Left < 4) return false;
        v = GetU32(m_P);
        Skip(4);
        return true;
    }
    bool Bytes(std::size_t n, std::string& out) {
        if (m_Left < n) return false;
        out.assign(reinterpret_cast<const char*>(m_P), n);
        Skip(n);
        return true;
    }
    std::size_t Left() const { return m_Left; }

private:
    // Callers check m_Left before skipping, so m_Left never wraps below zero.
    void Skip(std::size_t n) {
        m_P += n;
        m_Left -= n;
    }
    const uint8_t* m_P;
    std::size_t m_Left;
};

}  // namespace

std::string_view CMessage::DataText() const {
    std::string_view data(m_Data);
    // Only one trailing NUL is removed, the one TextData adds.
    if (!data.empty() && data.back() == '\0') data.remove_suffix(1);
    return data;
}

std::string TextData(std::string_view text) {
    std::string data(text);
    data.push_back('\0');
    return data;
}

bool IsKnownType(uint8_t type) {
    // A byte that matches no enumerator reaches no case and falls through to false.
    switch (static_cast<MessageType>(type)) {
        case MessageType::Connect:
        case MessageType::Request:
        case MessageType::Poke:
        case MessageType::AdviseStart:
        case MessageType::AdviseStop:
        case MessageType::Execute:
        case MessageType::ConnectReply:
        case MessageType::RequestReply:
        case MessageType::PokeReply:
        case MessageType::AdviseStartReply:
        case MessageType::AdviseStopReply:
        case MessageType::ExecuteReply:
        case MessageType::AdviseData:
            return true;
    }
    return false;
}

bool IsClientMessage(MessageType type) { return static_cast<uint8_t>(type) < 0x80; }

bool AppendFrame(const CMessage& message, std::string& out) {
    // Every check runs before anything is written, so `out` is unchanged when false is returned.
    if (!IsKnownType(static_cast<uint8_t>(message.m_Type)) || !TextOk(message.m_Text1) ||
        !TextOk(message.m_Text2) || !DataOk(message.m_Data))
        return false;
    const std::size_t body =
        kFixedBodySize + message.m_Text1.size() + message.m_Text2.size() + message.m_Data.size();
    // Reserving the whole frame keeps the appends below from reallocating one by one.
    out.reserve(out.size() + kLengthSize + body);
    PutU32(out, static_cast<uint32_t>(body));
    out.push_back(static_cast<char>(message.m_Type));
    PutU16(out, message.m_Status);
    PutU16(out, message.m_Format);
    // The size is bounded by kMaxText through TextOk above before it is narrowed.
    PutU16(out, static_cast<uint16_t>(message.m_Text1.size()));
    out += message.m_Text1;
    PutU16(out, static_cast<uint16_t>(message.m_Text2.size()));
    out += message.m_Text2;
    PutU32(out, static_cast<uint32_t>(message.m_Data.size()));
    out += message.m_Data;
    return true;
}

bool Encode(const CMessage& message, std::vector<uint8_t>& frame) {
    // The frame is built in a string because AppendFrame appends to one; it is then copied into
    // the vector.
    std::string out;
    if (!AppendFrame(message, out)) return false;
    frame.assign(out.begin(), out.end());
    return true;
}

bool DecodeBody(const uint8_t* body, std::size_t size, CMessage& message, std::string& error) {
    if (size > kMaxBody) {
        error = "message too long";
        return false;
    }
    CCursor in(body, size);
    uint8_t type = 0;
    uint16_t length = 0;
    uint32_t dataLength = 0;
    // Fields of `message` read before a failure stay written, so callers must not use it after
    // false.
    if (!in.U8(type) || !in.U16(message.m_Status) || !in.U16(message.m_Format)) {
        error = "message too short";
        return false;
    }
    if (!IsKnownType(type)) {
        error = "unknown message type " + std::to_string(type);
        return false;
    }
    message.m_Type = static_cast<MessageType>(type);
    // Each length is checked against its limit before Bytes, so a large declared length fails here
    // without reading.
    if (!in.U16(length) || length > kMaxText || !in.Bytes(length, message.m_Text1) ||
        !in.U16(length) || length > kMaxText || !in.Bytes(length, message.m_Text2)) {
        error = "text length out of range";
        return false;
    }
    if (!in.U32(dataLength) || dataLength > kMaxData || !in.Bytes(dataLength, message.m_Data)) {
        error = "data length out of range";
        return false;
    }
    // Trailing bytes are refused, so a body must end exactly where its data ends.
    if (in.Left() != 0) {
        error = "message longer than its fields";
        return false;
    }
    if (!TextOk(message.m_Text1) || !TextOk(message.m_Text2)) {
        error = "name with control characters";
        return false;
    }
    if (!DataOk(message.m_Data)) {
        error = "data is not one NUL-terminated text";
        return false;
    }
    return true;
}

void CFrameReader::Feed(const uint8_t* data, std::size_t size) {
    m_Buffer.insert(m_Buffer.end(), data, data + size);
}

std::size_t CFrameReader::Wanted() const {
    // Until the length field is complete, this asks only for its missing bytes.
    if (m_Buffer.size() < kLengthSize) return kLengthSize - m_Buffer.size();
    const std::size_t body = GetU32(m_Buffer.data());
    // Asking for one byte makes the caller read again and call Next, which turns the oversized
    // length into an error.
    if (body > kMaxBody) return 1;  // Next reports the error
    const std::size_t total = kLengthSize + body;
    // With 10 bytes buffered and a length of 20, total is 24 and 14 bytes are wanted. Once a whole
    // frame is buffered, this asks for one byte.
    return total > m_Buffer.size() ? total - m_Buffer.size() : 1;
}

CFrameReader::Result CFrameReader::Next(CMessage& message, std::string& error) {
    if (m_Buffer.size() < kLengthSize) return Result::NeedMore;
    const std::size_t body = GetU32(m_Buffer.data());
    // The buffer is left as it is here, so every later call gives the same error.
    if (body > kMaxBody) {
        error = "message length " + std::to_string(body) + " beyond the limit";
        return Result::Error;
    }
    if (m_Buffer.size() < kLengthSize + body) return Result::NeedMore;
    const bool ok = DecodeBody(m_Buffer.data() + kLengthSize, body, message, error);
    // The frame is removed even when decoding failed, so bytes of the next frame stay at the
    // front.
    m_Buffer.erase(m_Buffer.begin(),
                   m_Buffer.begin() + static_cast<std::ptrdiff_t>(kLengthSize + body));
    return ok ? Result::Message : Result::Error;
}

}  // namespace rn::dde
