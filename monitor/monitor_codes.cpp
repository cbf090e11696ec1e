/*
 * Maps the monitor machine's input and operation numbers to the names glimmerk.iod must give them,
 * and checks a loaded machine against that list. Both tables keep an empty entry 0, so entry n is
 * name n. The static_asserts tie the table lengths to the last enum values and to
 * CMonitorFsm::kOperationCount, so an enum value added without a name stops the build.
 */
#include "monitor/monitor_codes.h"

#include <iterator>

#include "monitor/monitor_fsm.h"

namespace rn {

namespace {

// By number: entry n is the name of input n, resp. output n.
constexpr const char* kInputNames[] = {
    "",          "Always",        "Tick",       "Load",          "Next",          "Run",
    "RunCont",   "Stop",          "Terminate",  "CmdNotOpened",  "CmdOpened",     "ErrNotOpened",
    "ErrOpened", "Done",          "Failed",     "Waiting",       "CmdChosen",     "Unused17",
    "ListChosen", "NothingChosen", "ListNotOpened", "ListOpened", "Restart",      "Nothing",
    "LineE",     "EndOfFile",     "LineG",      "LineS",         "LineT",         "EndOfList",
    "NextCmdFile",
};
constexpr const char* kOperationNames[] = {
    "",           "ShowLoad",      "ShowTerminate", "ChooseFile",   "StartE",       "RunG",
    "RunS",       "CheckT",        "Prepare",       "OpenCmdFile",  "OpenErrorFile", "OpenListFile",
    "TakeLine",   "NextListFile",  "DefaultDelay",  "ETimeout",     "EndWait",      "StartTimer",
    "StopTimer",  "ClearButtons",  "ClearCmdFile",  "ClearErrorFile", "ClearResult", "ClearChoice",
    "ClearList",  "ClearLine",     "ClearListNext",
};
// 31 input names minus the empty entry 0 give 30 inputs, and 27 operation names give 26
// operations.
constexpr int kInputs = static_cast<int>(std::size(kInputNames)) - 1;
constexpr int kOperations = static_cast<int>(std::size(kOperationNames)) - 1;
static_assert(kInputs == static_cast<int>(MonitorInput::kNextCmdFile));
static_assert(kOperations == static_cast<int>(MonitorOperation::kClearListNext));
static_assert(kOperations + 1 == CMonitorFsm::kOperationCount);

// Inputs and outputs share this check through a member-function pointer (InputName or OutputName).
// The count is compared first, so a missing entry is reported as a count rather than as a shifted
// name. Then names 1..count are compared in order: swapping Done and Failed in the .iod yields
// "input 13 is "Failed", the program knows it as "Done"".
bool CheckSection(const char* what, const char* const* expected, int count, int loaded,
                  const std::string& (CMonitorFsm::*name)(int) const, const CMonitorFsm& fsm,
                  std::string& error) {
    if (loaded != count) {
        error = std::string(what) + ": " + std::to_string(loaded) + " entries, the program knows " +
                std::to_string(count);
        return false;
    }
    for (int n = 1; n <= count; ++n)
        if ((fsm.*name)(n) != expected[n]) {
            error = std::string(what) + " " + std::to_string(n) + " is \"" + (fsm.*name)(n) +
                    "\", the program knows it as \"" + expected[n] + "\"";
            return false;
        }
    return true;
}

}  // namespace

const char* NameOf(MonitorInput input) {
    const int n = static_cast<int>(input);
    return n >= 1 && n <= kInputs ? kInputNames[n] : "???";
}

const char* NameOf(MonitorOperation operation) {
    const int n = static_cast<int>(operation);
    return n >= 1 && n <= kOperations ? kOperationNames[n] : "???";
}

bool CheckMonitorNames(const CMonitorFsm& fsm, std::string& error) {
    // Outputs are checked only when the inputs pass, so `error` holds just the first difference.
    return CheckSection("input", kInputNames, kInputs, fsm.InputCount(), &CMonitorFsm::InputName, fsm,
                        error) &&
           CheckSection("output", kOperationNames, kOperations, fsm.OutputCount(), &CMonitorFsm::OutputName,
                        fsm, error);
}

}  // namespace rn
