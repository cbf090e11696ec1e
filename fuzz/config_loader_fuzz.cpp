// The configuration loader: the input is a configuration file, loaded,
// linked and started by the VFSM system as the run-time does (without the
// server), then closed. The type directory holds the sample applications'
// types and a machine type that is one of its own items.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/system/vfsm_system.h"
#include "fuzz/fuzz_support.h"

#ifndef RUNNOCH_SOURCE_DIR_DEFAULT
#define RUNNOCH_SOURCE_DIR_DEFAULT "."
#endif

namespace {

std::vector<std::string> g_TypeFiles;

void CopyTypes() {
    namespace fs = std::filesystem;
    std::error_code ignored;
    const fs::path examples = fs::path(RUNNOCH_SOURCE_DIR_DEFAULT) / "examples";
    for (const auto& entry : fs::recursive_directory_iterator(examples, ignored)) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".iod" && ext != ".str") continue;
        fs::copy_file(entry.path(), rn::fuzz::ScratchDir() + entry.path().filename().string(),
                      fs::copy_options::overwrite_existing, ignored);
        g_TypeFiles.push_back(entry.path().filename().string());
    }
    rn::fuzz::WriteScratchFile("Looper.iod",
                               "B\n1 Item 1\n2 Trigger 5\n\nI\n1 Self_ONE 1 1 0\n2 Self_TWO 1 2 0\n"
                               "3 Trigger_ON 2 1 0\n\nO\n1 Trigger_ON 2 1\n\nS\n1 S_One\n2 S_Two\n");
    rn::fuzz::WriteScratchFile("Looper.str", "S1N2V1\nS2E1N1V2\n");
    g_TypeFiles.push_back("Looper.iod");
    g_TypeFiles.push_back("Looper.str");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (g_TypeFiles.empty()) CopyTypes();
    const std::string config = rn::fuzz::WriteScratchFile(
        "app.tqd", std::string_view(reinterpret_cast<const char*>(data), size));
    {
        rn::CVfsmSystem system;
        if (system.Create(rn::fuzz::ScratchDir(), rn::fuzz::ScratchDir(), config, false)) {
            system.Tick();
        }
        system.Close();
    }
    // Logs and parameter files of this run must not feed the next one.
    rn::fuzz::ClearScratchDir(g_TypeFiles);
    return 0;
}
