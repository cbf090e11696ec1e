/*
 * Turns RTDB protocol messages into their big-endian wire bytes and back, and builds the requests,
 * replies, events, acknowledgements, pairing and shutdown messages the two ends exchange. Each
 * builder runs CheckName/CheckValue first, so a text that would not fit or would arrive cut is
 * refused before any output is touched. The decoders fill their target only after every check has
 * passed. Replies start as a copy of the decoded request made by MakeReply, and then their value
 * and Length are adjusted. EncodeEvent writes straight into a reused buffer and must stay
 * byte-identical to EncodeMessage applied to MakeEvent's message.
 */
#include "net/rtdb_protocol.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "net/big_endian.h"

namespace rn::rtdb {

namespace {

// Reinterprets the unsigned big-endian word as two's complement, so 0xFFFFFFFF reads as -1; this
// is how the shutdown message's Length comes out negative.
int32_t ReadInt(const uint8_t* p) { return static_cast<int32_t>(GetBigEndian32(p)); }
void WriteInt(uint8_t* p, int32_t value) { PutBigEndian32(p, static_cast<uint32_t>(value)); }

// Writes the five fields at 4-byte steps in wire order, and ReadHeader reads them back at the same
// offsets; `p` must have at least kHeaderSize bytes.
void WriteHeader(uint8_t* p, const CHeader& h) {
    WriteInt(p + 0, h.m_Length);
    WriteInt(p + 4, h.m_Code);
    WriteInt(p + 8, h.m_Protocol);
    WriteInt(p + 12, h.m_Attribute);
    WriteInt(p + 16, h.m_Result);
}

CHeader ReadHeader(const uint8_t* p) {
    CHeader h;
    h.m_Length = ReadInt(p + 0);
    h.m_Code = ReadInt(p + 4);
    h.m_Protocol = ReadInt(p + 8);
    h.m_Attribute = ReadInt(p + 12);
    h.m_Result = ReadInt(p + 16);
    return h;
}

// The text from `p` up to the first NUL among the next `size` bytes; false
// when there is none.
bool ReadText(const uint8_t* p, std::size_t size, std::string& text) {
    // memchr stops at the first zero, so a name field holding "DI1" and 61 zero bytes yields
    // "DI1", and whatever follows that NUL is ignored as padding.
    const void* nul = std::memchr(p, 0, size);
    if (nul == nullptr) return false;
    text.assign(reinterpret_cast<const char*>(p), static_cast<const uint8_t*>(nul) - p);
    return true;
}

// A message without padding: Length = 85 + the value's length, Result 0.
CMessage BuildMessage(int32_t code, int32_t attribute, std::string_view name, std::string_view value) {
    CMessage m;
    m.m_Header.m_Code = code;
    m.m_Header.m_Protocol = kProtocol;
    m.m_Header.m_Attribute = attribute;
    m.m_Header.m_Result = 0;
    m.m_Name = name;
    m.m_Value = value;
    // Set last, after the value is stored: a value of 5 characters gives 85 + 5 = 90, the Length
    // of the "Set DO7 12345" request in the tests.
    m.m_Header.m_Length = static_cast<int32_t>(m.NaturalLength());
    return m;
}

}  // namespace

std::string_view ResultText(int32_t result) {
    switch (result) {
        case ResultUnknownRequest: return "unknown request";
        case ResultUnknownObject: return "unknown object";
        case ResultWrongAttribute: return "wrong attribute";
        case ResultNotConnected: return "not connected";
        case ResultTooLargeData: return "too large data";
        case ResultMessageCorrupted: return "message corrupted";
        case ResultReceiveTimeout: return "Receive Timeout";
        case ResultWrongPassword: return "Wrong password";
        case ResultReloadRefused: return "reload refused";
        // ResultOk, 8 and any value not listed all land here and give an empty text.
        default: return "";
    }
}

namespace {
// Indexed by attribute code; the texts are those of the object model and
// travel in qualified names, so they never change.
constexpr std::string_view kAttributeTexts[kMaxAttribute + 1] = {
    "",     ".Val", ".SvM", ".SvV", ".PeV", ".VI",  ".StN", ".AIL", ".Typ", ".CnC", ".CnR", ".Cat",
    ".Frm", ".Uni", ".LiL", ".LiH", ".IVa", ".Dat", ".Txt", ".Ack", ".Tim", ".ScF", ".Ofs", ".ScM",
    ".Lst", ".PAd", ".Com", ".Trc", ".RMo", ".NSt", ".InA", ".Ver", ".Raw", ".Ter"};
}  // namespace

std::string_view AttributeCodeText(int32_t attribute) {
    // IsValidAttribute guards the index, so negative codes and codes above 33 never read outside
    // kAttributeTexts; code 0 maps to the table's empty entry.
    return IsValidAttribute(attribute) ? kAttributeTexts[attribute] : std::string_view();
}

int32_t AttributeCodeOfText(std::string_view text) {
    // Only one leading dot is dropped, so "..Val" still starts with a dot and matches nothing.
    if (!text.empty() && text.front() == '.') text.remove_prefix(1);
    if (text.empty()) return -1;
    // Starts at 1 because substr(1) of the empty entry 0 would throw; each entry is compared
    // without its own dot, so "Val" matches code 1.
    for (int32_t code = 1; code <= kMaxAttribute; ++code)
        if (kAttributeTexts[code].substr(1) == text) return code;
    return -1;
}

int32_t CheckName(std::string_view name) {
    // Size is judged before the NUL search, so an overlong name that also holds a NUL reports
    // ResultTooLargeData.
    if (name.size() > kMaxNameLength) return ResultTooLargeData;
    if (name.find('\0') != std::string_view::npos) return ResultUnknownObject;
    return ResultOk;
}

int32_t CheckActForName(std::string_view name) {
    if (name.size() > kMaxActForLength) return ResultTooLargeData;
    for (const char c : name) {
        // The cast keeps bytes 0x80 and above, such as UTF-8, from looking negative, so only the
        // C0 controls and DEL are refused.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return ResultWrongAttribute;
    }
    return ResultOk;
}

int32_t CheckValue(std::string_view value) {
    if (value.size() > kMaxValueLength) return ResultTooLargeData;
    if (value.find('\0') != std::string_view::npos) return ResultWrongAttribute;
    return ResultOk;
}

bool IsValidLength(int32_t length) {
    // Both bounds fit in int32_t, so a negative Length such as the shutdown message's -1 fails the
    // lower bound directly.
    return length >= static_cast<int32_t>(kMinMessageLength) &&
           length <= static_cast<int32_t>(kMaxMessageLength);
}

std::string_view StripAttributeSuffix(std::string_view name) {
    // Only the last dot counts: "A.B.Sta" becomes "A.B", "x.Val.y" stays whole because one
    // character follows its last dot, and ".Val" becomes empty.
    const std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && name.size() - dot - 1 == 3) return name.substr(0, dot);
    return name;
}

bool PasswordEquals(std::string_view given, std::string_view expected) {
    // Walk the client's text once, comparing each byte with the server's
    // password repeated; every difference (and a difference in length) is
    // folded into one accumulator without branching on content, so neither
    // the length nor any prefix of the server's password shows in the time.
    const std::size_t n = expected.size();
    // Unequal lengths make this non-zero up front, so a prefix of the password still fails; for
    // example, "secre" against "secret" gives 5 ^ 6 = 3.
    std::size_t difference = given.size() ^ n;
    const unsigned char* e = reinterpret_cast<const unsigned char*>(expected.data());
    // An empty server password compares against a single zero byte, so the
    // loop below does the same work either way.
    static const unsigned char kZero = 0;
    if (n == 0) e = &kZero;
    const std::size_t period = n == 0 ? 1 : n;
    std::size_t j = 0;
    for (std::size_t i = 0; i < given.size(); ++i) {
        difference |= static_cast<unsigned char>(given[i]) ^ e[j];
        // `j` wraps at `period`, which keeps every read of `e` inside the password or the single
        // kZero byte; with "secret" and a 12-byte guess, j runs 0..5 twice.
        j = (j + 1 == period) ? 0 : j + 1;
    }
    // "secretsecret" matches the repeated "secret" byte for byte and fails only through the length
    // term, 12 ^ 6 = 10.
    return difference == 0;
}

std::string_view DecodeStatusText(DecodeStatus status) {
    switch (status) {
        case DecodeStatus::Ok: return "ok";
        case DecodeStatus::Truncated: return "truncated message";
        case DecodeStatus::BadLength: return "length out of range";
        case DecodeStatus::TooLong: return "more bytes than the length";
        case DecodeStatus::NameNotTerminated: return "name without NUL";
        case DecodeStatus::ValueNotTerminated: return "value without NUL";
    }
    return "unknown";
}

DecodeStatus DecodeHeader(const uint8_t* data, std::size_t size, CHeader& header) {
    // The header is stored even when its Length is out of range, so a caller can still see, for
    // instance, the shutdown message's -1.
    if (data == nullptr || size < kHeaderSize) return DecodeStatus::Truncated;
    header = ReadHeader(data);
    return IsValidLength(header.m_Length) ? DecodeStatus::Ok : DecodeStatus::BadLength;
}

DecodeStatus DecodeMessage(const uint8_t* data, std::size_t size, CMessage& message) {
    CHeader header;
    const DecodeStatus status = DecodeHeader(data, size, header);
    if (status != DecodeStatus::Ok) return status;
    // The length is in range, so this conversion and every offset below lie
    // inside `size`.
    const auto length = static_cast<std::size_t>(header.m_Length);
    // The buffer must be exactly one message: one byte short is Truncated, and a second message
    // appended to the first makes it TooLong rather than being ignored.
    if (size < length) return DecodeStatus::Truncated;
    if (size > length) return DecodeStatus::TooLong;
    // The decode goes into a local, so `message` keeps its old content on every failure below.
    CMessage decoded;
    decoded.m_Header = header;
    if (!ReadText(data + kNameOffset, kNameFieldSize, decoded.m_Name))
        return DecodeStatus::NameNotTerminated;
    // The value search runs from 84 to Length; this range holds at least one byte because Length
    // is at least 85.
    if (!ReadText(data + kValueOffset, length - kValueOffset, decoded.m_Value))
        return DecodeStatus::ValueNotTerminated;
    message = std::move(decoded);
    return DecodeStatus::Ok;
}

int32_t EncodeMessage(const CMessage& message, std::vector<uint8_t>& out) {
    if (const int32_t r = CheckName(message.m_Name); r != ResultOk) return r;
    if (const int32_t r = CheckValue(message.m_Value); r != ResultOk) return r;
    // Length is taken from the header, not recomputed, so it may exceed NaturalLength(); the
    // surplus becomes zero padding after the value's NUL.
    const int32_t length = message.m_Header.m_Length;
    // A Length below NaturalLength() leaves no room for the value's NUL; Length 85 with the value
    // "12" needs 87 and is refused.
    if (length < 0 || static_cast<std::size_t>(length) < message.NaturalLength() ||
        static_cast<std::size_t>(length) > kMaxMessageLength)
        return ResultTooLargeData;

    // The zero fill supplies both NULs and every padding byte, so only the header and the two
    // texts are copied over it.
    out.assign(static_cast<std::size_t>(length), 0);
    WriteHeader(out.data(), message.m_Header);
    std::memcpy(out.data() + kNameOffset, message.m_Name.data(), message.m_Name.size());
    std::memcpy(out.data() + kValueOffset, message.m_Value.data(), message.m_Value.size());
    return ResultOk;
}

int32_t MakeRequest(int32_t code, std::string_view name, int32_t attribute, std::string_view value,
                    CMessage& out) {
    // The suffix is cut before CheckName, so 63 characters followed by ".Val" still fit.
    const std::string_view object = StripAttributeSuffix(name);
    if (const int32_t r = CheckName(object); r != ResultOk) return r;
    // The rewrite comes before carriesValue is computed, so the terminating write keeps its value.
    if (code == Set && attribute == kTerminateAttribute) code = SetTerminate;
    const bool carriesValue = code == Set || code == SetTerminate || code == Password || code == Reload ||
                              code == ActFor;
    // A Get with the value "junk" encodes exactly like one with no value; any code outside the
    // list, Pair included, also loses its value here.
    if (!carriesValue) value = {};
    if (const int32_t r = CheckValue(value); r != ResultOk) return r;

    // `out` is assigned only after both checks have passed, so a refusal leaves it alone.
    out = BuildMessage(code, attribute, object, value);
    return ResultOk;
}

int32_t MakePasswordRequest(std::string_view password, CMessage& out) {
    return MakeRequest(Password, kPasswordName, 0, password, out);
}

std::string NewPairToken() {
    // 16 random bytes at two hex digits each give the 32 characters that IsValidPairToken wants.
    unsigned char bytes[kPairTokenLength / 2];
    std::size_t have = 0;
    // A short read continues from `have` and an interrupted call is retried; any other failure
    // returns an empty token, which IsValidPairToken rejects.
    while (have < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + have, sizeof bytes - have, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::string();
        }
        have += static_cast<std::size_t>(n);
    }
    static const char kHex[] = "0123456789abcdef";
    std::string token;
    for (const unsigned char b : bytes) {
        // High nibble first, so the byte 0xA3 becomes "a3" in the lowercase that IsValidPairToken
        // accepts.
        token += kHex[b >> 4];
        token += kHex[b & 15];
    }
    return token;
}

bool IsValidPairToken(std::string_view token) {
    if (token.size() != kPairTokenLength) return false;
    for (const char c : token)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

int32_t MakePairRequest(int32_t connection, std::string_view token, CMessage& out) {
    if (connection != kPairRequestConnection && connection != kPairEventConnection)
        return ResultWrongAttribute;
    if (!IsValidPairToken(token)) return ResultWrongAttribute;
    // BuildMessage is called directly because MakeRequest would drop a Pair's value; with an empty
    // name the Length is 85 + 32 = 117.
    out = BuildMessage(Pair, connection, "", token);
    return ResultOk;
}

CMessage MakeReply(const CMessage& request, int32_t code, int32_t result) {
    // A full copy: Length, name, value and Attribute all stay the request's, so a SetTerminate
    // reply still carries its "1" at Length 86.
    CMessage reply = request;
    reply.m_Header.m_Code = code;
    reply.m_Header.m_Result = result;
    return reply;
}

CMessage MakeSetReply(const CMessage& request, int32_t result) {
    // The value area is cleared: a reply must always hold its value's NUL
    // inside its Length, and the written value has no business coming back.
    CMessage reply = MakeReply(request, Done, result);
    reply.m_Value.clear();
    reply.m_Header.m_Length = static_cast<int32_t>(kMinMessageLength);
    return reply;
}

CMessage MakeValueReply(const CMessage& request, int32_t code, int32_t result,
                        std::string_view value) {
    CMessage reply = MakeReply(request, code, result);
    // The request's own value is never echoed; the reply carries no value unless one is accepted
    // below.
    reply.m_Value.clear();
    // A Length below 85 is raised to 85 and one above the maximum is capped, so even the valueless
    // reply has a Length that EncodeMessage accepts.
    const auto requestLength = static_cast<std::size_t>(std::max(
        request.m_Header.m_Length, static_cast<int32_t>(kMinMessageLength)));
    reply.m_Header.m_Length = static_cast<int32_t>(std::min(requestLength, kMaxMessageLength));
    if (result != ResultOk || CheckValue(value) != ResultOk) return reply;

    reply.m_Value = value;
    // The value is added on top of the request's whole Length, padding included: 85 + 1 + 1 = 87
    // for "0", and 90 + 3 + 1 = 94 for a 90-byte request.
    std::size_t length = requestLength + value.size() + 1;
    // Past 300084 the padding is dropped; for example, 300000 + 299999 + 1 falls back to 85 +
    // 299999 = 300084.
    if (length > kMaxMessageLength) length = reply.NaturalLength();
    reply.m_Header.m_Length = static_cast<int32_t>(length);
    return reply;
}

int32_t MakeEvent(std::string_view name, int32_t attribute, std::string_view value, CMessage& out) {
    if (const int32_t r = CheckName(name); r != ResultOk) return r;
    if (const int32_t r = CheckValue(value); r != ResultOk) return r;
    out = BuildMessage(Event, attribute, name, value);
    return ResultOk;
}

int32_t EncodeEvent(std::string_view name, int32_t attribute, std::string_view value,
                    std::vector<uint8_t>& out) {
    if (const int32_t r = CheckName(name); r != ResultOk) return r;
    if (const int32_t r = CheckValue(value); r != ResultOk) return r;
    // This is always the natural Length, the same one BuildMessage gives MakeEvent, so both paths
    // yield the same bytes.
    const std::size_t length = kValueOffset + value.size() + 1;
    CHeader header;
    header.m_Length = static_cast<int32_t>(length);
    header.m_Code = Event;
    header.m_Protocol = kProtocol;
    header.m_Attribute = attribute;
    header.m_Result = 0;
    // resize keeps the capacity, and every byte in [0, length) is overwritten below, so nothing
    // from a longer earlier event survives.
    out.resize(length);
    uint8_t* bytes = out.data();
    WriteHeader(bytes, header);
    // The name field is zero after the name, as EncodeMessage leaves it.
    std::memcpy(bytes + kNameOffset, name.data(), name.size());
    std::memset(bytes + kNameOffset + name.size(), 0, kNameFieldSize - name.size());
    std::memcpy(bytes + kValueOffset, value.data(), value.size());
    // The value fills 84 up to this NUL at 84 + its size, so an event never has padding.
    bytes[length - 1] = 0;
    return ResultOk;
}

bool MakeAcknowledgement(const uint8_t* event, std::size_t eventSize,
                         std::array<uint8_t, kAcknowledgementSize>& out) {
    if (event == nullptr || eventSize < kAcknowledgementSize) return false;
    // Only the first 85 bytes are copied, so the Length and the first value byte stay the event's.
    std::memcpy(out.data(), event, kAcknowledgementSize);
    return true;
}

DecodeStatus DecodeAcknowledgement(const uint8_t* data, std::size_t size, CHeader& header,
                                   std::string& name) {
    if (data == nullptr || size < kAcknowledgementSize) return DecodeStatus::Truncated;
    // An acknowledgement has no padding, so a full 92-byte event given here is TooLong.
    if (size > kAcknowledgementSize) return DecodeStatus::TooLong;
    std::string decodedName;
    // The name is checked before the header is read, so `header` and `name` are both written only
    // on Ok.
    if (!ReadText(data + kNameOffset, kNameFieldSize, decodedName))
        return DecodeStatus::NameNotTerminated;
    header = ReadHeader(data);
    name = std::move(decodedName);
    return DecodeStatus::Ok;
}

std::array<uint8_t, kShutdownMessageSize> MakeShutdownMessage() {
    // Zero-initialised, so the 21st byte after the header is the trailing zero byte.
    std::array<uint8_t, kShutdownMessageSize> bytes{};
    CHeader h;
    h.m_Length = -1;
    h.m_Code = Closed;
    h.m_Protocol = kProtocol;
    h.m_Attribute = 0;
    h.m_Result = 0;
    WriteHeader(bytes.data(), h);
    return bytes;
}

bool IsShutdownMessage(const uint8_t* data, std::size_t size) {
    if (data == nullptr || size != kShutdownMessageSize) return false;
    const auto expected = MakeShutdownMessage();
    // The comparison is byte for byte against all 21 bytes, so the first 21 bytes of a Get already
    // differ at its Length.
    return std::memcmp(data, expected.data(), kShutdownMessageSize) == 0;
}

CLoginVerdict JudgeLogin(const CMessage& request, std::string_view serverPassword) {
    CLoginVerdict verdict;
    // The default verdict means no reply and not logged in.
    if (request.m_Header.m_Protocol != kProtocol) return verdict;  // silent end

    verdict.m_SendReply = true;
    if (request.m_Header.m_Code == Password) {
        // The reply keeps the request's Length: 91 for "secret" and 90 for "guess".
        verdict.m_LoggedIn = PasswordEquals(request.m_Value, serverPassword);
        // Same Length as the request, but the client's value (a password,
        // right or wrong) is not sent back.
        verdict.m_Reply = MakeReply(request, verdict.m_LoggedIn ? Done : Closed, ResultOk);
        verdict.m_Reply.m_Value.clear();
        return verdict;
    }

    // Any other code, even a well-formed Get, is answered Closed, and the session ends.
    verdict.m_Reply = MakeReply(request, Closed, ResultOk);
    verdict.m_Reply.m_Value = kPasswordExpected;
    // The 17-character text and its NUL are added to the request's Length, so a plain Get gives 85
    // + 18 = 103. A largest Set of 300084 would give 300102, so the Length falls back to the same
    // 103.
    std::size_t length = static_cast<std::size_t>(std::max(
                             request.m_Header.m_Length, static_cast<int32_t>(kMinMessageLength))) +
                         kPasswordExpected.size() + 1;
    if (length > kMaxMessageLength) length = kMinMessageLength + kPasswordExpected.size() + 1;
    verdict.m_Reply.m_Header.m_Length = static_cast<int32_t>(length);
    return verdict;
}

}  // namespace rn::rtdb
