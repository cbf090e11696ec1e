/*
 * Turns the buttons, the step timer and client events into CMonitorFsm inputs, checking the
 * connection first for each button. The machine's numbered operations are routed back into the
 * CCommandTester, so any input may end up in the tester's RTDB requests and display calls. Start
 * must succeed first: it loads the type files, checks their names and gives Always. Connected and
 * Disconnected open and close the per-configuration command log and tell the tester which
 * configuration path to use.
 */
#include "monitor/testing_half.h"

#include <iostream>

namespace rn {

CTestingHalf::CTestingHalf(CRtdbRequests& requests, CTesterDisplay& display, const std::string& typeDirectory)
    : m_Requests(requests), m_Display(display), m_Tester(requests, display), m_Fsm(typeDirectory) {
    // The lambda captures this, which is why copying the half is deleted.
    m_Fsm.SetOperations([this](int number) { return m_Tester.Operation(number); });
}

bool CTestingHalf::Start() {
    if (!m_Fsm.Load()) return false;
    std::string error;
    if (!CheckMonitorNames(m_Fsm, error)) {
        std::cerr << "Cannot use " << m_Fsm.Directory() << CMonitorFsm::kTypeName << ".iod: " << error << std::endl;
        return false;
    }
    // Always is given only after the names pass, so the machine never runs against a mismatched
    // type file.
    Input(MonitorInput::kAlways);
    return true;
}

void CTestingHalf::Input(MonitorInput input) { m_Fsm.Input(Give(input)); }

void CTestingHalf::Connected(const std::string& configPath) {
    m_ConfigPath = configPath;
    m_Tester.SetConfigurationPath(configPath);
    m_Tester.SetErrorFileName("Error.log");
    if (!configPath.empty()) m_Log.Open(WithExtension(configPath, "log"));
}

void CTestingHalf::Disconnected() {
    // Terminate goes first, while the tester still has its configuration path and the log is still
    // open.
    Input(MonitorInput::kTerminate);
    m_Tester.SetConfigurationPath("");
    m_Log.Close();
}

bool CTestingHalf::CheckConnected() {
    if (m_Requests.IsConnected()) return true;
    m_Display.ShowMessage("Not connected");
    return false;
}

void CTestingHalf::LoadOrTerminate() {
    if (!CheckConnected()) return;
    // The cycle count is reset on both Load and Terminate.
    m_Tester.ResetCycles();
    if (m_Tester.Loaded()) {
        m_Display.ShowCommandFile("");
        Input(MonitorInput::kTerminate);
    } else {
        Input(MonitorInput::kLoad);
    }
}

void CTestingHalf::Next() {
    if (CheckConnected()) Input(MonitorInput::kNext);
}
void CTestingHalf::Run() {
    if (CheckConnected()) Input(MonitorInput::kRun);
}
void CTestingHalf::RunContinue() {
    if (CheckConnected()) Input(MonitorInput::kRunCont);
}
void CTestingHalf::Stop() {
    if (CheckConnected()) Input(MonitorInput::kStop);
}
void CTestingHalf::StepTimerTick() { Input(MonitorInput::kTick); }

void CTestingHalf::OnEvent(const std::string& name, const std::string& value) {
    // Only an event that the tester reports as the awaited one becomes Done. Any other event
    // leaves the machine alone.
    if (m_Tester.OnEvent(name, value)) Input(MonitorInput::kDone);
}

bool CTestingHalf::SaveLog(bool append, const std::string& commandFile) {
    if (!CheckConnected()) return false;
    // With no file given, plant.tqd saves to plant.tqc.
    const std::string target = commandFile.empty() ? WithExtension(m_ConfigPath, "tqc") : commandFile;
    return m_Log.SaveTo(target, append);
}

bool CTestingHalf::AtRest() const {
    // Every other state means something runs or waits.
    const std::string& state = m_Fsm.StateName();
    return state == "Idle" || state == "Ready";
}

}  // namespace rn
