/*
 * Function-local statics give one process-wide service table, built on first use, and one loading
 * target per thread. TypesForLoading and TimeBaseForLoading prefer the calling thread's loading
 * target and fall back to the process-wide pointer when a target field is null.
 */
#include "core/model/services.h"

namespace rn {

CServices& Services() {
    static CServices services;
    return services;
}

CLoadingTarget& LoadingTarget() {
    thread_local CLoadingTarget target;
    return target;
}

CVfsmTypeCache* TypesForLoading() {
    CLoadingTarget& target = LoadingTarget();
    return target.Types ? target.Types : Services().Types;
}

CTimeBase* TimeBaseForLoading() {
    CLoadingTarget& target = LoadingTarget();
    return target.TimeBase ? target.TimeBase : Services().TimeBase;
}

void LogMessage(char severity, int number, const std::string& first, const std::string& second) {
    // With no log installed the message is dropped.
    if (CMessageSink* log = Services().Log) log->Log(severity, number, first, second);
}

}  // namespace rn
