// Runs a program to its end for a test: in a given working directory, with a
// given text on standard input (then end of input), collecting standard
// output and standard error. A program still running after the time-out is
// killed.
#pragma once

#include <sys/types.h>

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

// A program that runs beside the test, its standard input and output on
// pipes that the caller reads and writes (a run-time, a device simulator).
// Starts args[0] (a path) with the other arguments, in `directory` when it
// is not empty; standard error goes to the output pipe too when
// `withStandardError`. Sets `pid`, `input` (the program's standard input)
// and `output`; false when the pipes or the fork fail.
bool StartPiped(std::vector<std::string> args, const std::string& directory, bool withStandardError,
                pid_t& pid, int& input, int& output);
// Kills a program started so (SIGKILL), waits for it and closes both pipes;
// each is left at -1.
void KillPiped(pid_t& pid, int& input, int& output);

}  // namespace rn::testing
