// Load of a generated configuration, built, linked and started by the VFSM
// system, then closed.
//
//   BM_LoadConfiguration: digital inputs and outputs with their attribute
//                         lines; fits the cost against the object count, so
//                         that 10k and 100k show whether loading stays linear.
//   BM_LoadPlant:         the mixed plant of bench/plant_config.h (blocks of
//                         three DI, three DO, three DAT and a state machine
//                         linked to them), up to a million objects.
//   BM_ObjectBytes:       100,000 objects of one type alone, for the table of
//                         what each kind of object costs.
//
// "objects/s" is the load rate; "heap B/object" the bytes the loaded system
// holds on the heap (malloc's own chunk overhead included) divided by the
// object count, measured while the system is up.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <fstream>

#include "bench/plant_config.h"
#include "core/system/vfsm_system.h"
#include "tests/support/temp_dir.h"

namespace {

// Bytes malloc has handed out and not yet taken back.
double HeapInUse() {
    const struct mallinfo2 info = ::mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);
}

std::string MakeConfiguration(const rn::testing::TempDir& dir, int objects) {
    const std::string path = dir.Path("load_" + std::to_string(objects) + ".tqd");
    std::ofstream out(path);
    out << "H TARVENHOLT\n// generated for the load benchmark\n";
    for (int i = 0; i < objects; ++i) {
        // Names in scrambled order, as real configurations are not sorted.
        const int n = static_cast<int>((static_cast<long long>(i) * 7919) % objects);
        if (i % 2 == 0)
            out << "DI x y In_" << n << "\n  Invert = 0\n";
        else
            out << "DO x y Out_" << n << "\n  Invert = 1\n";
    }
    out << "END\n";
    return path;
}

// Loads `config` once per iteration; reports the rate and the heap held per
// object while the system is up.
void RunLoad(benchmark::State& state, const rn::testing::TempDir& dir, const std::string& config,
             int objects) {
    double heap = 0;
    for (auto _ : state) {
        const double before = HeapInUse();
        rn::CVfsmSystem system;
        if (!system.Create(dir.Dir(), dir.Dir(), config, false)) {
            state.SkipWithError("Create failed");
            return;
        }
        benchmark::DoNotOptimize(system.ObjectCount());
        state.PauseTiming();
        heap = HeapInUse() - before;
        if (system.ObjectCount() != objects) state.SkipWithError("objects missing");
        if (system.StartupLog().Errors() != 0) state.SkipWithError("errors in the start-up log");
        system.Close();
        state.ResumeTiming();
    }
    state.counters["objects/s"] =
        benchmark::Counter(static_cast<double>(objects), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["heap B/object"] = heap / objects;
}

void BM_LoadConfiguration(benchmark::State& state) {
    rn::testing::TempDir dir;
    const int objects = static_cast<int>(state.range(0));
    RunLoad(state, dir, MakeConfiguration(dir, objects), objects);
    state.SetComplexityN(objects);
}

BENCHMARK(BM_LoadConfiguration)
    ->Arg(10000)
    ->Arg(30000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

void BM_LoadPlant(benchmark::State& state) {
    rn::testing::TempDir dir;
    const int objects = static_cast<int>(state.range(0));
    rn::bench::WriteCellType(dir.Dir());
    const std::string config = dir.Path("plant.tqd");
    if (!rn::bench::WritePlant(config, objects / rn::bench::kBlockObjects)) {
        state.SkipWithError("cannot write the configuration");
        return;
    }
    RunLoad(state, dir, config, objects);
}

BENCHMARK(BM_LoadPlant)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// 100,000 objects of one kind: its share of the plant's bytes.
void BM_ObjectBytes(benchmark::State& state, const char* keyword, const char* lines) {
    rn::testing::TempDir dir;
    constexpr int kObjects = 100000;
    rn::bench::WriteCellType(dir.Dir());
    const std::string config = dir.Path("kind.tqd");
    {
        std::ofstream out(config);
        out << "H TARVENHOLT\n";
        for (int i = 0; i < kObjects; ++i) {
            char name[24];
            std::snprintf(name, sizeof name, "B%06d_X", (i * 7919) % kObjects);
            out << keyword << " 0 0 " << name << "\n" << lines;
        }
        out << "END\n";
    }
    RunLoad(state, dir, config, kObjects);
}

BENCHMARK_CAPTURE(BM_ObjectBytes, DI, "DI", "  Invert = 0\n")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ObjectBytes, DO, "DO", "  Invert = 0\n")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ObjectBytes, DAT, "DAT", "  Format = float\n  Unit = rpm\n")
    ->Unit(benchmark::kMillisecond);
// A machine whose associated items name no object: its own bytes alone.
BENCHMARK_CAPTURE(BM_ObjectBytes, VFSM, "VFSM",
                  "  Type = Cell\n  Input_1 = A\n  Input_2 = A\n  Input_3 = A\n"
                  "  Output_1 = A\n  Output_2 = A\n  Output_3 = A\n")
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
