// Helpers shared by the fuzz harnesses: a scratch directory of the process
// for parsers that read files, and splitting one input into several files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rn::fuzz {

// A directory of this process below the system's temporary directory,
// created at the first call and removed at exit; ends with '/'.
const std::string& ScratchDir();

// Writes `bytes` to `ScratchDir() + name`, replacing it; returns the path.
std::string WriteScratchFile(const std::string& name, std::string_view bytes);

// Removes every file of the scratch directory except those named in `keep`.
void ClearScratchDir(const std::vector<std::string>& keep = {});

// The input cut at its NUL bytes into at most `parts` pieces (the last piece
// takes the rest, NULs included).
std::vector<std::string_view> SplitAtNul(const uint8_t* data, std::size_t size, std::size_t parts);

}  // namespace rn::fuzz
