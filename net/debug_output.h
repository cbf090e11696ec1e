// One line of debugger output: written to standard error when the environment
// variable RUNNOCH_DEBUG is set to a non-empty value, and nowhere otherwise.
// Any thread may call it.
#pragma once

#include <string_view>

namespace rn {

void DebugOutput(std::string_view text);
// True when debug lines are written; lets callers skip building a line.
bool DebugOutputEnabled();

}  // namespace rn
