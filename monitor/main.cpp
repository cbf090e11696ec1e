// Glimmerk: the monitor. Without --run it opens its window; with --run it
// plays a command file without one (and without making a Qt application, so
// it needs no display).
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <iostream>
#include <string>

#include "monitor/dialog_main.h"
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
    options.m_TypeDirectory = rn::FindMonitorTypeDirectory(ProgramDirectory(argv[0]));
    if (options.m_File.empty())
        return rn::RunDialog(argc, argv, options.m_Host, options.m_Port, options.m_TypeDirectory);
    return rn::RunHeadless(options, std::cout, std::cerr);
}
