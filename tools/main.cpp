// runnoch-cli: command-line client of the run-time programs.
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "tools/dde_cli.h"

int main(int argc, char** argv) {
    // --dde must be the first argument; everything after it goes to the DDE commands.
    if (argc >= 2 && std::strcmp(argv[1], "--dde") == 0)
        return rn::DdeCliMain(std::vector<std::string>(argv + 2, argv + argc));
    // Any other command line is refused with exit code 2, the code for usage errors.
    std::cerr << "runnoch-cli: only --dde is available in this build\n" << rn::DdeCliUsage();
    return 2;
}
