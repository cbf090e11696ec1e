// The monitor's window as a program: makes the Qt application and the dialog
// and runs until the window is closed. Only the windowed start calls it, so
// `Glimmerk --run` never makes a Qt application and needs no display.
#pragma once

#include <string>

namespace rn {

// `host` and `port` prefill the connection fields; `typeDirectory` holds the
// monitor's type files. Returns the program's exit code.
int RunDialog(int argc, char** argv, const std::string& host, int port,
              const std::string& typeDirectory);

}  // namespace rn
