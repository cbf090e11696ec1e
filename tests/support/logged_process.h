// A program that runs beside a test (a bridge, the historian), its standard
// output and error in a log file of its own: started with arguments,
// stopped with SIGTERM, killed at the end; the test reads and waits on its
// log. Header only.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

namespace rn::testing {

class CLoggedProcess {
public:
    // `append`: a second Start adds to the log of the first instead of
    // beginning it anew. `waitSeconds`: the default of Terminate and
    // WaitForLog.
    CLoggedProcess(std::string program, bool append, int waitSeconds)
        : m_Program(std::move(program)), m_Append(append), m_WaitSeconds(waitSeconds) {}
    ~CLoggedProcess() {
        if (m_Pid > 0) {
            ::kill(m_Pid, SIGKILL);
            ::waitpid(m_Pid, nullptr, 0);
        }
    }
    CLoggedProcess(const CLoggedProcess&) = delete;
    CLoggedProcess& operator=(const CLoggedProcess&) = delete;

    bool Start(const std::vector<std::string>& args) {
        std::vector<std::string> all{m_Program};
        all.insert(all.end(), args.begin(), args.end());
        const std::string log = m_Dir.Path("program.log");
        const int flags = O_WRONLY | O_CREAT | (m_Append ? O_APPEND : O_TRUNC);
        // Everything the child needs exists before the fork: it only
        // redirects its output to the file (never a pipe nobody reads) and
        // runs the program.
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        m_Pid = ::fork();
        if (m_Pid < 0) return false;
        if (m_Pid == 0) {
            const int out = ::open(log.c_str(), flags, 0600);
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        return true;
    }
    // SIGTERM; the exit code, or -1 when it did not end by itself in time.
    int Terminate() { return Terminate(m_WaitSeconds); }
    int Terminate(int seconds) {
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
    std::string Log() const { return m_Dir.Read("program.log"); }
    int Count(const std::string& text) const {
        const std::string log = Log();
        int count = 0;
        for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
        return count;
    }
    // Waits until `text` stands `times` times in the log.
    bool WaitForLog(const std::string& text) const { return WaitForLog(text, m_WaitSeconds); }
    bool WaitForLog(const std::string& text, int seconds, int times = 1) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (Count(text) < times) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

private:
    const std::string m_Program;
    const bool m_Append;
    const int m_WaitSeconds;
    TempDir m_Dir;
    pid_t m_Pid = -1;
};

}  // namespace rn::testing
