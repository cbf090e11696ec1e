#include "net/debug_output.h"

#include <cstdio>
#include <cstdlib>

namespace rn {

void DebugOutput(std::string_view text) {
    static const bool enabled = [] {
        const char* v = std::getenv("RUNNOCH_DEBUG");
        return v != nullptr && *v != '\0';
    }();
    if (!enabled) return;
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace rn
