// The console run-time program: settles the three paths, confirms the
// configuration, builds the VFSM system, starts the RTDB server and the
// 100 ms time base thread, reports the I/O units and runs until 'q'.
#pragma once

namespace rn {

// Runs the whole program; the exit code is 0 on every path.
int RunnochMain(int argc, char** argv);

}  // namespace rn
