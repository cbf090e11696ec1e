// The headless runner: `Glimmerk --run FILE ...` plays a command or list
// file against a running RTDB through the same state machine and operations
// as the dialog's RUN button, without any window, and prints what it does.
// Exit codes: 0 every command good, 1 a command failed, 2 no connection,
// log-in refused, file unreadable or not a command file, virtual time asked
// of a run-time on the wall clock, a report that cannot be written.
#pragma once

#include <iosfwd>
#include <string>

namespace rn {

struct CRunnerOptions {
    std::string m_File;
    std::string m_Host = "localhost";
    int m_Port = 59091;
    std::string m_Password;
    bool m_Continue = false;
    std::string m_Delay = "100";
    std::string m_EventTimeout = "10000";
    std::string m_TypeDirectory;  // where glimmerk.iod/.str are
    int m_SettleMilliseconds = 1000;
    // Testing in virtual time, reports (monitor/virtual_clock.h,
    // junit_report.h, coverage_report.h).
    bool m_VirtualTime = false;
    std::string m_JUnitFile;
    bool m_Coverage = false;
    std::string m_CoverageJson;
};

// Parses the command line after the program name. False with `error` set
// for a bad option; `help` is set for --help.
bool ParseRunnerOptions(int argc, char** argv, CRunnerOptions& options, bool& help, std::string& error);
extern const char* const kGlimmerkUsage;

// Runs the file; returns the exit code. Progress goes to `out`, problems
// to `err`.
int RunHeadless(const CRunnerOptions& options, std::ostream& out, std::ostream& err);

}  // namespace rn
