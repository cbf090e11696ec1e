/*
 * Runs a Modbus TCP device program as a child with piped standard input and output, and collects
 * its output as whole lines. Start builds the command line and pumps output until a "listening on"
 * line names the port. Send writes commands to the child, and WaitForLine, Lines and Count read
 * any new output through Pump before they look at m_Lines.
 */
#include "tests/support/modbus_device.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "tests/support/paths.h"
#include "tests/support/run_program.h"

namespace rn::test {
namespace {

std::string SimulatorProgram() {
    // A non-empty RUNNOCH_MODBUS_SIM wins; otherwise the build's default path is used, and without
    // one the bare program name.
    if (const char* v = std::getenv("RUNNOCH_MODBUS_SIM"); v && *v) return v;
#ifdef RUNNOCH_MODBUS_SIM_DEFAULT
    return RUNNOCH_MODBUS_SIM_DEFAULT;
#else
    return "runnoch-modbus-sim";
#endif
}

const char kPython[] = "/usr/bin/python3";

std::string PymodbusScript() {
    return ::rn::testing::SourceDir() + "/tests/support/pymodbus_device.py";
}

}  // namespace

bool CModbusDevice::Available(Kind kind) {
    if (kind == kSimulator) return true;
    if (::access(kPython, X_OK) != 0) return false;
    // Runs the import through the shell with its error output discarded; only a zero exit status
    // counts as available.
    const std::string check = std::string(kPython) + " -c 'import pymodbus.server' 2>/dev/null";
    return std::system(check.c_str()) == 0;
}

bool CModbusDevice::Start(const std::vector<int>& units, uint16_t port,
                          const std::vector<std::string>& extra) {
    // Kills any running device and forgets its output first, so a stale "listening" line cannot
    // answer this start.
    Kill();
    m_Units = units;
    m_Extra = extra;
    m_Lines.clear();
    m_Partial.clear();
    std::vector<std::string> args;
    if (m_Kind == kSimulator) {
        args.push_back(SimulatorProgram());
    } else {
        args.push_back(kPython);
        args.push_back(PymodbusScript());
    }
    args.insert(args.end(), {"--port", std::to_string(port)});
    for (int unit : units) args.insert(args.end(), {"--unit", std::to_string(unit)});
    args.insert(args.end(), extra.begin(), extra.end());

    if (!::rn::testing::StartPiped(args, "", false, m_Pid, m_Input, m_Output)) {
        m_Error = "cannot start " + args[0];
        return false;
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    const std::string prefix = "listening on ";
    while (std::chrono::steady_clock::now() < deadline) {
        for (const std::string& line : m_Lines)
            if (line.rfind(prefix, 0) == 0) {
                m_Port = static_cast<uint16_t>(std::atoi(line.substr(line.rfind(':') + 1).c_str()));
                return true;
            }
        // Pump returns false only when the output has ended, as when the program exits early, so
        // there is no point in waiting longer.
        if (!Pump(100)) break;
    }
    m_Error = "the device did not start (" + args[0] + ")";
    Kill();
    return false;
}

void CModbusDevice::Kill() { ::rn::testing::KillPiped(m_Pid, m_Input, m_Output); }

bool CModbusDevice::Send(const std::string& line) {
    if (m_Input < 0) return false;
    const std::string text = line + "\n";
    return ::write(m_Input, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

bool CModbusDevice::Pump(int ms) {
    if (m_Output < 0) return false;
    pollfd fd{m_Output, POLLIN, 0};
    // A poll time-out or error means nothing to read yet, not the end of output.
    if (::poll(&fd, 1, ms) <= 0) return true;
    char buffer[4096];
    const ssize_t n = ::read(m_Output, buffer, sizeof buffer);
    if (n <= 0) return false;
    m_Partial.append(buffer, static_cast<size_t>(n));
    // Only text up to a newline becomes a line: "a\nb" gives the line "a" and keeps "b" until its
    // newline arrives.
    for (size_t end; (end = m_Partial.find('\n')) != std::string::npos;) {
        m_Lines.push_back(m_Partial.substr(0, end));
        m_Partial.erase(0, end + 1);
    }
    return true;
}

bool CModbusDevice::WaitForLine(const std::string& line, int seconds, size_t from) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    size_t seen = from;
    for (;;) {
        for (; seen < m_Lines.size(); ++seen)
            if (m_Lines[seen] == line) return true;
        // The deadline is checked after the scan, so a line already read is found even with zero
        // seconds.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        if (!Pump(50)) return false;
    }
}

const std::vector<std::string>& CModbusDevice::Lines() {
    while (m_Output >= 0) {
        const size_t before = m_Lines.size() + m_Partial.size();
        // Pump(0) returns true even when nothing is ready, so the loop stops once lines plus
        // pending characters stay the same, or at the end of output.
        if (!Pump(0) || m_Lines.size() + m_Partial.size() == before) break;
    }
    return m_Lines;
}

int CModbusDevice::Count(const std::string& line) {
    const std::vector<std::string>& lines = Lines();
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

}  // namespace rn::test
