// The options of the console run-time program, which stand before its
// positional arguments (configuration file, data directory, VFSM type
// directory) and keep those arguments' meaning:
//   Runnoch [--port N] [--password-file FILE] [--no-prompt] [--retain FILE [--cold]]
//           [--help] [--version]
//           [--modbus-server ADDR:PORT --modbus-map FILE [--modbus-allow LIST]
//            [--modbus-max-connections N]]
//           [configuration-file [data-directory [vfsm-type-directory]]]
//
// The options are one table (kRunnochOptions in runnoch_options.cpp): a row
// names an option, says whether it takes a value, gives its help line and
// applies it to CRunnochOptions. One more option is one more row (and a field
// here when it has something to remember).
//
// A password is never taken from the command line, which every user of the
// machine can read in the process list: it comes from --password-file or
// from the environment variable RUNNOCH_PASSWORD.
//
// Pure functions of their arguments and the environment; any thread.
#pragma once

#include <string>
#include <vector>

namespace rn {

inline constexpr int kExitUsage = 2;  // a wrong command line
inline constexpr int kExitFailed = 1; // an unattended start that failed

struct CRunnochOptions {
    bool m_Help = false;
    bool m_Version = false;
    bool m_NoPrompt = false;
    bool m_VirtualTime = false;   // the time base ticks when a client advances it
    int m_Port = 0;               // 0: not given
    std::string m_PasswordFile;   // empty: not given
    std::string m_RetainFile;     // --retain; empty: nothing is retained
    bool m_Cold = false;          // --cold
    std::vector<std::string> m_Arguments;  // the positional arguments

    // The Modbus TCP server (io/modbus_server.h): off while m_ModbusServer
    // is empty; the other three are checked by the parser.
    std::string m_ModbusServer;       // "ADDR:PORT" or "PORT"
    std::string m_ModbusMap;          // the map file
    std::string m_ModbusAllow;        // "A.B.C.D[/N],..."; empty: loopback only
    int m_ModbusMaxConnections = 8;

    // True when no option was given: the program then runs as it always has.
    bool m_AnyOption = false;
};

// Reads argv (without the program name). Options come first; the first
// argument that does not start with "--", or a lone "--", ends them.
// "--name value" and "--name=value" are both accepted. False with the reason
// in `error` (one line, no usage) for a usage error.
bool ParseRunnochOptions(const std::vector<std::string>& args, CRunnochOptions& options,
                         std::string& error);

// The usage text of --help (also printed after a usage error).
std::string RunnochOptionsUsage();

// The password of an unattended start: the first line of --password-file
// when given (at most 2047 characters, as at the prompt; a missing or empty
// file is an error), else RUNNOCH_PASSWORD when set. `given` tells whether
// either supplied one, so that the password prompt is not asked. False with
// the reason in `error`. A file that other users may read leaves a line in
// `warning`. Neither text ever contains the password.
bool ReadRunnochPassword(const CRunnochOptions& options, std::string& password, bool& given,
                         std::string& error, std::string& warning);

}  // namespace rn
