// The runnoch-historian program for tests: started with arguments, its
// standard output and error in a file, stopped with SIGTERM or killed at the
// end. The program's path: RUNNOCH_HISTORIAN_BIN, else the one this build
// makes.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

namespace rn::test {

inline constexpr int kHistorianWait = 30;

inline std::string HistorianProgram() {
    if (const char* v = std::getenv("RUNNOCH_HISTORIAN_BIN"); v && *v) return v;
    return RUNNOCH_HISTORIAN_BIN_DEFAULT;
}

// The historian program, its standard error in a file.
class CHistorianProcess {
public:
    ~CHistorianProcess() {
        if (m_Pid > 0) {
            ::kill(m_Pid, SIGKILL);
            ::waitpid(m_Pid, nullptr, 0);
        }
    }
    bool Start(const std::vector<std::string>& args) {
        std::vector<std::string> all{HistorianProgram()};
        all.insert(all.end(), args.begin(), args.end());
        const std::string log = m_Dir.Path("historian.log");
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        m_Pid = ::fork();
        if (m_Pid < 0) return false;
        if (m_Pid == 0) {
            const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        return true;
    }
    // SIGTERM; the exit code, or -1 when it did not end by itself in time.
    int Terminate(int seconds = kHistorianWait) {
        ::kill(m_Pid, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        int status = 0;
        while (::waitpid(m_Pid, &status, WNOHANG) != m_Pid) {
            if (std::chrono::steady_clock::now() >= deadline) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        m_Pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Log() const { return m_Dir.Read("historian.log"); }
    int Count(const std::string& text) const {
        const std::string log = Log();
        int count = 0;
        for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
        return count;
    }
    // Waits until `text` stands `times` times in the log.
    bool WaitForLog(const std::string& text, int seconds = kHistorianWait, int times = 1) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (Count(text) < times) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

private:
    ::rn::testing::TempDir m_Dir;
    pid_t m_Pid = -1;
};

}  // namespace rn::test
