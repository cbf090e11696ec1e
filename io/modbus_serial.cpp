/*
 * Turns a CommPort string into serial line settings and back into text. ParseSerialPort splits
 * DEVICE, BAUD and FORMAT, checks each against the allowed values and fills a CSerialSettings.
 * Text gives the same fields back in one canonical form.
 */
#include "io/modbus_serial.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iterator>

namespace rn {
namespace {

// Accepts 1 to maxDigits decimal digits only, with no sign or spaces, so a six-digit limit keeps
// strtol far from overflow; "019200" gives 19200.
bool ParseDecimal(const std::string& text, size_t maxDigits, long& value) {
    if (text.empty() || text.size() > maxDigits) return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    value = std::strtol(text.c_str(), nullptr, 10);
    return true;
}

}  // namespace

std::string CSerialSettings::Text() const {
    return m_Device + ":" + std::to_string(m_Baud) + ":" + std::to_string(m_DataBits) + m_Parity +
           std::to_string(m_StopBits);
}

bool ParseSerialPort(const std::string& text, CSerialSettings& settings) {
    // Reset first, so a bare device keeps the defaults 19200 8E1; on a false return m_Device may
    // already hold the device part.
    settings = CSerialSettings();
    const size_t colon = text.find(':');
    settings.m_Device = text.substr(0, colon);
    // Rejects "/" alone and any relative path.
    if (settings.m_Device.size() < 2 || settings.m_Device[0] != '/') return false;
    if (colon == std::string::npos) return true;
    const std::string rest = text.substr(colon + 1);
    const size_t second = rest.find(':');
    // A colon after the device needs both BAUD and FORMAT, so "/dev/ttyS0:9600" fails.
    if (second == std::string::npos) return false;
    long baud = 0;
    if (!ParseDecimal(rest.substr(0, second), 6, baud)) return false;
    static const long kRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};
    if (std::find(std::begin(kRates), std::end(kRates), baud) == std::end(kRates)) return false;
    const std::string format = rest.substr(second + 1);
    if (format.size() != 3) return false;
    // Parity is upper-cased before the check, so "8o2" is stored with 'O'.
    const char parity = static_cast<char>(std::toupper(static_cast<unsigned char>(format[1])));
    if ((format[0] != '7' && format[0] != '8') || (parity != 'N' && parity != 'E' && parity != 'O') ||
        (format[2] != '1' && format[2] != '2'))
        return false;
    settings.m_Baud = static_cast<int>(baud);
    settings.m_DataBits = format[0] - '0';
    settings.m_Parity = parity;
    settings.m_StopBits = format[2] - '0';
    return true;
}

}  // namespace rn
