// Load tool for the Modbus TCP units: the real Runnoch against local device
// simulators (runnoch-modbus-sim), one per unit, each unit with 16 DI, 8 DO,
// 4 NI and 4 NO and a state machine that copies its first DI to its first DO.
//
//   modbus_io_tool [--units 50] [--cycle 20] [--seconds 10] [--timeout 300]
//                  [--slow-units 0]
//
// Reports:
//   - cycles achieved against cycles asked, per unit (min, mean) from the
//     read requests each simulator served (two per cycle: the 16 discrete
//     inputs in one request, the 4 input registers in another);
//   - the time from a discrete input changed on a device (the command
//     written to the simulator) to the coil written back by the state
//     machine (the simulator's line read here), p50/p99/max, presses spread
//     over all units;
//   - the time an RTDB client waits for a reply during the run, p50/p99/max;
//   - the time base's ticks against the ticks asked (a timer of 100 ms);
//   - the CPU time Runnoch used over the run (user+system, % of one core);
//   - at the end, the time from a device killed to its unit's inputs read as
//     UNKNOWN (the loss shows after two time-outs on a quiet machine).
//
// --slow-units adds units whose devices answer only after twice the
// time-out: they go offline and keep reconnecting, and the figures above
// show what that costs the other units, the RTDB sessions and the time base.
//
// Not a test: it prints figures. Exit code 0 when everything ran.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/process_use.h"
#include "core/model/attributes.h"
#include "tests/support/modbus_device.h"
#include "tests/support/rtdb_test_client.h"
#include "tests/support/runnoch_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using rn::bench::CpuSeconds;
using rn::bench::RssKilobytes;
using rn::test::CModbusDevice;
using rn::test::CRtdbTestClient;
using rn::test::CRunnochProcess;

struct Options {
    int Units = 50;
    int CycleMs = 20;
    int Seconds = 10;
    int TimeoutMs = 300;
    int SlowUnits = 0;
};

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (value < 0 || (value == 0 && arg != "--slow-units")) return false;
        if (arg == "--units") options.Units = value;
        else if (arg == "--cycle") options.CycleMs = value;
        else if (arg == "--seconds") options.Seconds = value;
        else if (arg == "--timeout") options.TimeoutMs = value;
        else if (arg == "--slow-units") options.SlowUnits = value;
        else return false;
    }
    return argc % 2 == 1;
}

// `ports`: the devices of the units, then those of the slow units.
std::string Configuration(const Options& options, const std::vector<uint16_t>& ports) {
    std::ostringstream out;
    out << "H TARVENHOLT\n";
    out << "PAR 1 1 _ModbusCycle\n  Cat = PP\n  Unit = ms\n  InitValue = " << options.CycleMs
        << "\n";
    out << "PAR 1 1 _ModbusTimeout\n  Cat = PP\n  Unit = ms\n  InitValue = " << options.TimeoutMs
        << "\n";
    out << "TI 1 1 Ticker\n  Clock = \"100ms\"\n  Const = 1000000\n";
    for (int s = 0; s < options.SlowUnits; ++s) {
        const std::string p = "S" + std::to_string(s) + "_";
        out << "DI 1 1 " << p << "In\n  Invert = 0\n";
        out << "UNIT 1 1 " << p << "Rack\n  Type = MODBUS-TCP\n  CommPort = 127.0.0.1:"
            << ports[options.Units + s] << "\n  PhysAddr = 1\n  Channel = " << p << "In\n";
    }
    for (int u = 0; u < options.Units; ++u) {
        const std::string p = "U" + std::to_string(u) + "_";
        for (int i = 0; i < 16; ++i) out << "DI 1 1 " << p << "In" << i << "\n  Invert = 0\n";
        for (int i = 0; i < 8; ++i) out << "DO 1 1 " << p << "Out" << i << "\n  Invert = 0\n";
        for (int i = 0; i < 4; ++i)
            out << "NI 1 1 " << p << "Ai" << i
                << "\n  Format = int\n  Unit = -\n  ScaleMode = None\n  ScaleFactor = 1\n"
                   "  Offset = 0\n  Threshold = 0\n";
        for (int i = 0; i < 4; ++i)
            out << "NO 1 1 " << p << "Ao" << i
                << "\n  Format = int\n  Unit = -\n  ScaleMode = None\n  ScaleFactor = 1\n"
                   "  Offset = 0\n";
        out << "UNIT 1 1 " << p << "Rack\n  Type = MODBUS-TCP\n  CommPort = 127.0.0.1:"
            << ports[u] << "\n  PhysAddr = 1\n";
        for (int i = 0; i < 16; ++i) out << "  Channel = " << p << "In" << i << "\n";
        for (int i = 0; i < 8; ++i) out << "  Channel = " << p << "Out" << i << "\n";
        for (int i = 0; i < 4; ++i) out << "  Channel = " << p << "Ai" << i << "\n";
        for (int i = 0; i < 4; ++i) out << "  Channel = " << p << "Ao" << i << "\n";
        out << "VFSM 1 1 " << p << "Echo\n  Type = Echo\n  In = " << p << "In0\n  Out = " << p
            << "Out0\n";
    }
    out << "END\n";
    return out.str();
}

// Read requests served so far by each device ("stats" answers).
std::vector<long> Reads(std::vector<std::unique_ptr<CModbusDevice>>& devices) {
    std::vector<long> reads;
    for (auto& device : devices) {
        const size_t mark = device->Mark();
        device->Send("stats");
        long value = -1;
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (value < 0 && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            const auto& lines = device->Lines();
            for (size_t i = mark; i < lines.size(); ++i)
                if (lines[i].rfind("stats 1 ", 0) == 0) {
                    std::istringstream in(lines[i]);
                    std::string w;
                    long requests = 0;
                    in >> w >> w >> w >> requests >> w >> value;
                }
        }
        reads.push_back(value);
    }
    return reads;
}

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: modbus_io_tool [--units 50] [--cycle 20] [--seconds 10] [--timeout 300] "
                             "[--slow-units 0]\n");
        return 2;
    }
    std::vector<std::unique_ptr<CModbusDevice>> devices;
    std::vector<uint16_t> ports;
    for (int u = 0; u < options.Units; ++u) {
        devices.push_back(std::make_unique<CModbusDevice>());
        if (!devices.back()->Start({1})) {
            std::fprintf(stderr, "simulator %d: %s\n", u, devices.back()->Error().c_str());
            return 1;
        }
        ports.push_back(devices.back()->Port());
    }
    std::vector<std::unique_ptr<CModbusDevice>> slowDevices;
    for (int s = 0; s < options.SlowUnits; ++s) {
        slowDevices.push_back(std::make_unique<CModbusDevice>());
        if (!slowDevices.back()->Start({1}, 0, {"--delay", std::to_string(2 * options.TimeoutMs)})) {
            std::fprintf(stderr, "slow simulator %d: %s\n", s, slowDevices.back()->Error().c_str());
            return 1;
        }
        ports.push_back(slowDevices.back()->Port());
    }
    CRunnochProcess process(Configuration(options, ports));
    std::ofstream(process.Directory() + "Echo.iod")
        << "B\n1 In 5 Input\n2 Out 6 Output\n\nI\n1 In_HIGH 1 1 0\n2 In_LOW 1 0 0\n\n"
           "O\n1 Out_ON 2 1\n2 Out_OFF 2 0\n\nS\n1 S_Off\n2 S_On\n";
    std::ofstream(process.Directory() + "Echo.str") << "S1E2N2V1\nS2E1N1V2\n";
    if (!process.Start()) {
        std::fprintf(stderr, "Runnoch: %s\n", process.Error().c_str());
        return 1;
    }
    // Every unit is up once its device got the first write of all outputs.
    for (auto& device : devices)
        if (!device->WaitForLine("write 1:co 0 = 0 0 0 0 0 0 0 0", 20)) {
            std::fprintf(stderr, "a unit did not come up\n");
            return 1;
        }

    CRtdbTestClient client;
    if (!client.Connect(process.Port()) || client.Set("Ticker", rn::kAttrVal, "3") != 0) {
        std::fprintf(stderr, "no RTDB session\n");
        return 1;
    }
    std::string ticksBefore, ticksAfter;
    client.Get("Ticker", rn::kAttrCnR, ticksBefore);
    const auto ticksStart = Clock::now();

    // The devices answer "stats" one after the other: the window of the
    // counts runs from the middle of the first round to the middle of the
    // second.
    const auto before0 = Clock::now();
    const std::vector<long> readsBefore = Reads(devices);
    const auto before1 = Clock::now();
    const double cpuBefore = CpuSeconds(process.Pid());
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(options.Seconds);
    std::vector<double> latencies;
    std::vector<double> replies;
    std::vector<bool> level(devices.size(), false);
    std::mt19937 random(7);
    int missed = 0;
    for (size_t n = 0; Clock::now() < end; ++n) {
        const size_t u = n % devices.size();
        CModbusDevice& device = *devices[u];
        level[u] = !level[u];
        const size_t mark = device.Mark();
        const auto t0 = Clock::now();
        device.Send(level[u] ? "di 0 1" : "di 0 0");
        if (!device.WaitForLine(level[u] ? "write 1:co 0 = 1" : "write 1:co 0 = 0", 2, mark)) {
            ++missed;
            continue;
        }
        latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        std::string value;
        const auto r0 = Clock::now();
        if (client.Get("U0_In0", rn::kAttrVal, value) == 0)
            replies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - r0).count());
        // A pause of 0..cycle ms, so that presses fall on every phase of a cycle.
        std::this_thread::sleep_for(
            std::chrono::microseconds(random() % (options.CycleMs * 1000 + 1)));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = CpuSeconds(process.Pid()) - cpuBefore;
    const auto after0 = Clock::now();
    const std::vector<long> readsAfter = Reads(devices);
    const auto after1 = Clock::now();
    const double window =
        std::chrono::duration<double>((after0 - before0) + (after1 - before1)).count() / 2.0;

    client.Get("Ticker", rn::kAttrCnR, ticksAfter);
    const double tickSeconds = std::chrono::duration<double>(Clock::now() - ticksStart).count();

    // A device dies: how long until its unit's input reads UNKNOWN (2).
    devices[0]->Kill();
    const auto killed = Clock::now();
    double lostMs = -1;
    for (std::string value; Clock::now() < killed + std::chrono::seconds(30);
         std::this_thread::sleep_for(std::chrono::milliseconds(2)))
        if (client.Get("U0_In0", rn::kAttrVal, value) == 0 && value == "2") {
            lostMs = std::chrono::duration<double, std::milli>(Clock::now() - killed).count();
            break;
        }
    client.Close();

    const double asked = window * 1000.0 / options.CycleMs;
    double sum = 0, least = 1e9;
    for (size_t u = 0; u < devices.size(); ++u) {
        const double cycles = double(readsAfter[u] - readsBefore[u]) / 2.0;
        sum += cycles;
        least = std::min(least, cycles);
    }
    std::printf("units %d (16 DI, 8 DO, 4 NI, 4 NO each), cycle %d ms, time-out %d ms, %d slow units, "
                "%.1f s\n",
                options.Units, options.CycleMs, options.TimeoutMs, options.SlowUnits, seconds);
    std::printf("cycles per unit: asked %.0f, achieved mean %.0f (%.1f %%), min %.0f (%.1f %%)\n",
                asked, sum / double(devices.size()), 100.0 * sum / double(devices.size()) / asked,
                least, 100.0 * least / asked);
    std::printf("input to output: %zu presses, p50 %.1f ms, p99 %.1f ms, max %.1f ms, missed %d\n",
                latencies.size(), Percentile(latencies, 0.5), Percentile(latencies, 0.99),
                Percentile(latencies, 1.0), missed);
    std::printf("RTDB replies: %zu, p50 %.1f ms, p99 %.1f ms, max %.1f ms\n", replies.size(),
                Percentile(replies, 0.5), Percentile(replies, 0.99), Percentile(replies, 1.0));
    const long ticks = std::labs(std::atol(ticksAfter.c_str()) - std::atol(ticksBefore.c_str()));
    std::printf("time base: %ld ticks of 100 ms in %.1f s (%.1f %% of those asked)\n", ticks, tickSeconds,
                100.0 * double(ticks) / (tickSeconds * 10.0));
    if (lostMs < 0)
        std::printf("device lost: not seen within 30 s\n");
    else
        std::printf("device lost: inputs UNKNOWN after %.0f ms (%.1f time-outs)\n", lostMs,
                    lostMs / options.TimeoutMs);
    std::printf("Runnoch CPU: %.2f s in %.1f s = %.1f %% of one core\n", cpu, seconds,
                100.0 * cpu / seconds);
    process.Stop();
    return 0;
}
