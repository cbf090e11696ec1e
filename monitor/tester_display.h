// CTesterDisplay: everything the testing half of the monitor shows or asks
// of the person in front of it. The dialog implements it with its widgets,
// the headless runner with lines on standard output. CCommandTester calls it
// on its own thread only (the one that drives the state machine).
//
// Control numbers in brackets are those of the dialog.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace rn {

class CTesterDisplay {
public:
    virtual ~CTesterDisplay() = default;

    // Status line [1006]: request errors ("Poke error: ..."); "" clears it.
    virtual void ShowStatus(const std::string& text) = 0;
    // Response value / command error [1025]; "" clears it.
    virtual void ShowResponse(const std::string& text) = 0;
    // Delay field [1031], milliseconds (also the e-command time-out while a
    // wait runs, and the delay of a t command).
    virtual void ShowDelay(const std::string& text) = 0;
    // Cycle display [1053]: "1 of 3".
    virtual void ShowCycles(const std::string& text) = 0;
    // Executed-command list [1040]: replaces the whole list (empty: clears it).
    virtual void ShowCommandList(const std::vector<std::string>& lines) = 0;
    // Cursor of the executed-command list: the line that runs next.
    virtual void SelectCommand(int index) = 0;
    // Current command file [1039] and list file [1036]; "" clears.
    virtual void ShowCommandFile(const std::string& path) = 0;
    virtual void ShowListFile(const std::string& path) = 0;
    // Status icon [1029]: good or error bitmap.
    virtual void ShowStatusIcon(bool good) = 0;
    // Buttons: `loaded` false -> caption "Load" on [1021], NEXT, RUN,
    // RUN Cont. and STOP disabled; true -> caption "Terminate", all enabled.
    virtual void ShowTestButtons(bool loaded) = 0;
    // Received-events count [1054] back to "0".
    virtual void ClearEventCount() = 0;
    // A message box with an OK button.
    virtual void ShowMessage(const std::string& text) = 0;
    // The file choice in `directory` (command files "*.tqc", list files
    // "*.tql"): the chosen path, or nullopt when cancelled.
    virtual std::optional<std::string> ChooseFile(const std::string& directory) = 0;

    // The step timer: after StartStepTimer, the owner calls
    // CTestingHalf::StepTimerTick every `milliseconds` until StopStepTimer.
    // Starting it again restarts the period.
    virtual void StartStepTimer(int milliseconds) = 0;
    virtual void StopStepTimer() = 0;

    // A g, s, e or t command of line `index` has run: `good` and a short
    // text ("ok", "1 <> 0", "timed out waiting for 1"). The dialog may
    // ignore it; the runner prints it.
    virtual void CommandDone(int index, const std::string& line, bool good, const std::string& detail) {
        (void)index, (void)line, (void)good, (void)detail;
    }
};

}  // namespace rn
