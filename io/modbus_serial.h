// The serial line of a Modbus RTU unit or device, shared by the unit
// handlers and the device simulator. Pure; any thread.
#pragma once

#include <string>

namespace rn {

// The serial line of a Modbus RTU unit: CommPort "DEVICE[:BAUD:FORMAT]",
// FORMAT being data bits (7 or 8), parity (N, E or O, any case) and stop
// bits (1 or 2), as "/dev/ttyUSB0:19200:8E1"; DEVICE alone is 19200 8E1.
// DEVICE is an absolute path without ':' (a tty, or the link of a
// pseudo-terminal). BAUD is one of the usual rates from 1200 to 230400.
struct CSerialSettings {
    std::string m_Device;
    int m_Baud = 19200;
    char m_Parity = 'E';
    int m_DataBits = 8;
    int m_StopBits = 1;
    // "DEVICE:BAUD:8E1", for messages and to tell lines apart.
    std::string Text() const;
};
bool ParseSerialPort(const std::string& text, CSerialSettings& settings);

}  // namespace rn
