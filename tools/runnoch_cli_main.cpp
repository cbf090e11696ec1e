// runnoch-cli: reads, writes, follows and lists RTDB attributes of a running
// Runnoch or Tessvane from the command line. The commands live in
// cli_commands.cpp; this file only wires up the process.
#include <atomic>
#include <iostream>
#include <string>
#include <vector>

#include "net/process_signals.h"
#include "tools/cli_commands.h"
#include "tools/dde_cli.h"

namespace {

std::atomic<bool> g_Stop{false};

}  // namespace

int main(int argc, char** argv) {
    // SIGINT and SIGTERM end a follow or a long command between two steps.
    rn::CSignalFlags flags;
    flags.m_Stop = &g_Stop;
    rn::InstallSignalFlags(flags);

    const std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "--dde")
        return rn::DdeCliMain(std::vector<std::string>(args.begin() + 1, args.end()), g_Stop);
    return rn::cli::RunCommandLine(args, std::cin, std::cout, std::cerr, g_Stop);
}
