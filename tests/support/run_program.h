// Runs a program to its end for a test: in a given working directory, with a
// given text on standard input (then end of input), collecting standard
// output and standard error. A program still running after the time-out is
// killed.
#pragma once

#include <string>
#include <vector>

namespace rn::testing {

struct ProgramResult {
    int ExitCode = -1;   // -1 when it did not end by itself
    bool TimedOut = false;
    std::string Output;  // standard output and standard error, interleaved
};

// With `terminateAfterMs` >= 0 the program gets SIGTERM that long after its
// start (an operator's kill, a supervisor's stop).
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& workingDirectory, const std::string& input,
                         int timeoutSeconds = 20, int terminateAfterMs = -1);

}  // namespace rn::testing
