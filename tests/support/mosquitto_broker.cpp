/*
 * Starts a mosquitto broker on a loopback port for a test and stops it again. Start finds the
 * program, writes a config into the temporary directory and forks the broker with its output in a
 * log there. It then polls until the port accepts connections, trying up to five free ports when
 * given port 0. Stop sends SIGTERM, then SIGKILL.
 */
#include "tests/support/mosquitto_broker.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "tests/support/rtdb_test_client.h"

namespace rn::test {

namespace {

bool Executable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

// True when something accepts TCP connections on the loopback port.
bool Accepts(uint16_t port) {
    // Any socket exception while creating or connecting counts as not accepting.
    try {
        CBlockingSocket probe;
        probe.Create();
        probe.ConnectWithTimeout(CSocketAddress(INADDR_LOOPBACK, port), 1);
        return true;
    } catch (const CBlockingSocketException&) {
        return false;
    }
}

}  // namespace

std::string CMosquittoBroker::Program() {
    // A non-empty MOSQUITTO_BIN decides alone: if it is not executable, the result is empty and
    // PATH is not searched.
    if (const char* bin = std::getenv("MOSQUITTO_BIN"); bin && *bin)
        return Executable(bin) ? bin : "";
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The sbin directories are searched after those in PATH; empty entries are skipped below.
    path += ":/usr/sbin:/usr/local/sbin";
    std::istringstream dirs(path);
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && Executable(dir + "/mosquitto")) return dir + "/mosquitto";
    return "";
}

bool CMosquittoBroker::Start(uint16_t port) {
    const std::string program = Program();
    if (program.empty()) {
        m_Error = "mosquitto is not installed";
        return false;
    }
    // With port 0, each attempt picks a new free port, because the port found may be taken before
    // the broker binds it.
    for (int attempt = 0; attempt < (port == 0 ? 5 : 1); ++attempt) {
        m_Port = port == 0 ? FindFreePort() : port;
        const std::string config = m_Dir.Write(
            "mosquitto.conf", "listener " + std::to_string(m_Port) +
                                  " 127.0.0.1\nallow_anonymous true\npersistence false\n");
        const std::string log = m_Dir.Path("mosquitto.log");
        const pid_t pid = ::fork();
        if (pid < 0) {
            m_Error = "fork failed";
            return false;
        }
        if (pid == 0) {
            // The log is opened for appending, so the output of every attempt stays in it and in
            // the error message.
            const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (out >= 0) {
                ::dup2(out, 1);
                ::dup2(out, 2);
            }
            ::execl(program.c_str(), program.c_str(), "-c", config.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        m_Pid = pid;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (Accepts(m_Port)) return true;
            int status = 0;
            // A child that has exited is reaped here and m_Pid is cleared, so the Stop below has
            // nothing left to do.
            if (::waitpid(m_Pid, &status, WNOHANG) == m_Pid) {  // it gave up (port taken?)
                m_Pid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        Stop();
        m_Error = "mosquitto did not accept on port " + std::to_string(m_Port) + ": " +
                  m_Dir.Read("mosquitto.log");
    }
    return false;
}

void CMosquittoBroker::Stop() {
    if (m_Pid <= 0) return;
    ::kill(m_Pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (::waitpid(m_Pid, &status, WNOHANG) != m_Pid) {
        // After ten seconds, SIGKILL and a blocking wait, so the child is reaped either way.
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(m_Pid, SIGKILL);
            ::waitpid(m_Pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    m_Pid = -1;
}

}  // namespace rn::test
