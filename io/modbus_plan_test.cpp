/*
 * Tests the Modbus plan and its parsers. It covers the CommPort and channel keyword parsers,
 * BuildModbusPlan on a real system loaded from a written configuration, the split of long read
 * runs, the start-up log of CModbusIo for units with bad settings, and the serial port parser. The
 * fixture writes app.tqd with fixed objects plus one unit, Rack, whose channel lines each test
 * supplies. It then creates the system, finds Rack, and closes the system after each test. Places
 * and Blocks turn a plan into one-line strings for comparison.
 */
#include "io/modbus_plan.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/model/attributes.h"
#include "core/objects/io_unit.h"
#include "core/system/vfsm_system.h"
#include "io/modbus_io.h"
#include "tests/support/startup_log_lines.h"
#include "tests/support/temp_dir.h"

namespace rn {
namespace {

using rn::testing::TempDir;

TEST(ModbusPlan, CommPortForms) {
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        int port;
    };
    // Covers the default port 502, both port bounds, an empty host or port, port 0 and 65536,
    // trailing letters, a space in the host, the word None and a serial-style text, which the TCP
    // form refuses.
    const Case kCases[] = {
        {"plc1", true, "plc1", 502},
        {"10.0.0.7:1502", true, "10.0.0.7", 1502},
        {"io-rack_2.plant.local:65535", true, "io-rack_2.plant.local", 65535},
        {"", false, "", 0},
        {":502", false, "", 0},
        {"plc1:", false, "", 0},
        {"plc1:0", false, "", 0},
        {"plc1:65536", false, "", 0},
        {"plc1:50x", false, "", 0},
        {"plc 1", false, "", 0},
        {"None", false, "", 0},  // a unit without CommPort
        {"localhost", true, "localhost", 502},
        {"COM1:9600,8,N,1", false, "", 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        std::string host;
        int port = 0;
        ASSERT_EQ(ParseCommPort(c.text, host, port), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(port, c.port);
    }
}

TEST(ModbusPlan, ChannelKeywordForms) {
    struct Case {
        const char* keyword;
        bool ok;
        bool named;
        ModbusTable table;
        int address;
        bool isSigned;
    };
    // Plain keywords such as Channel and In3 come back not named. Table names accept either
    // spelling in any case; the suffix s or S makes the register signed, and u keeps it unsigned.
    const Case kCases[] = {
        {"Channel", true, false, ModbusTable::Coil, 0, false},
        {"In3", true, false, ModbusTable::Coil, 0, false},
        {"co:12", true, true, ModbusTable::Coil, 12, false},
        {"Coil:0", true, true, ModbusTable::Coil, 0, false},
        {"DI:7", true, true, ModbusTable::DiscreteInput, 7, false},
        {"discrete:65535", true, true, ModbusTable::DiscreteInput, 65535, false},
        {"ir:3", true, true, ModbusTable::InputRegister, 3, false},
        {"Input:3:s", true, true, ModbusTable::InputRegister, 3, true},
        {"hr:40:u", true, true, ModbusTable::HoldingRegister, 40, false},
        {"HOLDING:1:S", true, true, ModbusTable::HoldingRegister, 1, true},
        {"hr:65536", false, true, ModbusTable::Coil, 0, false},
        {"hr:-1", false, true, ModbusTable::Coil, 0, false},
        {"hr:", false, true, ModbusTable::Coil, 0, false},
        {"hr:1x", false, true, ModbusTable::Coil, 0, false},
        {"xx:1", false, true, ModbusTable::Coil, 0, false},
        {"co:1:s", false, true, ModbusTable::Coil, 0, false},
        {"hr:1:q", false, true, ModbusTable::Coil, 0, false},
        {":", false, true, ModbusTable::Coil, 0, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.keyword);
        CModbusAddress address;
        ASSERT_EQ(ParseChannelKeyword(c.keyword, address), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(address.m_Named, c.named);
        if (!c.named) continue;
        EXPECT_EQ(address.m_Table, c.table);
        EXPECT_EQ(address.m_Address, c.address);
        EXPECT_EQ(address.m_Signed, c.isSigned);
    }
}

// A real system with one unit; the plan is built from its linked objects.
class ModbusPlanOfUnit : public ::testing::Test {
protected:
    // extra adds object lines before the unit so a test can bring more objects; channels becomes
    // the unit's body of keyword = object lines.
    void Load(const std::string& channels, const std::string& extra = std::string()) {
        const std::string config =
            "H TARVENHOLT\n"
            "DI 1 1 D1\nDI 1 1 D2\nDI 1 1 D3\nDO 1 1 Q1\nDO 1 1 Q2\n"
            "NI 1 1 N1\nNI 1 1 N2\nNO 1 1 O1\nNO 1 1 O2\nDAT 1 1 Data\n" +
            extra +
            "UNIT 1 1 Rack\n  Type = modbus-tcp\n  CommPort = 127.0.0.1:1\n  PhysAddr = 3\n" +
            channels + "END\n";
        m_Dir.Write("app.tqd", config);
        ASSERT_TRUE(m_System.Create(m_Dir.Dir(), m_Dir.Dir(), m_Dir.Path("app.tqd"), false));
        m_Unit = static_cast<C_UNIT*>(m_System.Rtdb().Find("Rack"));
        ASSERT_NE(m_Unit, nullptr);
    }
    void TearDown() override { m_System.Close(); }

    // Writes each channel as Name@table:address, with "s" for a signed register, followed by a
    // space.
    static std::string Places(const std::vector<CModbusChannel>& channels) {
        std::string text;
        for (const CModbusChannel& c : channels)
            text += c.m_Object->GetName() + "@" + ModbusTableName(c.m_Table) + ":" +
                    std::to_string(c.m_Address) + (c.m_Signed ? "s" : "") + " ";
        return text;
    }
    static std::string Blocks(const std::vector<CModbusBlock>& blocks) {
        std::string text;
        for (const CModbusBlock& b : blocks)
            text += std::string(ModbusTableName(b.m_Table)) + ":" + std::to_string(b.m_Start) +
                    "+" + std::to_string(b.m_Count) + " ";
        return text;
    }

    TempDir m_Dir;
    CVfsmSystem m_System;
    C_UNIT* m_Unit = nullptr;
};

TEST_F(ModbusPlanOfUnit, PlainKeywordsTakeConsecutiveAddressesPerType) {
    // Channels of the four types are interleaved, yet each type counts on its own: D1, D2, D3
    // become di 0, 1, 2 and Q1, Q2 become co 0, 1.
    Load("  Channel = D1\n  Channel = Q1\n  Channel = D2\n  Channel = N1\n  Channel = O1\n"
         "  Channel = D3\n  Channel = Q2\n  Channel = N2\n  Channel = O2\n");
    const CModbusPlan plan = BuildModbusPlan(*m_Unit);
    EXPECT_TRUE(plan.m_Problems.empty());
    EXPECT_EQ(Places(plan.m_Inputs), "D1@di:0 D2@di:1 D3@di:2 N1@ir:0 N2@ir:1 ");
    EXPECT_EQ(Places(plan.m_Outputs), "Q1@co:0 Q2@co:1 O1@hr:0 O2@hr:1 ");
    EXPECT_EQ(Blocks(plan.m_Reads), "di:0+3 ir:0+2 ");
    EXPECT_EQ(plan.m_Inputs[0].m_Channel, 0);
    // After sorting, Outputs[1] is Q2 at co:1, the seventh channel, so its 0-based channel is 6.
    EXPECT_EQ(plan.m_Outputs[1].m_Channel, 6);
}

TEST_F(ModbusPlanOfUnit, NamedAddressesGapsAndContinuation) {
    // A device with holding registers only: inputs read them too. A plain
    // keyword continues after the previous channel of its type.
    Load("  hr:10 = N1\n  Channel = N2\n  hr:20 = O1\n  Channel = O2\n  co:5 = D1\n"
         "  Channel = D2\n  di:9 = D3\n  hr:12:s = Data\n");
    // N2 follows N1 on hr 11, O2 follows O1 on hr 21, and D2 follows D1 on co 6, since a DI may
    // read coils. Data is a DAT object, which no table carries, so hr:12:s is refused with message
    // 54.
    const CModbusPlan plan = BuildModbusPlan(*m_Unit);
    EXPECT_EQ(Places(plan.m_Inputs), "D3@di:9 D1@co:5 D2@co:6 N1@hr:10 N2@hr:11 ");
    EXPECT_EQ(Places(plan.m_Outputs), "O1@hr:20 O2@hr:21 ");
    // Sorting puts the discrete input first, then the coils, then the holding registers, and each
    // run becomes one block.
    EXPECT_EQ(Blocks(plan.m_Reads), "di:9+1 co:5+2 hr:10+2 ");
    ASSERT_EQ(plan.m_Problems.size(), 1u);  // the data object
    EXPECT_EQ(plan.m_Problems[0].m_Number, 54);
}

TEST_F(ModbusPlanOfUnit, ProblemsLeaveTheChannelOut) {
    // Each line breaks one rule. 70000 exceeds the range (52); Q2 repeats co:1 (53); O1 is an NO
    // on a discrete input and D1 a DI on an input register (54); bogus is no table (52). D3 is the
    // first DI accepted, so it takes di 0. Missing names no object and leaves no problem.
    Load("  hr:70000 = N1\n  co:1 = Q1\n  co:1 = Q2\n  di:4 = O1\n  ir:2:s = D1\n"
         "  bogus:1 = D2\n  Channel = D3\n  Channel = Missing\n");
    const CModbusPlan plan = BuildModbusPlan(*m_Unit);
    EXPECT_EQ(Places(plan.m_Inputs), "D3@di:0 ");
    EXPECT_EQ(Places(plan.m_Outputs), "Q1@co:1 ");
    std::vector<std::string> got;
    for (const CModbusProblem& p : plan.m_Problems)
        got.push_back(std::to_string(p.m_Number) + " " + p.m_First + " / " + p.m_Second);
    const std::vector<std::string> want = {
        "52 channel 1 (hr:70000 = N1) / Rack",
        "53 channel 3 (co:1 = Q2) at co:1 / Rack",
        "54 channel 4 (di:4 = O1) on di / Rack",
        "54 channel 5 (ir:2:s = D1) on ir / Rack",
        "52 channel 6 (bogus:1 = D2) / Rack",
    };
    // Problems keep channel order, and the second text is always the unit name.
    EXPECT_EQ(got, want);
}

TEST_F(ModbusPlanOfUnit, LongRunsSplitAtTheProtocolLimit) {
    std::string channels;
    std::string extra;
    for (int i = 0; i < 130; ++i) {
        extra += "NI 1 1 R" + std::to_string(i) + "\n";
        channels += "  Channel = R" + std::to_string(i) + "\n";
    }
    Load(channels, extra);
    // The run splits at the 125-register read limit, leaving 5 for a second block.
    EXPECT_EQ(Blocks(BuildModbusPlan(*m_Unit).m_Reads), "ir:0+125 ir:125+5 ");
}

// Start-up reports the unit-level problems in SULOG.TXT and serves the rest.
TEST(ModbusIo, UnitProblemsAreLoggedAndTheUnitLeftOut) {
    TempDir dir;
    // The initial value 2 of _ModbusCycle is below its LimitLow of 5, so the default is used (58).
    // "plc:x" has a non-numeric port (50), and 250 is outside 0 to 247 and 255 (51). Good uses the
    // allowed id 255, and Other is not a Modbus type.
    dir.Write("app.tqd",
              "H TARVENHOLT\nDI 1 1 D1\n"
              "PAR 1 1 _ModbusCycle\n  Cat = PP\n  Unit = ms\n  InitValue = 2\n  Format = int\n"
              "  LimitLow = 5\n  LimitHigh = 60000\n"
              "UNIT 1 1 BadPort\n  Type = MODBUS-TCP\n  CommPort = plc:x\n  PhysAddr = 1\n"
              "  Channel = D1\n"
              "UNIT 1 1 BadId\n  Type = Modbus-Tcp\n  CommPort = plc\n  PhysAddr = 250\n"
              "UNIT 1 1 Good\n  Type = MODBUS-TCP\n  CommPort = 127.0.0.1:1\n  PhysAddr = 255\n"
              "  Channel = D1\n"
              "UNIT 1 1 Other\n  Type = DI16\n  CommPort = None\n  PhysAddr = 1\n  Channel = D1\n"
              "END\n");
    CVfsmSystem system;
    ASSERT_TRUE(system.Create(dir.Dir(), dir.Dir(), dir.Path("app.tqd"), false));
    CModbusIo io;
    // Of the three MODBUS-TCP units only Good passes the checks; Start is expected to give 1.
    EXPECT_EQ(io.Start(system.Rtdb()), 1);
    // The unit that is served finds no device there: one offline message.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Polls the log every 10 ms, for at most five seconds, until Good's offline message appears.
    while (dir.Read("SULOG.TXT").find("Modbus unit offline: 127.0.0.1:1 id 255: ") ==
               std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The extra wait lets further connection tries run, so the count below shows the offline
    // message is written once, not once per try.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a few more tries
    io.Stop();
    system.Close();
    using rn::testing::LogLine;
    const std::vector<std::string> lines = rn::testing::MessageLines(dir.Read("SULOG.TXT"));
    const std::vector<std::string> want = {
        LogLine("E1", "51", "Modbus unit id (PhysAddr) not 0 to 247 or 255: 250", "BadId"),
        LogLine("E2", "50", "Modbus CommPort is not host[:port]: plc:x", "BadPort"),
        LogLine("E3", "58", "Modbus setting out of range, default used: _ModbusCycle = 2",
                "_ModbusCycle"),
    };
    // The Modbus lines written at start (the unit Good goes offline later).
    std::vector<std::string> modbus;
    // Keeps the lines whose message number, at offset 5, is 50, 51 or 58: the messages written at
    // start.
    for (const std::string& line : lines)
        if (line.compare(5, 3, "50 ") == 0 || line.compare(5, 3, "51 ") == 0 ||
            line.compare(5, 3, "58 ") == 0)
            modbus.push_back(line);
    EXPECT_EQ(modbus, want);
    int offline = 0;
    for (const std::string& line : lines)
        if (line.compare(5, 3, "55 ") == 0) ++offline;
    EXPECT_EQ(offline, 1) << dir.Read("SULOG.TXT");
}

}  // namespace
}  // namespace rn

namespace rn {
namespace {

TEST(ModbusSerialPort, ReadsTheLineSettings) {
    struct Case {
        const char* text;
        bool ok;
        const char* line;  // Text() when ok
    };
    // A bare device gets 19200 baud and 8E1, and a lower-case parity is written back upper case.
    // Refused: a name without a path, "/" alone, empty and None, a missing format, baud 12345 or
    // negative, 9 data bits, parity X, 3 stop bits and an extra field.
    const Case cases[] = {
        {"/dev/ttyUSB0", true, "/dev/ttyUSB0:19200:8E1"},
        {"/dev/ttyUSB0:9600:8N1", true, "/dev/ttyUSB0:9600:8N1"},
        {"/dev/ttyS1:115200:7o2", true, "/dev/ttyS1:115200:7O2"},
        {"/tmp/line/a:19200:8E1", true, "/tmp/line/a:19200:8E1"},
        {"ttyUSB0", false, ""},
        {"/", false, ""},
        {"", false, ""},
        {"None", false, ""},
        {"/dev/ttyUSB0:19200", false, ""},
        {"/dev/ttyUSB0:12345:8E1", false, ""},
        {"/dev/ttyUSB0:19200:9E1", false, ""},
        {"/dev/ttyUSB0:19200:8X1", false, ""},
        {"/dev/ttyUSB0:19200:8E3", false, ""},
        {"/dev/ttyUSB0:19200:8E1:x", false, ""},
        {"/dev/ttyUSB0:-19200:8E1", false, ""},
    };
    for (const Case& c : cases) {
        CSerialSettings settings;
        EXPECT_EQ(ParseSerialPort(c.text, settings), c.ok) << c.text;
        if (c.ok) EXPECT_EQ(settings.Text(), c.line) << c.text;
    }
}

}  // namespace
}  // namespace rn
