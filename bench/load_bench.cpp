// Load of a generated configuration: digital inputs and outputs with their
// attribute lines, built, linked and started by the VFSM system, then closed.
// Reports objects per second and fits the cost against the object count, so
// that 10k and 100k show whether loading stays linear.
#include <benchmark/benchmark.h>

#include <fstream>

#include "core/system/vfsm_system.h"
#include "tests/support/temp_dir.h"

namespace {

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

void BM_LoadConfiguration(benchmark::State& state) {
    rn::testing::TempDir dir;
    const int objects = static_cast<int>(state.range(0));
    const std::string config = MakeConfiguration(dir, objects);
    for (auto _ : state) {
        rn::CVfsmSystem system;
        if (!system.Create(dir.Dir(), dir.Dir(), config, false)) {
            state.SkipWithError("Create failed");
            return;
        }
        benchmark::DoNotOptimize(system.ObjectCount());
        state.PauseTiming();
        if (system.ObjectCount() != objects) state.SkipWithError("objects missing");
        system.Close();
        state.ResumeTiming();
    }
    state.counters["objects/s"] =
        benchmark::Counter(static_cast<double>(objects), benchmark::Counter::kIsIterationInvariantRate);
    state.SetComplexityN(objects);
}

BENCHMARK(BM_LoadConfiguration)
    ->Arg(10000)
    ->Arg(30000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
