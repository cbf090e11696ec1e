// runnoch-cli: reads, writes, follows and lists RTDB attributes of a running
// Runnoch or Tessvane from the command line. The commands live in
// cli_commands.cpp; this file only wires up the process.
#include <signal.h>

#include <atomic>
#include <iostream>
#include <string>
#include <vector>

#include "tools/cli_commands.h"

namespace {

std::atomic<bool> g_Stop{false};

void OnStopSignal(int) { g_Stop.store(true); }

}  // namespace

int main(int argc, char** argv) {
    static_assert(std::atomic<bool>::is_always_lock_free, "the stop flag is set from a signal handler");
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    const std::vector<std::string> args(argv + 1, argv + argc);
    return rn::cli::RunCommandLine(args, std::cin, std::cout, std::cerr, g_Stop);
}
