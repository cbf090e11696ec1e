// A generated plant for the load benchmarks: blocks of three digital inputs,
// three digital outputs, three data points and one state machine that watches
// the inputs and drives the outputs, written in scrambled name order as real
// configurations are. Shared by load_bench (in process) and startup_tool (a
// real Runnoch started from outside).
#pragma once

#include <cstdio>
#include <fstream>
#include <string>

namespace rn::bench {

// Objects per block: 3 DI, 3 DO, 3 DAT, 1 VFSM.
constexpr int kBlockObjects = 10;

// The block's machine type: Idle until inputs 1 and 2 are HIGH, then Run
// until input 1 is LOW; entering a state sets outputs 1 and 2, input 3 sets
// output 3 while the machine runs.
inline void WriteCellType(const std::string& dir) {
    std::ofstream(dir + "Cell.iod")
        << "B\n1 In1 5 Input_1\n2 In2 5 Input_2\n3 In3 5 Input_3\n"
           "4 Out1 6 Output_1\n5 Out2 6 Output_2\n6 Out3 6 Output_3\n"
           "I\n1 In1_HIGH 1 1 0\n2 In1_LOW 1 0 0\n3 In2_HIGH 2 1 0\n4 In3_HIGH 3 1 0\n"
           "O\n1 Out1_ON 4 1\n2 Out1_OFF 4 0\n3 Out2_ON 5 1\n4 Out2_OFF 5 0\n"
           "5 Out3_ON 6 1\n6 Out3_OFF 6 0\n"
           "S\n1 S_Idle\n2 S_Run\n";
    std::ofstream(dir + "Cell.str") << "S1E2E4E6N2V1&3\nS2E1E3N1V2N2V4\n";
}

// Writes `blocks` blocks (kBlockObjects objects each) to `path`; false when
// the file cannot be written.
inline bool WritePlant(const std::string& path, int blocks) {
    std::FILE* out = std::fopen(path.c_str(), "w");
    if (!out) return false;
    std::fputs("H TARVENHOLT\n// generated plant for the load benchmarks\n", out);
    for (int i = 0; i < blocks; ++i) {
        // Block numbers in scrambled order: 7919 is prime, so every block
        // appears once whatever the count (unless it divides it).
        const long long n = (static_cast<long long>(i) * 7919) % blocks;
        char b[24];
        std::snprintf(b, sizeof b, "B%06lld", n);
        for (int k = 1; k <= 3; ++k) std::fprintf(out, "DI 0 0 %s_In%d\n  Invert = 0\n", b, k);
        for (int k = 1; k <= 3; ++k) std::fprintf(out, "DO 0 0 %s_Out%d\n  Invert = 0\n", b, k);
        std::fprintf(out, "DAT 0 0 %s_Speed\n  Format = float\n  Unit = rpm\n", b);
        std::fprintf(out, "DAT 0 0 %s_Count\n  Format = long\n  Unit = -\n", b);
        std::fprintf(out, "DAT 0 0 %s_Temp\n  Format = float\n  Unit = degC\n", b);
        std::fprintf(out, "VFSM 0 0 %s_Cell\n  Type = Cell\n", b);
        for (int k = 1; k <= 3; ++k) std::fprintf(out, "  Input_%d = %s_In%d\n", k, b, k);
        for (int k = 1; k <= 3; ++k) std::fprintf(out, "  Output_%d = %s_Out%d\n", k, b, k);
    }
    std::fputs("END\n", out);
    return std::fclose(out) == 0;
}

}  // namespace rn::bench
