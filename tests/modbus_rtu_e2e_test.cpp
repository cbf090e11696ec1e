// Modbus RTU units run by the real Runnoch on a serial line without
// hardware: a pseudo-terminal pair of socat (tests/support/pty_pair.h) with
// our simulator runnoch-modbus-sim, or the independent serial server of
// Debian's pymodbus, on the line's other end. Two slave ids share the line;
// the device dies and comes back, and so does the line.
//
// The line runs at 19200 8N1: the kernel's pseudo-terminals refuse even
// parity to pymodbus' serial library always, and to a terminal opened again
// after a close; the standard's default (a CommPort of the device alone,
// 19200 8E1) is shown on a fresh line.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "core/model/attributes.h"
#include "tests/support/attribute_wait.h"
#include "tests/support/modbus_device.h"
#include "tests/support/paths.h"
#include "tests/support/pty_pair.h"
#include "tests/support/rtdb_test_client.h"
#include "tests/support/runnoch_process.h"
#include "tests/support/startup_log_lines.h"
#include "tests/support/temp_dir.h"

namespace rn {
namespace {

using test::CModbusDevice;
using test::CPtyPair;
using test::CRtdbTestClient;
using test::CRunnochProcess;

std::string Configuration(const std::string& line) {
    const std::string ni = "  Format = int\n  Unit = -\n  ScaleMode = None\n  ScaleFactor = 1\n"
                           "  Offset = 0\n  Threshold = 0\n";
    return "H TARVENHOLT\n"
           "DI 10 10 In1\n  Invert = 0\n"
           "DO 10 20 Out1\n  Invert = 0\n"
           "NI 10 30 Level\n" + ni +
           "NI 10 40 Aux\n" + ni +
           "DO 10 50 Out2\n  Invert = 0\n"
           "UNIT 20 10 DriveA\n  Type = modbus-rtu\n  CommPort = " + line +
           "\n  PhysAddr = 1\n  Channel = In1\n  Channel = Out1\n  ir:0 = Level\n"
           "UNIT 20 20 DriveB\n  Type = MODBUS-RTU\n  CommPort = " + line +
           "\n  PhysAddr = 2\n  ir:0 = Aux\n  co:3 = Out2\n"
           "PAR 30 10 _ModbusCycle\n  Cat = PP\n  Unit = ms\n  InitValue = 20\n  Format = int\n"
           "  LimitLow = 5\n  LimitHigh = 60000\n"
           "PAR 30 20 _ModbusTimeout\n  Cat = PP\n  Unit = ms\n  InitValue = 200\n"
           "  Format = int\n  LimitLow = 10\n  LimitHigh = 60000\n"
           "END\n";
}

class ModbusRtuLine : public ::testing::TestWithParam<CModbusDevice::Kind> {
protected:
    void SetUp() override {
        if (!CPtyPair::Available()) GTEST_SKIP() << "socat is not installed";
        if (!CModbusDevice::Available(GetParam())) GTEST_SKIP() << "pymodbus is not installed";
        m_Format = "8N1";
        ASSERT_TRUE(m_Line.Start()) << m_Line.Error();
        ASSERT_TRUE(m_Device.Start({1, 2}, 0, {"--serial", m_Line.B() + ":19200:" + m_Format}))
            << m_Device.Error();
        m_Process = std::make_unique<CRunnochProcess>(
            Configuration(m_Line.A() + ":19200:" + m_Format));
        ASSERT_TRUE(m_Process->Start()) << m_Process->Error();
        ASSERT_TRUE(m_Client.Connect(m_Process->Port()));
    }
    void TearDown() override { m_Client.Close(); }
    std::string Log() { return m_Process->ReadFile("SULOG.TXT"); }

    testing::TempDir m_Dir;
    CPtyPair m_Line{m_Dir.Dir() + "line"};
    std::string m_Format;
    CModbusDevice m_Device{GetParam()};
    std::unique_ptr<CRunnochProcess> m_Process;
    CRtdbTestClient m_Client;
};

TEST_P(ModbusRtuLine, TwoSlavesShareTheLineLoseItAndGetItBack) {
    // Both slaves are polled on the one line.
    ASSERT_TRUE(m_Device.Send("1:di 0 1"));
    ASSERT_TRUE(m_Device.Send("1:ir 0 123"));
    ASSERT_TRUE(m_Device.Send("2:ir 0 45"));
    EXPECT_ATTRIBUTE(m_Client, "In1", kAttrVal, "1");
    EXPECT_ATTRIBUTE(m_Client, "Level", kAttrDat, "123");
    EXPECT_ATTRIBUTE(m_Client, "Aux", kAttrDat, "45");
    // Outputs of either slave go out (forced through the service mode).
    size_t mark = m_Device.Mark();
    ASSERT_EQ(m_Client.Set("Out1", kAttrSvV, "1"), 0);
    ASSERT_EQ(m_Client.Set("Out1", kAttrSvM, "1"), 0);
    ASSERT_EQ(m_Client.Set("Out2", kAttrSvV, "1"), 0);
    ASSERT_EQ(m_Client.Set("Out2", kAttrSvM, "1"), 0);
    EXPECT_TRUE(m_Device.WaitForLine("write 1:co 0 = 1", 5, mark));
    EXPECT_TRUE(m_Device.WaitForLine("write 2:co 3 = 1", 5, mark));

    // The device dies, the line stays: both units go offline.
    m_Device.Kill();
    EXPECT_ATTRIBUTE(m_Client, "In1", kAttrVal, "2");
    EXPECT_ATTRIBUTE(m_Client, "Aux", kAttrStN, "UNDEF");
    // It comes back with its values at zero: the outputs go out first.
    mark = 0;
    ASSERT_TRUE(m_Device.Restart()) << m_Device.Error();
    EXPECT_TRUE(m_Device.WaitForLine("write 1:co 0 = 1", 10));
    EXPECT_TRUE(m_Device.WaitForLine("write 2:co 3 = 1", 10));
    EXPECT_ATTRIBUTE(m_Client, "In1", kAttrVal, "0");
    ASSERT_TRUE(m_Device.Send("2:ir 0 46"));
    EXPECT_ATTRIBUTE(m_Client, "Aux", kAttrDat, "46");

    // The line itself goes (an adapter pulled) and comes back.
    m_Device.Kill();
    m_Line.Kill();
    EXPECT_ATTRIBUTE(m_Client, "In1", kAttrVal, "2");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(m_Line.Start()) << m_Line.Error();
    ASSERT_TRUE(m_Device.Restart()) << m_Device.Error();
    ASSERT_TRUE(m_Device.Send("1:di 0 1"));
    EXPECT_ATTRIBUTE(m_Client, "In1", kAttrVal, "1");
    ASSERT_TRUE(m_Device.Send("2:ir 0 47"));
    EXPECT_ATTRIBUTE(m_Client, "Aux", kAttrDat, "47");

    EXPECT_EQ(testing::CountMessages(Log(), 55, "DriveA"), 2) << Log();
    EXPECT_EQ(testing::CountMessages(Log(), 56, "DriveA"), 2) << Log();
    EXPECT_EQ(testing::CountMessages(Log(), 55, "DriveB"), 2) << Log();
    m_Client.Close();
    EXPECT_TRUE(m_Process->Stop());
}

INSTANTIATE_TEST_SUITE_P(Devices, ModbusRtuLine,
                         ::testing::Values(CModbusDevice::kSimulator, CModbusDevice::kPymodbus),
                         [](const auto& info) {
                             return info.param == CModbusDevice::kSimulator ? "Simulator"
                                                                            : "Pymodbus";
                         });

// The device alone names the standard's default line, 19200 8E1, on both
// ends.
TEST(ModbusRtuDefault, TheDeviceAloneIs19200EvenParity) {
    if (!CPtyPair::Available()) GTEST_SKIP() << "socat is not installed";
    testing::TempDir dir;
    CPtyPair line(dir.Path("line"));
    ASSERT_TRUE(line.Start()) << line.Error();
    CModbusDevice device;
    ASSERT_TRUE(device.Start({7}, 0, {"--serial", line.B()})) << device.Error();
    EXPECT_EQ(device.Lines().front(), "listening on " + line.B() + ":19200:8E1");
    CRunnochProcess process(
        "H TARVENHOLT\nDI 10 10 In1\n  Invert = 0\n"
        "UNIT 20 10 Meter\n  Type = MODBUS-RTU\n  CommPort = " + line.A() +
        "\n  PhysAddr = 7\n  Channel = In1\nEND\n");
    ASSERT_TRUE(process.Start()) << process.Error();
    CRtdbTestClient client;
    ASSERT_TRUE(client.Connect(process.Port()));
    ASSERT_TRUE(device.Send("di 0 1"));
    EXPECT_ATTRIBUTE(client, "In1", kAttrVal, "1");
    client.Close();
    EXPECT_TRUE(process.Stop());
}

// The example's pump line on a serial line: a press of the start button on
// the slave reaches the motor coil through the state machine.
TEST(ModbusRtuExample, ThePumpLineRunsOnASerialLine) {
    if (!CPtyPair::Available()) GTEST_SKIP() << "socat is not installed";
    testing::TempDir dir;
    CPtyPair line(dir.Path("line"));
    ASSERT_TRUE(line.Start()) << line.Error();
    CModbusDevice device;
    ASSERT_TRUE(device.Start({1}, 0, {"--serial", line.B() + ":19200:8N1"})) << device.Error();
    const std::string example = testing::SourceDir() + "/examples/modbus_line/";
    std::string text = testing::TempDir::ReadFile(example + "line_rtu.tqd");
    const std::string from = "CommPort = /tmp/runnoch-line/a";
    ASSERT_NE(text.find(from), std::string::npos);
    text.replace(text.find(from), from.size(), "CommPort = " + line.A());
    CRunnochProcess process(text);
    for (const char* file : {"Line.iod", "Line.str"})
        std::filesystem::copy_file(example + file, process.Directory() + file);
    ASSERT_TRUE(process.Start()) << process.Error();
    EXPECT_TRUE(device.WaitForLine("write 1:co 0 = 0 0"));
    const size_t mark = device.Mark();
    ASSERT_TRUE(device.Send("di 0 1"));
    EXPECT_TRUE(device.WaitForLine("write 1:co 0 = 1", 5, mark));
    CRtdbTestClient client;
    ASSERT_TRUE(client.Connect(process.Port()));
    EXPECT_ATTRIBUTE(client, "LineControl", kAttrStN, "Running");
    client.Close();
    EXPECT_TRUE(process.Stop());
}

// Wrong serial settings are reported at start, and the unit left out.
TEST(ModbusRtuSettings, WrongCommPortsAndIdsAreReported) {
    std::string text =
        "H TARVENHOLT\nDI 10 10 In1\n  Invert = 0\nDI 10 20 In2\n  Invert = 0\n"
        "DI 10 30 In3\n  Invert = 0\nDI 10 40 In4\n  Invert = 0\n"
        "UNIT 20 10 BadBaud\n  Type = MODBUS-RTU\n  CommPort = /dev/ttyS0:12345:8E1\n"
        "  PhysAddr = 1\n  Channel = In1\n"
        "UNIT 20 20 BadFormat\n  Type = MODBUS-RTU\n  CommPort = /dev/ttyS0:19200:9X1\n"
        "  PhysAddr = 1\n  Channel = In2\n"
        "UNIT 20 30 Broadcast\n  Type = MODBUS-RTU\n  CommPort = /nonexistent/tty\n"
        "  PhysAddr = 0\n  Channel = In3\n"
        "UNIT 20 40 OtherSpeed\n  Type = MODBUS-RTU\n  CommPort = /nonexistent/tty:9600:8N1\n"
        "  PhysAddr = 3\n  Channel = In4\n"
        "UNIT 20 50 FirstOnLine\n  Type = MODBUS-RTU\n  CommPort = /nonexistent/tty\n"
        "  PhysAddr = 2\n"
        "END\n";
    CRunnochProcess process(text);
    ASSERT_TRUE(process.Start()) << process.Error();
    // The units are reported once their handlers started.
    ASSERT_TRUE(process.WaitForOutput("Exit program by pressing")) << process.Output();
    const std::string log = process.ReadFile("SULOG.TXT");
    EXPECT_EQ(testing::CountMessages(log, 50, "BadBaud"), 1) << log;
    EXPECT_EQ(testing::CountMessages(log, 50, "BadFormat"), 1) << log;
    EXPECT_EQ(testing::CountMessages(log, 51, "Broadcast"), 1) << log;
    // Units are taken in name order: FirstOnLine sets the line's settings.
    EXPECT_EQ(testing::CountMessages(log, 50, "OtherSpeed"), 1) << log;
    EXPECT_EQ(testing::CountMessages(log, 50, "FirstOnLine"), 0) << log;
    EXPECT_TRUE(process.Stop());
}

}  // namespace
}  // namespace rn
