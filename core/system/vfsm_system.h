// CVfsmSystem: the single top object of the run-time core. It holds the time
// base, the VFSM type cache, the executor, the RTDB, the start-up log, the
// trace service and the other services, builds the whole run-time in a fixed
// order (Create) and tears it down (Close). One instance per process; the host program owns it.
//
// Threads: Create and Close run on the host's main thread while no tick is in
// progress. Tick is called by the host's time base only.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <vector>
#include <string>

#include "core/exec/executor.h"
#include "core/exec/trace_service.h"
#include "core/exec/vfsm_coverage.h"
#include "core/files/audit_trail.h"
#include "core/files/startup_log.h"
#include "core/files/vfsm_type_cache.h"
#include "core/model/rtdb.h"
#include "core/model/services.h"
#include "core/model/time_base.h"
#include "core/objects/alarm_text.h"
#include "core/objects/enum_registry.h"
#include "core/server/dde_server.h"
#include "core/server/ip_server.h"
#include "core/system/config_loader.h"
#include "core/system/layer_guard.h"
#include "core/system/reload.h"
#include "core/system/retain_keeper.h"

namespace rn {

class CVfsmSystem : private CReloadService {
public:
    CVfsmSystem();
    ~CVfsmSystem();
    CVfsmSystem(const CVfsmSystem&) = delete;
    CVfsmSystem& operator=(const CVfsmSystem&) = delete;

    // Builds the run-time: opens "SULOG.TXT" in `dataDir`, loads, links and
    // starts the configuration, opens "TRACE.TXT". False on the first failure
    // (the reason stands in the start-up log).
    //
    // With a retained-state file set (SetRetainFile), the retained objects
    // take their stored values after linking and before the objects start,
    // and the file is kept up to date from then on until Close.
    bool Create(const std::string& typeDir, const std::string& dataDir,
                const std::string& configFile, bool startServer);
    void Close();
    // The retained-state file for the next Create; `cold` ignores what it
    // holds once (it is written anew all the same).
    void SetRetainFile(const std::string& fileName, bool cold) {
        m_RetainFile = fileName;
        m_ColdStart = cold;
    }
    CRetainKeeper& Retain() { return m_Retain; }
    // Reads the configuration and the VFSM type files again and applies
    // the changes, or only reports them (`dryRun`); see core/system/reload.h.
    // `who` asked (recorded in "SULOG.TXT" and "AUDIT.TXT"). Any thread
    // but the time base's; not while Create or Close run.
    CReloadOutcome Reload(bool dryRun, const std::string& who);
    const CConfigImage& Image() const { return m_Image; }
    void Tick();
    // Starts the RTDB's TCP/IP server (see CIPListener::Start).
    bool StartServer(int port, const std::string& password);

    int ObjectCount() const { return m_Rtdb.ObjectCount(); }
    CItem* FirstOfType(int type, CRtdb::Iterator& it) const;
    CItem* NextOfType(int type, CRtdb::Iterator& it) const;

    CRtdb& Rtdb() { return m_Rtdb; }
    CTimeBase& TimeBase() { return m_TimeBase; }
    CVfsmTypeCache& Types() { return m_Types; }
    CExecutor& Executor() { return m_Executor; }
    CStartupLog& StartupLog() { return m_StartupLog; }
    CTraceService& Trace() { return m_Trace; }
    CEnumRegistry& Enums() { return m_Enums; }
    CIPListener& Listener() { return m_Listener; }
    CDdeService& Dde() { return m_Dde; }
    CAuditTrail& Audit() { return m_Audit; }

private:
    // Members in the order the services are built.
    CTimeBase m_TimeBase;
    CVfsmTypeCache m_Types;
    CExecutor m_Executor;
    CVfsmCoverageSource m_Coverage;  // answers for the machines' own counts
    CRtdb m_Rtdb;                 // after the type cache and the executor: its machines use both
    CAlarmTextList m_AlarmTexts;  // categories and literals of the alarms
    // The DDE server's thread; started by Create, ended first by Close
    // (before the RTDB's objects go, since it subscribes to them).
    CDdeService m_Dde;
    // Destroyed before the RTDB: its sessions refer to the RTDB's objects.
    CIPListener m_Listener;
    CEnumRegistry m_Enums;
    CStartupLog m_StartupLog;
    CTraceService m_Trace;
    // "AUDIT.TXT": opened before the servers start, closed after they stop.
    CAuditTrail m_Audit;
    CConfigImage m_Image;  // the records of the running application
    std::string m_RetainFile;
    bool m_ColdStart = false;
    std::string m_ConfigFile;
    // What a reload compares the type files with: the text of each type the
    // machines use, as it was loaded.
    std::map<std::string, std::string> m_TypeTexts;
    std::mutex m_ReloadMutex;  // one reload at a time
    // What a reload took out of use; kept until Close, as sessions and
    // machines may still hold pointers to them until then.
    std::vector<std::unique_ptr<CItem>> m_RetiredObjects;
    std::vector<std::unique_ptr<CVfsmType>> m_RetiredTypes;
    void RecordTypeTexts();
    // A client's reload request (the RTDB server's Reload).
    int ReloadFor(bool dryRun, const std::string& who, std::string& report) override;
    // Stopped (its last write made) after the servers, before the objects go.
    CRetainKeeper m_Retain;
};

// The name a retained-state file gives its application: the configuration
// file's name without its directory.
std::string ApplicationNameOf(const std::string& configFile);

// The size at which "AUDIT.TXT" is rotated: the ".IVa" of the object
// "_AuditFileSizePar" in kilobytes (1024 bytes), else the default of
// CAuditTrail; a negative size turns the audit trail off.
long long GetAuditRotateBytes(CRtdb& rtdb);

// The port of the RTDB server named by the object "_TCPIPPortNumber", else
// the default 59091.
int GetServerPort(CRtdb& rtdb);
constexpr int kDefaultServerPort = 59091;

}  // namespace rn
