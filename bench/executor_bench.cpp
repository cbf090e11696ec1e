// Input-to-output changes through state machines: one external change of a
// digital input makes a machine transition and set its output, in the call
// that made the change. Trace off, no subscribers.
//
//   BM_OneMachine:  In (DI) -> Relay -> Out (DO); one change per iteration.
//   BM_Chain/1000:  In -> Relay_1 -> Link_1 (DI) -> Relay_2 -> ... -> Out;
//                   every machine's output writes the digital input the next
//                   machine listens to (through the input's SetValue, as an
//                   I/O side would), so one external change makes 1000
//                   input-to-output changes.
//
// Each iteration toggles the input, so every iteration changes every output.
// "changes/s" is the rate of input-to-output changes, "s/change" its inverse
// (shown with SI prefixes: "90n" is 90 ns).
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

#include "core/system/vfsm_system.h"
#include "tests/support/temp_dir.h"

namespace {

// A relay: Off until the input is HIGH, On until it is LOW; entering a state
// sets the output.
void WriteRelayType(const rn::testing::TempDir& dir) {
    dir.Write("Relay.iod",
              "B\n1 In 5 Input\n2 Out 5 Output\n"
              "I\n1 In_HIGH 1 1 0\n2 In_LOW 1 0 0\n"
              "O\n1 Out_ON 2 1\n2 Out_OFF 2 0\n"
              "S\n1 S_Off\n2 S_On\n");
    dir.Write("Relay.str", "S1E2N2V1\nS2E1N1V2\n");
}

// `machines` relays in a chain from "In" to the digital output "Out".
std::string WriteChain(const rn::testing::TempDir& dir, int machines) {
    std::ostringstream config;
    config << "H TARVENHOLT\n// generated for the executor benchmark\n"
           << "DI 0 0 In\n  Invert = 0\nDO 0 0 Out\n  Invert = 0\n";
    for (int i = 1; i < machines; ++i) config << "DI 0 0 Link_" << i << "\n  Invert = 0\n";
    for (int i = 1; i <= machines; ++i) {
        config << "VFSM 0 0 Relay_" << i << "\n  Type = Relay\n";
        config << "  In = " << (i == 1 ? std::string("In") : "Link_" + std::to_string(i - 1)) << "\n";
        config << "  Out = " << (i == machines ? std::string("Out") : "Link_" + std::to_string(i)) << "\n";
    }
    config << "END\n";
    return dir.Write("chain_" + std::to_string(machines) + ".tqd", config.str());
}

void RunChain(benchmark::State& state, int machines) {
    rn::testing::TempDir dir;
    WriteRelayType(dir);
    const std::string config = WriteChain(dir, machines);
    rn::CVfsmSystem system;
    if (!system.Create(dir.Dir(), dir.Dir(), config, false)) {
        state.SkipWithError("Create failed");
        return;
    }
    rn::CItem* in = system.Rtdb().Find("In");
    rn::CItem* out = system.Rtdb().Find("Out");
    if (!in || !out || system.StartupLog().Errors() != 0) {
        state.SkipWithError("configuration incomplete");
        system.Close();
        return;
    }
    int32_t level = 0;
    for (auto _ : state) {
        level ^= 1;
        in->SetValue(level);
        benchmark::DoNotOptimize(out->GetValue());
    }
    // Every change must have gone through the whole chain.
    if (out->GetValue() != level) state.SkipWithError("the output did not follow the input");
    const double changes = machines;
    state.counters["changes/s"] =
        benchmark::Counter(changes, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["s/change"] = benchmark::Counter(
        changes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    system.Close();
}

void BM_OneMachine(benchmark::State& state) { RunChain(state, 1); }
void BM_Chain(benchmark::State& state) { RunChain(state, static_cast<int>(state.range(0))); }

BENCHMARK(BM_OneMachine);
BENCHMARK(BM_Chain)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
