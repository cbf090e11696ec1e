// The DDE wire format: a known frame byte for byte, and hostile bodies and
// lengths that the reader must refuse before it allocates for them.
#include "dde/dde_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rn::dde {
namespace {

// A Poke of "7" to D1.Dat: length 21, type 3, status 0, format 1, "D1.Dat",
// no second text, data "7" and its NUL.
const std::vector<uint8_t> kPokeFrame = {0,   0,   0,   21,  3, 0, 0, 0, 1, 0, 6,   'D', '1',
                                         '.', 'D', 'a', 't', 0, 0, 0, 0, 0, 2, '7', 0};

// Builds the message that kPokeFrame encodes. Encode of it must give those 25 bytes, and the other
// tests break one field of it at a time.
CMessage Poke() {
    CMessage m;
    m.m_Type = MessageType::Poke;
    m.m_Format = kFormatText;
    m.m_Text1 = "D1.Dat";
    m.m_Data = TextData("7");
    return m;
}

TEST(DdeProtocolTest, EncodesAndDecodesAKnownFrame) {
    std::vector<uint8_t> frame;
    ASSERT_TRUE(Encode(Poke(), frame));
    // The body counts 21 bytes: 1 type, 2 status, 2 format, 2+6 item, 2 for the empty second text
    // and 4+2 data. Adding the 4-byte length makes 25.
    EXPECT_EQ(frame, kPokeFrame);

    // Fed one byte at a time, as a slow peer sends it.
    CFrameReader reader;
    CMessage m;
    std::string error;
    // Next is called before each Feed, so after every byte up to the 24th the reader must still
    // say NeedMore. Only after the last byte, the data's NUL, is the frame whole.
    for (uint8_t b : kPokeFrame) {
        ASSERT_GE(reader.Wanted(), 1u);
        ASSERT_EQ(reader.Next(m, error), CFrameReader::Result::NeedMore);
        reader.Feed(&b, 1);
    }
    ASSERT_EQ(reader.Next(m, error), CFrameReader::Result::Message) << error;
    EXPECT_EQ(m.m_Type, MessageType::Poke);
    EXPECT_EQ(m.m_Text1, "D1.Dat");
    EXPECT_EQ(m.DataText(), "7");
    // Taking the message must leave the buffer empty, ready for the next frame's length.
    EXPECT_EQ(reader.Buffered(), 0u);
}

TEST(DdeProtocolTest, RefusesToEncodeWhatCannotTravel) {
    const struct {
        const char* m_Name;
        void (*m_Break)(CMessage&);
    } cases[] = {
        {"item too long", [](CMessage& m) { m.m_Text1.assign(kMaxText + 1, 'x'); }},
        {"control character in the item", [](CMessage& m) { m.m_Text1 = "D1\n.Dat"; }},
        {"data without its NUL", [](CMessage& m) { m.m_Data = "7"; }},
        {"a NUL inside the data",
         [](CMessage& m) {
             // The explicit length 3 keeps the inner NUL, where a plain literal would stop. The
             // appended NUL makes the last byte right, so only the extra NUL breaks the rule.
             m.m_Data = std::string(
                            "7\0"
                            "8",
                            3) +
                        '\0';
         }},
        {"data too long", [](CMessage& m) { m.m_Data = TextData(std::string(kMaxData, 'x')); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_Name);
        // Each case starts from a message that encodes, so the failure comes from its one broken
        // field alone.
        CMessage m = Poke();
        c.m_Break(m);
        std::vector<uint8_t> frame;
        EXPECT_FALSE(Encode(m, frame));
    }
}

TEST(DdeProtocolTest, HostileFramesAreErrors) {
    // Copies the good frame with one byte changed. Indices count from the length prefix: 9 and 10
    // are the item length, 12 the item's second character, 19 to 22 the data length and 24 the
    // data's NUL.
    auto with = [](std::size_t index, uint8_t value) {
        std::vector<uint8_t> f = kPokeFrame;
        f[index] = value;
        return f;
    };
    const struct {
        const char* m_Name;
        std::vector<uint8_t> m_Bytes;
    } cases[] = {
        {"length far beyond the limit", {0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3}},
        {"length just beyond the limit",
         {uint8_t((kMaxBody + 1) >> 24), uint8_t((kMaxBody + 1) >> 16),
          uint8_t((kMaxBody + 1) >> 8), uint8_t(kMaxBody + 1)}},
        {"empty body", {0, 0, 0, 0}},
        {"body shorter than its fixed fields", {0, 0, 0, 3, 3, 0, 0}},
        {"unknown type", with(4, 0x42)},
        {"item length past the body", with(10, 200)},
        {"data length past the body", with(22, 9)},
        {"body longer than its fields",
         [] {
             // The declared length (22) and the actual body both grow by one byte, so the frame is
             // complete but one byte is left after the fields.
             std::vector<uint8_t> f = kPokeFrame;
             f[3] = 22;
             f.push_back(0);
             return f;
         }()},
        {"control character in the item", with(12, 0x01)},
        {"data without its NUL", with(24, 'x')},
        {"text length beyond the limit", with(9, 0xFF)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_Name);
        CFrameReader reader;
        CMessage m;
        std::string error;
        CFrameReader::Result result = CFrameReader::Result::NeedMore;
        // Bytes are fed at most Wanted at a time, as a real caller must. Feeding stops at the
        // first result other than NeedMore, so nothing is fed after an error.
        for (std::size_t i = 0; i < c.m_Bytes.size() && result == CFrameReader::Result::NeedMore;) {
            const std::size_t n = std::min(reader.Wanted(), c.m_Bytes.size() - i);
            reader.Feed(c.m_Bytes.data() + i, n);
            i += n;
            result = reader.Next(m, error);
        }
        EXPECT_EQ(result, CFrameReader::Result::Error);
        EXPECT_FALSE(error.empty());
        // Never more than one frame's worth is held, whatever the length said.
        EXPECT_LE(reader.Buffered(), kLengthSize + kMaxBody);
    }
}

}  // namespace
}  // namespace rn::dde
