/*
 * Parses runnoch-web's command line into CWebOptions and implements the access rules that main and
 * the server apply: loopback detection, reading or generating the access token, token comparison,
 * Host header parsing and the verdict for each request. The functions are free and share no state.
 * ParseWebOptions fills its output only when the whole command line is valid, and Judge relies on
 * IsLoopbackAddress, HostName and TokensEqual.
 */
#include "web/web_options.h"

#include <cstdlib>
#include <fstream>
#include <random>

namespace rn::web {

ParseOutcome ParseWebOptions(int argc, const char* const* argv, CWebOptions& out,
                             std::string& error) {
    // Options are parsed into a local, so `out` is left untouched on Error or Help.
    CWebOptions options;
    // The environment is read first, so a later --password replaces it.
    if (const char* password = std::getenv("RUNNOCH_PASSWORD")) options.m_Password = password;
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        // Help wins at once, even if later arguments are wrong.
        if (flag == "--help" || flag == "-h") return ParseOutcome::Help;
        if (flag.substr(0, 2) != "--") {
            error = "unknown argument " + std::string(flag);
            return ParseOutcome::Error;
        }
        // Every option takes a value, so a bare final "--types" is a missing value rather than an
        // unknown option.
        if (i + 1 >= argc) {
            error = "missing value after " + std::string(flag);
            return ParseOutcome::Error;
        }
        const std::string value = argv[++i];
        if (flag == "--host") {
            if (value.empty()) {
                error = "empty --host";
                return ParseOutcome::Error;
            }
            options.m_Host = value;
        } else if (flag == "--port") {
            if (!client::ParsePort(value, options.m_Port)) {
                error = "--port needs a number from 1 to 65535, not \"" + value + "\"";
                return ParseOutcome::Error;
            }
        } else if (flag == "--password") {
            options.m_Password = value;
        } else if (flag == "--listen") {
            if (!client::ParseHostPort(value, options.m_ListenAddress, options.m_ListenPort)) {
                error = "--listen needs ADDRESS:PORT, not \"" + value + "\"";
                return ParseOutcome::Error;
            }
        } else if (flag == "--types") {
            options.m_Types = value;
            if (value.empty()) {
                error = "empty --types";
                return ParseOutcome::Error;
            }
        } else if (flag == "--writable") {
            CAttributeRef ref;
            if (!client::ParseAttributeRef(value, ref)) {
                error = "--writable needs NAME.ATTR with an attribute such as Val or Dat, not \"" +
                        value + "\"";
                return ParseOutcome::Error;
            }
            options.m_Writable.push_back(ref);
        } else if (flag == "--history") {
            char* end = nullptr;
            const long minutes = std::strtol(value.c_str(), &end, 10);
            // `end` must reach the terminator, so "5x" is refused; the range is 1 to 1440 minutes,
            // i.e. one day.
            if (value.empty() || *end != '\0' || minutes < 1 || minutes > 24 * 60) {
                error = "--history needs minutes from 1 to 1440, not \"" + value + "\"";
                return ParseOutcome::Error;
            }
            options.m_HistoryMinutes = static_cast<int>(minutes);
        } else if (flag == "--history-db") {
            if (value.empty()) {
                error = "empty --history-db";
                return ParseOutcome::Error;
            }
            options.m_HistoryDb = value;
        } else if (flag == "--token-file") {
            options.m_TokenFile = value;
        } else {
            error = "unknown option " + std::string(flag);
            return ParseOutcome::Error;
        }
    }
    out = std::move(options);
    return ParseOutcome::Run;
}

std::string WebUsage() {
    return "usage: runnoch-web [--host H] [--port P] [--password PW] [--listen ADDR:PORT]\n"
           "                   [--types DIR] [--writable NAME.ATTR]... [--history MINUTES]\n"
           "                   [--token-file FILE] [--history-db FILE]\n"
           "\n"
           "Shows one Runnoch run-time in a browser: objects with live values, state machines\n"
           "with their diagrams, trends.\n"
           "\n"
           "  --host H             run-time host (default localhost)\n"
           "  --port P             run-time RTDB port (default 59091)\n"
           "  --password PW        run-time password (default none; or set RUNNOCH_PASSWORD)\n"
           "  --listen ADDR:PORT   where browsers connect (default 127.0.0.1:8080)\n"
           "  --types DIR          VFSM type directory (default: that of the configuration)\n"
           "  --writable NAME.ATTR an attribute the page may write (repeatable)\n"
           "  --history MINUTES    trend history kept per attribute (default 10)\n"
           "  --history-db FILE    draw trends from this runnoch-historian store (read only),\n"
           "                       so they reach back as far as the store does\n"
           "  --token-file FILE    access token for a non-loopback --listen (default: one is\n"
           "                       generated and printed at start)\n"
           "  --help               this text\n"
           "\n"
           "On a loopback address no token is needed; on any other, every request needs the\n"
           "token: open the address printed at start (http://ADDR:PORT/?token=...).\n";
}

bool IsLoopbackAddress(std::string_view address) {
    if (address == "localhost" || address == "::1" || address == "[::1]") return true;
    return address.substr(0, 4) == "127.";
}

std::string GenerateToken() {
    std::random_device random;  // the kernel's random source
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    // Four 32-bit words of 8 hex digits each give 32 characters, each word written lowest nibble
    // first.
    for (int i = 0; i < 4; ++i) {
        uint32_t word = random();
        for (int j = 0; j < 8; ++j, word >>= 4) token += kHex[word & 15];
    }
    return token;
}

bool ReadTokenFile(const std::string& path, std::string& token, std::string& error) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) {
        error = path + ": cannot be read";
        return false;
    }
    // Spaces, tabs and CR are trimmed, so a file with CRLF line ends still yields the token; an
    // all-blank line becomes empty.
    const auto first = line.find_first_not_of(" \t\r");
    const auto last = line.find_last_not_of(" \t\r");
    line = first == std::string::npos ? "" : line.substr(first, last - first + 1);
    if (line.size() < 16) {
        error = path + ": the first line must hold a token of at least 16 characters";
        return false;
    }
    token = line;
    return true;
}

bool TokensEqual(std::string_view given, std::string_view expected) {
    // A length mismatch marks a difference, yet the loop still runs over all of `expected`, XORing
    // missing characters of `given` with 0. Time thus depends only on the expected length.
    unsigned char difference = given.size() == expected.size() ? 0 : 1;
    for (std::size_t i = 0; i < expected.size(); ++i)
        difference |= static_cast<unsigned char>(expected[i] ^ (i < given.size() ? given[i] : 0));
    return difference == 0;
}

std::string HostName(std::string_view host) {
    // A bracketed IPv6 name is the text up to ']' with the port dropped; without a closing ']' the
    // rest of the text is taken.
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        return std::string(close == std::string_view::npos ? host.substr(1)
                                                           : host.substr(1, close - 1));
    }
    // The port is split off at the last colon: "localhost:8080" gives "localhost", and text with
    // no colon is returned whole.
    const auto colon = host.rfind(':');
    return std::string(colon == std::string_view::npos ? host : host.substr(0, colon));
}

CVerdict Judge(const CRequestFacts& facts, bool loopback, const std::string& accessToken,
               const std::string& writeToken) {
    // On loopback only the Host is checked, not the token; elsewhere only the token is checked,
    // not the Host.
    if (loopback) {
        if (!IsLoopbackAddress(HostName(facts.m_Host))) return CVerdict::BadHost;
    } else if (accessToken.empty() || !TokensEqual(facts.m_Token, accessToken)) {
        return CVerdict::NeedToken;
    }
    // Reads stop here; the origin, content type and write token checks apply to every other
    // method.
    if (facts.m_Method == "GET" || facts.m_Method == "HEAD") return CVerdict::Allow;
    if (!facts.m_Origin.empty() && facts.m_Origin != "http://" + facts.m_Host)
        return CVerdict::BadOrigin;
    // Only the first 16 characters are compared, so "application/json; charset=utf-8" is accepted.
    if (facts.m_ContentType.substr(0, 16) != "application/json") return CVerdict::BadContentType;
    // With an empty write token every write is refused.
    if (writeToken.empty() || !TokensEqual(facts.m_WriteToken, writeToken))
        return CVerdict::BadWriteToken;
    return CVerdict::Allow;
}

}  // namespace rn::web
