/*
 * Counts how often one machine entered each state and took each transition of its type, and turns
 * those counts into report text. Size builds one vector per kind of count, indexed directly by
 * state number and, for transitions, by position in that state's program. Entered and Took only
 * add to slots that exist, and they stop at UINT32_MAX. Reset clears the counts in place.
 * CVfsmCoverageSource finds machines by name in the RTDB to report on them, and it resets the
 * counts of every VFSM object.
 */
#include "core/exec/vfsm_coverage.h"

#include "core/exec/vfsm.h"
#include "core/files/vfsm_type.h"
#include "core/model/attributes.h"
#include "core/model/rtdb.h"
#include "core/model/services.h"

namespace rn {

namespace {
void CountOne(uint32_t& count) {
    if (count != UINT32_MAX) ++count;  // a count that stands still beats one that wraps to 0
}
}  // namespace

void CVfsmCoverage::Size(const CVfsmType& type, int32_t initial) {
    const int states = type.StateCount();
    // The vectors hold one more entry than there are states, so state s is at index s. With two
    // states that gives three entries, and Report never shows slot 0.
    m_States.assign(static_cast<size_t>(states) + 1, 0);
    m_Transitions.assign(static_cast<size_t>(states) + 1, {});
    // A state without a program keeps an empty row, so Took on that state is ignored.
    for (int s = 1; s <= states; ++s)
        if (const CStateProgram* program = type.Program(s))
            m_Transitions[static_cast<size_t>(s)].assign(program->m_Transitions.size(), 0);
    // The starting state shows one entry even though no transition led to it.
    Entered(initial);
}

void CVfsmCoverage::Entered(int32_t state) {
    // A negative or out-of-range state is ignored, and so is any call made before Size.
    if (state >= 0 && static_cast<size_t>(state) < m_States.size())
        CountOne(m_States[static_cast<size_t>(state)]);
}

void CVfsmCoverage::Took(int32_t state, size_t transition) {
    if (state < 0 || static_cast<size_t>(state) >= m_Transitions.size()) return;
    std::vector<uint32_t>& row = m_Transitions[static_cast<size_t>(state)];
    // A transition index past the end of the state's program row is dropped without error.
    if (transition < row.size()) CountOne(row[transition]);
}

void CVfsmCoverage::Reset(int32_t current) {
    for (uint32_t& count : m_States) count = 0;
    for (auto& row : m_Transitions)
        for (uint32_t& count : row) count = 0;
    // The state the machine is in after the reset counts once, as if it had just been entered.
    Entered(current);
}

uint32_t CVfsmCoverage::StateCount(int32_t state) const {
    return state >= 0 && static_cast<size_t>(state) < m_States.size() ? m_States[static_cast<size_t>(state)] : 0;
}

uint32_t CVfsmCoverage::TransitionCount(int32_t state, size_t transition) const {
    if (state < 0 || static_cast<size_t>(state) >= m_Transitions.size()) return 0;
    const std::vector<uint32_t>& row = m_Transitions[static_cast<size_t>(state)];
    return transition < row.size() ? row[transition] : 0;
}

// The text is one TYPE line, then one "S state name count" line per state, then one "T state
// target count" line per transition in program order. For example, state 2's first transition, to
// state 1, taken three times gives "T\t2\t1\t3".
std::string CVfsmCoverage::Report(const CVfsmType& type) const {
    std::string out = "TYPE\t" + type.Name() + "\n";
    for (int s = 1; s <= type.StateCount(); ++s)
        out += "S\t" + std::to_string(s) + "\t" + type.StateName(s) + "\t" + std::to_string(StateCount(s)) + "\n";
    for (int s = 1; s <= type.StateCount(); ++s) {
        const CStateProgram* program = type.Program(s);
        if (!program) continue;
        for (size_t b = 0; b < program->m_Transitions.size(); ++b)
            out += "T\t" + std::to_string(s) + "\t" + std::to_string(program->m_Transitions[b].m_Target) + "\t" +
                   std::to_string(TransitionCount(s, b)) + "\n";
    }
    return out;
}

bool CVfsmCoverageSource::Report(const std::string& machine, std::string& out) {
    const CRtdb* rtdb = Services().Rtdb;
    CItem* item = rtdb ? rtdb->Find(machine) : nullptr;
    // Returns false when there is no RTDB, the name is unknown or the object is not a VFSM.
    if (!item || item->GetType() != kTypeVFSM) return false;
    const C_VFSM* vfsm = static_cast<const C_VFSM*>(item);
    // A machine without a type still reports success, but with empty text.
    out = vfsm->VfsmType() ? vfsm->Coverage().Report(*vfsm->VfsmType()) : std::string();
    return true;
}

void CVfsmCoverageSource::Reset() {
    const CRtdb* rtdb = Services().Rtdb;
    if (!rtdb) return;
    // Walks all objects and resets only the VFSM ones.
    for (const auto& [name, item] : rtdb->Objects())
        if (item->GetType() == kTypeVFSM) static_cast<C_VFSM*>(item.get())->ResetCoverage();
}

}  // namespace rn
