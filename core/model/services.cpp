#include "core/model/services.h"

namespace rn {

CServices& Services() {
    static CServices services;
    return services;
}

void LogMessage(char severity, int number, const std::string& first, const std::string& second) {
    if (CMessageSink* log = Services().Log) log->Log(severity, number, first, second);
}

}  // namespace rn
