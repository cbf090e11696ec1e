#include "core/exec/trace_service.h"

namespace rn {

// The trace thread, its queue and the file are added with the trace records.
CTraceService::CTraceService() = default;
CTraceService::~CTraceService() = default;
bool CTraceService::Open(const std::string&, int) { return false; }
bool CTraceService::OpenFile() { return false; }
bool CTraceService::CloseFile() { return true; }
bool CTraceService::IsOpen() const { return false; }

}  // namespace rn
