// The names of the monitor's state machine (glimmerk.iod) as C++ names: its
// inputs, the operations its outputs call, and the values an operation
// gives back. The type files are the program of the testing half; this
// header is what the code may rely on of them. CheckMonitorNames compares
// the two once, when the machine is loaded, so that a renumbered or renamed
// entry of glimmerk.iod stops the monitor with a clear message instead of
// calling the wrong operation.
//
// The inputs fall into nine groups of mutually exclusive values (see
// CMonitorFsm::Groups).
#pragma once

#include <string>

namespace rn {

class CMonitorFsm;

// Inputs of the machine ("I_Done" is input 13).
enum class MonitorInput : int {
    kAlways = 1,
    kTick = 2,
    kLoad = 3,
    kNext = 4,
    kRun = 5,
    kRunCont = 6,
    kStop = 7,
    kTerminate = 8,
    kCmdNotOpened = 9,
    kCmdOpened = 10,
    kErrNotOpened = 11,
    kErrOpened = 12,
    kDone = 13,
    kFailed = 14,
    kWaiting = 15,
    kCmdChosen = 16,
    kUnused17 = 17,
    kListChosen = 18,
    kNothingChosen = 19,
    kListNotOpened = 20,
    kListOpened = 21,
    kRestart = 22,
    kNothing = 23,
    kLineE = 24,
    kEndOfFile = 25,
    kLineG = 26,
    kLineS = 27,
    kLineT = 28,
    kEndOfList = 29,
    kNextCmdFile = 30,
};

// Operations: output n of the machine calls operation n ("O_RunG" is 5).
enum class MonitorOperation : int {
    kNone = 0,
    kShowLoad = 1,
    kShowTerminate = 2,
    kChooseFile = 3,
    kStartE = 4,
    kRunG = 5,
    kRunS = 6,
    kCheckT = 7,
    kPrepare = 8,
    kOpenCmdFile = 9,
    kOpenErrorFile = 10,
    kOpenListFile = 11,
    kTakeLine = 12,
    kNextListFile = 13,
    kDefaultDelay = 14,
    kETimeout = 15,
    kEndWait = 16,
    kStartTimer = 17,
    kStopTimer = 18,
    kClearButtons = 19,
    kClearCmdFile = 20,
    kClearErrorFile = 21,
    kClearResult = 22,
    kClearChoice = 23,
    kClearList = 24,
    kClearLine = 25,
    kClearListNext = 26,
};

// What an operation gives back to the machine: nothing, an input to set
// (its group's other inputs are cleared), or the clearing of the group of an
// input (which also sets input 1).
constexpr int kNoInput = 0;
constexpr int Give(MonitorInput input) { return static_cast<int>(input); }
constexpr int ClearGroupOf(MonitorInput input) { return -static_cast<int>(input); }

// The name glimmerk.iod gives an input or an output ("Done", "RunG").
const char* NameOf(MonitorInput input);
const char* NameOf(MonitorOperation operation);

// True when every input and output of the loaded machine has the number
// and name above; otherwise false with the first difference in `error`.
bool CheckMonitorNames(const CMonitorFsm& fsm, std::string& error);

}  // namespace rn
