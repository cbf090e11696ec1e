// Linked into every test executable: gives the test process a runtime
// directory of its own (XDG_RUNTIME_DIR), so that the DDE service of every
// run-time a test builds, in the process or as a Runnoch child, lives apart
// from other tests running at the same time and from a developer's own
// run-time. Removed when the process ends.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct CPrivateRuntimeDir {
    CPrivateRuntimeDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "runnoch-run-XXXXXX").string();
        if (char* made = ::mkdtemp(pattern.data())) {
            m_Path = made;
            ::setenv("XDG_RUNTIME_DIR", made, 1);
        }
    }
    ~CPrivateRuntimeDir() {
        std::error_code ec;
        if (!m_Path.empty()) std::filesystem::remove_all(m_Path, ec);
    }
    std::string m_Path;
};

const CPrivateRuntimeDir g_PrivateRuntimeDir;

}  // namespace
