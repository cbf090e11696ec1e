#include "lab/lab_doc.h"

#include <fstream>

#include "core/files/config_reader.h"

namespace rn {

namespace {

// Wait cursor for the length of a start.
class CBusy {
public:
    explicit CBusy(CLabPrompts& prompts) : m_Prompts(prompts) { m_Prompts.SetBusy(true); }
    ~CBusy() { m_Prompts.SetBusy(false); }
    CBusy(const CBusy&) = delete;
    CBusy& operator=(const CBusy&) = delete;

private:
    CLabPrompts& m_Prompts;
};

}  // namespace

CLabDoc::CLabDoc(CLabSettings& settings, CLabPrompts& prompts)
    : m_Settings(settings), m_Prompts(prompts) {}

CLabDoc::~CLabDoc() { CloseSystem(); }

void CLabDoc::CloseSystem() {
    m_Running = false;
    // The units name the objects: they go before the objects do.
    m_Units.Clear();
    m_System.Close();
}

void CLabDoc::UpdateViews() {
    if (m_UpdateViews) m_UpdateViews();
}

void CLabDoc::StartServer(int firstPort) {
    // Close stopped the server; it serves again on the port of its first start.
    const int port = m_ServerPort != 0 ? m_ServerPort : firstPort;
    if (m_System.StartServer(port, std::string())) m_ServerPort = port;
    // A server that cannot start is not reported: the application runs without.
}

bool CLabDoc::Start(const std::string& typeDir, const std::string& dataDir,
                    const std::string& config, int firstPort) {
    if (!m_System.Create(typeDir, dataDir, config, false)) return false;
    m_Settings.WriteSetting("VFSMTypePath", typeDir);
    m_Settings.WriteSetting("DataFilePath", dataDir);
    m_Settings.WriteSetting("ConfigName", config);
    StartServer(firstPort != 0 ? firstPort : GetServerPort(m_System.Rtdb()));
    m_Running = true;
    return true;
}

bool CLabDoc::OnNewDocument() {
    if (m_Running) {
        if (!m_Prompts.AskOkCancel(kTextSystemRunning)) return false;
        CloseSystem();
    }
    CBusy busy(m_Prompts);
    std::string typeDir, dataDir, config;
    m_Settings.ReadSetting("VFSMTypePath", typeDir);
    m_Settings.ReadSetting("DataFilePath", dataDir);
    m_Settings.ReadSetting("ConfigName", config);
    if (Start(typeDir, dataDir, config, m_Settings.StoredPort())) {
        UpdateViews();
    } else {
        CloseSystem();
        m_Prompts.Tell(kTextCannotStart);
    }
    return true;
}

bool CLabDoc::OnOpenDocument(const std::string& path) {
    if (m_Running && !m_Prompts.AskOkCancel(kTextSystemRunning)) return false;
    if (!std::ifstream(path).is_open()) {
        m_Prompts.Tell("Cannot open the file\n" + path);
        return false;
    }
    CBusy busy(m_Prompts);
    bool result = false;
    if (path.ends_with(".tqd")) {
        CloseSystem();
        const std::string dir = DirectoryOf(path);
        // A file opened by name serves on the configuration's own port
        // ("TCPIPPort" is for the start with the last configuration).
        result = Start(dir, dir, path, 0);
        if (result) {
            m_Settings.AddRecentFile(path);
        } else {
            m_Prompts.Tell(kTextCannotStart);
            CloseSystem();
            std::string typeDir, dataDir, config;
            m_Settings.ReadSetting("VFSMTypePath", typeDir);
            m_Settings.ReadSetting("DataFilePath", dataDir);
            m_Settings.ReadSetting("ConfigName", config);
            result = Start(typeDir, dataDir, config, 0);
            if (!result) CloseSystem();
        }
        UpdateViews();
    } else {
        // The running application stays as it was, and so do the panels
        // and the inputs they drive: no view update.
        m_Prompts.AskOkCancel(kTextWrongFile);  // the answer changes nothing
    }
    return result;
}

}  // namespace rn
