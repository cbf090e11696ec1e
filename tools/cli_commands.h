// The commands of runnoch-cli, a command-line client of a run-time
// program's RTDB server, kept apart from main so that they can be tested:
//   runnoch-cli [--host H] [--port P] [--password PW] COMMAND
//   get NAME.ATTR...             one value per read
//   set NAME.ATTR VALUE          VALUE "-" reads the value from standard input
//   watch NAME.ATTR... [--count N]   one line "NAME.ATTR VALUE" per event
//   ls [KEYWORD]                 "KEYWORD: name" per object, as the monitor lists them
//   forced [AUDIT.TXT]           "NAME<tab>forced "VALUE"<tab>since TIME by WHO" per
//                                object in service mode (who and when from the
//                                audit file and its older file)
//   reload [--dry-run]           the run-time loads its application again and
//                                applies the changes (or only compares); the
//                                report on standard output
// Exit codes: 0 done, 1 the server refused (the result's text on standard
// error), 2 usage or connection errors; forced: 0 none forced, 1 some are;
// reload: 0 applied (applicable), 1 refused, nothing applied, 2 could not ask.
//
// Threads: RunCli runs on the calling thread; the stop flag may be set from
// a signal handler or another thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace rn::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitRefused = 1;
inline constexpr int kExitUsage = 2;

struct CCliOptions {
    std::string m_Host = "localhost";
    uint16_t m_Port = 59091;
    std::string m_Password;  // empty: no log-in
    bool m_Help = false;
    long m_Count = -1;      // watch: events before it stops; -1 until a signal
    bool m_DryRun = false;  // reload: only compare
    std::string m_Command;  // get, set, watch, ls
    std::vector<std::string> m_Arguments;
};

// The usage text printed by --help and after a usage error.
const char* UsageText();

// Reads the command line (without the program name). Options start with
// "--" and may stand anywhere; "--" ends them. False with the reason in
// `error` for a usage error. The password falls back on the environment
// variable RUNNOCH_PASSWORD, so that it need not appear in a process list.
bool ParseCommandLine(const std::vector<std::string>& args, CCliOptions& options,
                      std::string& error);

// Splits "NAME.ATTR" at its last dot; ATTR is an attribute's code text with
// or without its dot ("DI1.Val", "DI1..Val"). A text without a dot is a name
// with attribute 0 (only "IL" takes it: the configuration file). False for
// an ATTR that is no attribute's code text.
bool SplitQualifiedName(const std::string& text, std::string& name, int32_t& attribute);

// Connects, logs in when a password is given, runs the command and returns
// the exit code. `stop` ends a watch (SIGINT, SIGTERM).
int RunCli(const CCliOptions& options, std::istream& in, std::ostream& out, std::ostream& err,
           const std::atomic<bool>& stop);

// Parses `args` and runs; what main calls.
int RunCommandLine(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                   std::ostream& err, const std::atomic<bool>& stop);

}  // namespace rn::cli
