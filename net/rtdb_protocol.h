// The RTDB protocol's messages: codes, result codes and their texts, the byte
// layout on the wire, and the encode/decode of requests, replies, events,
// acknowledgements, the shutdown message and the log-in.
//
// Wire layout (all integers 32-bit two's complement, big-endian):
//   0 Length  4 Code  8 Protocol (2)  12 Attribute (0..33)  16 Result
//   20 name: at most 63 characters and a NUL, 64 bytes in all
//   84 value: text and a NUL; bytes after the NUL up to Length are padding
// A message is 85 to 300084 bytes long.
//
// Everything here is plain data and pure functions: no sockets, no RTDB, no
// state. Any thread may call anything. Decoding never reads outside the
// buffer it is given, whatever the bytes say.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rn::rtdb {

// ---------------------------------------------------------------------------
// Constants of the layout

inline constexpr int32_t kProtocol = 2;
inline constexpr std::size_t kHeaderSize = 20;         // the five integers
inline constexpr std::size_t kNameOffset = 20;
inline constexpr std::size_t kNameFieldSize = 64;
inline constexpr std::size_t kMaxNameLength = 63;      // characters before the NUL
inline constexpr std::size_t kValueOffset = 84;
inline constexpr std::size_t kMinMessageLength = 85;   // header, name, empty value
inline constexpr std::size_t kMaxValueLength = 299999; // values of 300000 or more never travel
inline constexpr std::size_t kMaxMessageLength = 300084;
inline constexpr std::size_t kAcknowledgementSize = 85;
inline constexpr std::size_t kShutdownMessageSize = 21;
inline constexpr int32_t kMaxAttribute = 33;           // attribute codes are 0..33
inline constexpr int32_t kTerminateAttribute = 33;     // .Ter, written with SetTerminate

inline constexpr std::string_view kPasswordName = "__Password";
inline constexpr std::string_view kPasswordExpected = "Password expected";
inline constexpr std::string_view kCorruptedRequest = "Corrupted Request received\n";

// Message codes (the Code field).
enum Code : int32_t {
    Get = 1,
    GetReply = 2,
    Set = 3,
    Subscribe = 4,
    Unsubscribe = 5,
    Event = 6,
    Done = 7,
    Closed = 8,
    Password = 9,
    SetTerminate = 10,
    Pair = 11,  // first message on each connection of a session: ties the two together
    // Reload the application's configuration and type files; Value "dry-run"
    // only reports. Answered with Reload: Result 0 (applied, or applicable)
    // or ResultReloadRefused, Value the report.
    Reload = 12,
    // States on whose behalf the session acts from now on: Value a name such
    // as "opcua:alice" (at most kMaxActForLength bytes, no control
    // characters), empty for nobody. The run-time adds " for <name>" to the
    // session's "who" in the audit trail. Answered with ActFor: Result 0,
    // ResultTooLargeData or ResultWrongAttribute (the session then acts for
    // nobody). An older run-time answers ResultUnknownRequest.
    ActFor = 13,
};

// Result codes (the Result field). 1..3 come from the server, the others are
// a client's own verdicts.
enum Result : int32_t {
    ResultOk = 0,
    ResultUnknownRequest = 1,
    ResultUnknownObject = 2,
    ResultWrongAttribute = 3,
    ResultNotConnected = 4,
    ResultTooLargeData = 5,
    ResultMessageCorrupted = 6,
    ResultReceiveTimeout = 7,
    ResultWrongPassword = 9,
    ResultReloadRefused = 10,  // the answer to Reload: nothing was applied
};

// The text shown for a failed result ("unknown request", ..., "Wrong
// password"); empty for 0, 8 and every unknown value.
std::string_view ResultText(int32_t result);

inline bool IsValidAttribute(int32_t attribute) { return attribute >= 0 && attribute <= kMaxAttribute; }

// The code text of an attribute as it follows an object's name in a
// qualified name (".Val" for 1 ... ".Ter" for 33); empty for 0 and for codes
// outside 0..33.
std::string_view AttributeCodeText(int32_t attribute);
// The attribute whose code text is `text`, given with or without its dot
// ("Val" or ".Val" -> 1); exact and case-sensitive. -1 for anything else
// (including the empty text).
int32_t AttributeCodeOfText(std::string_view text);

// ---------------------------------------------------------------------------
// Checks before a text goes into a message. Nothing is ever cut: a text that
// does not fit is refused with a result code for the caller to report.

// ResultOk; ResultTooLargeData for more than 63 characters; ResultUnknownObject
// for an embedded NUL (no object has such a name, and it would arrive cut).
int32_t CheckName(std::string_view name);
// ResultOk; ResultTooLargeData for 300000 characters or more;
// ResultWrongAttribute for an embedded NUL (it would arrive cut).
int32_t CheckValue(std::string_view value);

// True when `length` (a Length field) lies in 85..300084. A stream whose next
// Length is outside this range cannot be resynchronised: the reader must end
// the connection.
bool IsValidLength(int32_t length);

// Cuts an attribute suffix from a name: when the last dot is followed by
// exactly three characters, the name ends before that dot ("DI1.Val" -> "DI1");
// otherwise the name is returned unchanged.
std::string_view StripAttributeSuffix(std::string_view name);

// Constant-time comparison of a password given by a client with the server's.
// The time taken depends only on the length of `given` (the client's own
// input), never on the content or length of `expected`.
bool PasswordEquals(std::string_view given, std::string_view expected);

// The longest name an ActFor may state, in bytes.
inline constexpr std::size_t kMaxActForLength = 128;
// ResultOk; ResultTooLargeData for more than kMaxActForLength bytes;
// ResultWrongAttribute for a byte below 0x20 or 0x7F (a name that could
// pass for another field or line of a log).
int32_t CheckActForName(std::string_view name);

// ---------------------------------------------------------------------------
// Messages

// The five header integers in host order.
struct CHeader {
    int32_t m_Length = 0;
    int32_t m_Code = 0;
    int32_t m_Protocol = kProtocol;
    int32_t m_Attribute = 0;
    int32_t m_Result = 0;
};

// One decoded message, or one to be encoded. m_Length is the Length that
// travels: at least 85 + the value's length; bytes between the value's NUL and
// m_Length are sent as zeros (a GetReply carries one such byte).
struct CMessage {
    CHeader m_Header;
    std::string m_Name;
    std::string m_Value;

    // 85 + the value's length: the Length of a message without padding.
    std::size_t NaturalLength() const { return kMinMessageLength + m_Value.size(); }
};

// Outcome of decoding. Anything but Ok means the bytes are not a message; see
// IsValidLength for when a connection can go on.
enum class DecodeStatus {
    Ok,
    Truncated,           // fewer bytes than a header, or than Length announces
    BadLength,           // Length outside 85..300084 (includes the shutdown message's -1)
    TooLong,             // more bytes than Length announces
    NameNotTerminated,   // no NUL within the 64-byte name field
    ValueNotTerminated,  // no NUL between offset 84 and Length
};
std::string_view DecodeStatusText(DecodeStatus status);

// Reads the five header integers from the first 20 bytes; Truncated when
// `size` is smaller, BadLength when Length is outside 85..300084, else Ok.
// A server reading a stream reads 20 (or 85) bytes, checks them here, then
// reads the rest of the message by its Length.
DecodeStatus DecodeHeader(const uint8_t* data, std::size_t size, CHeader& header);

// Decodes exactly one message: `size` must equal its Length. The name is the
// text at 20 up to its NUL, the value the text at 84 up to its NUL. Protocol
// and Code are not judged here (the caller decides what to answer).
DecodeStatus DecodeMessage(const uint8_t* data, std::size_t size, CMessage& message);
inline DecodeStatus DecodeMessage(const std::vector<uint8_t>& bytes, CMessage& message) {
    return DecodeMessage(bytes.data(), bytes.size(), message);
}

// Encodes `message` into `out` (replacing its content): m_Header.m_Length
// bytes. Returns ResultOk, or refuses without writing anything:
// CheckName/CheckValue's result, or ResultTooLargeData when m_Length is less
// than NaturalLength() or more than 300084.
int32_t EncodeMessage(const CMessage& message, std::vector<uint8_t>& out);

// ---------------------------------------------------------------------------
// Building the messages of the protocol. Every builder returns ResultOk and
// fills `out`, or returns the refusal of CheckName/CheckValue and leaves
// `out` alone.

// A client's request: Get, Subscribe and Unsubscribe go with an empty value
// (85 bytes); Set, SetTerminate, Password, Reload and ActFor with `value`
// (85 + its length).
// `name` may carry an attribute suffix, which is cut off. Code Set with
// attribute 33 becomes SetTerminate.
int32_t MakeRequest(int32_t code, std::string_view name, int32_t attribute, std::string_view value,
                    CMessage& out);
// The log-in: Password, name "__Password", the password as value.
int32_t MakePasswordRequest(std::string_view password, CMessage& out);

// Pairing of a session's two connections: the first message a client sends
// on each of them. `connection` is kPairRequestConnection or
// kPairEventConnection; both carry the same token of kPairTokenLength
// lowercase hexadecimal characters (Length 85 + 32, empty name). Refuses
// (ResultWrongAttribute) any other connection number or a token that is not
// such a text.
inline constexpr int32_t kPairRequestConnection = 1;
inline constexpr int32_t kPairEventConnection = 2;
inline constexpr std::size_t kPairTokenLength = 32;
int32_t MakePairRequest(int32_t connection, std::string_view token, CMessage& out);
// True when `token` is exactly kPairTokenLength characters of 0-9 and a-f.
bool IsValidPairToken(std::string_view token);
// A fresh token: 16 bytes of the kernel's random source as 32 lowercase
// hexadecimal characters. Empty when the source fails.
std::string NewPairToken();

// Server replies. Each is built on the request: Protocol, Attribute and name
// are the request's.
//
// Reply to Unsubscribe (Done), SetTerminate (Done) and to an unknown code
// (the request's code, ResultUnknownRequest): the request unchanged except
// Code and Result, Length = the request's.
CMessage MakeReply(const CMessage& request, int32_t code, int32_t result);
// Reply to Set, and to Password once logged in: Done, 85 bytes, empty value.
CMessage MakeSetReply(const CMessage& request, int32_t result);
// Reply to Get (code GetReply) and Subscribe (code Subscribe). On ResultOk
// with a value shorter than 300000 characters it carries the value and
// Length = request Length + value length + 1 (87 for a one-character value);
// when that would exceed 300084, Length = 85 + value length. Otherwise (a
// failed read, or a value that cannot travel) it carries no value and keeps
// the request's Length; the caller tells a too-long value by CheckValue.
CMessage MakeValueReply(const CMessage& request, int32_t code, int32_t result,
                        std::string_view value);

// An event: Event, Result 0, the object's name and the attribute's text.
int32_t MakeEvent(std::string_view name, int32_t attribute, std::string_view value, CMessage& out);
// The bytes of that event (what EncodeMessage gives for MakeEvent's message),
// written straight into `out`, which keeps its capacity: a sender that keeps
// one buffer allocates nothing per event once it has grown to the largest
// value. The result of MakeEvent; `out` is untouched unless ResultOk.
int32_t EncodeEvent(std::string_view name, int32_t attribute, std::string_view value,
                    std::vector<uint8_t>& out);

// The acknowledgement of an event: its first 85 bytes exactly as received
// (Code still Event, Length still the event's). `eventSize` must be at least 85.
// Returns false (and leaves `out` alone) for a shorter buffer.
bool MakeAcknowledgement(const uint8_t* event, std::size_t eventSize,
                         std::array<uint8_t, kAcknowledgementSize>& out);
// Reads an acknowledgement (exactly 85 bytes): header and name. Its Length is
// that of the acknowledged event and is not judged; its value byte is the
// first byte of the event's value and carries no meaning.
DecodeStatus DecodeAcknowledgement(const uint8_t* data, std::size_t size, CHeader& header,
                                   std::string& name);

// The 21 bytes the server sends on every event connection when it shuts
// down: Length -1, Closed, Protocol 2, Attribute 0, Result 0, one zero byte.
std::array<uint8_t, kShutdownMessageSize> MakeShutdownMessage();
// True when `data` is exactly the shutdown message.
bool IsShutdownMessage(const uint8_t* data, std::size_t size);

// ---------------------------------------------------------------------------
// Log-in (a session of a server with a non-empty password, before it has
// logged in).

struct CLoginVerdict {
    bool m_LoggedIn = false;   // false: the session ends (after the reply, if any)
    bool m_SendReply = false;  // false: nothing is answered
    CMessage m_Reply;
};

// Judges the first message(s) of a session against the server's password:
// - Protocol not 2: no reply, the session ends.
// - Password with the right value: Done, Result 0, the request's Length, logged in.
// - Password with another value: Closed, Result 0, the request's Length; ends.
// - any other Code: Closed, Result 0, value "Password expected", Length =
//   request Length + 18 (103 when that would exceed 300084); ends.
// The replies never echo the client's value back.
CLoginVerdict JudgeLogin(const CMessage& request, std::string_view serverPassword);

}  // namespace rn::rtdb
