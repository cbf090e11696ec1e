// Where a test finds the Runnoch program and the source tree: the environment
// variables RUNNOCH_BIN and RUNNOCH_SOURCE_DIR when set, else the paths the
// build compiled in.
#pragma once

#include <cstdlib>
#include <string>

namespace rn::testing {

inline std::string RunnochBinary() {
    if (const char* v = std::getenv("RUNNOCH_BIN"); v && *v) return v;
#ifdef RUNNOCH_BIN_DEFAULT
    return RUNNOCH_BIN_DEFAULT;
#else
    return "Runnoch";
#endif
}

inline std::string SourceDir() {
    if (const char* v = std::getenv("RUNNOCH_SOURCE_DIR"); v && *v) return v;
#ifdef RUNNOCH_SOURCE_DIR_DEFAULT
    return RUNNOCH_SOURCE_DIR_DEFAULT;
#else
    return ".";
#endif
}

// The monitor program, for tests built with GLIMMERK_BIN_DEFAULT: the
// environment variable GLIMMERK_BIN when set.
#ifdef GLIMMERK_BIN_DEFAULT
inline std::string GlimmerkBinary() {
    if (const char* v = std::getenv("GLIMMERK_BIN"); v && *v) return v;
    return GLIMMERK_BIN_DEFAULT;
}
#endif

}  // namespace rn::testing
