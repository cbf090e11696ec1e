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

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "core/files/retain_file.h"
#include "core/system/layer_guard.h"

namespace rn {

class CItem;
class CRtdb;
class CMessageSink;
class CVfsmType;

bool IsRetained(CItem& item, const std::set<std::string>& marked);

// A retained object's values as the walk over the objects takes them, with
// the database mutex held: numbers and pointers only (and the text of string
// data), so that the walk stays short; the records are made from them after
// the mutex is let go. The object and the machine's type stay alive until
// the system closes (a reload keeps what it takes out of use).
struct CRetainSample {
    CItem* Item = nullptr;
    const CVfsmType* Type = nullptr;  // machines
    char Kind = 'X';       // 'V' machine, 'C' counter family, 'D' data family, 'X' other
    int32_t A = 0;         // state (value)
    int32_t B = 0;         // register; data type
    int32_t C = 0;         // constant
    uint32_t W0 = 0, W1 = 0;  // the data's payload
    std::string Text;      // string data
};

// The samples of every retained object, in name order (database mutex held).
void SampleRetained(const CRtdb& rtdb, const std::set<std::string>& marked,
                    std::vector<CRetainSample>& samples);
// Their records (no lock needed).
std::vector<CRetainRecord> RecordsOf(const std::vector<CRetainSample>& samples);

// Both at once: the records of every retained object (database mutex held).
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
