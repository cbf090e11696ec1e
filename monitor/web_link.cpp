/*
 * Builds the web monitor's base address from the environment, forms a state machine's page address
 * with a percent-encoded name, and probes whether anything accepts TCP connections at the base's
 * host and port. The probe parses only the host and optional port from the address and connects
 * with a one-second limit, without sending any request.
 */
#include "monitor/web_link.h"

#include <cstdlib>

#include "net/blocking_socket.h"

namespace rn {

std::string WebMonitorBase() {
    const char* url = std::getenv("RUNNOCH_WEB_URL");
    // An empty RUNNOCH_WEB_URL counts as unset. That also keeps base non-empty for the back() call
    // below.
    std::string base = url && *url ? url : "http://127.0.0.1:8080/";
    if (base.back() != '/') base += '/';
    return base;
}

std::string MachineDiagramUrl(const std::string& base, const std::string& name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string url = base + "#machine=";
    for (const char c : name) {
        // Working on the unsigned byte keeps bytes above 0x7F from turning negative in the shifts
        // below.
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~') {
            url += c;
        } else {
            url += '%';
            // The high nibble comes first, so a space (0x20) becomes "%20".
            url += kHex[b >> 4];
            url += kHex[b & 15];
        }
    }
    return url;
}

bool WebMonitorAnswers(const std::string& base) {
    std::string rest = base;
    const auto scheme = rest.find("://");
    if (scheme != std::string::npos) rest = rest.substr(scheme + 3);
    rest = rest.substr(0, rest.find('/'));
    uint16_t port = 80;
    const auto colon = rest.rfind(':');
    if (colon != std::string::npos) {
        // strtol stops at the first non-digit. A port text such as "abc" yields 0 and is refused,
        // as is port 0 itself.
        const long value = std::strtol(rest.c_str() + colon + 1, nullptr, 10);
        if (value < 1 || value > 65535) return false;
        port = static_cast<uint16_t>(value);
        rest = rest.substr(0, colon);
    }
    if (rest.empty()) return false;
    try {
        CBlockingSocket socket;
        socket.Create();
        // If resolving or connecting throws, the socket's destructor still closes the descriptor.
        socket.ConnectWithTimeout(CBlockingSocket::GetHostByName(rest, port), 1);
        socket.Close();
        return true;
    } catch (const CBlockingSocketException&) {
        return false;
    }
}

}  // namespace rn
