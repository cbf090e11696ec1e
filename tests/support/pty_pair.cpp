/*
 * Drives socat as a child process that joins two pseudo-terminals and links them at A() and B().
 * Start kills any earlier instance, launches socat through StartPiped, then polls until both links
 * exist. Kill reaps socat and removes the links, so Start can be called again for the same names.
 */
#include "tests/support/pty_pair.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "tests/support/run_program.h"

namespace rn::test {

bool CPtyPair::Available() { return std::system("command -v socat >/dev/null 2>&1") == 0; }

bool CPtyPair::Start() {
    // Kills an earlier socat first and removes its links, so the wait below cannot pass on stale
    // links.
    Kill();
    std::error_code ignored;
    std::filesystem::create_directories(m_Directory, ignored);
    const std::string options = ",raw,echo=0,ignoreeof,link=";
    // raw and echo=0 pass bytes unchanged; ignoreeof keeps socat reading after a close on either
    // side.
    if (!::rn::testing::StartPiped({"/usr/bin/socat", "pty" + options + A(),
                                    "pty" + options + B()},
                                   "", true, m_Pid, m_Input, m_Output)) {
        m_Error = "cannot start socat";
        return false;
    }
    // Polls every 10 ms for up to 10 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (std::filesystem::exists(A()) && std::filesystem::exists(B())) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m_Error = "socat made no links in " + m_Directory;
    Kill();
    return false;
}

void CPtyPair::Kill() {
    if (m_Pid > 0) ::rn::testing::KillPiped(m_Pid, m_Input, m_Output);
    std::error_code ignored;
    std::filesystem::remove(A(), ignored);
    std::filesystem::remove(B(), ignored);
}

}  // namespace rn::test
