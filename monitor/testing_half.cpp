#include "monitor/testing_half.h"

namespace rn {

CTestingHalf::CTestingHalf(CRtdbRequests& requests, CTesterDisplay& display, const std::string& typeDirectory)
    : m_Requests(requests), m_Display(display), m_Tester(requests, display), m_Fsm(typeDirectory) {
    m_Fsm.SetOperations([this](int number) { return m_Tester.Operation(number); });
}

bool CTestingHalf::Start() {
    if (!m_Fsm.Load()) return false;
    m_Fsm.Input(1);
    return true;
}

void CTestingHalf::Connected(const std::string& configPath) {
    m_ConfigPath = configPath;
    m_Tester.SetConfigurationPath(configPath);
    m_Tester.SetErrorFileName("Error.log");
    if (!configPath.empty()) m_Log.Open(WithExtension(configPath, "log"));
}

void CTestingHalf::Disconnected() {
    m_Fsm.Input(8);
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
    m_Tester.ResetCycles();
    if (m_Tester.Loaded()) {
        m_Display.ShowCommandFile("");
        m_Fsm.Input(8);
    } else {
        m_Fsm.Input(3);
    }
}

void CTestingHalf::Next() {
    if (CheckConnected()) m_Fsm.Input(4);
}
void CTestingHalf::Run() {
    if (CheckConnected()) m_Fsm.Input(5);
}
void CTestingHalf::RunContinue() {
    if (CheckConnected()) m_Fsm.Input(6);
}
void CTestingHalf::Stop() {
    if (CheckConnected()) m_Fsm.Input(7);
}
void CTestingHalf::StepTimerTick() { m_Fsm.Input(2); }

void CTestingHalf::OnEvent(const std::string& name, const std::string& value) {
    if (m_Tester.OnEvent(name, value)) m_Fsm.Input(13);
}

bool CTestingHalf::SaveLog(bool append, const std::string& commandFile) {
    if (!CheckConnected()) return false;
    const std::string target = commandFile.empty() ? WithExtension(m_ConfigPath, "tqc") : commandFile;
    return m_Log.SaveTo(target, append);
}

bool CTestingHalf::AtRest() const {
    const std::string& state = m_Fsm.StateName();
    return state == "Idle" || state == "Ready";
}

}  // namespace rn
