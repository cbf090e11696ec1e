// Modbus TCP units run by the real Runnoch against a real Modbus TCP device:
// our simulator runnoch-modbus-sim and, for the main cases, the independent
// server of Debian's pymodbus, so that our client and our simulator cannot
// share one misreading of the protocol.
//
// The application is examples/modbus_line (a pump line on one coupler) with a
// second unit id behind the same port, run with a 20 ms cycle and a 300 ms
// time-out so that the faults show quickly.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/model/attributes.h"
#include "tests/support/attribute_wait.h"
#include "tests/support/modbus_device.h"
#include "tests/support/paths.h"
#include "tests/support/rtdb_test_client.h"
#include "tests/support/runnoch_process.h"
#include "tests/support/startup_log_lines.h"
#include "tests/support/temp_dir.h"

namespace rn {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using test::CModbusDevice;
using test::CRtdbTestClient;
using test::CRunnochProcess;

constexpr int kTimeoutMs = 300;

std::string ExampleDir() {
    return (fs::path(testing::SourceDir()) / "examples" / "modbus_line").string() + "/";
}

void Replace(std::string& text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

// The example's configuration on `port`, 20 ms cycle, short time-out, plus
// `extra` objects before the end line.
std::string LineConfiguration(uint16_t port, const std::string& extra) {
    std::string text = testing::TempDir::ReadFile(ExampleDir() + "line.tqd");
    Replace(text, "CommPort = 127.0.0.1:5020", "CommPort = 127.0.0.1:" + std::to_string(port));
    Replace(text, "  InitValue = 50\n", "  InitValue = 20\n");
    Replace(text, "  InitValue = 300\n", "  InitValue = " + std::to_string(kTimeoutMs) + "\n");
    Replace(text, "END\n", extra + "END\n");
    return text;
}

// Waits until `done` holds; false after `seconds`.
template <typename F>
bool Eventually(F done, int seconds = 20) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string UnitEntry(const std::string& name, uint16_t port, int id,
                      const std::string& channels) {
    return "UNIT 60 10 " + name + "\n  Type = modbus-tcp\n  CommPort = 127.0.0.1:" +
           std::to_string(port) + "\n  PhysAddr = " + std::to_string(id) + "\n" + channels;
}

const char kAuxLevel[] =
    "NI 60 20 AuxLevel\n  Format = int\n  Unit = -\n  ScaleMode = None\n  ScaleFactor = 1\n"
    "  Offset = 0\n  Threshold = 0\n";

class ModbusLine : public ::testing::TestWithParam<CModbusDevice::Kind> {
protected:
    void SetUp() override {
        if (!CModbusDevice::Available(GetParam())) GTEST_SKIP() << "pymodbus is not installed";
        ASSERT_TRUE(m_Device.Start({1, 2})) << m_Device.Error();
        const std::string extra =
            std::string(kAuxLevel) +
            UnitEntry("Rack2", m_Device.Port(), 2, "  Channel = AuxLevel\n") +
            // Outputs only: its device is still watched.
            "DO 60 30 Spare\n  Invert = 0\n" +
            UnitEntry("Rack3", m_Device.Port(), 2, "  co:7 = Spare\n");
        m_Process = std::make_unique<CRunnochProcess>(LineConfiguration(m_Device.Port(), extra));
        for (const char* file : {"Line.iod", "Line.str"})
            fs::copy_file(ExampleDir() + file, m_Process->Directory() + file);
        // The offline and online lines also go to the debug output.
        ::setenv("RUNNOCH_DEBUG", "1", 1);
        const bool started = m_Process->Start();
        ::unsetenv("RUNNOCH_DEBUG");
        ASSERT_TRUE(started) << m_Process->Error();
        ASSERT_TRUE(m_Client.Connect(m_Process->Port()));
    }
    // How many lines of the program's output start with `text`.
    int OutputLines(const std::string& text) {
        int count = 0;
        std::istringstream in(m_Process->Output());
        for (std::string line; std::getline(in, line);)
            if (line.rfind(text, 0) == 0) ++count;
        return count;
    }
    void TearDown() override { m_Client.Close(); }

    std::string Log() { return m_Process->ReadFile("SULOG.TXT"); }

    CModbusDevice m_Device{GetParam()};
    std::unique_ptr<CRunnochProcess> m_Process;
    CRtdbTestClient m_Client;
};

TEST_P(ModbusLine, DrivesThePlantLosesTheDeviceAndTakesItBack) {
    // At the first contact every output is written with its level.
    EXPECT_TRUE(m_Device.WaitForLine("write 1:co 0 = 0 0"));
    EXPECT_TRUE(m_Device.WaitForLine("write 1:hr 10 = 0"));

    // A discrete input moves the state machine, whose output reaches a coil.
    size_t mark = m_Device.Mark();
    ASSERT_TRUE(m_Device.Send("di 0 1"));
    EXPECT_ATTRIBUTE(m_Client, "StartButton", kAttrVal, "1");
    EXPECT_ATTRIBUTE(m_Client, "LineControl", kAttrStN, "Running");
    EXPECT_TRUE(m_Device.WaitForLine("write 1:co 0 = 1", 5, mark));

    // The level follows its input register, scaled; the second unit id
    // behind the same port has its own values.
    ASSERT_TRUE(m_Device.Send("ir 0 1234"));
    ASSERT_TRUE(m_Device.Send("2:ir 0 77"));
    EXPECT_ATTRIBUTE(m_Client, "TankLevel", kAttrDat, "123.4");
    EXPECT_ATTRIBUTE(m_Client, "AuxLevel", kAttrDat, "77");

    // The speed setpoint goes out on its holding register.
    mark = m_Device.Mark();
    ASSERT_EQ(m_Client.Set("SpeedSetpoint", kAttrDat, "1500"), 0);
    EXPECT_TRUE(m_Device.WaitForLine("write 1:hr 10 = 1500", 5, mark));

    // The device dies: inputs UNKNOWN / undefined, the machine goes to its
    // safe state, one message per unit. How soon the loss shows (two
    // time-outs on a quiet machine) is measured by bench/modbus_io_tool;
    // here it must show at all.
    m_Device.Kill();
    ASSERT_EQ(test::WaitForAttribute(m_Client, "StartButton", kAttrVal, "2", 20), "2");
    EXPECT_ATTRIBUTE(m_Client, "StopButton", kAttrVal, "2");
    EXPECT_ATTRIBUTE(m_Client, "TankLevel", kAttrStN, "UNDEF");
    EXPECT_ATTRIBUTE(m_Client, "AuxLevel", kAttrStN, "UNDEF");
    EXPECT_ATTRIBUTE(m_Client, "LineControl", kAttrStN, "IoLost");
    EXPECT_ATTRIBUTE(m_Client, "Motor", kAttrVal, "0");
    // Several reconnection tries later there is still one line per unit.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(testing::CountMessages(Log(), 55, "Rack1"), 1) << Log();
    EXPECT_EQ(testing::CountMessages(Log(), 55, "Rack2"), 1) << Log();
    EXPECT_EQ(testing::CountMessages(Log(), 55, "Rack3"), 1) << Log();
    EXPECT_EQ(OutputLines("Modbus unit offline: "), 3) << m_Process->Output();

    // The device comes back (with its values at zero): the outputs go out
    // first, as the machine left them (motor off, fault lamp on, speed 0),
    // and only then are inputs read, which ends the fault.
    ASSERT_TRUE(m_Device.Restart()) << m_Device.Error();
    EXPECT_TRUE(m_Device.WaitForLine("write 1:co 0 = 0 1", 10));
    // Unit 1's first write after the restart (unit 2's may come between).
    std::string first;
    for (const std::string& line : m_Device.Lines())
        if (line.rfind("write 1:", 0) == 0) {
            first = line;
            break;
        }
    EXPECT_EQ(first, "write 1:co 0 = 0 1");
    EXPECT_ATTRIBUTE(m_Client, "LineControl", kAttrStN, "Stopped");
    EXPECT_TRUE(m_Device.WaitForLine("write 1:co 1 = 0"));
    EXPECT_ATTRIBUTE(m_Client, "StartButton", kAttrVal, "0");
    ASSERT_TRUE(m_Device.Send("2:ir 0 5"));
    EXPECT_ATTRIBUTE(m_Client, "AuxLevel", kAttrDat, "5");
    // Each unit's back-online line is written when that unit's first read
    // succeeds, which for a unit no check above waits on may come later.
    EXPECT_TRUE(Eventually([&] {
        const std::string log = Log();
        return OutputLines("Modbus unit back online: ") == 3 && testing::CountMessages(log, 56, "Rack1") > 0 &&
               testing::CountMessages(log, 56, "Rack2") > 0 && testing::CountMessages(log, 56, "Rack3") > 0;
    })) << m_Process->Output();
    EXPECT_EQ(testing::CountMessages(Log(), 56, "Rack1"), 1) << Log();
    EXPECT_EQ(testing::CountMessages(Log(), 56, "Rack2"), 1) << Log();
    EXPECT_EQ(testing::CountMessages(Log(), 56, "Rack3"), 1) << Log();
    EXPECT_EQ(OutputLines("Modbus unit back online: "), 3) << m_Process->Output();

    // The example's machine never chased its own tail on the way.
    EXPECT_EQ(m_Process->Output().find("Infinite loop"), std::string::npos)
        << m_Process->Output();

    // SIGTERM ends the program cleanly with the device connected.
    m_Client.Close();
    EXPECT_TRUE(m_Process->StopWithSignal(SIGTERM));
}

INSTANTIATE_TEST_SUITE_P(Devices, ModbusLine,
                         ::testing::Values(CModbusDevice::kSimulator, CModbusDevice::kPymodbus),
                         [](const auto& info) {
                             return info.param == CModbusDevice::kSimulator ? "Simulator"
                                                                            : "Pymodbus";
                         });

// An address the device lacks gives one exception message while the rest of
// the unit goes on; a device slower than the time-out goes offline while the
// time base, the other unit and the RTDB sessions go on. How fast they go on
// beside a slow device (press to coil, request to reply, ticks per second)
// is measured by bench/modbus_io_tool --slow-units; here they must go on.
TEST(ModbusFaults, ExceptionOnceAndASlowDeviceStallsNothing) {
    CModbusDevice fast, slow;
    ASSERT_TRUE(fast.Start({1})) << fast.Error();
    ASSERT_TRUE(slow.Start({1}, 0, {"--delay", std::to_string(2 * kTimeoutMs)})) << slow.Error();
    const std::string extra =
        "NI 60 30 Far\n  Format = int\n  Unit = -\n  ScaleMode = None\n  ScaleFactor = 1\n"
        "  Offset = 0\n  Threshold = 0\n"
        "UNIT 60 40 Rack1b\n  Type = MODBUS-TCP\n  CommPort = 127.0.0.1:" +
        std::to_string(fast.Port()) + "\n  PhysAddr = 1\n  ir:5000 = Far\n" +
        "DI 60 50 SlowIn\n  Invert = 0\n" +
        UnitEntry("SlowRack", slow.Port(), 1, "  Channel = SlowIn\n") +
        "TI 60 60 Ticker\n  Clock = \"100ms\"\n  Const = 100000\n";
    CRunnochProcess process(LineConfiguration(fast.Port(), extra));
    for (const char* file : {"Line.iod", "Line.str"})
        fs::copy_file(ExampleDir() + file, process.Directory() + file);
    ASSERT_TRUE(process.Start()) << process.Error();
    CRtdbTestClient client;
    ASSERT_TRUE(client.Connect(process.Port()));
    ASSERT_EQ(client.Set("Ticker", kAttrVal, "3"), 0);

    std::string before;
    ASSERT_EQ(client.Get("Ticker", kAttrCnR, before), 0);
    // The fast unit goes on: each press reaches the motor coil, in order,
    // and every request of the session is answered.
    for (int i = 0; i < 4; ++i) {
        const bool on = i % 2 == 0;
        const size_t mark = fast.Mark();
        ASSERT_TRUE(fast.Send(on ? "di 0 1" : "di 1 1"));
        ASSERT_TRUE(fast.WaitForLine(on ? "write 1:co 0 = 1" : "write 1:co 0 = 0", 20, mark));
        if (!on) {  // release both buttons, start first
            ASSERT_TRUE(fast.Send("di 0 0"));
            ASSERT_TRUE(fast.Send("di 1 0"));
        }
        std::string value;
        ASSERT_EQ(client.Get("TankLevel", kAttrStN, value), 0);
    }
    std::string value;
    EXPECT_ATTRIBUTE(client, "SlowIn", kAttrVal, "2");
    EXPECT_ATTRIBUTE(client, "Far", kAttrStN, "UNDEF");

    // The time base goes on ticking (Ticker counts down every 100 ms).
    std::string after;
    EXPECT_TRUE(Eventually([&] { return client.Get("Ticker", kAttrCnR, after) == 0 && after != before; }))
        << before << " -> " << after;

    // The slow unit's offline line follows its inputs' loss.
    std::string log;
    EXPECT_TRUE(Eventually([&] {
        log = process.ReadFile("SULOG.TXT");
        return testing::CountMessages(log, 55, "SlowRack") > 0;
    })) << log;
    EXPECT_EQ(testing::CountMessages(log, 57, "Rack1b"), 1) << log;
    EXPECT_EQ(testing::CountMessages(log, 55, "Rack1b"), 0) << log;
    EXPECT_EQ(testing::CountMessages(log, 55, "SlowRack"), 1) << log;
    EXPECT_EQ(testing::CountMessages(log, 55, "Rack1"), 0) << log;

    // Once the slow device answers in time again, its unit comes back.
    ASSERT_TRUE(slow.Send("delay 0"));
    ASSERT_TRUE(slow.Send("di 0 1"));
    EXPECT_ATTRIBUTE(client, "SlowIn", kAttrVal, "1");
    EXPECT_TRUE(Eventually([&] {
        log = process.ReadFile("SULOG.TXT");
        return testing::CountMessages(log, 56, "SlowRack") > 0;
    })) << log;
    EXPECT_EQ(testing::CountMessages(log, 56, "SlowRack"), 1) << log;
    client.Close();
    EXPECT_TRUE(process.Stop());
}

}  // namespace
}  // namespace rn
