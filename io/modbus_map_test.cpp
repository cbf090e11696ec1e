/*
 * Checks the Modbus server's map parser and register codec. It covers one map that uses every
 * entry form, a table of single wrong lines with their exact messages, a file with several wrong
 * lines, and values carried through the register encoder and decoder. Each parse case uses a fresh
 * CModbusMap and error vector. After a failed parse the map is expected to hold no entries.
 */
#include "io/modbus_map.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/model/attributes.h"

namespace rn {
namespace {

TEST(ModbusMap, ReadsEveryFormOfEntry) {
    CModbusMap map;
    std::vector<std::string> errors;
    ASSERT_TRUE(map.Parse("# panel map\n"
                          "\n"
                          "coil 0 Motor.Val rw   # the pump\n"
                          "di 3 StartButton.Val\n"
                          "IR 0 TankLevel.Dat s16 scale=10 offset=-5\n"
                          "hr 10 SpeedSetpoint.Dat u32 rw\n"
                          "hr 12 Ratio.Dat f32 RW Scale=0.5\n"
                          "holding 20 Count.Dat s32\n"
                          "word-order low-first\n",
                          errors))
        << errors[0];
    EXPECT_TRUE(map.LowWordFirst());
    ASSERT_EQ(map.Entries().size(), 6u);
    const CModbusMapEntry& motor = map.Entries()[0];
    // Motor is on the third text line, after the comment and the blank line, so m_Line is 3.
    EXPECT_EQ(motor.m_Line, 3);
    EXPECT_EQ(motor.m_Table, ModbusTable::Coil);
    EXPECT_EQ(motor.m_Object, "Motor");
    EXPECT_EQ(motor.m_Code, kAttrVal);
    EXPECT_TRUE(motor.m_Writable);
    const CModbusMapEntry& level = map.Entries()[2];
    EXPECT_EQ(level.m_Type, ModbusValueType::S16);
    EXPECT_FALSE(level.m_Writable);
    EXPECT_DOUBLE_EQ(level.m_Scale, 10);
    EXPECT_DOUBLE_EQ(level.m_Offset, -5);
    EXPECT_EQ(level.m_Code, kAttrDat);
    EXPECT_EQ(map.Entries()[4].m_Type, ModbusValueType::F32);
    EXPECT_TRUE(map.Entries()[4].m_Writable);
    EXPECT_DOUBLE_EQ(map.Entries()[4].m_Scale, 0.5);

    int entry = -1, part = -1;
    // SpeedSetpoint is u32 at hr 10, so it also takes hr 11; Find gives its index 3 and part 1,
    // its second register.
    EXPECT_TRUE(map.Find(ModbusTable::HoldingRegister, 11, entry, part));
    EXPECT_EQ(entry, 3);
    EXPECT_EQ(part, 1);
    // Count is s32 at hr 20 and holds 20 and 21; address 22 lies just past it and is unmapped.
    EXPECT_TRUE(map.Find(ModbusTable::HoldingRegister, 21, entry, part));
    EXPECT_EQ(entry, 5);
    EXPECT_FALSE(map.Find(ModbusTable::HoldingRegister, 22, entry, part));
    // Tables are apart: coil 3 is not discrete input 3.
    EXPECT_FALSE(map.Find(ModbusTable::Coil, 3, entry, part));
    EXPECT_TRUE(map.Find(ModbusTable::DiscreteInput, 3, entry, part));
}

TEST(ModbusMap, ReportsEachWrongLineWithItsNumber) {
    struct Case {
        const char* line;
        const char* error;  // expected, after "line 2: "
    };
    const Case cases[] = {
        {"hr 1", "expected TABLE ADDRESS NAME.ATTR"},
        {"xx 1 A.Dat", "unknown table \"xx\" (coil, di, ir or hr)"},
        {"hr 65536 A.Dat", "address \"65536\" is not a number from 0 to 65535"},
        {"hr -1 A.Dat", "address \"-1\" is not a number from 0 to 65535"},
        {"hr 0x10 A.Dat", "address \"0x10\" is not a number from 0 to 65535"},
        {"hr 1 ADat", "\"ADat\" is not NAME.ATTR"},
        {"hr 1 A.", "\"A.\" is not NAME.ATTR"},
        {"hr 1 .Dat", "\".Dat\" is not NAME.ATTR"},
        {"hr 1 A.Zzz", "unknown attribute \"Zzz\""},
        {"hr 1 A.Dat u64", "unknown word \"u64\""},
        {"hr 1 A.Dat u16 s16", "two types"},
        {"coil 1 A.Val s16", "a type is for registers only"},
        {"di 1 A.Val rw", "\"rw\" is for coils and holding registers, not di"},
        {"ir 1 A.Dat rw", "\"rw\" is for coils and holding registers, not ir"},
        {"hr 1 A.Dat scale=0", "scale \"0\" is not a number other than 0"},
        {"hr 1 A.Dat scale=abc", "scale \"abc\" is not a number other than 0"},
        {"hr 1 A.Dat offset=1e999", "offset \"1e999\" is not a number"},
        {"hr 1 A.Dat scale=2 scale=3", "scale \"3\" is given twice"},
        {"coil 1 A.Val offset=1", "offset is for registers only"},
        {"hr 65535 A.Dat f32", "a f32 entry takes two registers; 65535 is the last address"},
        {"hr 5 B.Dat", "hr 5 is mapped on line 1 already"},
        {"hr 4 B.Dat u32", "hr 5 is mapped on line 1 already"},
        {"word-order middle", "expected \"word-order low-first\" or \"word-order high-first\""},
    };
    for (const Case& c : cases) {
        CModbusMap map;
        std::vector<std::string> errors;
        EXPECT_FALSE(map.Parse(std::string("hr 5 A.Dat\n") + c.line + "\n", errors)) << c.line;
        ASSERT_EQ(errors.size(), 1u) << c.line;
        EXPECT_EQ(errors[0], std::string("line 2: ") + c.error) << c.line;
        EXPECT_TRUE(map.Entries().empty()) << c.line;
    }
}

TEST(ModbusMap, ListsEveryWrongLineNotJustTheFirst) {
    CModbusMap map;
    std::vector<std::string> errors;
    EXPECT_FALSE(map.Parse("hr 1 A.Dat\nhr x A.Dat\n# fine\ncoil 2 A.Val s32\n", errors));
    ASSERT_EQ(errors.size(), 2u);
    // rfind starting at position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(errors[0].rfind("line 2: ", 0), 0u);
    EXPECT_EQ(errors[1].rfind("line 4: ", 0), 0u);
}

TEST(ModbusMap, RegistersCarryValuesBothWays) {
    struct Case {
        ModbusValueType type;
        double scale, offset;
        bool lowFirst;
        double value;
        uint16_t r0, r1;
    };
    // Worked values: 12.34 * 10 = 123.4 rounds to 123; 70000 and -3 stop at the u16 ends; -50 +
    // 100 = 50; 70000 is 0x00011170, high word 0x0001 first, swapped for low-first; 1.5 as an IEEE
    // single is 0x3FC00000; -0.25 * 2 = -0.5 is 0xBF000000.
    const Case cases[] = {
        {ModbusValueType::U16, 1, 0, false, 1234, 1234, 0},
        {ModbusValueType::U16, 10, 0, false, 12.34, 123, 0},       // rounded
        {ModbusValueType::U16, 1, 0, false, 70000, 65535, 0},       // stops at the range
        {ModbusValueType::U16, 1, 0, false, -3, 0, 0},
        {ModbusValueType::S16, 1, 0, false, -2, 0xFFFE, 0},
        {ModbusValueType::S16, 1, 100, false, -50, 50, 0},
        {ModbusValueType::U32, 1, 0, false, 70000, 0x0001, 0x1170},
        {ModbusValueType::U32, 1, 0, true, 70000, 0x1170, 0x0001},
        {ModbusValueType::S32, 1, 0, false, -1, 0xFFFF, 0xFFFF},
        {ModbusValueType::F32, 1, 0, false, 1.5, 0x3FC0, 0x0000},
        {ModbusValueType::F32, 1, 0, true, 1.5, 0x0000, 0x3FC0},
        {ModbusValueType::F32, 2, 0, false, -0.25, 0xBF00, 0x0000},
    };
    for (const Case& c : cases) {
        CModbusMapEntry entry;
        entry.m_Type = c.type;
        entry.m_Scale = c.scale;
        entry.m_Offset = c.offset;
        uint16_t registers[2] = {0, 0};
        ASSERT_TRUE(EncodeModbusRegisters(entry, c.lowFirst, c.value, registers)) << c.value;
        EXPECT_EQ(registers[0], c.r0) << ModbusValueTypeName(c.type) << " " << c.value;
        EXPECT_EQ(registers[1], c.r1) << ModbusValueTypeName(c.type) << " " << c.value;
    }
    // Back from the registers.
    CModbusMapEntry entry;
    entry.m_Type = ModbusValueType::S16;
    entry.m_Scale = 10;
    entry.m_Offset = 5;
    // 0xFFFB read as s16 is -5, and (-5 - 5) / 10 gives -1.
    const uint16_t raw[2] = {0xFFFB, 0};  // -5
    double value = 0;
    ASSERT_TRUE(DecodeModbusRegisters(entry, false, raw, value));
    EXPECT_DOUBLE_EQ(value, -1);
    entry = CModbusMapEntry();
    entry.m_Type = ModbusValueType::F32;
    // High word 0x7FC0 with low word 0, in high-first order, is an IEEE single-precision NaN,
    // which decoding refuses.
    const uint16_t nan[2] = {0x7FC0, 0};
    EXPECT_FALSE(DecodeModbusRegisters(entry, false, nan, value));
    // Nothing to give for an integer register without a number; a float
    // carries NaN.
    uint16_t registers[2];
    EXPECT_TRUE(EncodeModbusRegisters(entry, false, NAN, registers));
    entry.m_Type = ModbusValueType::U16;
    EXPECT_FALSE(EncodeModbusRegisters(entry, false, NAN, registers));
}

}  // namespace
}  // namespace rn
