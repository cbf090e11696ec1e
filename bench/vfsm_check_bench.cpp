// runnoch-vfsm check on a large type (500 states, 5,000 transitions, 100
// inputs over 50 objects), against loading the same type files with the
// run-time's reader. Goal: a check well under 200 ms.
//
//   cmake --build build --target vfsm_check_bench && build/bench/vfsm_check_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "core/files/vfsm_type.h"
#include "vfsm/vfsm_check.h"
#include "vfsm/vfsm_lang.h"

namespace {

// kStates times kPerState gives the 5,000 transitions and kObjects objects with a HIGH and a LOW
// input each give the 100 inputs; all kOutputs outputs write the same object, Obj1.
constexpr int kStates = 500, kPerState = 10, kObjects = 50, kOutputs = 20;

std::string LargeType() {
    // A fixed seed makes every run generate the same text, so timings from different runs check
    // the same type.
    std::mt19937 random(29);
    std::string t = "type Large\n";
    for (int o = 1; o <= kObjects; ++o) t += "object Obj" + std::to_string(o) + " DI\n";
    for (int o = 1; o <= kObjects; ++o) {
        t += "input In" + std::to_string(o) + "_HIGH = Obj" + std::to_string(o) + " is HIGH\n";
        t += "input In" + std::to_string(o) + "_LOW = Obj" + std::to_string(o) + " is LOW\n";
    }
    for (int n = 1; n <= kOutputs; ++n) t += "output Out" + std::to_string(n) + " = Obj1 := 1\n";
    auto input = [&](int object) {
        return "In" + std::to_string(object) + (random() % 2 ? "_HIGH" : "_LOW");
    };
    for (int s = 1; s <= kStates; ++s) {
        t += "state S" + std::to_string(s) + "\n  entry Out" + std::to_string(1 + s % kOutputs) + "\n";
        t += "  on " + input(1 + s % kObjects) + " do Out" + std::to_string(1 + (s * 7) % kOutputs) + "\n";
        for (int k = 0; k < kPerState; ++k) {
            // three inputs of different objects, or two such conditions
            const int a = 1 + static_cast<int>(random() % kObjects);
            // The offset from a's zero-based index is 2 plus 0..47, never a multiple of 50, so b
            // never equals a; for a = 1 and a draw of 0, b = 1 + 3 % 50 = 4 (index 3). c is chosen
            // from b the same way, so only c and b are kept apart.
            const int b = 1 + (a + 1 + static_cast<int>(random() % (kObjects - 2))) % kObjects;
            const int c = 1 + (b + 1 + static_cast<int>(random() % (kObjects - 2))) % kObjects;
            std::string cond = input(a) + " & " + input(b) + " & " + input(c);
            // For k = 0, 3, 6 and 9 a second conjunction over the same three objects is added;
            // input() draws again, so its HIGH or LOW levels can differ from the first.
            if (k % 3 == 0) cond += " | " + input(c) + " & " + input(a) + " & " + input(b);
            // Targets wrap at the last state: s = 500 with k = 0 gives S1.
            const int target = (s + k) % kStates + 1;
            t += "  " + cond + " -> S" + std::to_string(target) + "\n";
        }
    }
    return t;
}

const std::string& Text() {
    // Built on the first call only; every later call returns the same string.
    static const std::string text = LargeType();
    return text;
}

void BM_CheckLargeType(benchmark::State& state) {
    for (auto _ : state) {
        const rn::vfsm::CCheckResult r = rn::vfsm::CheckText(Text());
        if (!r.m_Built) state.SkipWithError("the type does not build");
        benchmark::DoNotOptimize(r.m_Diagnostics.size());
    }
}
BENCHMARK(BM_CheckLargeType)->Unit(benchmark::kMillisecond);

void BM_LoadLargeTypeFiles(benchmark::State& state) {
    // The type is checked once outside the timed loop only to get the generated .iod and .str
    // texts; the loop then times the run-time's loading of those files alone.
    const rn::vfsm::CCheckResult r = rn::vfsm::CheckText(Text());
    const std::string dir = (std::filesystem::temp_directory_path() / "vfsm_check_bench").string() + "/";
    std::filesystem::create_directories(dir);
    // The temporary stream is flushed and closed at the end of the statement, so both files are
    // complete before the first Load.
    std::ofstream(dir + "Large.iod") << r.m_Files.m_Iod;
    std::ofstream(dir + "Large.str") << r.m_Files.m_Str;
    for (auto _ : state) {
        rn::CVfsmType type("Large");
        if (!type.Load(dir, nullptr)) state.SkipWithError("the type does not load");
        benchmark::DoNotOptimize(type.StateCount());
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_LoadLargeTypeFiles)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
