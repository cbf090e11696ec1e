// Virtual-time speed of the run-time: how many seconds of plant time one
// wall-clock second runs when a client drives the clock (the pseudo-object
// "CLOCK", here written in-process through the RTDB as a session would).
//
//   BM_Conveyor:      the conveyor example; each iteration presses start and
//                     advances one minute, so the belt runs, times out after
//                     its 30 s run time-out and stops, every minute.
//   BM_Blinkers/1000: 1000 machines, each with its own timer on the 100 ms
//                     clock, toggling every second; one iteration advances
//                     ten seconds.
//
// "virtual_s_per_s" is the figure; the goal on the conveyor is 1,000 or more.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "core/model/clock_source.h"
#include "core/system/vfsm_system.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int kVal = 1, kLst = 24, kRaw = 32;

void Advance(benchmark::State& state, rn::CVfsmSystem& system, int64_t ms, int64_t& virtualMs) {
    if (system.Rtdb().SetAttribute("CLOCK", kVal, "+" + std::to_string(ms)) != rn::kRtdbOk)
        state.SkipWithError("the clock refused");
    virtualMs += ms;
}

void Report(benchmark::State& state, int64_t virtualMs) {
    state.counters["virtual_s_per_s"] =
        benchmark::Counter(static_cast<double>(virtualMs) / 1000.0, benchmark::Counter::kIsRate);
}

void BM_Conveyor(benchmark::State& state) {
    rn::testing::TempDir dir;
    std::filesystem::copy(std::string(RUNNOCH_SOURCE_DIR_DEFAULT) + "/examples/conveyor", dir.Dir(),
                          std::filesystem::copy_options::recursive);
    std::filesystem::remove(dir.Path(".RTDB.par"));
    rn::UseVirtualClock(true);
    {
        rn::CVfsmSystem system;
        if (!system.Create(dir.Dir(), dir.Dir(), dir.Path("conveyor.tqd"), false)) {
            state.SkipWithError("Create failed");
            rn::UseVirtualClock(false);
            return;
        }
        rn::CRtdb& rtdb = system.Rtdb();
        rtdb.SetAttribute("StopButton", kRaw, "1");
        rtdb.SetAttribute("LightBarrier", kRaw, "1");
        int64_t virtualMs = 0;
        for (auto _ : state) {
            rtdb.SetAttribute("StartButton", kRaw, "1");
            rtdb.SetAttribute("StartButton", kRaw, "0");
            Advance(state, system, 60000, virtualMs);
        }
        Report(state, virtualMs);
        system.Close();
    }
    rn::UseVirtualClock(false);
}
BENCHMARK(BM_Conveyor)->Unit(benchmark::kMillisecond)->UseRealTime();

// A blinker: its own timer restarts on entering each state and takes it to
// the other state when it runs over (10 ticks of 100 ms).
std::string WriteBlinkers(const rn::testing::TempDir& dir, int machines) {
    dir.Write("Blinker.iod",
              "B\n1 Timer 3 Timer\n2 Lamp 6 Lamp\n"
              "I\n1 Timer_OVER 1 4 0\n"
              "O\n1 Timer_RESTART 1 4\n2 Lamp_ON 2 1\n3 Lamp_OFF 2 0\n"
              "S\n1 S_Off\n2 S_On\n");
    // "B": entering a state ends the chain, so the restarted timer is waited for.
    dir.Write("Blinker.str", "S1E1E3B0N2V1\nS2E1E2B0N1V1\n");
    std::ostringstream config;
    config << "H TARVENHOLT\n";
    for (int i = 0; i < machines; ++i) {
        config << "TI 0 0 Timer_" << i << "\n  Clock = \"100ms\"\n  Const = 10\n";
        config << "DO 0 0 Lamp_" << i << "\n  Invert = 0\n";
        config << "VFSM 0 0 Blinker_" << i << "\n  Type = Blinker\n  Timer = Timer_" << i << "\n  Lamp = Lamp_" << i
               << "\n";
    }
    config << "END\n";
    return dir.Write("blinkers.tqd", config.str());
}

void BM_Blinkers(benchmark::State& state) {
    rn::testing::TempDir dir;
    const std::string config = WriteBlinkers(dir, static_cast<int>(state.range(0)));
    rn::UseVirtualClock(true);
    {
        rn::CVfsmSystem system;
        if (!system.Create(dir.Dir(), dir.Dir(), config, false)) {
            state.SkipWithError("Create failed");
            rn::UseVirtualClock(false);
            return;
        }
        // Every machine starts its timer once: the first run over starts the blinking.
        for (int i = 0; i < state.range(0); ++i) system.Rtdb().SetAttribute("Timer_" + std::to_string(i), kVal, "4");
        int64_t virtualMs = 0;
        for (auto _ : state) Advance(state, system, 10000, virtualMs);
        Report(state, virtualMs);
        // The proof that they blink: the transitions Blinker_0 took.
        std::string report;
        system.Rtdb().GetAttribute("COVERAGE:Blinker_0", kLst, report);
        long long taken = 0;
        for (size_t at = report.find("\nT\t"); at != std::string::npos; at = report.find("\nT\t", at + 1))
            taken += std::atoll(report.c_str() + report.find_last_of('\t', report.find('\n', at + 1)) + 1);
        state.SetLabel("Blinker_0 took " + std::to_string(taken) + " transitions");
        system.Close();
    }
    rn::UseVirtualClock(false);
}
BENCHMARK(BM_Blinkers)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
