// The runnoch-historian program for tests: started with arguments, its
// standard output and error in a file, stopped with SIGTERM or killed at the
// end. The program's path: RUNNOCH_HISTORIAN_BIN, else the one this build
// makes.
#pragma once

#include <cstdlib>
#include <string>

#include "tests/support/logged_process.h"

namespace rn::test {

inline constexpr int kHistorianWait = 30;

inline std::string HistorianProgram() {
    if (const char* v = std::getenv("RUNNOCH_HISTORIAN_BIN"); v && *v) return v;
    return RUNNOCH_HISTORIAN_BIN_DEFAULT;
}

// The historian program, its standard output and error in a file; a
// restart adds to the same log.
class CHistorianProcess : public ::rn::testing::CLoggedProcess {
public:
    CHistorianProcess() : CLoggedProcess(HistorianProgram(), true, kHistorianWait) {}
};

}  // namespace rn::test
