// Load tool for Runnoch's Modbus side, two modes:
//
//   modbus_server_tool tcp [--rounds 500]
//     The Modbus TCP server of the real Runnoch against runnoch-modbus-sim:
//     one client on loopback reads 1,000 holding registers in requests of
//     125 (8 requests a round), first from Runnoch (1,000 data objects
//     mapped, while a state machine echoes a discrete input that the tool
//     toggles on a Modbus TCP unit polled every 20 ms), then from the
//     simulator. Reports registers per second and the request round trip
//     p50/p99/max of each, and the ratio of the rates.
//
//   modbus_server_tool rtu [--seconds 10]
//     Modbus RTU at 19,200 baud 8E1: 4 slaves with 8 input registers each
//     on one line (a socat pseudo-terminal pair; the simulator answers no
//     sooner than the bytes would take on a real line, --wire-time), polled
//     with the shortest cycle (5 ms). Reports the cycle each slave achieved
//     against the line's limit: per poll 8 request and 21 answer characters
//     of 11 bits, plus the 3.5-character turnaround after each answer.
//
// Not a test: it prints figures. Exit code 0 when everything ran.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/modbus_device.h"
#include "tests/support/pty_pair.h"
#include "tests/support/runnoch_process.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using rn::test::CModbusDevice;
using rn::test::CPtyPair;
using rn::test::CRunnochProcess;

// Takes the vector by value, so sorting leaves the caller's samples untouched. It picks the
// nearest rank with index p*(n-1) rounded half up. With 1,000 samples, p 0.99 gives 989.51, so
// index 989; p 1.0 gives index 999, the maximum. An empty vector gives 0.
double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

// RegistersPerSecond is derived from the summed request times only, so time spent in the `between`
// callback does not lower the rate.
struct Figures {
    double RegistersPerSecond = 0;
    std::vector<double> Ms;  // per request
};

// Reads 1,000 holding registers from `port` in 8 requests of 125, `rounds`
// times; `between` runs after each round. False when a request failed.
bool ReadRounds(int port, int rounds, const std::function<void()>& between, Figures& figures) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Turns off Nagle's algorithm so each 12-byte request goes out at once instead of waiting to
    // be merged with later writes; this would otherwise add to the measured round trip.
    const int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
    double busy = 0;
    // The 16-bit transaction id wraps after 65,535 requests; at 8 requests a round, 500 rounds use
    // 4,000.
    uint16_t transaction = 0;
    for (int r = 0; r < rounds; ++r) {
        for (int start = 0; start < 1000; start += 125) {
            ++transaction;
            // Modbus TCP frame: the MBAP header (transaction id, protocol 0, length 6 for unit id
            // plus a 5-byte PDU, unit 1), then function 3 (read holding registers), the big-endian
            // start address and a quantity of 125.
            const uint8_t request[12] = {uint8_t(transaction >> 8), uint8_t(transaction), 0, 0, 0, 6, 1,
                                         3, uint8_t(start >> 8), uint8_t(start), 0, 125};
            const auto t0 = Clock::now();
            if (::send(fd, request, sizeof request, MSG_NOSIGNAL) != 12) return false;
            uint8_t reply[300];
            size_t got = 0;
            // A full reply is 259 bytes: a 7-byte MBAP header, the function code, a byte count and
            // 250 data bytes. TCP may deliver it in pieces, so receiving loops until all of it is
            // there.
            while (got < 259) {
                const ssize_t n = ::recv(fd, reply + got, sizeof reply - got, 0);
                if (n <= 0) return false;
                got += size_t(n);
            }
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            // A good answer repeats function 3 with a byte count of 250 (125 registers of 2
            // bytes). An exception answer carries another function code and counts as a failed
            // request.
            if (reply[7] != 3 || reply[8] != 250) return false;
            figures.Ms.push_back(ms);
            busy += ms;
        }
        between();
    }
    ::close(fd);
    // Registers divided by the busy seconds: 500 rounds with 2,000 ms of summed request time give
    // 500,000 / 2 = 250,000 registers/s.
    figures.RegistersPerSecond = 1000.0 * rounds / (busy / 1000.0);
    return true;
}

void Report(const char* who, const Figures& f) {
    std::printf("%-22s %9.0f registers/s  request p50 %.3f ms  p99 %.3f ms  max %.3f ms\n", who,
                f.RegistersPerSecond, Percentile(f.Ms, 0.5), Percentile(f.Ms, 0.99),
                Percentile(f.Ms, 1.0));
}

int Tcp(int rounds) {
    CModbusDevice line, plain;
    // Two simulators: `line` is the Modbus TCP unit that Runnoch polls for the echo machine, and
    // `plain`, started with --size 1000, is read directly for the comparison figures.
    if (!line.Start({1}) || !plain.Start({1}, 0, {"--size", "1000"})) {
        std::fprintf(stderr, "simulator: %s%s\n", line.Error().c_str(), plain.Error().c_str());
        return 1;
    }
    std::ostringstream config;
    config << "H TARVENHOLT\nDI 1 1 In\n  Invert = 0\nDO 1 2 Out\n  Invert = 0\n"
           << "UNIT 1 3 Rack\n  Type = MODBUS-TCP\n  CommPort = 127.0.0.1:" << line.Port()
           << "\n  PhysAddr = 1\n  Channel = In\n  Channel = Out\n"
           << "PAR 1 4 _ModbusCycle\n  Cat = PP\n  Unit = ms\n  InitValue = 20\n  Format = int\n"
           << "  LimitLow = 5\n  LimitHigh = 60000\n"
           << "VFSM 1 5 Echo\n  Type = Echo\n  In = In\n  Out = Out\n";
    std::ostringstream map;
    // Maps holding register i to data object Di, so the 1,000 registers read by ReadRounds are
    // backed by 1,000 data objects.
    for (int i = 0; i < 1000; ++i) {
        config << "DAT 2 " << i << " D" << i << "\n  Format = int\n  Unit = -\n";
        map << "hr " << i << " D" << i << ".Dat\n";
    }
    config << "END\n";
    CRunnochProcess process(config.str());
    std::ofstream(process.Directory() + "Echo.iod")
        << "B\n1 In 5 Input\n2 Out 6 Output\n\nI\n1 In_HIGH 1 1 0\n2 In_LOW 1 0 0\n\n"
           "O\n1 Out_ON 2 1\n2 Out_OFF 2 0\n\nS\n1 S_Off\n2 S_On\n";
    std::ofstream(process.Directory() + "Echo.str") << "S1E2N2V1\nS2E1N1V2\n";
    std::ofstream(process.Directory() + "bench.map") << map.str();
    // Port 0 lets the server choose a free port; the chosen one is parsed from Runnoch's output
    // below.
    process.AddOptions({"--modbus-server", "127.0.0.1:0", "--modbus-map",
                        process.Directory() + "bench.map"});
    // The output is searched only after the map-loading line has appeared, so the server's start
    // line is already in it.
    if (!process.Start() || !process.WaitForOutput(" map entries)")) {
        std::fprintf(stderr, "Runnoch: %s %s\n", process.Error().c_str(), process.Output().c_str());
        return 1;
    }
    std::smatch match;
    const std::string output = process.Output();
    if (!std::regex_search(output, match, std::regex("Modbus server on [0-9.]+:([0-9]+) started")))
        return 1;
    const int port = std::stoi(match[1]);

    int level = 0;
    size_t echoes = 0;
    // After each round, toggles discrete input 0 on the polled unit. The echo machine answers by
    // writing the coil, so Runnoch serves requests while it is also doing work.
    auto toggle = [&] {
        level = 1 - level;
        line.Send("di 0 " + std::to_string(level));
    };
    Figures runtime, simulator;
    // Warm-up rounds whose figures and result are thrown away by the reset on the next line.
    ReadRounds(port, 20, [] {}, runtime);  // warm-up
    runtime = Figures();
    if (!ReadRounds(port, rounds, toggle, runtime)) {
        std::fprintf(stderr, "a request to Runnoch failed\n");
        return 1;
    }
    // Counts the simulator's log lines that begin with a coil-0 write from unit 1, which are the
    // echoes of the toggled input. rfind with position 0 acts as a prefix test.
    for (const std::string& l : line.Lines()) echoes += l.rfind("write 1:co 0 = ", 0) == 0;
    ReadRounds(plain.Port(), 20, [] {}, simulator);
    simulator = Figures();
    if (!ReadRounds(plain.Port(), rounds, [] {}, simulator)) {
        std::fprintf(stderr, "a request to the simulator failed\n");
        return 1;
    }
    std::printf("1,000 holding registers in requests of 125, %d rounds, one client on loopback\n",
                rounds);
    Report("Runnoch server", runtime);
    Report("runnoch-modbus-sim", simulator);
    std::printf("simulator / Runnoch rate: %.2f (goal <= 1.5); the state machine echoed %zu "
                "input changes meanwhile\n",
                simulator.RegistersPerSecond / runtime.RegistersPerSecond, echoes);
    process.Stop();
    return 0;
}

int Rtu(int seconds) {
    rn::testing::TempDir dir;
    // Runnoch opens end A of the pseudo-terminal pair and the simulator serves end B.
    CPtyPair line(dir.Path("line"));
    CModbusDevice device;
    if (!line.Start() ||
        !device.Start({1, 2, 3, 4}, 0, {"--serial", line.B() + ":19200:8E1", "--wire-time"})) {
        std::fprintf(stderr, "line: %s %s\n", line.Error().c_str(), device.Error().c_str());
        return 1;
    }
    std::ostringstream config;
    config << "H TARVENHOLT\n";
    for (int s = 1; s <= 4; ++s) {
        std::ostringstream channels;
        for (int r = 0; r < 8; ++r) {
            config << "NI " << s << " " << r << " S" << s << "R" << r
                   << "\n  Format = int\n  Unit = -\n  ScaleMode = None\n  ScaleFactor = 1\n"
                      "  Offset = 0\n  Threshold = 0\n";
            channels << "  ir:" << r << " = S" << s << "R" << r << "\n";
        }
        config << "UNIT 9 " << s << " Slave" << s << "\n  Type = MODBUS-RTU\n  CommPort = "
               << line.A() << ":19200:8E1\n  PhysAddr = " << s << "\n" << channels.str();
    }
    // InitValue 5 asks for the shortest cycle, equal to LimitLow.
    config << "PAR 9 9 _ModbusCycle\n  Cat = PP\n  Unit = ms\n  InitValue = 5\n  Format = int\n"
              "  LimitLow = 5\n  LimitHigh = 60000\nEND\n";
    CRunnochProcess process(config.str());
    if (!process.Start()) {
        std::fprintf(stderr, "Runnoch: %s\n", process.Error().c_str());
        return 1;
    }
    // Marks the simulator's log, asks for "stats", and scans the new lines every 5 ms for up to 5
    // s. Each "stats <id> requests <count>" line with an id from 1 to 4 fills counts[id]. Index 0
    // is never filled; slaves not reported keep -1.
    auto requests = [&] {
        const size_t mark = device.Mark();
        device.Send("stats");
        std::vector<long> counts(5, -1);
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (Clock::now() < deadline && std::count(counts.begin() + 1, counts.end(), -1) > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const auto& lines = device.Lines();
            for (size_t i = mark; i < lines.size(); ++i) {
                int id = 0;
                long count = 0;
                if (std::sscanf(lines[i].c_str(), "stats %d requests %ld", &id, &count) == 2 &&
                    id >= 1 && id <= 4)
                    counts[id] = count;
            }
        }
        return counts;
    };
    // Gives Runnoch a second to open the line and start polling before the first count is taken.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::vector<long> before = requests();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const std::vector<long> after = requests();
    const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    // The time of one character: 11 bits (start, 8 data, parity, stop) at 19,200 baud, about 0.573
    // ms.
    const double bitTime = 11.0 / 19200.0;
    // 29 characters plus the 3.5-character gap make 32.5 characters, about 18.6 ms per poll, or
    // about 74.5 ms for a cycle over 4 slaves.
    const double poll = (8 + 21) * bitTime + 3.5 * bitTime;
    std::printf("Modbus RTU, 19200 8E1, 4 slaves x 8 input registers, cycle asked 5 ms, %d s\n",
                seconds);
    for (int s = 1; s <= 4; ++s) {
        const long polls = after[s] - before[s];
        // Achieved cycle is elapsed time over polls: 10 s with 500 polls gives 20 ms.
        std::printf("slave %d: %ld polls, cycle %.1f ms\n", s, polls,
                    polls > 0 ? 1000.0 * elapsed / double(polls) : 0.0);
    }
    std::printf("line limit: %.1f ms per poll, %.1f ms for a cycle of 4 slaves\n", 1000 * poll,
                4000 * poll);
    process.Stop();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    // The value is always read from argv[3]; the flag name in argv[2] is not checked. "tcp
    // --rounds 100" gives 100 rounds, and a missing or non-positive value falls back to the
    // default.
    const int value = argc > 3 ? std::atoi(argv[3]) : 0;
    if (mode == "tcp") return Tcp(value > 0 ? value : 500);
    if (mode == "rtu") return Rtu(value > 0 ? value : 10);
    std::fprintf(stderr, "usage: modbus_server_tool tcp [--rounds 500] | rtu [--seconds 10]\n");
    return 2;
}
