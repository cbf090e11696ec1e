// CVfsmCoverage: how often one state machine entered each state of its type
// and took each transition its type defines, counted by the executor as it
// runs the machine, so that a state passed through within one tick (entered
// and left in one chain of transitions) still counts both transitions.
//
// CVfsmCoverageSource answers the RTDB's coverage pseudo-objects from the
// counts of every machine (core/model/coverage_source.h).
//
// Threads: counted and read with the database mutex held (the executor runs
// machines under it; the RTDB's attribute operations take it). Cost: one
// increment per state change; the counts are sized once, when the machine
// gets its type.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/model/coverage_source.h"

namespace rn {

class CVfsmType;

class CVfsmCoverage {
public:
    // Sizes the counts for `type` (state s at index s, transition b of state
    // s at [s][b]) and counts `initial` as entered.
    void Size(const CVfsmType& type, int32_t initial);
    void Entered(int32_t state);
    void Took(int32_t state, size_t transition);
    // All counts 0, then `current` counted as entered.
    void Reset(int32_t current);

    uint32_t StateCount(int32_t state) const;
    uint32_t TransitionCount(int32_t state, size_t transition) const;

    // The report lines of a machine of `type` (see CCoverageSource::Report).
    std::string Report(const CVfsmType& type) const;

private:
    std::vector<uint32_t> m_States;
    std::vector<std::vector<uint32_t>> m_Transitions;
};

// The counts of every state machine of the RTDB (Services().Rtdb).
class CVfsmCoverageSource : public CCoverageSource {
public:
    bool Report(const std::string& machine, std::string& out) override;
    void Reset() override;
};

}  // namespace rn
