// Retained state: which objects keep their values across a restart, how
// their values become records of the retained-state file
// (core/files/retain_file.h) and how the records are taken back.
//
// Retained are every counter (CNT), up/down counter (UDC), data object (DAT)
// and state machine (VFSM), and the objects a configuration's "RETAIN"
// records name (core/system/config_loader.h) when they are of the counter
// family (CNT, TI, ECNT), the data family (DAT, PAR, NI, NO, UDC, XDA) or
// digital outputs (DO). A machine is kept by the name of its state, so a
// type whose states were renumbered still finds it.
//
// Threads: CaptureRetained runs with the database mutex held (the caller
// holds it); RestoreRetained runs on the loading thread before the objects
// start, ApplyRetainedOutputs after they started.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "core/files/retain_file.h"
#include "core/system/layer_guard.h"

namespace rn {

class CItem;
class CRtdb;
class CMessageSink;

bool IsRetained(CItem& item, const std::set<std::string>& marked);

// The records of every retained object, in name order.
std::vector<CRetainRecord> CaptureRetained(const CRtdb& rtdb, const std::set<std::string>& marked);

// Takes the records back: machines, counters and data silently, then the
// listeners of the restored counters and data hear their values. Records of
// objects that no longer exist or changed type are written to `log` and
// those objects start cold. Returns the number of objects restored.
int RestoreRetained(CRtdb& rtdb, const std::vector<CRetainRecord>& records,
                    const std::set<std::string>& marked, CMessageSink* log);

// The retained digital outputs take their values (through SetValue, so
// their drivers and listeners follow); called once the objects have started.
void ApplyRetainedOutputs(CRtdb& rtdb, const std::vector<CRetainRecord>& records,
                          const std::set<std::string>& marked);

}  // namespace rn
