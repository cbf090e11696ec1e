// The command line of runnoch-web and the access rules that follow from
// it: which address it listens on, whether that address needs the access
// token, and the checks every request passes (host, token, origin). Pure
// functions and plain values, tested without a server; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "client/client_options.h"
#include "client/attribute_ref.h"

namespace rn::web {

using rn::client::CAttributeRef;

struct CWebOptions {
    std::string m_Host = "localhost";  // the run-time
    uint16_t m_Port = 59091;
    std::string m_Password;            // the run-time's; never sent to a browser
    std::string m_ListenAddress = "127.0.0.1";
    uint16_t m_ListenPort = 8080;
    std::string m_Types;               // empty: the directory of the configuration file
    std::vector<CAttributeRef> m_Writable;
    int m_HistoryMinutes = 10;
    std::string m_TokenFile;           // empty: a token is generated when one is needed
    std::string m_HistoryDb;           // a runnoch-historian store; empty: trends from memory
};

enum class ParseOutcome { Run, Help, Error };

// Reads argv. The run-time password may also come from RUNNOCH_PASSWORD
// (the command line wins). On Error, `error` says what is wrong.
ParseOutcome ParseWebOptions(int argc, const char* const* argv, CWebOptions& out,
                             std::string& error);
std::string WebUsage();

// True for 127.0.0.0/8, ::1 and "localhost": addresses only this machine
// can reach.
bool IsLoopbackAddress(std::string_view address);

// A fresh access token: 32 hexadecimal digits from the system's random
// source.
std::string GenerateToken();
// The token from the first line of `path` (blanks around it removed).
// False with the reason when the file cannot be read or holds no token of
// at least 16 characters.
bool ReadTokenFile(const std::string& path, std::string& token, std::string& error);

// Comparison whose time does not depend on where the texts differ.
bool TokensEqual(std::string_view given, std::string_view expected);

// The name part of a Host header ("127.0.0.1:8080" -> "127.0.0.1",
// "[::1]:8080" -> "::1").
std::string HostName(std::string_view hostHeader);

// What the server needs to judge a request, taken from it.
struct CRequestFacts {
    std::string m_Method;      // "GET", "POST"...
    std::string m_Host;        // the Host header
    std::string m_Origin;      // the Origin header, empty when absent
    std::string m_Token;       // from ?token=, the cookie or the header
    std::string m_WriteToken;  // the X-Runnoch-Write header
    std::string m_ContentType;
};

enum class CVerdict {
    Allow,
    BadHost,        // 421: a name other than this machine's on a loopback listener
    NeedToken,      // 401
    BadOrigin,      // 403: a write from another origin
    BadWriteToken,  // 403: a write without the page's write token
    BadContentType, // 415: a write that is not JSON
};

// The access rules:
// - a loopback listener answers only requests whose Host names the loopback
//   (a page of another site that a name server points at 127.0.0.1 cannot
//   read anything); no token is needed there;
// - any other listener needs the access token on every request;
// - a POST (the only way to write) needs the same origin when the browser
//   names one, a JSON body, and the page's write token, which only a page
//   of this origin can read from /api/session.
CVerdict Judge(const CRequestFacts& facts, bool loopback, const std::string& accessToken,
               const std::string& writeToken);

}  // namespace rn::web
