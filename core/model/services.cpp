#include "core/model/services.h"

#include "core/files/startup_log.h"

namespace rn {

CServices& Services() {
    static CServices services;
    return services;
}

void LogMessage(char severity, int number, const std::string& first, const std::string& second) {
    if (CStartupLog* log = Services().Log) log->Log(severity, number, first, second);
}

}  // namespace rn
