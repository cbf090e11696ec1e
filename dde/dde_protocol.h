// The wire format of the run-time's DDE service: length-prefixed messages on
// a Unix domain stream socket, one conversation per connection.
//
// Every message is a frame:
//   u32 body length (big-endian), then the body:
//   u8  type
//   u16 status   (meaning per type, below; 0 when unused)
//   u16 format   (clipboard format of the data; 1 = plain text)
//   u16 length of text1, then text1 (no NUL)
//   u16 length of text2, then text2 (no NUL)
//   u32 length of data,  then data
// All integers are big-endian. The body length must equal the sum of the
// field sizes exactly. Texts are 0..kMaxText bytes of printable characters
// (no byte below 0x20, no 0x7F). Data is either empty or text with exactly
// one NUL, its last byte (values travel as text with their terminating NUL),
// at most kMaxData bytes.
//
// Client to server (text1 is the item unless said otherwise):
//   Connect      text1 service, text2 topic; must be the first message
//   Request      format
//   Poke         format, data
//   AdviseStart  format
//   AdviseStop   format
//   Execute      data (the command text; text1 empty)
// Server to client:
//   ConnectReply status 1 accepted, 0 refused (the server then closes)
//   RequestReply text1 item, format, status 1 with data, 0 without
//   PokeReply    text1 item, status 0x8000 when processed, else 0
//   AdviseStartReply / AdviseStopReply  text1 item, status 1 or 0
//   ExecuteReply status 0x8000 when processed, else 0
//   AdviseData   text1 item, format, data: the item's value now
// A message that breaks any of these rules ends its conversation only.
//
// Pure functions and a reader without any socket: shared by the run-time
// (dde/dde_instance.h) and by clients (dde/dde_client.h). Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rn::dde {

enum class MessageType : uint8_t {
    Connect = 0x01,
    Request = 0x02,
    Poke = 0x03,
    AdviseStart = 0x04,
    AdviseStop = 0x05,
    Execute = 0x06,
    ConnectReply = 0x81,
    RequestReply = 0x82,
    PokeReply = 0x83,
    AdviseStartReply = 0x84,
    AdviseStopReply = 0x85,
    ExecuteReply = 0x86,
    AdviseData = 0x90,
};

inline constexpr uint16_t kFormatText = 1;       // plain text, NUL-terminated
inline constexpr uint16_t kAck = 0x8000;         // poke or execute processed
inline constexpr std::size_t kMaxText = 1024;    // service, topic and item names
inline constexpr std::size_t kMaxData = 300000;  // a value and its NUL
inline constexpr std::size_t kFixedBodySize = 1 + 2 + 2 + 2 + 2 + 4;
inline constexpr std::size_t kMaxBody = kFixedBodySize + 2 * kMaxText + kMaxData;
inline constexpr std::size_t kLengthSize = 4;

struct CMessage {
    MessageType m_Type = MessageType::Connect;
    uint16_t m_Status = 0;
    uint16_t m_Format = 0;
    std::string m_Text1;
    std::string m_Text2;
    std::string m_Data;  // with its terminating NUL when not empty

    // The data as text, without its NUL.
    std::string_view DataText() const;
};

// Value text -> data with its terminating NUL.
std::string TextData(std::string_view text);

// The whole frame (length and body). False, and `frame` untouched, when the
// message breaks a rule of the format (a text too long or not printable,
// data without its NUL, an unknown type).
bool Encode(const CMessage& message, std::vector<uint8_t>& frame);
// Appends the frame to `out`; same checks.
bool AppendFrame(const CMessage& message, std::string& out);

// Checks and decodes one body; the reason on failure.
bool DecodeBody(const uint8_t* body, std::size_t size, CMessage& message, std::string& error);

// Whether a message of this type may travel from a client to the server.
bool IsClientMessage(MessageType type);
bool IsKnownType(uint8_t type);

// Collects bytes from a stream and hands out whole frames. Memory is bounded
// by kLengthSize + kMaxBody whatever arrives: a length beyond kMaxBody is an
// error before anything is allocated for it.
class CFrameReader {
public:
    enum class Result { NeedMore, Message, Error };

    // Appends received bytes. Callers feed at most Wanted() bytes at a time,
    // so that the buffer never holds more than one frame.
    void Feed(const uint8_t* data, std::size_t size);
    // How many bytes the reader may take now without going past the frame
    // it is assembling (at least 1).
    std::size_t Wanted() const;
    // Takes the next whole message when there is one.
    Result Next(CMessage& message, std::string& error);
    // Bytes held for an incomplete frame.
    std::size_t Buffered() const { return m_Buffer.size(); }

private:
    std::vector<uint8_t> m_Buffer;
};

}  // namespace rn::dde
