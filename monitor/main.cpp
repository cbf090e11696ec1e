// Glimmerk: the monitor. With --run it plays a command file without a
// window; the window itself is built on top of the same testing half.
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <iostream>
#include <string>

#include "monitor/headless_runner.h"
#include "monitor/monitor_fsm.h"

namespace {

std::string ProgramDirectory(const char* argv0) {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n > 0) return std::filesystem::path(std::string(path, static_cast<size_t>(n))).parent_path().string();
    return std::filesystem::path(argv0).parent_path().string();
}

}  // namespace

int main(int argc, char** argv) {
    rn::CRunnerOptions options;
    bool help = false;
    std::string error;
    if (!rn::ParseRunnerOptions(argc - 1, argv + 1, options, help, error)) {
        std::cerr << "Glimmerk: " << error << "\n" << rn::kGlimmerkUsage;
        return 2;
    }
    if (help) {
        std::cout << rn::kGlimmerkUsage;
        return 0;
    }
    if (options.m_File.empty()) {
        std::cerr << "Glimmerk: the monitor window is not part of this build yet; use --run FILE to play a "
                     "command file without a window (see --help).\n";
        return 2;
    }
    options.m_TypeDirectory = rn::FindMonitorTypeDirectory(ProgramDirectory(argv[0]));
    return rn::RunHeadless(options, std::cout, std::cerr);
}
