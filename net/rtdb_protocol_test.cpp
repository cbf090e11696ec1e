/*
 * Checks the codec and the builders against hand-written byte arrays of known protocol messages,
 * built by Wire without the encoder, so an error shared by the encoder and the decoder still
 * shows. Each known case is encoded and decoded, in both directions. Further tests drive refusals,
 * hostile and random input, the Length rules of replies and of the log-in, the reused event
 * buffer, pairing and the text helpers. Table-driven tests use SCOPED_TRACE so that a failing row
 * names itself.
 */
#include "net/rtdb_protocol.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace rn::rtdb {
namespace {

using Bytes = std::vector<uint8_t>;

// A message of `size` zero bytes with the 20 header bytes given literally and
// the name and value texts written at 20 and 84. Deliberately independent of
// the encoder, so the arrays below are a second opinion on the layout.
Bytes Wire(std::size_t size, std::initializer_list<uint8_t> header, const char* name,
           const char* value) {
    // The buffer starts zero-filled, so the NULs after the name and value and any padding come for
    // free; at() throws if the header list is longer than the buffer.
    Bytes b(size, 0);
    std::size_t i = 0;
    for (uint8_t byte : header) b.at(i++) = byte;
    // strlen leaves out the NUL; the zero fill already provides it.
    std::memcpy(b.data() + 20, name, std::strlen(name));
    std::memcpy(b.data() + 84, value, std::strlen(value));
    return b;
}

CMessage Msg(int32_t length, int32_t code, int32_t attribute, int32_t result, std::string name,
             std::string value) {
    CMessage m;
    // Protocol is always kProtocol; a message with another Protocol is made by editing the header
    // afterwards, as LoginVerdicts does.
    m.m_Header = {length, code, kProtocol, attribute, result};
    m.m_Name = std::move(name);
    m.m_Value = std::move(value);
    return m;
}

// Compared field by field, so a failure names the field that differs.
void ExpectSame(const CMessage& expected, const CMessage& actual) {
    EXPECT_EQ(expected.m_Header.m_Length, actual.m_Header.m_Length);
    EXPECT_EQ(expected.m_Header.m_Code, actual.m_Header.m_Code);
    EXPECT_EQ(expected.m_Header.m_Protocol, actual.m_Header.m_Protocol);
    EXPECT_EQ(expected.m_Header.m_Attribute, actual.m_Header.m_Attribute);
    EXPECT_EQ(expected.m_Header.m_Result, actual.m_Header.m_Result);
    EXPECT_EQ(expected.m_Name, actual.m_Name);
    EXPECT_EQ(expected.m_Value, actual.m_Value);
}

// Known-correct messages of the protocol, byte for byte.
const Bytes kGetRequest =  // Get DI1.Val
    Wire(85, {0, 0, 0, 85, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0}, "DI1", "");
// 87 bytes for a one-character value: the request's 85, the "0" and its NUL. That is one more than
// NaturalLength(), so one zero byte of padding follows the value's NUL.
const Bytes kGetReply =  // the value "0": request's 85 bytes + value + NUL
    Wire(87, {0, 0, 0, 87, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0}, "DI1", "0");
// Result 2 sits in the last header word; there is no value, and the Length stays the request's 85.
const Bytes kGetReplyUnknown =  // Get of an unknown object
    Wire(85, {0, 0, 0, 85, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2}, "NoSuch", "");
// Length 90 = 85 + the 5 characters of "12345".
const Bytes kSetRequest =  // Set DO7.Val to 12345
    Wire(90, {0, 0, 0, 90, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0}, "DO7", "12345");
const Bytes kSetReply =
    Wire(85, {0, 0, 0, 85, 0, 0, 0, 7, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0}, "DO7", "");
const Bytes kEvent =  // VFSM1.Sta (attribute 5) became Running
    Wire(92, {0, 0, 0, 92, 0, 0, 0, 6, 0, 0, 0, 2, 0, 0, 0, 5, 0, 0, 0, 0}, "VFSM1", "Running");
const Bytes kEmptyEvent =
    Wire(85, {0, 0, 0, 85, 0, 0, 0, 6, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0}, "DI1", "");
const Bytes kPasswordRequest =
    Wire(91, {0, 0, 0, 91, 0, 0, 0, 9, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0}, "__Password", "secret");
// Four 0xFF bytes give Length -1, followed by Code 8, Protocol 2, Attribute 0, Result 0 and one
// trailing zero byte: 21 bytes in all.
const Bytes kShutdown = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 8, 0, 0, 0, 2,
                         0,    0,    0,    0,    0, 0, 0, 0, 0};

struct KnownCase {
    const char* what;
    const Bytes* bytes;
    CMessage message;
};

// Each row is used in both directions, so encoding must reproduce the bytes exactly and decoding
// must give back the same fields, including Lengths that carry padding.
const KnownCase kKnown[] = {
    {"Get request", &kGetRequest, Msg(85, Get, 1, 0, "DI1", "")},
    {"Get reply with value 0", &kGetReply, Msg(87, GetReply, 1, 0, "DI1", "0")},
    {"Get reply unknown object", &kGetReplyUnknown, Msg(85, GetReply, 1, 2, "NoSuch", "")},
    {"Set request", &kSetRequest, Msg(90, Set, 1, 0, "DO7", "12345")},
    {"Set reply", &kSetReply, Msg(85, Done, 1, 0, "DO7", "")},
    {"event", &kEvent, Msg(92, Event, 5, 0, "VFSM1", "Running")},
    {"empty event", &kEmptyEvent, Msg(85, Event, 1, 0, "DI1", "")},
    {"password", &kPasswordRequest, Msg(91, Password, 0, 0, "__Password", "secret")},
};

TEST(RtdbCodec, EncodesKnownMessagesByteForByte) {
    for (const auto& c : kKnown) {
        SCOPED_TRACE(c.what);
        Bytes out;
        ASSERT_EQ(ResultOk, EncodeMessage(c.message, out));
        EXPECT_EQ(*c.bytes, out);
    }
}

TEST(RtdbCodec, DecodesKnownMessages) {
    for (const auto& c : kKnown) {
        SCOPED_TRACE(c.what);
        CMessage m;
        ASSERT_EQ(DecodeStatus::Ok, DecodeMessage(*c.bytes, m));
        ExpectSame(c.message, m);
    }
}

TEST(RtdbCodec, LargestMessageRoundTrips) {
    // The largest name (63) and the largest value (299999) together reach exactly the maximum
    // Length, 85 + 299999 = 300084.
    const CMessage big = Msg(300084, Set, 1, 0, std::string(63, 'N'), std::string(299999, 'v'));
    Bytes out;
    ASSERT_EQ(ResultOk, EncodeMessage(big, out));
    ASSERT_EQ(300084u, out.size());
    // At this Length there is no padding, so the last byte is the value's NUL.
    EXPECT_EQ(0, out.back());
    CMessage m;
    ASSERT_EQ(DecodeStatus::Ok, DecodeMessage(out, m));
    ExpectSame(big, m);
}

TEST(RtdbCodec, EncoderRefusesWhatCannotTravelAndWritesNothing) {
    // "Length shorter than the value" has Length 85 for a two-character value that needs 87. The
    // Length cases and the oversized texts all end in ResultTooLargeData, while a NUL gets the
    // result that CheckName or CheckValue chooses.
    struct Case {
        const char* what;
        CMessage message;
        int32_t result;
    } cases[] = {
        {"name of 64 characters", Msg(85, Get, 1, 0, std::string(64, 'N'), ""), ResultTooLargeData},
        {"value of 300000 characters", Msg(300085, Set, 1, 0, "DO1", std::string(300000, 'v')),
         ResultTooLargeData},
        {"name with NUL", Msg(85, Get, 1, 0, std::string("DI\0" "1", 4), ""), ResultUnknownObject},
        {"value with NUL", Msg(88, Set, 1, 0, "DO1", std::string("a\0b", 3)), ResultWrongAttribute},
        {"Length shorter than the value", Msg(85, Set, 1, 0, "DO1", "12"), ResultTooLargeData},
        {"negative Length", Msg(-1, Get, 1, 0, "DO1", ""), ResultTooLargeData},
        {"Length above the maximum", Msg(300085, Get, 1, 0, "DO1", ""), ResultTooLargeData},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // `out` starts non-empty to prove that a refusal leaves it as it was rather than clearing
        // it.
        Bytes out = {1, 2, 3};
        EXPECT_EQ(c.result, EncodeMessage(c.message, out));
        EXPECT_EQ((Bytes{1, 2, 3}), out);
    }
}

// Every way a peer can send bytes that are not a message.
TEST(RtdbCodec, DecoderRejectsHostileInput) {
    // Overwrites only the four bytes of the Length field; the rest of the message stays as it was.
    auto withLength = [](Bytes b, std::initializer_list<uint8_t> length) {
        std::size_t i = 0;
        for (uint8_t byte : length) b[i++] = byte;
        return b;
    };
    Bytes nameWithoutNul = kGetRequest;
    // All 64 bytes of the name field are non-zero, so no NUL lies within it.
    std::memset(nameWithoutNul.data() + 20, 'A', 64);
    Bytes valueWithoutNul = kSetRequest;
    // The Set request's last byte, at 84 + 5 = 89, is its value's NUL; replacing it leaves the
    // value unterminated.
    valueWithoutNul.back() = '!';
    Bytes shortGet = kGetRequest;
    shortGet.pop_back();
    Bytes longGet = kGetRequest;
    longGet.push_back(0);
    Bytes twoRequests = kGetRequest;
    twoRequests.insert(twoRequests.end(), kGetRequest.begin(), kGetRequest.end());

    // "header only" is 20 bytes whose Length says 85, so it passes the header check and fails as
    // Truncated, as does "Length 300084 on 85 bytes". The shutdown message and 100 'x' bytes both
    // fail on Length: -1 and 0x78787878 lie outside 85..300084.
    struct Case {
        const char* what;
        Bytes bytes;
        DecodeStatus status;
    } cases[] = {
        {"nothing", {}, DecodeStatus::Truncated},
        {"3 bytes", {0, 0, 0}, DecodeStatus::Truncated},
        {"19 bytes", Bytes(kGetRequest.begin(), kGetRequest.begin() + 19), DecodeStatus::Truncated},
        {"header only", Bytes(kGetRequest.begin(), kGetRequest.begin() + 20), DecodeStatus::Truncated},
        {"one byte short", shortGet, DecodeStatus::Truncated},
        {"one byte too many", longGet, DecodeStatus::TooLong},
        {"two requests in one piece", twoRequests, DecodeStatus::TooLong},
        {"Length -1", withLength(kGetRequest, {0xFF, 0xFF, 0xFF, 0xFF}), DecodeStatus::BadLength},
        {"Length INT_MIN", withLength(kGetRequest, {0x80, 0, 0, 0}), DecodeStatus::BadLength},
        {"Length 0", withLength(kGetRequest, {0, 0, 0, 0}), DecodeStatus::BadLength},
        {"Length 84", withLength(kGetRequest, {0, 0, 0, 84}), DecodeStatus::BadLength},
        {"Length 300085", withLength(kGetRequest, {0, 0x04, 0x94, 0x35}), DecodeStatus::BadLength},
        {"Length INT_MAX", withLength(kGetRequest, {0x7F, 0xFF, 0xFF, 0xFF}), DecodeStatus::BadLength},
        {"Length 300084 on 85 bytes", withLength(kGetRequest, {0, 0x04, 0x94, 0x34}),
         DecodeStatus::Truncated},
        {"name without NUL", nameWithoutNul, DecodeStatus::NameNotTerminated},
        {"value without NUL", valueWithoutNul, DecodeStatus::ValueNotTerminated},
        {"shutdown message", kShutdown, DecodeStatus::BadLength},
        {"text garbage", Bytes(100, 'x'), DecodeStatus::BadLength},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A marked target that a failed decode must not overwrite.
        CMessage m = Msg(85, Get, 1, 0, "untouched", "");
        EXPECT_EQ(c.status, DecodeMessage(c.bytes, m));
        EXPECT_EQ("untouched", m.m_Name);  // a failed decode leaves the target alone
    }
}

TEST(RtdbCodec, DecoderSurvivesRandomBytes) {
    // A fixed seed makes every run draw the same 20000 buffers, so a failure can be reproduced.
    std::mt19937 random(20240521);
    for (int round = 0; round < 20000; ++round) {
        // Mostly plausible lengths, so the name and value checks get exercised.
        const std::size_t size = random() % 2 ? 85 + random() % 64 : random() % 200;
        Bytes b(size);
        // About a quarter of the bytes are zero, so NULs turn up inside the name and value fields.
        for (auto& byte : b) byte = static_cast<uint8_t>(random() % 4 == 0 ? 0 : random());
        // Half the buffers of 4 or more bytes get a Length equal to their size, so more of them
        // reach the name and value checks; sizes stay below 65536, so the two low bytes suffice.
        if (size >= 4 && random() % 2) {
            b[0] = 0, b[1] = 0, b[2] = static_cast<uint8_t>(size >> 8), b[3] = static_cast<uint8_t>(size);
        }
        CMessage m;
        // Whatever the bytes, an Ok decode must keep the invariants: Length equals the buffer
        // size, the name fits in 63 characters, and 85 plus the value fits in the buffer.
        if (DecodeMessage(b, m) == DecodeStatus::Ok) {
            ASSERT_EQ(static_cast<int32_t>(size), m.m_Header.m_Length);
            ASSERT_LE(m.m_Name.size(), kMaxNameLength);
            ASSERT_LE(kMinMessageLength + m.m_Value.size(), size);
        }
    }
}

TEST(RtdbCodec, HeaderCheckForReadingByLength) {
    CHeader h;
    // 20 bytes are enough for DecodeHeader, which reads the full Length of 90 without needing the
    // rest.
    EXPECT_EQ(DecodeStatus::Ok, DecodeHeader(kSetRequest.data(), 20, h));
    EXPECT_EQ(90, h.m_Length);
    EXPECT_EQ(Set, h.m_Code);
    EXPECT_EQ(DecodeStatus::Truncated, DecodeHeader(kSetRequest.data(), 19, h));
    // The header is filled in even on BadLength, so the -1 can still be checked.
    EXPECT_EQ(DecodeStatus::BadLength, DecodeHeader(kShutdown.data(), kShutdown.size(), h));
    EXPECT_EQ(-1, h.m_Length);

    // Both sides of each bound, 84/85 and 300084/300085, plus the extremes of int32_t.
    struct Case {
        int32_t length;
        bool valid;
    } cases[] = {{INT_MIN, false}, {-1, false}, {0, false},     {84, false},
                 {85, true},       {86, true},  {300084, true}, {300085, false}, {INT_MAX, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(c.valid, IsValidLength(c.length));
    }
}

TEST(RtdbProtocol, TextChecksRefuseWithResultCode) {
    // 64 characters is one too many for a name but fine for a value; an embedded NUL gives
    // different results as a name and as a value.
    struct Case {
        const char* what;
        std::string text;
        int32_t asName;
        int32_t asValue;
    } cases[] = {
        {"empty", "", ResultOk, ResultOk},
        {"63 characters", std::string(63, 'a'), ResultOk, ResultOk},
        {"64 characters", std::string(64, 'a'), ResultTooLargeData, ResultOk},
        {"299999 characters", std::string(299999, 'a'), ResultTooLargeData, ResultOk},
        {"300000 characters", std::string(300000, 'a'), ResultTooLargeData, ResultTooLargeData},
        {"embedded NUL", std::string("a\0b", 3), ResultUnknownObject, ResultWrongAttribute},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.asName, CheckName(c.text));
        EXPECT_EQ(c.asValue, CheckValue(c.text));
    }
}

TEST(RtdbProtocol, ResultTexts) {
    // 8, which no Result enumerator has, gives an empty text, as do 0 and -1.
    struct Case {
        int32_t result;
        const char* text;
    } cases[] = {{0, ""},
                 {1, "unknown request"},
                 {2, "unknown object"},
                 {3, "wrong attribute"},
                 {4, "not connected"},
                 {5, "too large data"},
                 {6, "message corrupted"},
                 {7, "Receive Timeout"},
                 {8, ""},
                 {9, "Wrong password"},
                 {10, "reload refused"},
                 {-1, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        EXPECT_EQ(c.text, ResultText(c.result));
    }
}

TEST(RtdbProtocol, StripsAttributeSuffix) {
    // Only a last dot followed by exactly three characters is cut: "DI1.Va" and "DI1.Valx" stay
    // whole, and ".Val" becomes empty.
    struct Case {
        const char* name;
        const char* sent;
    } cases[] = {{"DI1.Val", "DI1"},   {"DI1", "DI1"},       {"A.B.Sta", "A.B"}, {"DI1.Va", "DI1.Va"},
                 {"DI1.Valx", "DI1.Valx"}, {".Val", ""},     {"IL", "IL"},       {"x.Val.y", "x.Val.y"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.sent, StripAttributeSuffix(c.name));
    }
}

TEST(RtdbProtocol, AttributeCodeTexts) {
    struct Case {
        int32_t code;
        const char* text;
    } cases[] = {{1, ".Val"}, {5, ".VI"}, {24, ".Lst"}, {32, ".Raw"}, {33, ".Ter"}, {0, ""}, {34, ""}, {-1, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(c.text, AttributeCodeText(c.code));
        // Each non-empty text must also map back to its code, both with and without its dot.
        if (*c.text) {
            EXPECT_EQ(c.code, AttributeCodeOfText(c.text));
            EXPECT_EQ(c.code, AttributeCodeOfText(c.text + 1));
        }
    }
    // Matches are exact and case-sensitive: "val", "VAL", " Val" and "..Val" all give -1.
    for (const char* bad : {"", ".", "val", "VAL", "Va", "Valx", "..Val", " Val"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(-1, AttributeCodeOfText(bad));
    }
}

TEST(RtdbProtocol, PairMessages) {
    // 32 lowercase hexadecimal characters, the only token form accepted.
    const std::string token = "0123456789abcdef0123456789abcdef";
    CMessage m;
    ASSERT_EQ(ResultOk, MakePairRequest(kPairEventConnection, token, m));
    Bytes bytes;
    ASSERT_EQ(ResultOk, EncodeMessage(m, bytes));
    // Length 117 = 85 + 32; the Attribute field carries the connection number 2, and the name
    // field is empty.
    Bytes expected = Wire(117, {0, 0, 0, 117, 0, 0, 0, 11, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 0}, "",
                          token.c_str());
    EXPECT_EQ(expected, bytes);
    // An uppercase token, tokens of 31 and 33 characters, and a token of non-hex letters are each
    // refused.
    for (const std::string& bad : {std::string("0123456789ABCDEF0123456789abcdef"), token.substr(1),
                                   token + "0", std::string(32, 'g')}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(ResultWrongAttribute, MakePairRequest(kPairRequestConnection, bad, m));
    }
    // 3 is neither connection number, so the token is not even looked at.
    EXPECT_EQ(ResultWrongAttribute, MakePairRequest(3, token, m));
}

TEST(RtdbProtocol, ClientRequestsMatchTheWire) {
    // "Get ignores a value" must still encode as kGetRequest, because a Get's value is dropped.
    struct Case {
        const char* what;
        int32_t code;
        const char* name;
        int32_t attribute;
        const char* value;
        const Bytes* bytes;
    } cases[] = {
        {"Get with suffix", Get, "DI1.Val", 1, "", &kGetRequest},
        {"Get ignores a value", Get, "DI1", 1, "junk", &kGetRequest},
        {"Set", Set, "DO7.Val", 1, "12345", &kSetRequest},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CMessage m;
        ASSERT_EQ(ResultOk, MakeRequest(c.code, c.name, c.attribute, c.value, m));
        Bytes out;
        ASSERT_EQ(ResultOk, EncodeMessage(m, out));
        EXPECT_EQ(*c.bytes, out);
    }

    CMessage m;
    ASSERT_EQ(ResultOk, MakePasswordRequest("secret", m));
    Bytes out;
    ASSERT_EQ(ResultOk, EncodeMessage(m, out));
    EXPECT_EQ(kPasswordRequest, out);

    // Set on attribute 33 becomes SetTerminate and keeps its "1", which gives Length 86.
    ASSERT_EQ(ResultOk, MakeRequest(Set, "VFSM1.Ter", kTerminateAttribute, "1", m));
    EXPECT_EQ(SetTerminate, m.m_Header.m_Code);
    EXPECT_EQ(86, m.m_Header.m_Length);
}

TEST(RtdbProtocol, ClientRequestRefusals) {
    // Each refusal below must leave `m` untouched.
    CMessage m = Msg(85, Get, 1, 0, "untouched", "");
    EXPECT_EQ(ResultTooLargeData, MakeRequest(Get, std::string(64, 'N'), 1, "", m));
    EXPECT_EQ(ResultTooLargeData, MakeRequest(Set, "DO1", 1, std::string(300000, 'v'), m));
    EXPECT_EQ(ResultWrongAttribute, MakeRequest(Set, "DO1", 1, std::string("a\0b", 3), m));
    EXPECT_EQ("untouched", m.m_Name);
    // 64 characters with a suffix fit once the suffix is cut.
    EXPECT_EQ(ResultOk, MakeRequest(Get, std::string(63, 'N') + ".Val", 1, "", m));
    EXPECT_EQ(std::string(63, 'N'), m.m_Name);
}

TEST(RtdbProtocol, ValueRepliesFollowTheLengthRules) {
    CMessage get;
    ASSERT_EQ(DecodeStatus::Ok, DecodeMessage(kGetRequest, get));

    Bytes out;
    // Built from the decoded request, this must reproduce the 87-byte kGetReply byte for byte.
    ASSERT_EQ(ResultOk, EncodeMessage(MakeValueReply(get, GetReply, ResultOk, "0"), out));
    EXPECT_EQ(kGetReply, out);

    CMessage unknown;
    ASSERT_EQ(ResultOk, MakeRequest(Get, "NoSuch", 1, "", unknown));
    // A failed read drops the value "x" and keeps Length 85.
    ASSERT_EQ(ResultOk, EncodeMessage(MakeValueReply(unknown, GetReply, ResultUnknownObject, "x"), out));
    EXPECT_EQ(kGetReplyUnknown, out);

    // The rows trace the Length rules. An empty value still adds its NUL (85 + 0 + 1 = 86), and a
    // 90-byte request adds to 90 (90 + 3 + 1 = 94). 300000 + 299999 + 1 exceeds the maximum, so
    // that reply falls back to 85 + 299999 = 300084.
    struct Case {
        const char* what;
        int32_t requestLength;
        int32_t code;
        int32_t result;
        std::size_t valueLength;
        int32_t replyLength;
        bool carriesValue;
    } cases[] = {
        {"Subscribe, one character", 85, Subscribe, ResultOk, 1, 87, true},
        {"empty value", 85, GetReply, ResultOk, 0, 86, true},
        {"largest value", 85, GetReply, ResultOk, 299999, 300084, true},
        {"value of 300000 is not sent", 85, GetReply, ResultOk, 300000, 85, false},
        {"failed read carries no value", 85, GetReply, ResultWrongAttribute, 3, 85, false},
        {"long request keeps its length", 90, GetReply, ResultWrongAttribute, 3, 90, false},
        {"long request plus value", 90, GetReply, ResultOk, 3, 94, true},
        {"would overflow the buffer", 300000, GetReply, ResultOk, 299999, 300084, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The request's value fills its Length exactly; the reply must not echo it.
        CMessage request = Msg(c.requestLength, Get, 1, 0, "AI3",
                               std::string(c.requestLength - 85, 'r'));
        const std::string value(c.valueLength, '7');
        const CMessage reply = MakeValueReply(request, c.code, c.result, value);
        EXPECT_EQ(c.code, reply.m_Header.m_Code);
        EXPECT_EQ(c.result, reply.m_Header.m_Result);
        EXPECT_EQ(c.replyLength, reply.m_Header.m_Length);
        EXPECT_EQ(c.carriesValue ? value : "", reply.m_Value);
        EXPECT_EQ("AI3", reply.m_Name);
        // Every reply must also encode to exactly its Length.
        ASSERT_EQ(ResultOk, EncodeMessage(reply, out));
        EXPECT_EQ(static_cast<std::size_t>(c.replyLength), out.size());
    }
}

TEST(RtdbProtocol, SetReplyIsAlways85Bytes) {
    // Whatever the length of the Set's value, up to the largest, the reply is 85 bytes with an
    // empty value.
    for (std::size_t valueLength : {0u, 1u, 5u, 1000u, 299999u}) {
        SCOPED_TRACE(valueLength);
        CMessage set;
        ASSERT_EQ(ResultOk, MakeRequest(Set, "DO7", 1, std::string(valueLength, '1'), set));
        Bytes out;
        ASSERT_EQ(ResultOk, EncodeMessage(MakeSetReply(set, ResultOk), out));
        ASSERT_EQ(85u, out.size());
        EXPECT_EQ(0, out[84]);  // the value's NUL is inside the message
    }
    CMessage set;
    ASSERT_EQ(DecodeStatus::Ok, DecodeMessage(kSetRequest, set));
    Bytes out;
    ASSERT_EQ(ResultOk, EncodeMessage(MakeSetReply(set, ResultOk), out));
    EXPECT_EQ(kSetReply, out);
}

TEST(RtdbProtocol, PlainRepliesKeepTheRequest) {
    CMessage terminate;
    ASSERT_EQ(ResultOk, MakeRequest(SetTerminate, "VFSM1", 33, "1", terminate));
    // MakeReply copies the request whole, so the value "1" and Length 86 come back.
    CMessage reply = MakeReply(terminate, Done, ResultOk);
    EXPECT_EQ(86, reply.m_Header.m_Length);
    EXPECT_EQ("1", reply.m_Value);
    EXPECT_EQ(Done, reply.m_Header.m_Code);

    // Code 42 is not a known code; the reply echoes it with ResultUnknownRequest.
    CMessage odd = Msg(85, 42, 1, 0, "DI1", "");
    reply = MakeReply(odd, odd.m_Header.m_Code, ResultUnknownRequest);
    EXPECT_EQ(42, reply.m_Header.m_Code);
    EXPECT_EQ(ResultUnknownRequest, reply.m_Header.m_Result);
    EXPECT_EQ(85, reply.m_Header.m_Length);
}

TEST(RtdbProtocol, EventsAndAcknowledgements) {
    CMessage event;
    ASSERT_EQ(ResultOk, MakeEvent("VFSM1", 5, "Running", event));
    Bytes out;
    ASSERT_EQ(ResultOk, EncodeMessage(event, out));
    EXPECT_EQ(kEvent, out);
    ASSERT_EQ(ResultOk, MakeEvent("DI1", 1, "", event));
    ASSERT_EQ(ResultOk, EncodeMessage(event, out));
    EXPECT_EQ(kEmptyEvent, out);

    EXPECT_EQ(ResultTooLargeData, MakeEvent("DI1", 1, std::string(300000, 'v'), event));
    EXPECT_EQ(ResultTooLargeData, MakeEvent(std::string(64, 'N'), 1, "", event));

    std::array<uint8_t, kAcknowledgementSize> ack{};
    // The acknowledgement is the event's first 85 bytes, so it equals kEvent's prefix.
    ASSERT_TRUE(MakeAcknowledgement(kEvent.data(), kEvent.size(), ack));
    EXPECT_TRUE(std::equal(ack.begin(), ack.end(), kEvent.begin()));
    // 84 bytes are too few to acknowledge.
    EXPECT_FALSE(MakeAcknowledgement(kEvent.data(), 84, ack));

    CHeader h;
    std::string name;
    ASSERT_EQ(DecodeStatus::Ok, DecodeAcknowledgement(ack.data(), ack.size(), h, name));
    EXPECT_EQ(92, h.m_Length);  // the event's Length, not 85
    EXPECT_EQ(Event, h.m_Code);
    EXPECT_EQ("VFSM1", name);
    EXPECT_EQ(DecodeStatus::Truncated, DecodeAcknowledgement(ack.data(), 84, h, name));
    // The whole 92-byte event is not an acknowledgement.
    EXPECT_EQ(DecodeStatus::TooLong, DecodeAcknowledgement(kEvent.data(), kEvent.size(), h, name));
    Bytes noNul(85, 'A');
    // 85 'A' bytes leave no NUL in the name field.
    EXPECT_EQ(DecodeStatus::NameNotTerminated, DecodeAcknowledgement(noNul.data(), 85, h, name));
}

TEST(RtdbProtocol, EventEncodedIntoAReusedBufferHasTheSameBytes) {
    // One buffer for a stream of events: each must come out exactly as the
    // message encoding gives it, with nothing left over from a longer name or
    // value before it.
    Bytes reused;
    // A long first event grows the buffer, so the later, shorter ones are written over old
    // content.
    ASSERT_EQ(ResultOk, EncodeEvent(std::string(63, 'N'), 17, std::string(5000, 'v'), reused));
    ASSERT_EQ(ResultOk, EncodeEvent("VFSM1", 5, "Running", reused));
    EXPECT_EQ(kEvent, reused);
    ASSERT_EQ(ResultOk, EncodeEvent("DI1", 1, "", reused));
    EXPECT_EQ(kEmptyEvent, reused);

    Bytes expected;
    CMessage event;
    ASSERT_EQ(ResultOk, MakeEvent("Level", 17, "-123456", event));
    ASSERT_EQ(ResultOk, EncodeMessage(event, expected));
    // Written over the previous 85-byte event, the result must equal EncodeMessage's bytes
    // exactly.
    ASSERT_EQ(ResultOk, EncodeEvent("Level", 17, "-123456", reused));
    EXPECT_EQ(expected, reused);

    // What cannot travel is refused as MakeEvent refuses it, and the buffer
    // keeps the last event.
    EXPECT_EQ(ResultTooLargeData, EncodeEvent("DI1", 1, std::string(300000, 'v'), reused));
    EXPECT_EQ(ResultTooLargeData, EncodeEvent(std::string(64, 'N'), 1, "", reused));
    EXPECT_EQ(ResultWrongAttribute, EncodeEvent("DI1", 1, std::string("a\0b", 3), reused));
    EXPECT_EQ(expected, reused);
}

TEST(RtdbProtocol, ShutdownMessage) {
    const auto bytes = MakeShutdownMessage();
    EXPECT_EQ(kShutdown, Bytes(bytes.begin(), bytes.end()));
    EXPECT_TRUE(IsShutdownMessage(kShutdown.data(), kShutdown.size()));
    // All 21 bytes are required; the first 20 alone do not count.
    EXPECT_FALSE(IsShutdownMessage(kShutdown.data(), 20));
    // A Get's first 21 bytes differ from the start.
    EXPECT_FALSE(IsShutdownMessage(kGetRequest.data(), 21));
}

TEST(RtdbProtocol, PasswordComparison) {
    // "x" against an empty password and "secretsecret" against "secret" fail only through the
    // length term, although "secretsecret" matches the repeated password byte for byte.
    struct Case {
        const char* given;
        const char* expected;
        bool equal;
    } cases[] = {
        {"secret", "secret", true},  {"", "", true},           {"secre", "secret", false},
        {"secrets", "secret", false}, {"Secret", "secret", false}, {"secreT", "secret", false},
        {"", "secret", false},       {"x", "", false},          {"secretsecret", "secret", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.given) + " vs " + c.expected);
        EXPECT_EQ(c.equal, PasswordEquals(c.given, c.expected));
    }
    // The single NUL matches kZero, so only the length term, 1 ^ 0, makes it fail.
    EXPECT_FALSE(PasswordEquals(std::string_view("\0", 1), ""));
}

TEST(RtdbProtocol, LoginVerdicts) {
    CMessage right, wrong, get, badProtocol, bigSet;
    ASSERT_EQ(ResultOk, MakePasswordRequest("secret", right));
    ASSERT_EQ(ResultOk, MakePasswordRequest("guess", wrong));
    ASSERT_EQ(ResultOk, MakeRequest(Get, "DI1", 1, "", get));
    badProtocol = right;
    // Protocol 3 must get no reply at all.
    badProtocol.m_Header.m_Protocol = 3;
    // Length 85 + 299999 = 300084; adding 18 would exceed the maximum, so its verdict falls back
    // to 103.
    ASSERT_EQ(ResultOk, MakeRequest(Set, "DO1", 1, std::string(299999, 'v'), bigSet));

    // The right "secret" and the wrong "guess" keep their requests' own Lengths, 91 and 90, and
    // both lose their value.
    struct Case {
        const char* what;
        const CMessage* request;
        bool loggedIn;
        bool reply;
        int32_t code;
        int32_t length;
        const char* value;
    } cases[] = {
        {"right password", &right, true, true, Done, 91, ""},
        {"wrong password", &wrong, false, true, Closed, 90, ""},
        {"request before log-in", &get, false, true, Closed, 103, "Password expected"},
        {"largest request before log-in", &bigSet, false, true, Closed, 103, "Password expected"},
        {"wrong protocol", &badProtocol, false, false, 0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const CLoginVerdict v = JudgeLogin(*c.request, "secret");
        EXPECT_EQ(c.loggedIn, v.m_LoggedIn);
        ASSERT_EQ(c.reply, v.m_SendReply);
        // Without a reply, the other fields are not judged.
        if (!c.reply) continue;
        EXPECT_EQ(c.code, v.m_Reply.m_Header.m_Code);
        EXPECT_EQ(ResultOk, v.m_Reply.m_Header.m_Result);
        EXPECT_EQ(c.length, v.m_Reply.m_Header.m_Length);
        EXPECT_EQ(c.value, v.m_Reply.m_Value);
        // Replies keep the request's name.
        EXPECT_EQ(c.request->m_Name, v.m_Reply.m_Name);
        Bytes out;
        // Every verdict's reply must also encode to exactly its stated Length.
        ASSERT_EQ(ResultOk, EncodeMessage(v.m_Reply, out));
        EXPECT_EQ(static_cast<std::size_t>(c.length), out.size());
    }
}

}  // namespace
}  // namespace rn::rtdb
