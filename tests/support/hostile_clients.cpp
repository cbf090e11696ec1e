/*
 * Builds byte sequences for misbehaving RTDB clients and plays them against a server. Most table
 * entries are the good Get from GoodGetBytes with one part broken, or a request built for an
 * out-of-range attribute or an unknown code. PlayHostileCase connects, sends the bytes raw and
 * checks the outcome the entry names; a fresh Get of the same attribute shows that a session
 * survived.
 */
#include "tests/support/hostile_clients.h"

#include <gtest/gtest.h>

#include <cstring>

#include "net/big_endian.h"

namespace rn::test {

namespace {

// Overwrites the first four bytes of a good Get with `length` in big-endian order; negative values
// pass through uint32_t, so -1 is written as 0xFFFFFFFF and -5 as 0xFFFFFFFB.
std::vector<uint8_t> WithLength(int32_t length) {
    std::vector<uint8_t> bytes = GoodGetBytes();
    PutBigEndian32(bytes.data(), static_cast<uint32_t>(length));
    return bytes;
}

// A request as bytes, with any attribute (the builders take any number).
std::vector<uint8_t> RequestBytes(int32_t code, int32_t attribute, const std::string& value = "") {
    rtdb::CMessage request;
    rtdb::MakeRequest(code, "IL", attribute, value, request);
    // Puts `code` back into the header as given, whatever MakeRequest stored, so that a code such
    // as 77 reaches the server unchanged.
    request.m_Header.m_Code = code;
    std::vector<uint8_t> bytes;
    rtdb::EncodeMessage(request, bytes);
    return bytes;
}

}  // namespace

std::vector<uint8_t> GoodGetBytes() {
    rtdb::CMessage request;
    rtdb::MakeRequest(rtdb::Get, "IL", 31, "", request);
    std::vector<uint8_t> bytes;
    rtdb::EncodeMessage(request, bytes);
    return bytes;
}

std::vector<CHostileCase> HostileCases() {
    std::vector<uint8_t> wrongProtocol = GoodGetBytes();
    // Changes only byte 11 of an otherwise good Get; the table expects no reply to it and a
    // session that still answers.
    wrongProtocol[11] = 3;
    std::vector<uint8_t> nameWithoutNul = GoodGetBytes();
    std::memset(nameWithoutNul.data() + rtdb::kNameOffset, 'N', rtdb::kNameFieldSize);
    // A Set of "value" whose NUL is replaced: the value runs to the end.
    std::vector<uint8_t> valueWithoutNul = RequestBytes(rtdb::Set, 27, "value");
    valueWithoutNul.back() = '!';
    std::vector<uint8_t> half = GoodGetBytes();
    // Keeps only the first 40 bytes; this case hangs up right after sending, so nothing more is
    // checked.
    half.resize(40);

    using O = HostileOutcome;
    // Each entry gives the name, the bytes, whether to open the event connection, whether to hang
    // up, the outcome and, for Answered, the reply code and result; empty bytes mean nothing is
    // sent.
    return {
        {"garbage", std::vector<uint8_t>(100, 0xAB), true, false, O::SessionEnds},
        {"negative length", WithLength(-5), true, false, O::SessionEnds},
        {"all bits set", WithLength(-1), true, false, O::SessionEnds},
        {"huge length", WithLength(0x7fffffff), true, false, O::SessionEnds},
        {"one above the maximum", WithLength(300085), true, false, O::SessionEnds},
        {"shorter than a header and name", WithLength(84), true, false, O::SessionEnds},
        {"zero length", WithLength(0), true, false, O::SessionEnds},
        {"wrong protocol", wrongProtocol, true, false, O::SessionGoesOn},
        {"name without its NUL", nameWithoutNul, true, false, O::Answered, rtdb::GetReply,
         rtdb::ResultUnknownObject},
        {"value without its NUL", valueWithoutNul, true, false, O::Answered, rtdb::Done,
         rtdb::ResultWrongAttribute},
        {"attribute 34", RequestBytes(rtdb::Get, 34), true, false, O::Answered, rtdb::GetReply,
         rtdb::ResultWrongAttribute},
        {"negative attribute", RequestBytes(rtdb::Get, -1), true, false, O::Answered,
         rtdb::GetReply, rtdb::ResultWrongAttribute},
        {"subscribe to a negative attribute", RequestBytes(rtdb::Subscribe, -7), true, false,
         O::Answered, rtdb::Subscribe, rtdb::ResultWrongAttribute},
        {"set of a huge attribute", RequestBytes(rtdb::Set, 0x7fffffff, "1"), true, false,
         O::Answered, rtdb::Done, rtdb::ResultWrongAttribute},
        {"unknown code", RequestBytes(77, 1), true, false, O::Answered, 77,
         rtdb::ResultUnknownRequest},
        {"half a message then disconnect", half, true, true, O::Gone},
        {"connects both and says nothing", {}, true, false, O::SessionGoesOn},
        {"connects once and hangs up", {}, false, true, O::Gone},
    };
}

void PlayHostileCase(const CHostileCase& hostile, uint16_t port, CRtdbTestClient& client) {
    // ASSERT_TRUE returns from this function on failure, so a failed connect, send or receive also
    // skips the hang-up at the end.
    ASSERT_TRUE(client.Connect(port, hostile.m_EventConnection));
    if (!hostile.m_Bytes.empty()) {
        ASSERT_TRUE(client.SendRaw(hostile.m_Bytes));
    }
    switch (hostile.m_Outcome) {
        case HostileOutcome::SessionEnds:
            EXPECT_TRUE(client.RequestConnectionClosed()) << "the session did not end";
            break;
        case HostileOutcome::Answered: {
            rtdb::CMessage reply;
            std::vector<uint8_t> raw;
            ASSERT_TRUE(client.ReceiveReply(reply, &raw)) << "no reply";
            EXPECT_EQ(reply.m_Header.m_Code, hostile.m_ReplyCode);
            EXPECT_EQ(reply.m_Header.m_Result, hostile.m_ReplyResult);
            // The number of bytes received must equal the length that the reply's own header
            // declares.
            EXPECT_EQ(raw.size(), static_cast<std::size_t>(reply.m_Header.m_Length));
        }
            // Answered falls through, so after its reply the session must still answer a good Get,
            // as in SessionGoesOn.
            [[fallthrough]];
        case HostileOutcome::SessionGoesOn: {
            std::string value;
            EXPECT_EQ(client.Get("IL", 31, value), 0) << "the session no longer answers";
            EXPECT_EQ(value, "7.2.1");
            break;
        }
        case HostileOutcome::Gone:
            break;
    }
    if (hostile.m_HangUp) client.Close();
}

}  // namespace rn::test
