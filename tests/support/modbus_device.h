// A Modbus TCP device for a test, run as a program of its own: our
// simulator runnoch-modbus-sim, or the independent server of Debian's
// pymodbus (tests/support/pymodbus_device.py under /usr/bin/python3). Both
// take the same options and commands: the test sets inputs on the device
// through standard input and watches the writes it prints.
//
// The simulator's path comes from RUNNOCH_MODBUS_SIM, else from the build
// (RUNNOCH_MODBUS_SIM_DEFAULT). Every wait has a time-out; the program is
// killed at destruction. One thread uses a device at a time.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace rn::test {

class CModbusDevice {
public:
    enum Kind { kSimulator, kPymodbus };

    explicit CModbusDevice(Kind kind = kSimulator) : m_Kind(kind) {}
    ~CModbusDevice() { Kill(); }
    CModbusDevice(const CModbusDevice&) = delete;
    CModbusDevice& operator=(const CModbusDevice&) = delete;

    // True when this kind of device can run here (pymodbus installed).
    static bool Available(Kind kind);

    // Starts the device for `units` on `port` (0: a free one) and waits for
    // it to listen. `extra` are more options (--delay 300). False with the
    // reason in Error().
    bool Start(const std::vector<int>& units = {1}, uint16_t port = 0,
               const std::vector<std::string>& extra = {});
    // Kills the device at once (SIGKILL), as a power cut would.
    void Kill();
    // Starts it again on the same port with the same options; its values
    // start from zero again, as a device after a power cut.
    bool Restart() { return Start(m_Units, m_Port, m_Extra); }

    // Sends one command line ("di 0 1", "2:ir 3 1200", "delay 300").
    bool Send(const std::string& line);
    // Waits until a line of standard output from line number `from` on
    // equals `line`; lines read on the way are kept (Lines()). False after
    // `seconds`.
    bool WaitForLine(const std::string& line, int seconds = 5, size_t from = 0);
    // The number of lines read so far: a mark for WaitForLine.
    size_t Mark() { return Lines().size(); }
    // Every output line so far (the "listening" line included).
    const std::vector<std::string>& Lines();
    // How many output lines so far equal `line`.
    int Count(const std::string& line);

    uint16_t Port() const { return m_Port; }
    pid_t Pid() const { return m_Pid; }
    const std::string& Error() const { return m_Error; }

private:
    // Reads what is there, waiting at most `ms`; false at the end of output.
    bool Pump(int ms);

    Kind m_Kind;
    std::vector<int> m_Units;
    std::vector<std::string> m_Extra;
    uint16_t m_Port = 0;
    pid_t m_Pid = -1;
    int m_Input = -1;
    int m_Output = -1;
    std::string m_Partial;
    std::vector<std::string> m_Lines;
    std::string m_Error;
};

}  // namespace rn::test
