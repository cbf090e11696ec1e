/*
 * Drives the real program as a child process on pipes for a test. The constructors prepare a
 * temporary directory. StartOn calls Launch, which forks the program and answers its prompts, and
 * Pump gathers its combined output into m_Text until a start report or a failure message appears.
 * Stop and StopWithSignal both end in WaitForExit, which reaps the child, drains its last output
 * and puts the reason for any failure into m_Error. Kill leaves the pid and both pipes at -1, so
 * Running() and later calls see the program as gone.
 */
#include "tests/support/runnoch_process.h"
#include "tests/support/paths.h"
#include "tests/support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/rtdb_test_client.h"

namespace rn::test {

const char* const kEmptyConfiguration = "H TARVENHOLT\nEND\n";

namespace {
using Clock = std::chrono::steady_clock;

// Loops because a write may take fewer bytes than asked: with 10 bytes, a first write of 6 leaves
// 4 for the next call. Stops with false on an error or a zero-byte write.
bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}
}  // namespace

// mkdtemp replaces the X's in the buffer itself, so afterwards `pattern` holds the new directory's
// name. On failure m_Directory stays empty, and StartOn and the destructor test for that.
CRunnochProcess::CRunnochProcess(const std::string& configuration) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "runnoch-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        m_Error = "cannot create a temporary directory";
        return;
    }
    m_Directory = pattern + "/";
    std::ofstream(m_Directory + "app.tqd") << configuration;
}

// Delegates with an empty configuration, then removes the "app.tqd" written that way, so only the
// copied files remain. Errors from the iteration or a copy land in `error` and throw nothing.
CRunnochProcess::CRunnochProcess(const std::string& directory, const std::string& configName)
    : CRunnochProcess(std::string()) {
    if (m_Directory.empty()) return;
    std::filesystem::remove(m_Directory + "app.tqd");
    m_ConfigName = configName;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(directory, error))
        if (entry.is_regular_file())
            std::filesystem::copy_file(entry.path(), m_Directory + entry.path().filename().string(),
                                       error);
}

CRunnochProcess::~CRunnochProcess() {
    Kill();
    if (!m_Directory.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_Directory, ignored);
    }
}

bool CRunnochProcess::Start(const std::string& password) { return StartOn(0, password); }

bool CRunnochProcess::StartOnPort(uint16_t port, const std::string& password) {
    return StartOn(port, password);
}

bool CRunnochProcess::StartOn(uint16_t port, const std::string& password) {
    if (::rn::testing::RunnochBinary().empty()) {
        m_Error = "RUNNOCH_BIN is not set";
        return false;
    }
    if (m_Directory.empty()) return false;
    // Another program may take the free port between the probe and the
    // start; then the next port is tried.
    for (int attempt = 0; attempt < (port == 0 ? 5 : 1); ++attempt) {
        // With port 0 each attempt launches on a newly probed port, up to five times. With a given
        // port there is a single attempt.
        if (!Launch(port == 0 ? FindFreePort() : port, password)) return false;
        const std::string started = "RTDB Server (port " + std::to_string(m_Port) + ") started";
        const std::string failed = "Cannot start the RTDB Server";
        const auto deadline = Clock::now() + std::chrono::seconds(15);
        // Each Pump waits at most 100 ms, so both report texts are checked about ten times a
        // second for up to 15 s.
        while (Clock::now() < deadline) {
            Pump(100);
            if (m_Text.find(started) != std::string::npos) return true;
            if (m_Text.find(failed) != std::string::npos) break;
        }
        // Neither text within the time-out is a hard failure. The failure message means the port
        // was taken, so the loop kills the program and tries again.
        if (m_Text.find(failed) == std::string::npos) {
            m_Error = "no start report; output: " + m_Text;
            Kill();
            return false;
        }
        Kill();
    }
    // Reached only after every attempt saw the failure message.
    m_Error = "no free port found; output: " + m_Text;
    return false;
}

bool CRunnochProcess::Launch(uint16_t port, const std::string& password) {
    std::vector<std::string> args = {::rn::testing::RunnochBinary()};
    if (m_VirtualTime) args.push_back("--virtual-time");
    args.insert(args.end(), m_Options.begin(), m_Options.end());
    args.push_back(m_Directory + m_ConfigName);
    if (!::rn::testing::StartPiped(args, m_Directory, true, m_Pid, m_Input, m_Output)) {
        m_Error = "cannot start " + args[0];
        return false;
    }
    // Set before StartOn builds the start report text from it.
    m_Port = port;
    // Cleared so that a previous run's output cannot match this run's start report.
    m_Text.clear();
    // The three prompts: keep the configuration, the port, the password.
    return WriteAll(m_Input, "\n" + std::to_string(port) + "\n" + password + "\n");
}

void CRunnochProcess::Pump(int ms) {
    if (m_Output < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return;
    }
    pollfd fd{m_Output, POLLIN, 0};
    // A time-out or poll error reads nothing. A read of 0 (end of file) or an error closes the
    // pipe.
    if (::poll(&fd, 1, ms) <= 0) return;
    char buffer[4096];
    const ssize_t n = ::read(m_Output, buffer, sizeof buffer);
    if (n > 0) {
        m_Text.append(buffer, static_cast<std::size_t>(n));
    } else {
        ::close(m_Output);  // end of output: the program has ended
        m_Output = -1;
    }
}

const std::string& CRunnochProcess::Output() {
    // Takes only what is already waiting, at most 4096 bytes per call.
    Pump(0);
    return m_Text;
}

bool CRunnochProcess::WaitForOutput(const std::string& text, int seconds) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    // Text already collected returns true at once, even with `seconds` 0.
    while (m_Text.find(text) == std::string::npos) {
        if (Clock::now() >= deadline) return false;
        Pump(100);
    }
    return true;
}

bool CRunnochProcess::Stop(int seconds) {
    if (m_Pid <= 0) return false;
    // A failed write is not checked here. WaitForExit decides the result by time-out.
    WriteAll(m_Input, "q\n");
    return WaitForExit(seconds);
}

bool CRunnochProcess::StopWithSignal(int signal, int seconds) {
    if (m_Pid <= 0) return false;
    if (::kill(m_Pid, signal) != 0) {
        m_Error = "cannot send signal " + std::to_string(signal);
        return false;
    }
    return WaitForExit(seconds);
}

bool CRunnochProcess::WaitForExit(int seconds) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < deadline) {
        // Reading while waiting keeps the pipe from filling, which could block the program's
        // writes and so its exit.
        Pump(50);
        int status = 0;
        if (::waitpid(m_Pid, &status, WNOHANG) == m_Pid) {
            m_Pid = -1;
            // The rest of its output; a bounded wait, in case something
            // else still holds the pipe open.
            const auto drained = Clock::now() + std::chrono::seconds(5);
            while (m_Output >= 0 && Clock::now() < drained) Pump(100);
            ::close(m_Input);
            m_Input = -1;
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
            // For example, exit(3) gives "exit code 3", and a program killed by SIGTERM gives
            // "ended by signal 15".
            m_Error = WIFEXITED(status) ? "exit code " + std::to_string(WEXITSTATUS(status))
                                        : "ended by signal " + std::to_string(WTERMSIG(status));
            return false;
        }
    }
    m_Error = "Runnoch did not stop within " + std::to_string(seconds) + " s";
    // Kill also reaps the child, so no zombie is left.
    Kill();
    return false;
}

void CRunnochProcess::Kill() { ::rn::testing::KillPiped(m_Pid, m_Input, m_Output); }

std::string CRunnochProcess::ReadFile(const std::string& name) const {
    std::ifstream in(m_Directory + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace rn::test
