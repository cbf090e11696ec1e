// The process-wide service pointers through which objects reach the services
// of the VFSM system. CVfsmSystem::Create sets them before any object is
// loaded and Close clears them after the last object is deleted; in between
// they are only read, from any thread.
#pragma once

#include <string>

namespace rn {

class CVfsmSystem;
class CRtdb;
class CTraceChannel;
class CVfsmTypeCache;
class CExecutor;
class CTimeBase;
class CEnumRegistry;
class CAlarmTextList;
class CCoverageSource;

// Where the numbered messages of the system go; the start-up log
// ("SULOG.TXT") is the one the VFSM system installs. Any thread.
class CMessageSink {
public:
    virtual ~CMessageSink() = default;
    virtual void Log(char severity, int number, const std::string& first,
                     const std::string& second) = 0;
};

// Answers a client's request to reload the application (the VFSM system
// installs one). Returns 0 when the changes were applied (or, `dryRun`,
// could be), 1 when they were refused, 2 when no reload could be made;
// `report` tells what changed.
class CReloadService {
public:
    virtual ~CReloadService() = default;
    virtual int ReloadFor(bool dryRun, const std::string& who, std::string& report) = 0;
};

struct CServices {
    CVfsmSystem* System = nullptr;
    CRtdb* Rtdb = nullptr;
    CMessageSink* Log = nullptr;
    CTraceChannel* Trace = nullptr;
    CVfsmTypeCache* Types = nullptr;
    CExecutor* Executor = nullptr;
    CTimeBase* TimeBase = nullptr;
    CEnumRegistry* Enums = nullptr;
    CAlarmTextList* AlarmTexts = nullptr;
    CCoverageSource* Coverage = nullptr;  // the state machines' coverage counts
    CReloadService* Reloader = nullptr;
    // Directory of the configuration file (with its final separator), recorded
    // when the file is opened; string resources are looked up there.
    std::string ConfigDirectory;
};

CServices& Services();

// A reload reads the new application beside the running one, on its own
// thread. While it does, the objects read on that thread take their VFSM
// types from, and join the clocks of, these instead of the system's; other
// threads never see them.
struct CLoadingTarget {
    CVfsmTypeCache* Types = nullptr;
    CTimeBase* TimeBase = nullptr;
};
CLoadingTarget& LoadingTarget();  // of the calling thread
// The type cache and the time base for an object being read.
CVfsmTypeCache* TypesForLoading();
CTimeBase* TimeBaseForLoading();

// Writes a message to the start-up log when there is one.
void LogMessage(char severity, int number, const std::string& first = std::string(),
                const std::string& second = std::string());

}  // namespace rn
