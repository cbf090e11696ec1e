// `runnoch-cli --dde`: reads, writes and follows items of a run-time's DDE
// service from the command line.
//
//   runnoch-cli --dde [--service VS] [--topic IL] get ITEM...
//   runnoch-cli --dde [--service VS] [--topic IL] set ITEM VALUE
//   runnoch-cli --dde [--service VS] [--topic IL] watch ITEM... [--count N]
//
// Exit codes: 0 done; 1 an item was refused (no data, write not accepted,
// no advise loop); 2 usage or connection errors (no service, a topic the
// server refuses, the service went away).
#pragma once

#include <atomic>
#include <string>
#include <vector>

namespace rn {

// `args` are the arguments after "--dde". Output goes to standard output,
// messages to standard error. `stop` is set by the program's SIGINT/SIGTERM
// handler (installed without SA_RESTART, so a wait for the next update ends
// at once); it ends a watch with exit code 0.
int DdeCliMain(const std::vector<std::string>& args, const std::atomic<bool>& stop);

// The usage text of the DDE commands.
const char* DdeCliUsage();

}  // namespace rn
