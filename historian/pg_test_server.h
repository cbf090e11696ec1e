// A private PostgreSQL server for tests: initdb into a temporary directory,
// started on a free port by an unprivileged user (the server refuses to run
// as root: when the test runs as root, the programs run as "nobody"),
// stopped and removed at the end. Header-only, used by the historian's tests.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/rtdb_test_client.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace rn::test {

class CPgTestServer {
public:
    ~CPgTestServer() { Stop(); }

    // The folder with initdb, pg_ctl and psql; empty when not installed.
    static std::string BinDir() {
        std::error_code ec;
        std::string best;
        for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
            const std::string bin = entry.path().string() + "/bin";
            if (std::filesystem::exists(bin + "/initdb") && bin > best) best = bin;
        }
        return best;
    }

    bool Start() {
        m_Bin = BinDir();
        if (m_Bin.empty()) return Fail("the PostgreSQL server is not installed");
        if (::geteuid() == 0 && ::chown(m_Dir.Path("").c_str(), NobodyUid(), NobodyGid()) != 0)
            return Fail("cannot hand the directory to nobody");
        const auto init = Run({m_Bin + "/initdb", "-D", Data(), "-U", "runnoch", "--auth=trust",
                               "-E", "UTF8", "--no-sync", "--no-instructions"});
        if (init.ExitCode != 0) return Fail("initdb: " + init.Output);
        m_Port = FindFreePort();
        return Resume();
    }
    // Starts the stopped server again on the same port.
    bool Resume() {
        const std::string options = "-p " + std::to_string(m_Port) + " -k " + m_Dir.Path("") +
                                    " -c listen_addresses=127.0.0.1 -c fsync=off";
        const auto start = Run({m_Bin + "/pg_ctl", "-D", Data(), "-o", options, "-l",
                                m_Dir.Path("server.log"), "-w", "-t", "60", "start"});
        if (start.ExitCode != 0) return Fail("pg_ctl start: " + start.Output + m_Dir.Read("server.log"));
        m_Running = true;
        return true;
    }
    void Stop() {
        if (!m_Running) return;
        Run({m_Bin + "/pg_ctl", "-D", Data(), "-m", "fast", "-w", "-t", "60", "stop"});
        m_Running = false;
    }

    uint16_t Port() const { return m_Port; }
    std::string Conninfo() const {
        return "host=127.0.0.1 port=" + std::to_string(m_Port) +
               " user=runnoch dbname=postgres connect_timeout=5";
    }
    // psql's unaligned output of `sql` (fields separated by "|").
    std::string Psql(const std::string& sql) const {
        const auto result = ::rn::testing::RunProgram(
            m_Bin + "/psql", {"-X", "-A", "-t", "-q", "-d", Conninfo(), "-c", sql}, m_Dir.Path(""), "");
        return result.ExitCode == 0 ? result.Output : "(psql failed) " + result.Output;
    }
    const std::string& Error() const { return m_Error; }

private:
    static uid_t NobodyUid() { return 65534; }
    static gid_t NobodyGid() { return 65534; }
    std::string Data() const { return m_Dir.Path("data"); }
    bool Fail(const std::string& why) {
        m_Error = why;
        return false;
    }
    ::rn::testing::ProgramResult Run(std::vector<std::string> args) const {
        if (::geteuid() == 0) {
            args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups"});
            return ::rn::testing::RunProgram("/usr/bin/setpriv", args, m_Dir.Path(""), "", 90);
        }
        const std::string program = args.front();
        args.erase(args.begin());
        return ::rn::testing::RunProgram(program, args, m_Dir.Path(""), "", 90);
    }

    ::rn::testing::TempDir m_Dir;
    std::string m_Bin;
    uint16_t m_Port = 0;
    bool m_Running = false;
    std::string m_Error;
};

}  // namespace rn::test
