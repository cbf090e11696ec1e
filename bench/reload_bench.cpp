// A reload of a large application in which a few objects change: 100,000
// objects (data objects, counters, timers, digital inputs and outputs, and
// state machines), of which 10 timers get another constant at each reload.
// Reports the time the database mutex is held to apply the changes (it must
// stay well under one 100 ms tick) and the whole reload (reading and
// comparing included), both in milliseconds per reload; and the time the
// retained-state keeper holds the mutex for its walk over the objects.
//
//   build/bench/reload_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "core/model/database_lock.h"
#include "core/system/retained_state.h"
#include "core/system/vfsm_system.h"
#include "tests/support/temp_dir.h"

namespace {

const char* const kIod =
    "B\n1 Go 5 Go_input\n2 Timer 3 Timer\n3 Lamp 6 Lamp\n\n"
    "I\n1 Go_HIGH 1 1 0\n2 Go_LOW 1 0 0\n3 Timer_OVER 2 4 0\n\n"
    "O\n1 Lamp_ON 3 1\n2 Lamp_OFF 3 0\n3 Timer_RESTART 2 4\n\n"
    "S\n1 S_Idle\n2 S_Timing\n3 S_Done\n";
const char* const kStr = "S1E2N2V1\nS2E3N3V3N1V2\nS3E1N1V2\n";

// Groups of five objects (input, output, timer, machine, data) until
// `objects`; timer n's constant is `constant` for the first `changed`
// timers, 10 for the others.
void WriteConfiguration(const std::string& path, int objects, int changed, int constant) {
    std::ofstream out(path, std::ios::trunc);
    out << "H TARVENHOLT\n";
    for (int g = 0; g < objects / 5; ++g) {
        const std::string n = std::to_string(g);
        out << "DI x y In_" << n << "\n  Invert = 0\n";
        out << "DO x y Out_" << n << "\n  Invert = 0\n";
        out << "TI x y T_" << n << "\n  Clock = \"sec\"\n  Const = " << (g < changed ? constant : 10) << "\n";
        out << "VFSM x y M_" << n << "\n  Type = Cycle\n  Go = In_" << n << "\n  Timer = T_" << n
            << "\n  Lamp = Out_" << n << "\n";
        out << "DAT x y D_" << n << "\n  Format = long\n  Unit = mm\n";
    }
    out << "END\n";
}

void BM_ReloadTenChanges(benchmark::State& state) {
    rn::testing::TempDir dir;
    const int objects = static_cast<int>(state.range(0));
    const int changed = 10;
    dir.Write("Cycle.iod", kIod);
    dir.Write("Cycle.str", kStr);
    const std::string config = dir.Path("big.tqd");
    WriteConfiguration(config, objects, changed, 10);
    rn::CVfsmSystem system;
    if (!system.Create(dir.Dir(), dir.Dir(), config, false)) {
        state.SkipWithError("Create failed");
        return;
    }
    double hold = 0, total = 0;
    int constant = 10;
    for (auto _ : state) {
        state.PauseTiming();
        constant = constant == 10 ? 20 : 10;
        WriteConfiguration(config, objects, changed, constant);
        state.ResumeTiming();
        const rn::CReloadOutcome outcome = system.Reload(false, "benchmark");
        if (outcome.m_Verdict != rn::CReloadOutcome::kApplied) {
            state.SkipWithError(outcome.m_Report.c_str());
            break;
        }
        hold += static_cast<double>(outcome.m_HoldMicros) / 1000.0;
        total += static_cast<double>(outcome.m_TotalMicros) / 1000.0;
    }
    state.counters["objects"] = system.ObjectCount();
    state.counters["mutex_held_ms"] = benchmark::Counter(hold, benchmark::Counter::kAvgIterations);
    state.counters["total_ms"] = benchmark::Counter(total, benchmark::Counter::kAvgIterations);
    system.Close();
}

BENCHMARK(BM_ReloadTenChanges)->Arg(100000)->Iterations(4)->Unit(benchmark::kMillisecond);

// The retained-state keeper's walk over the same application: what it holds
// the database mutex for once a second (the 40,000 machines and data objects are retained).
void BM_RetainCapture(benchmark::State& state) {
    rn::testing::TempDir dir;
    const int objects = static_cast<int>(state.range(0));
    dir.Write("Cycle.iod", kIod);
    dir.Write("Cycle.str", kStr);
    const std::string config = dir.Path("big.tqd");
    WriteConfiguration(config, objects, 0, 10);
    rn::CVfsmSystem system;
    if (!system.Create(dir.Dir(), dir.Dir(), config, false)) {
        state.SkipWithError("Create failed");
        return;
    }
    size_t records = 0;
    std::vector<rn::CRetainSample> samples;
    for (auto _ : state) {
        rn::CDatabaseGuard guard;
        rn::SampleRetained(system.Rtdb(), {}, samples);
        records = samples.size();
    }
    state.counters["records"] = static_cast<double>(records);
    system.Close();
}

BENCHMARK(BM_RetainCapture)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
