// The console run-time program: settles the three paths, confirms the
// configuration, builds the VFSM system, starts the RTDB server and the
// 100 ms time base thread, reports the I/O units and runs until 'q'.
#pragma once

#include <functional>

namespace rn {

class CTimeBaseThread;

// Runs the whole program; the exit code is 0 on every path.
// `prepareTimeBase`, when given, sees the time base before it starts: a test
// program that links these same pieces uses it to make a tick hang, so that
// the watchdog can be seen to fire. Runnoch itself passes nothing.
int RunnochMain(int argc, char** argv,
                const std::function<void(CTimeBaseThread&)>& prepareTimeBase = {});

}  // namespace rn
