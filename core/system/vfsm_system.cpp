#include "core/system/vfsm_system.h"

#include <cstdlib>

#include "core/files/parameter_files.h"
#include "core/model/process_memory.h"
#include "core/system/config_loader.h"
#include "core/system/retained_state.h"
#include "core/model/database_lock.h"
#include "core/model/services.h"
#include "core/server/audited_write.h"

namespace rn {

CVfsmSystem::CVfsmSystem() = default;

CVfsmSystem::~CVfsmSystem() { Close(); }

bool CVfsmSystem::Create(const std::string& typeDir, const std::string& dataDir,
                         const std::string& configFile, bool startServer) {
    CServices& services = Services();
    services.System = this;
    m_StartupLog.Open(dataDir + "SULOG.TXT", configFile);
    services.Log = &m_StartupLog;
    if (typeDir.empty() || dataDir.empty() || configFile.empty()) {
        m_StartupLog.Log('I', 36);
        return false;
    }
    services.Rtdb = &m_Rtdb;
    services.Trace = &m_Trace;
    services.TimeBase = &m_TimeBase;
    services.Types = &m_Types;
    services.Executor = &m_Executor;
    services.Coverage = &m_Coverage;
    m_Types.SetLog(&m_StartupLog);
    m_Types.SetDirectory(typeDir);
    m_Enums.SetDirectory(typeDir);
    services.Enums = &m_Enums;
    services.AlarmTexts = &m_AlarmTexts;
    services.Reloader = this;

    m_Image = CConfigImage();
    m_ConfigFile = configFile;
    if (!LoadConfiguration(m_Rtdb, configFile, &m_Image)) {
        m_StartupLog.Log('I', 30);
        return false;
    }
    m_Executor.SetSize(m_Rtdb.CountOfType(kTypeVFSM));
    m_Rtdb.LinkAll();
    RecordTypeTexts();
    std::vector<CRetainRecord> retained;
    if (!m_RetainFile.empty()) {
        std::string error;
        if (m_ColdStart) {
            m_StartupLog.Log('I', 86, m_RetainFile);
        } else if (ReadRetainFile(m_RetainFile, ApplicationNameOf(configFile), retained, error)) {
            const int restored = RestoreRetained(m_Rtdb, retained, m_Image.Retained, &m_StartupLog);
            m_StartupLog.Log('I', 81, m_RetainFile, std::to_string(restored) + " objects");
        } else if (!error.empty()) {
            m_StartupLog.Log('E', 80, m_RetainFile, error);
        }
    }
    m_Rtdb.StartAll();
    ApplyRetainedOutputs(m_Rtdb, retained, m_Image.Retained);
    if (!m_RetainFile.empty())
        m_Retain.Start(m_Rtdb, m_RetainFile, ApplicationNameOf(configFile), m_Image.Retained,
                       m_ColdStart ? std::vector<CRetainRecord>() : std::move(retained), &m_StartupLog);

    // The audit trail records the clients' writes from the first one on.
    const long long auditBytes = GetAuditRotateBytes(m_Rtdb);
    if (auditBytes < 0) {
        m_StartupLog.Log('W', CAuditTrail::kMessageOff, "_AuditFileSizePar");
    } else {
        m_Audit.SetLog(&m_StartupLog);
        if (m_Audit.Open(dataDir + "AUDIT.TXT", auditBytes, configFile)) SetAuditTrail(&m_Audit);
    }

    // Every RTDB is offered over DDE too; without it the run-time goes on.
    if (!m_Dde.Start(m_Rtdb)) m_StartupLog.Log('W', 38, m_Dde.Reason());

    if (startServer && !StartServer(GetServerPort(m_Rtdb), std::string())) {
        // The server's own failure is reported by the host.
    }

    int traceLimit = 0;
    std::string text;
    if (m_Rtdb.GetAttributeText("_TraceFileSizePar.IVa", text))
        traceLimit = std::atoi(text.c_str());
    m_Trace.Open(dataDir + "TRACE.TXT", traceLimit);
    // Reading a large configuration leaves freed pages behind (the reader's
    // lines, the machines' item names): they go back to the system now
    // rather than stay resident for the life of the process.
    ReturnFreeMemory();
    return true;
}

void CVfsmSystem::Close() {
    CServices& services = Services();
    if (services.System != this) return;
    // The servers stop first: DDE conversations and TCP sessions hold objects as subscribers and
    // read and write them, so they must all have ended before the objects
    // are deleted, and no client write may arrive while the logs close.
    m_Dde.Stop();
    m_Listener.Stop();
    m_Retain.Stop();  // the last write, with every value as the run left it
    SetAuditTrail(nullptr);
    m_Audit.Close();
    m_StartupLog.Close();
    m_Trace.CloseFile();
    m_TimeBase.Clear();
    {
        // No state machine runs once the types are gone: stopping the
        // objects may still change values that machines listen to (the last
        // call of an output function, the last change of a worker).
        CDatabaseGuard guard;
        services.Executor = nullptr;
    }
    m_Types.Clear();
    m_Enums.Clear();
    m_Rtdb.DestroyAll();
    m_RetiredObjects.clear();
    m_RetiredTypes.clear();
    m_TypeTexts.clear();
    m_ConfigFile.clear();
    // Parameter files still open are closed; the files are always up to date.
    ParameterFiles().Clear();
    m_AlarmTexts.Clear();  // the alarms that referred to these texts are gone
    services = CServices();
}

void CVfsmSystem::Tick() { m_TimeBase.Tick(); }

bool CVfsmSystem::StartServer(int port, const std::string& password) {
    return m_Listener.Start(m_Rtdb, port, password);
}

CItem* CVfsmSystem::FirstOfType(int type, CRtdb::Iterator& it) const {
    it = m_Rtdb.Begin();
    return m_Rtdb.NextOfType(type, it);
}

CItem* CVfsmSystem::NextOfType(int type, CRtdb::Iterator& it) const {
    return m_Rtdb.NextOfType(type, it);
}

std::string ApplicationNameOf(const std::string& configFile) {
    const size_t slash = configFile.find_last_of("/\\");
    return slash == std::string::npos ? configFile : configFile.substr(slash + 1);
}

long long GetAuditRotateBytes(CRtdb& rtdb) {
    std::string text;
    if (!rtdb.GetAttributeText("_AuditFileSizePar.IVa", text)) return CAuditTrail::kDefaultRotateBytes;
    const long long kilobytes = std::atoll(text.c_str());
    if (kilobytes < 0) return -1;
    if (kilobytes == 0) return CAuditTrail::kDefaultRotateBytes;
    return kilobytes * 1024;
}

int GetServerPort(CRtdb& rtdb) {
    if (CItem* item = rtdb.Find("_TCPIPPortNumber")) return item->GetDataLong();
    return kDefaultServerPort;
}

}  // namespace rn
