/*
 * Gives each process one scratch directory under the system temporary directory, created on the
 * first call to ScratchDir, which also registers an exit handler that removes it. WriteScratchFile
 * and ClearScratchDir both go through ScratchDir, so either may come first. SplitAtNul returns
 * views into the caller's buffer, which must outlive them.
 */
#include "fuzz/fuzz_support.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace rn::fuzz {

namespace fs = std::filesystem;

namespace {
// The error_code overload reports failure instead of throwing, so a directory that cannot be
// removed at exit is left as it is.
void RemoveScratchDir() {
    std::error_code ignored;
    fs::remove_all(ScratchDir(), ignored);
}
}  // namespace

const std::string& ScratchDir() {
    // Never destroyed: the exit handler that removes the directory runs after
    // the destructors of statics made before it was registered.
    static const std::string* dir = [] {
        // The process id in the name keeps fuzzing processes that run side by side in directories
        // of their own.
        const fs::path path = fs::temp_directory_path() / ("rn_fuzz_" + std::to_string(::getpid()));
        fs::create_directories(path);
        auto* text = new std::string(path.string() + "/");
        return text;
    }();
    // This runs once, after the directory exists; when the handler calls ScratchDir at exit, it
    // gets the same string back and nothing is registered again.
    static const bool removedAtExit = std::atexit(RemoveScratchDir) == 0;
    (void)removedAtExit;
    return *dir;
}

std::string WriteScratchFile(const std::string& name, std::string_view bytes) {
    const std::string path = ScratchDir() + name;
    // trunc replaces an earlier file of the same name; the path is returned whether or not the
    // write succeeded.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

void ClearScratchDir(const std::vector<std::string>& keep) {
    std::error_code ignored;
    // With an error code, a directory that cannot be read ends the loop at once instead of
    // throwing.
    for (const auto& entry : fs::directory_iterator(ScratchDir(), ignored)) {
        const std::string name = entry.path().filename().string();
        bool kept = false;
        // Only whole file names are compared, not paths.
        for (const std::string& k : keep) kept = kept || k == name;
        if (!kept) fs::remove_all(entry.path(), ignored);
    }
}

std::vector<std::string_view> SplitAtNul(const uint8_t* data, std::size_t size, std::size_t parts) {
    std::vector<std::string_view> pieces;
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    // Stops one piece short of `parts` so the last piece takes the remainder, NULs included: with
    // parts 3, "a\0b\0c\0d" gives "a", "b" and "c\0d".
    while (pieces.size() + 1 < parts) {
        const std::size_t nul = all.find('\0', start);
        if (nul == std::string_view::npos) break;
        pieces.push_back(all.substr(start, nul - start));
        start = nul + 1;
    }
    // With parts 0 or 1 the loop does not run and this one piece is the whole input.
    pieces.push_back(all.substr(std::min(start, size)));
    while (pieces.size() < parts) pieces.emplace_back();
    return pieces;
}

}  // namespace rn::fuzz
