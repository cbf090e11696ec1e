// The console of the run-time program: line input, the waiting-key test and
// the signals that end the program. Only the main thread reads the console.
//
// Unattended use (a service, a supervisor, a pipeline): end of input at a
// prompt reads as an empty line; SIGINT and SIGTERM end the program as the
// key 'q' does; SIGHUP asks for a reload of the application.
#pragma once

#include <string>

namespace rn {

// Installs the SIGINT/SIGTERM handlers and the SIGHUP handler (a reload
// request), and ignores SIGPIPE.
void InstallConsoleSignals();
// True once after each SIGHUP.
bool TakeReloadRequest();
// True once SIGINT or SIGTERM arrived.
bool StopRequested();

// Reads one line of at most `maxLength` characters (the rest of a longer line
// is discarded). False at the end of input, on an error or when a stop was
// requested; the line is then empty.
bool ReadConsoleLine(std::string& line, size_t maxLength = 2047);
// The same without echo when standard input is a terminal.
bool ReadConsoleSecret(std::string& line, size_t maxLength = 2047);

// True when a key press (input) is waiting on standard input; false at the
// end of input.
bool KeyWaiting();
// Reads one character; -1 at the end of input.
int ReadConsoleChar();
// True once standard input has ended.
bool ConsoleInputEnded();

}  // namespace rn
