/*
 * Writes debug text to standard error, flushed at once, only when RUNNOCH_DEBUG is non-empty. The
 * variable is read once, on the first call, into a function-local static, so later changes to it
 * have no effect.
 */
#include "net/debug_output.h"

#include <cstdio>
#include <cstdlib>

namespace rn {

bool DebugOutputEnabled() {
    static const bool enabled = [] {
        const char* v = std::getenv("RUNNOCH_DEBUG");
        return v != nullptr && *v != '\0';
    }();
    return enabled;
}

void DebugOutput(std::string_view text) {
    if (!DebugOutputEnabled()) return;
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace rn
