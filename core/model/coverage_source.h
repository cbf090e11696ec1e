// CCoverageSource: what the run-time counted of its state machines' states
// and transitions, read through the pseudo-objects "COVERAGE" and
// "COVERAGE:<machine>" of the RTDB.
//
// The executor counts (core/exec/vfsm_coverage.h); this interface lets the
// RTDB answer without knowing state machines. Called with the database mutex
// held (the RTDB's attribute operations hold it).
#pragma once

#include <string>

namespace rn {

class CCoverageSource {
public:
    virtual ~CCoverageSource() = default;
    // The report of the state machine named `machine` (format in README,
    // "Coverage of state machines"); false when no state machine has that name.
    virtual bool Report(const std::string& machine, std::string& out) = 0;
    // Starts counting afresh: every count 0, then each machine's current
    // state counted once (it is in that state when counting starts).
    virtual void Reset() = 0;
};

}  // namespace rn
