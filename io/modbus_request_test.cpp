/*
 * Tests the Modbus request path with a map parsed in SetUp and an in-memory value table. The tests
 * check reply bytes, malformed requests, exception codes, the write log, read counts, TCP framing
 * and the text form of written values.
 */
#include "io/modbus_request.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace rn {
namespace {

// The values behind the map: a table by object name; objects named
// "Stubborn*" refuse writes.
class CTableValues : public CModbusValues {
public:
    // Counts calls so tests can check that each request reads its values once; an object missing
    // from the table reads as NaN.
    void Read(const std::vector<const CModbusMapEntry*>& entries,
              std::vector<double>& values) override {
        ++Reads;
        values.clear();
        for (const CModbusMapEntry* entry : entries)
            values.push_back(Values.count(entry->m_Object) ? Values[entry->m_Object] : NAN);
    }
    bool Write(const CModbusMapEntry& entry, const std::string& text,
               const std::string& who) override {
        // Each write attempt is logged, including refused ones, so tests see both order and
        // attempts.
        Writes.push_back(entry.m_Object + "=" + text + " by " + who);
        // rfind with position 0 tests for a prefix.
        if (entry.m_Object.rfind("Stubborn", 0) == 0) return false;
        Values[entry.m_Object] = std::strtod(text.c_str(), nullptr);
        return true;
    }
    std::map<std::string, double> Values;
    std::vector<std::string> Writes;
    int Reads = 0;
};

using Bytes = std::vector<uint8_t>;

class ModbusRequest : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<std::string> errors;
        // Total (u32) covers holding registers 1–2 and Ratio (f32) covers 5–6; registers 7 and up
        // are unmapped.
        ASSERT_TRUE(m_Map.Parse("coil 0 Motor.Val rw\n"
                                "coil 1 Lamp.Val\n"
                                "coil 2 StubbornValve.Val rw\n"
                                "di 0 Start.Val\n"
                                "di 1 Stop.Val\n"
                                "ir 0 Level.Dat scale=10\n"
                                "ir 1 Temp.Dat s16\n"
                                "ir 2 Flow.Dat f32\n"
                                "hr 0 Speed.Dat rw\n"
                                "hr 1 Total.Dat u32 rw\n"
                                "hr 3 Limit.Dat\n"
                                "hr 4 StubbornSet.Dat rw\n"
                                "hr 5 Ratio.Dat f32 rw\n",
                                errors));
        m_Values.Values = {{"Motor", 1}, {"Lamp", 0},  {"Start", 0},   {"Stop", 1},
                           {"Level", 12.3}, {"Temp", -4}, {"Flow", 2.5}, {"Speed", 1500},
                           {"Total", 70000}, {"Limit", 9}, {"Ratio", 0.5}};
    }
    // The answer to a request (function code and data); empty when it is
    // malformed.
    Bytes Ask(const Bytes& pdu) {
        Bytes reply;
        // Every answer has at least two bytes, so an empty vector marks a malformed request.
        if (!m_Path.AnswerRequest(pdu.data(), pdu.size(), "MODBUS 127.0.0.1:4000", reply))
            return {};
        return reply;
    }

    CModbusMap m_Map;
    CTableValues m_Values;
    CModbusRequestPath m_Path{m_Map, m_Values};
};

TEST_F(ModbusRequest, ReadsBitsAndRegistersInOneStep) {
    // Motor 1 and Lamp 0 pack as 0x01; Start 0 and Stop 1 pack as 0x02 below.
    EXPECT_EQ(Ask({1, 0, 0, 0, 2}), (Bytes{1, 1, 0x01}));
    EXPECT_EQ(Ask({2, 0, 0, 0, 2}), (Bytes{2, 1, 0x02}));
    // Level 12.3 * 10, Temp -4, Flow 2.5 as a float high word first.
    EXPECT_EQ(Ask({4, 0, 0, 0, 4}), (Bytes{4, 8, 0, 123, 0xFF, 0xFC, 0x40, 0x20, 0, 0}));
    // Speed 1500 is 0x05DC… rather, Speed at hr 0 is skipped: hr 1–2 are Total, 70000 =
    // 0x00011170.
    EXPECT_EQ(Ask({3, 0, 1, 0, 2}), (Bytes{3, 4, 0x00, 0x01, 0x11, 0x70}));
    // The second register of a wide entry alone.
    EXPECT_EQ(Ask({3, 0, 2, 0, 1}), (Bytes{3, 2, 0x11, 0x70}));
    // One Read for each of the five requests.
    EXPECT_EQ(m_Values.Reads, 5);
}

TEST_F(ModbusRequest, AnswersExceptionsAndWritesNothingOnThem) {
    struct Case {
        const char* what;
        Bytes pdu;
        uint8_t exception;
    };
    // Count checks come before address checks, so "huge count" is an illegal value even though the
    // range also passes 65535.
    const Case cases[] = {
        {"unknown function", {0x2B, 0x0E, 0x01, 0x00, 0x00}, 1},
        {"function 0", {0x00, 1, 2}, 1},
        {"unmapped coil", {1, 0, 3, 0, 1}, 2},
        {"range running into an unmapped address", {3, 0, 0, 0, 8}, 2},
        {"range past 65535", {3, 0xFF, 0xFF, 0, 2}, 2},
        {"count 0", {3, 0, 0, 0, 0}, 3},
        {"126 registers", {3, 0, 0, 0, 126}, 3},
        {"2001 bits", {1, 0, 0, 0x07, 0xD1}, 3},
        {"huge count", {4, 0, 0, 0xFF, 0xFF}, 3},
        {"write a read-only coil", {5, 0, 1, 0xFF, 0}, 2},
        {"write an unmapped coil", {5, 0, 9, 0xFF, 0}, 2},
        {"coil value neither 0 nor FF00", {5, 0, 0, 0x12, 0x34}, 3},
        {"write a read-only register", {6, 0, 3, 0, 1}, 2},
        {"single write of a wide entry", {6, 0, 1, 0, 1}, 2},
        {"write starting inside a wide entry", {16, 0, 2, 0, 1, 2, 0, 1}, 2},
        {"write ending inside a wide entry", {16, 0, 0, 0, 2, 4, 0, 1, 0, 2}, 2},
        {"byte count not the count's", {16, 0, 0, 0, 1, 4, 0, 1, 0, 2}, 3},
        {"float that is not finite", {16, 0, 5, 0, 2, 4, 0x7F, 0xC0, 0, 0}, 3},
        {"coil byte count not the count's", {15, 0, 0, 0, 1, 2, 1, 0}, 3},
        {"a write into an input table's function", {6, 0, 9, 0, 1}, 2},
    };
    for (const Case& c : cases) {
        const uint8_t function = c.pdu[0];
        // Every exception answer is exactly function | 0x80 followed by the code.
        EXPECT_EQ(Ask(c.pdu), (Bytes{static_cast<uint8_t>(function | 0x80), c.exception})) << c.what;
    }
    // No case wrote anything, even the well-formed writes that were refused.
    EXPECT_TRUE(m_Values.Writes.empty());
    EXPECT_EQ(m_Values.Values["Speed"], 1500);
}

TEST_F(ModbusRequest, AValueThatIsNoBitOrNumberIsAFailure) {
    // 2 is neither 0 nor 1, so the bit read fails with code 4.
    m_Values.Values["Start"] = 2;  // UNKNOWN
    EXPECT_EQ(Ask({2, 0, 0, 0, 1}), (Bytes{0x82, 4}));
    // A missing object reads as NaN, which cannot be encoded.
    m_Values.Values.erase("Temp");  // not a number
    EXPECT_EQ(Ask({4, 0, 1, 0, 1}), (Bytes{0x84, 4}));
}

TEST_F(ModbusRequest, WritesGoToTheValuesAsTextWithTheirPeer) {
    EXPECT_EQ(Ask({5, 0, 0, 0, 0}), (Bytes{5, 0, 0, 0, 0}));
    // 0x07D0 is 2000.
    EXPECT_EQ(Ask({6, 0, 0, 0x07, 0xD0}), (Bytes{6, 0, 0, 0x07, 0xD0}));
    // Speed, Total (u32 100000) in one request.
    EXPECT_EQ(Ask({16, 0, 0, 0, 3, 6, 0, 1, 0x00, 0x01, 0x86, 0xA0}), (Bytes{16, 0, 0, 0, 3}));
    // Ratio 0.1 as a float: written with the digits a float holds.
    EXPECT_EQ(Ask({16, 0, 5, 0, 2, 4, 0x3D, 0xCC, 0xCC, 0xCD}), (Bytes{16, 0, 5, 0, 2}));
    // One data byte 0x01 turns coil 0 (Motor) on.
    EXPECT_EQ(Ask({15, 0, 0, 0, 1, 1, 1}), (Bytes{15, 0, 0, 0, 1}));
    // The log keeps request order, with one line per entry of a multiple write.
    EXPECT_EQ(m_Values.Writes,
              (std::vector<std::string>{"Motor=0 by MODBUS 127.0.0.1:4000",
                                        "Speed=2000 by MODBUS 127.0.0.1:4000",
                                        "Speed=1 by MODBUS 127.0.0.1:4000",
                                        "Total=100000 by MODBUS 127.0.0.1:4000",
                                        "Ratio=0.1 by MODBUS 127.0.0.1:4000",
                                        "Motor=1 by MODBUS 127.0.0.1:4000"}));
    // An attribute that refuses the write.
    EXPECT_EQ(Ask({6, 0, 4, 0, 1}), (Bytes{0x86, 4}));
    // A refused coil write also answers with code 4.
    EXPECT_EQ(Ask({5, 0, 2, 0xFF, 0}), (Bytes{0x85, 4}));
}

TEST_F(ModbusRequest, MalformedRequestsAreNotAnswered) {
    const Bytes cases[] = {
        {},
        {3},
        {3, 0, 0, 0},
        {3, 0, 0, 0, 1, 9},
        {5, 0, 0, 0xFF},
        {6, 0, 0, 0, 1, 0},
        {16, 0, 0, 0, 1},
        {16, 0, 0, 0, 1, 2, 0},        // one data byte of two
        {16, 0, 0, 0, 1, 2, 0, 1, 7},  // one too many
        {15, 0, 0, 0, 1, 1},
    };
    for (const Bytes& pdu : cases) {
        // The reply starts with a byte, as when a TCP header precedes the answer.
        Bytes reply{9};
        EXPECT_FALSE(m_Path.AnswerRequest(pdu.data(), pdu.size(), "x", reply)) << pdu.size();
    }
    EXPECT_TRUE(m_Values.Writes.empty());
}

TEST_F(ModbusRequest, FindsTcpFramesAndAnswersWithTheirHeader) {
    // Transaction 0x1234, length 6, unit 7, then read one holding register at 0, which is Speed
    // 1500 = 0x05DC; the answer's length is 5.
    const Bytes frame = {0x12, 0x34, 0, 0, 0, 6, 7, 3, 0, 0, 0, 1};
    size_t length = 0;
    // Every shorter prefix, including those under 6 bytes, is incomplete.
    for (size_t cut = 0; cut < frame.size(); ++cut)
        EXPECT_EQ(CModbusRequestPath::TcpFrame(frame.data(), cut, length),
                  CModbusRequestPath::Frame::kIncomplete) << cut;
    EXPECT_EQ(CModbusRequestPath::TcpFrame(frame.data(), frame.size(), length),
              CModbusRequestPath::Frame::kComplete);
    EXPECT_EQ(length, frame.size());
    Bytes reply;
    ASSERT_TRUE(m_Path.AnswerTcp(frame.data(), frame.size(), "x", reply));
    EXPECT_EQ(reply, (Bytes{0x12, 0x34, 0, 0, 0, 5, 7, 3, 2, 0x05, 0xDC}));

    struct Case {
        const char* what;
        Bytes head;
    };
    // Lengths below 2 or above 254 are malformed once 6 bytes are present.
    const Case malformed[] = {
        {"protocol id 1", {0, 1, 0, 1, 0, 6}},
        {"length 1", {0, 1, 0, 0, 0, 1}},
        {"length 0", {0, 1, 0, 0, 0, 0}},
        {"length 255", {0, 1, 0, 0, 0, 255}},
        {"length 65535", {0, 1, 0, 0, 0xFF, 0xFF}},
    };
    for (const Case& c : malformed)
        EXPECT_EQ(CModbusRequestPath::TcpFrame(c.head.data(), c.head.size(), length),
                  CModbusRequestPath::Frame::kMalformed) << c.what;
}

TEST(ModbusValueText, WritesTheShortestTextThatHoldsTheValue) {
    EXPECT_EQ(ModbusValueText(42, false), "42");
    EXPECT_EQ(ModbusValueText(-7, true), "-7");
    // The float 0.1f is about 0.10000000149 as a double; 6 digits already round-trip to it.
    EXPECT_EQ(ModbusValueText(0.1f, true), "0.1");
    // Not from a float, so %.10g applies and the trailing zero of 12.34567890 is dropped.
    EXPECT_EQ(ModbusValueText(12.3456789012, false), "12.3456789");
}

}  // namespace
}  // namespace rn
