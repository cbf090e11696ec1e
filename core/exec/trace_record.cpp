#include "core/exec/trace_record.h"

// Messages reach the trace file through the trace service; until a service
// is attached to the process there is nowhere to post them.
namespace rn {

void CTraceRecord::TraceValue(int32_t) {}
void CTraceRecord::TraceData(int32_t, uint32_t, uint32_t) {}
void CTraceRecord::TraceForced(int32_t) {}

}  // namespace rn
