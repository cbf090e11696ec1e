// CTestingHalf: the testing half of the monitor without its widgets. It owns
// the monitor's state machine (CMonitorFsm), the run state and operations
// (CCommandTester) and the command log, and turns the buttons, the step
// timer and the client's events into the machine's inputs (MonitorInput):
//   Always connect, Tick step timer, Load "Load Test File" (caption "Load"),
//   Terminate "Load Test File" (caption "Terminate") and disconnection,
//   Next, Run, RunCont, Stop the buttons, Done the value an e command
//   waits for.
//
// The dialog and the headless runner each make one, give it their display
// (CTesterDisplay) and call it from one thread: the one that shows things.
// Events that the client receives on its own thread must be handed to that
// thread before OnEvent is called.
//
// The machine's states that users of this class may look at, by name:
// "Idle" (nothing loaded), "Ready" (a file is loaded and nothing runs).
#pragma once

#include <memory>
#include <string>

#include "monitor/command_log.h"
#include "monitor/command_tester.h"
#include "monitor/monitor_codes.h"
#include "monitor/monitor_fsm.h"

namespace rn {

class CTestingHalf {
public:
    CTestingHalf(CRtdbRequests& requests, CTesterDisplay& display, const std::string& typeDirectory);
    CTestingHalf(const CTestingHalf&) = delete;
    CTestingHalf& operator=(const CTestingHalf&) = delete;

    // At "Connect", before connecting: loads the type files, checks their
    // names against MonitorInput and MonitorOperation, and gives Always.
    // False: the files cannot be used (the dialog shows "Cannot start Glent
    // FSM " and does not connect).
    bool Start();
    // After a connection and log-in: `configPath` is what "IL" returned. Opens
    // the command log and sets the error file name "Error.log".
    void Connected(const std::string& configPath);
    // After every disconnection: event 8, closes all files.
    void Disconnected();

    // The buttons. Without a connection each shows "Not connected" and
    // does nothing.
    void LoadOrTerminate();
    void Next();
    void Run();
    void RunContinue();
    void Stop();
    // The step timer elapsed.
    void StepTimerTick();
    // An event of the client ("DI1.Val", value), on this thread.
    void OnEvent(const std::string& name, const std::string& value);
    // "Save to Cmd File": the log into the command file (default: the
    // configuration path with the extension "tqc").
    bool SaveLog(bool append, const std::string& commandFile = std::string());

    // The fields the operator edits.
    void SetDelayDefault(const std::string& text) { m_Tester.SetDelayDefault(text); }
    void SetEventTimeout(const std::string& text) { m_Tester.SetEventTimeout(text); }

    CMonitorFsm& Fsm() { return m_Fsm; }
    CCommandTester& Tester() { return m_Tester; }
    CCommandLog& Log() { return m_Log; }
    // True in the states "Idle" and "Ready": nothing runs or waits.
    bool AtRest() const;

private:
    bool CheckConnected();
    void Input(MonitorInput input);

    CRtdbRequests& m_Requests;
    CTesterDisplay& m_Display;
    CCommandTester m_Tester;
    CMonitorFsm m_Fsm;
    CCommandLog m_Log;
    std::string m_ConfigPath;
};

}  // namespace rn
