// The Modbus TCP server of the real Runnoch, seen by an independent client
// (Debian's pymodbus, tests/support/pymodbus_client.py) and by raw sockets
// for the frames no proper client sends.
//
// The plant is examples/modbus_line with its device simulated by
// runnoch-modbus-sim, and the example's panel map: the panel reads what the
// device and the state machine do, and writes the speed setpoint that the
// machine passes on to the pump.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/files/audit_line.h"
#include "core/model/attributes.h"
#include "tests/support/modbus_device.h"
#include "tests/support/paths.h"
#include "tests/support/rtdb_test_client.h"
#include "tests/support/run_program.h"
#include "tests/support/runnoch_process.h"
#include "tests/support/temp_dir.h"

namespace rn {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using test::CModbusDevice;
using test::CRtdbTestClient;
using test::CRunnochProcess;

const char kPython[] = "/usr/bin/python3";

std::string ExampleDir() {
    return (fs::path(testing::SourceDir()) / "examples" / "modbus_line").string() + "/";
}

std::string ClientScript() {
    return (fs::path(testing::SourceDir()) / "tests" / "support" / "pymodbus_client.py").string();
}

bool PymodbusInstalled() {
    return testing::RunProgram(kPython, {"-c", "import pymodbus.client"}, "/", "", 20).ExitCode == 0;
}

// Runs the client with `commands` against `port`; one line per command.
std::vector<std::string> Panel(int port, const std::vector<std::string>& commands,
                               const std::string& source = std::string()) {
    std::vector<std::string> args = {ClientScript()};
    if (!source.empty()) args.insert(args.end(), {"--source", source});
    args.push_back(std::to_string(port));
    args.insert(args.end(), commands.begin(), commands.end());
    const testing::ProgramResult result = testing::RunProgram(kPython, args, "/", "", 30);
    std::vector<std::string> lines;
    std::istringstream in(result.Output);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string Panel1(int port, const std::string& command) {
    const std::vector<std::string> lines = Panel(port, {command});
    return lines.size() == 1 ? lines[0] : "(output: " + std::to_string(lines.size()) + " lines)";
}

// The two registers of `value` as a float32, high word first.
std::pair<uint16_t, uint16_t> FloatWords(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return {static_cast<uint16_t>(bits >> 16), static_cast<uint16_t>(bits)};
}

// The Modbus port the run-time reports at start; 0 when it reports none.
int ModbusPort(CRunnochProcess& process) {
    if (!process.WaitForOutput(" map entries)")) return 0;
    std::smatch match;
    const std::string& output = process.Output();
    if (!std::regex_search(output, match, std::regex("Modbus server on [0-9.]+:([0-9]+) started")))
        return 0;
    return std::stoi(match[1]);
}

void Replace(std::string& text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

class ModbusServerLine : public ::testing::Test {
protected:
    void SetUp() override {
        if (!PymodbusInstalled()) GTEST_SKIP() << "pymodbus is not installed";
        ASSERT_TRUE(m_Device.Start({1})) << m_Device.Error();
        std::string text = testing::TempDir::ReadFile(ExampleDir() + "line.tqd");
        Replace(text, "CommPort = 127.0.0.1:5020",
                "CommPort = 127.0.0.1:" + std::to_string(m_Device.Port()));
        Replace(text, "  InitValue = 50\n", "  InitValue = 20\n");
        m_Process = std::make_unique<CRunnochProcess>(text);
        for (const char* file : {"Line.iod", "Line.str", "panel.map"})
            fs::copy_file(ExampleDir() + file, m_Process->Directory() + file);
        m_Process->AddOptions({"--modbus-server", "127.0.0.1:0", "--modbus-map",
                               m_Process->Directory() + "panel.map"});
        ASSERT_TRUE(m_Process->Start()) << m_Process->Error();
        m_Port = ModbusPort(*m_Process);
        ASSERT_NE(m_Port, 0) << m_Process->Output();
    }

    CModbusDevice m_Device;
    std::unique_ptr<CRunnochProcess> m_Process;
    int m_Port = 0;
};

TEST_F(ModbusServerLine, APanelWatchesTheLineAndSetsTheSpeed) {
    // The buttons as the device has them, and the motor off.
    EXPECT_EQ(Panel1(m_Port, "until di 0 2 0 0"), "0 0");
    EXPECT_EQ(Panel1(m_Port, "until coil 0 2 0 0"), "0 0");

    // Start pressed on the device: the panel sees the button and the motor.
    ASSERT_TRUE(m_Device.Send("di 0 1"));
    ASSERT_TRUE(m_Device.Send("ir 0 1234"));
    const auto [high, low] = FloatWords(123.4f);
    const std::vector<std::string> seen =
        Panel(m_Port, {"until di 0 2 1 0", "until coil 0 2 1 0", "until ir 0 1 1234",
                       "read ir 2 2"});
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0], "1 0");
    EXPECT_EQ(seen[1], "1 0");
    EXPECT_EQ(seen[2], "1234");
    EXPECT_EQ(seen[3], std::to_string(high) + " " + std::to_string(low));

    // The panel writes the speed setpoint; the running line passes it to the
    // pump, and the audit trail names the panel.
    size_t mark = m_Device.Mark();
    EXPECT_EQ(Panel1(m_Port, "write hr 0 1500"), "ok");
    EXPECT_TRUE(m_Device.WaitForLine("write 1:hr 10 = 1500", 5, mark));
    EXPECT_EQ(Panel1(m_Port, "until hr 0 1 1500"), "1500");
    EXPECT_EQ(Panel1(m_Port, "until hr 10 1 1500"), "1500");
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    CAuditLine found;
    bool audited = false;
    while (!audited && Clock::now() < deadline) {
        std::istringstream in(m_Process->ReadFile("AUDIT.TXT"));
        for (std::string text; !audited && std::getline(in, text);) {
            CAuditLine line;
            audited = ParseAuditLine(text, line) && line.m_Event == "SET" &&
                      line.m_Object == "SpeedSetpoint" && line.m_Written.m_Text == "1500";
            if (audited) found = line;
        }
        if (!audited) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(audited) << m_Process->ReadFile("AUDIT.TXT");
    EXPECT_EQ(found.m_Who.rfind("MODBUS 127.0.0.1:", 0), 0u) << found.m_Who;
    EXPECT_EQ(found.m_Attribute, ".Dat");
    EXPECT_EQ(found.m_Result, "done");

    // Unmapped addresses, and entries without "rw": exception 02, and the
    // value stays.
    const std::vector<std::string> refused =
        Panel(m_Port, {"read hr 5 1", "read coil 0 3", "write coil 0 0", "write hr 10 7",
                       "write hr 1 7", "read coil 0 1", "read hr 10 1"});
    EXPECT_EQ(refused, (std::vector<std::string>{"exception 2", "exception 2", "exception 2",
                                                 "exception 2", "exception 2", "1", "1500"}));
    mark = m_Device.Mark();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (size_t i = mark; i < m_Device.Lines().size(); ++i)
        EXPECT_NE(m_Device.Lines()[i], "write 1:co 0 = 0");

    // Stop pressed: the panel sees the motor go off.
    ASSERT_TRUE(m_Device.Send("di 0 0"));
    ASSERT_TRUE(m_Device.Send("di 1 1"));
    EXPECT_EQ(Panel1(m_Port, "until coil 0 1 0"), "0");
    EXPECT_TRUE(m_Process->Stop());
}

// A raw connection to the server: sends bytes, reads what comes back.
class CRawPeer {
public:
    explicit CRawPeer(int port) {
        m_Socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_Connected = ::connect(m_Socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~CRawPeer() { ::close(m_Socket); }
    bool Connected() const { return m_Connected; }
    bool Send(const std::vector<uint8_t>& bytes) {
        return ::send(m_Socket, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    // What arrives within `ms` (stops at the first pause after some bytes);
    // `closed` tells whether the server closed the connection.
    std::vector<uint8_t> Receive(int ms, bool& closed) {
        std::vector<uint8_t> got;
        closed = false;
        const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < deadline) {
            pollfd entry{m_Socket, POLLIN, 0};
            if (::poll(&entry, 1, got.empty() ? 50 : 100) <= 0) {
                if (!got.empty()) break;
                continue;
            }
            uint8_t buffer[512];
            const ssize_t n = ::recv(m_Socket, buffer, sizeof buffer, 0);
            if (n <= 0) {
                closed = true;
                break;
            }
            got.insert(got.end(), buffer, buffer + n);
        }
        return got;
    }

private:
    int m_Socket = -1;
    bool m_Connected = false;
};

// A small application of its own: a float data object, a low-first map, an
// allow-list and a limit of two connections.
class ModbusServerGuards : public ::testing::Test {
protected:
    void SetUp() override {
        if (!PymodbusInstalled()) GTEST_SKIP() << "pymodbus is not installed";
        m_Process = std::make_unique<CRunnochProcess>(
            "H TARVENHOLT\nDAT 10 10 Ratio\n  Format = float\n  Unit = -\nEND\n");
        const std::string map = m_Process->Directory() + "low.map";
        std::ofstream(map) << "word-order low-first\nhr 0 Ratio.Dat f32 rw\n";
        m_Process->AddOptions({"--modbus-server", "127.0.0.1:0", "--modbus-map", map,
                               "--modbus-allow", "127.0.0.1", "--modbus-max-connections", "2"});
        ASSERT_TRUE(m_Process->Start()) << m_Process->Error();
        m_Port = ModbusPort(*m_Process);
        ASSERT_NE(m_Port, 0) << m_Process->Output();
    }

    std::unique_ptr<CRunnochProcess> m_Process;
    int m_Port = 0;
};

TEST_F(ModbusServerGuards, LowWordFirstAllowListAndConnectionLimit) {
    CRtdbTestClient client;
    ASSERT_TRUE(client.Connect(m_Process->Port()));
    ASSERT_EQ(client.Set("Ratio", kAttrDat, "1.5"), 0);
    const auto [high, low] = FloatWords(1.5f);
    EXPECT_EQ(Panel1(m_Port, "until hr 0 2 " + std::to_string(low) + " " + std::to_string(high)),
              std::to_string(low) + " " + std::to_string(high));
    // A float written low word first reaches the object.
    const auto [h2, l2] = FloatWords(-0.25f);
    EXPECT_EQ(Panel1(m_Port, "write hr 0 " + std::to_string(l2) + " " + std::to_string(h2)), "ok");
    std::string value;
    EXPECT_EQ(client.Get("Ratio", kAttrDat, value), 0);
    EXPECT_EQ(std::stod(value), -0.25);

    // Another loopback address is not on the allow-list.
    EXPECT_EQ(Panel1(m_Port, "read hr 0 2"), std::to_string(l2) + " " + std::to_string(h2));
    EXPECT_EQ(Panel(m_Port, {"read hr 0 2"}, "127.0.0.2"), (std::vector<std::string>{"closed"}));

    // Two connections at a time: a third peer is closed while they stay.
    {
        CRawPeer first(m_Port), second(m_Port);
        for (CRawPeer* peer : {&first, &second}) {
            ASSERT_TRUE(peer->Connected());
            bool closed = false;
            ASSERT_TRUE(peer->Send({0, 1, 0, 0, 0, 6, 1, 3, 0, 0, 0, 1}));
            EXPECT_EQ(peer->Receive(2000, closed).size(), 11u);
            EXPECT_FALSE(closed);
        }
        EXPECT_EQ(Panel1(m_Port, "read hr 0 2"), "closed");
        bool closed = false;
        ASSERT_TRUE(first.Send({0, 2, 0, 0, 0, 6, 1, 3, 0, 0, 0, 1}));
        EXPECT_EQ(first.Receive(2000, closed).size(), 11u);
    }
    EXPECT_EQ(Panel1(m_Port, "read hr 0 2"), std::to_string(l2) + " " + std::to_string(h2));
    client.Close();
}

TEST_F(ModbusServerGuards, MalformedFramesHarmOnlyTheirConnection) {
    using Bytes = std::vector<uint8_t>;
    struct Case {
        const char* what;
        Bytes frame;
        Bytes answer;  // expected; empty: none
        bool closes;
    };
    const Case cases[] = {
        {"a short frame, then silence", {0, 1, 0, 0}, {}, false},
        {"length field 1", {0, 1, 0, 0, 0, 1, 1}, {}, true},
        {"length field larger than the longest frame", {0, 1, 0, 0, 1, 0, 1, 3}, {}, true},
        {"protocol id 7", {0, 1, 0, 7, 0, 6, 1, 3, 0, 0, 0, 1}, {}, true},
        {"length one short of the request", {0, 1, 0, 0, 0, 5, 1, 3, 0, 0, 0}, {}, true},
        {"length one past the request", {0, 1, 0, 0, 0, 7, 1, 3, 0, 0, 0, 1, 9}, {}, true},
        {"unknown function", {0, 2, 0, 0, 0, 2, 1, 0x41}, {0, 2, 0, 0, 0, 3, 1, 0xC1, 1}, false},
        {"huge count", {0, 3, 0, 0, 0, 6, 1, 3, 0, 0, 0xFF, 0xFF}, {0, 3, 0, 0, 0, 3, 1, 0x83, 3}, false},
        {"byte count that lies", {0, 4, 0, 0, 0, 11, 1, 16, 0, 0, 0, 2, 200, 0, 0, 0, 0},
         {}, true},
    };
    for (const Case& c : cases) {
        CRawPeer peer(m_Port);
        ASSERT_TRUE(peer.Connected()) << c.what;
        ASSERT_TRUE(peer.Send(c.frame)) << c.what;
        bool closed = false;
        const Bytes got = peer.Receive(c.closes ? 3000 : 300, closed);
        EXPECT_EQ(got, c.answer) << c.what;
        EXPECT_EQ(closed, c.closes) << c.what;
    }
    // Frames split over several sends, and two in one send, are answered.
    {
        CRawPeer peer(m_Port);
        const Bytes frame = {0, 9, 0, 0, 0, 6, 1, 3, 0, 0, 0, 1};
        ASSERT_TRUE(peer.Send(Bytes(frame.begin(), frame.begin() + 3)));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Bytes rest(frame.begin() + 3, frame.end());
        rest.insert(rest.end(), frame.begin(), frame.end());
        ASSERT_TRUE(peer.Send(rest));
        bool closed = false;
        Bytes got;
        const auto deadline = Clock::now() + std::chrono::seconds(3);
        while (got.size() < 22 && Clock::now() < deadline) {
            const Bytes more = peer.Receive(500, closed);
            got.insert(got.end(), more.begin(), more.end());
        }
        EXPECT_EQ(got.size(), 22u);
        EXPECT_FALSE(closed);
    }
    // The next client is served, and the run-time is well.
    EXPECT_EQ(Panel1(m_Port, "read hr 0 2"), "0 0");
    CRtdbTestClient client;
    ASSERT_TRUE(client.Connect(m_Process->Port()));
    std::string value;
    EXPECT_EQ(client.Get("Ratio", kAttrDat, value), 0);
    client.Close();
    EXPECT_TRUE(m_Process->Stop());
}

// A map with wrong lines leaves the server off and says where; the run-time
// itself runs on.
TEST(ModbusServerMap, WrongLinesAreReportedAndTheServerStaysOff) {
    CRunnochProcess process("H TARVENHOLT\nDAT 10 10 Ratio\n  Format = float\n  Unit = -\nEND\n");
    const std::string map = process.Directory() + "wrong.map";
    std::ofstream(map) << "hr 0 Ratio.Dat\nhr 1 Ratio.Dat f64\nhr 0 Ratio.Dat\n";
    process.AddOptions({"--modbus-server", "127.0.0.1:0", "--modbus-map", map});
    ASSERT_TRUE(process.Start()) << process.Error();
    ASSERT_TRUE(process.WaitForOutput("The Modbus server is not started")) << process.Output();
    const std::string& output = process.Output();
    EXPECT_NE(output.find(map + ": line 2: unknown word \"f64\""), std::string::npos) << output;
    EXPECT_NE(output.find(map + ": line 3: hr 0 is mapped on line 1 already"), std::string::npos)
        << output;
    CRtdbTestClient client;
    ASSERT_TRUE(client.Connect(process.Port()));
    client.Close();
    EXPECT_TRUE(process.Stop());

    // A well-formed map that names what the application lacks.
    CRunnochProcess second("H TARVENHOLT\nDAT 10 10 Ratio\n  Format = float\n  Unit = -\nEND\n");
    const std::string other = second.Directory() + "other.map";
    std::ofstream(other) << "# panel\nhr 0 Ratio.Dat\ncoil 0 Pump.Val\n";
    second.AddOptions({"--modbus-server", "127.0.0.1:0", "--modbus-map", other});
    ASSERT_TRUE(second.Start()) << second.Error();
    ASSERT_TRUE(second.WaitForOutput("The Modbus server is not started")) << second.Output();
    EXPECT_NE(second.Output().find(other + ": line 3: there is no object Pump"), std::string::npos)
        << second.Output();
    EXPECT_TRUE(second.Stop());
}

}  // namespace
}  // namespace rn
