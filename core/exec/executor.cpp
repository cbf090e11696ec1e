/*
 * Runs state machines from a ring queue under the database mutex. Execute queues the machine and,
 * unless a run is already in progress in this thread, drains the queue. MayRun limits each
 * machine's runs per external change, and Run evaluates one machine on a snapshot of its virtual
 * input. In Run mode a run chains transitions; in Step mode it takes one transition and falls back
 * to Hold; Hold only records the next step and whether input actions are pending.
 */
#include "core/exec/executor.h"

#include <cassert>
#include <string>

#include "core/exec/vfsm.h"
#include "core/files/vfsm_type.h"
#include "core/model/database_lock.h"
#include "core/model/services.h"
#include "core/model/trace_record.h"
#include "net/debug_output.h"

namespace rn {

namespace {

// The transition of `program` that fires on `input`, or null.
const CTransition* FindTransition(const CStateProgram* program, const CBitSet& input) {
    if (!program) return nullptr;
    const int b = program->FindTransition(input);
    return b < 0 ? nullptr : &program->m_Transitions[static_cast<size_t>(b)];
}

}  // namespace

void CExecutor::SetSize(int machines) {
    CDatabaseGuard guard;
    // Walks the m_Count waiting entries from m_Read, wrapping, and clears their queued flags so
    // those machines can be queued again in the new ring.
    for (size_t i = m_Read; m_Count > 0; i = (i + 1) % m_Ring.size(), --m_Count)
        m_Ring[i]->m_Queued = false;
    m_Ring = machines > 0 ? std::vector<C_VFSM*>(static_cast<size_t>(machines) + 1, nullptr)
                          : std::vector<C_VFSM*>();
    m_Read = m_Write = 0;
    m_Count = 0;
    m_Empty = true;
}

bool CExecutor::Enqueue(C_VFSM* machine) {
    assert(DatabaseHeldByThisThread());
    // A machine waits at most once, so a repeated request counts as success.
    if (machine->m_Queued) return true;
    // Equal indices are ambiguous, so m_Empty decides: equal and not empty means full. A ring of
    // size 0 rejects every machine.
    if (m_Ring.empty() || (!m_Empty && m_Read == m_Write)) return false;
    m_Ring[m_Write] = machine;
    if (++m_Write == m_Ring.size()) m_Write = 0;  // a wrap, not a division, on every change
    machine->m_Queued = true;
    ++m_Count;
    if (m_Count > m_Highest) m_Highest = m_Count;
    m_Empty = false;
    return true;
}

bool CExecutor::Dequeue(C_VFSM*& machine) {
    assert(DatabaseHeldByThisThread());
    if (m_Empty) return false;
    machine = m_Ring[m_Read];
    if (++m_Read == m_Ring.size()) m_Read = 0;
    machine->m_Queued = false;
    --m_Count;
    // The read index catching up with the write index means the queue is drained.
    if (m_Read == m_Write) m_Empty = true;
    return true;
}

void CExecutor::Execute(C_VFSM* machine) {
    CDatabaseGuard guard;
    // A dropped request is only logged; the loop still drains whatever is queued.
    if (!Enqueue(machine)) LogMessage('E', 37, std::string(), machine->GetName());
    if (m_Running) return;  // the loop below, further up this thread's stack, runs it
    m_Running = true;
    // Resets m_Running when the scope ends, even if a run leaves by an exception.
    struct ClearRunning {
        bool& flag;
        ~ClearRunning() { flag = false; }
    } clearRunning{m_Running};
    // Starts a new change number, which makes MayRun reset each machine's count the first time it
    // meets it.
    ++m_Change;
    C_VFSM* next = nullptr;
    while (Dequeue(next))
        if (MayRun(*next)) Run(*next);
}

bool CExecutor::MayRun(C_VFSM& machine) {
    if (machine.m_RunChange != m_Change) {
        machine.m_RunChange = m_Change;
        machine.m_RunCount = 0;
    }
    // With kRunLimit 100, runs 1 to 100 pass. The 101st raises the count to 101, reports once and
    // is refused. Later requests fail here without a second report.
    if (machine.m_RunCount > kRunLimit) return false;
    if (++machine.m_RunCount <= kRunLimit) return true;
    // Stopped in the state it reached; the next external change runs it
    // again from there.
    ReportLoop(machine, machine.State(), "runs");
    return false;
}

void CExecutor::ReportLoop(C_VFSM& machine, int32_t next, const char* why) {
    machine.SetNextStep(next);
    // The offset marks the trace value as a loop report, not an ordinary state.
    machine.TraceRecord()->TraceForced(next + kLoopTraceOffset);
    ++m_LoopReports;
    DebugOutput("Infinite loop detected in " + machine.GetName() + " (" + why + " limit, state " +
                std::to_string(machine.State()) + ")\n");
}

void CExecutor::Perform(C_VFSM& machine, const std::vector<int>& outputs) {
    // Compiled lists are ascending and hold each output once.
    for (int n : outputs) machine.PerformOutput(n);
}

bool CExecutor::InputActions(const CStateProgram* program, const CBitSet& input, C_VFSM& machine,
                             bool perform) {
    if (!program) return false;
    bool fired = false;
    for (const CInputActionGroup& group : program->m_InputActions) {
        // Every group whose conditions hold fires, not just the first.
        if (!CStateProgram::AnyHolds(group.m_Conditions, input)) continue;
        fired = true;
        if (perform) Perform(machine, group.m_Outputs);
    }
    return fired;
}

bool CExecutor::Run(C_VFSM& machine) {
    const CVfsmType* type = machine.VfsmType();
    // Without a type or a virtual input the machine cannot be evaluated.
    if (!type || !machine.m_VirtualInput) return false;
    const int32_t initial = machine.State();
    // Conditions are evaluated on the inputs as they were when the run began;
    // changes the actions make reach the virtual input and run the machine
    // again later.
    CBitSet& snapshot = machine.m_Snapshot;
    snapshot.CopyFrom(*machine.m_VirtualInput);

    if (machine.RunMode() == kRunModeRun) {
        // Input actions belong to the state the run began in and fire once, before any transition.
        InputActions(type->Program(initial), snapshot, machine, true);
        int transitions = 0;
        int32_t state = initial;
        for (;;) {
            const CStateProgram* program = type->Program(state);
            const CTransition* transition = FindTransition(program, snapshot);
            // Checked before the no-transition break. Once 10 transitions have been taken, the run
            // stops here and reports the transition's target, or the current state when none
            // fires.
            if (transitions == kChainLimit) {
                // Endless loop: stay here, show where the next step would
                // go and report it in the trace whatever the machine's flag.
                ReportLoop(machine, transition ? transition->m_Target : state, "chain");
                return machine.State() != initial;
            }
            if (!transition) break;
            const int32_t target = transition->m_Target;
            // The pointer difference gives the transition's index in its state's list.
            machine.m_Coverage.Took(state, static_cast<size_t>(transition - program->m_Transitions.data()));
            Perform(machine, program->m_Exit);
            machine.SetState(target);
            ++transitions;
            state = target;
            const CStateProgram* entered = type->Program(state);
            if (!entered) continue;  // no program: no actions and no further transition
            Perform(machine, entered->m_Entry);
            // A chain-stop state ends the run after its entry actions.
            if (entered->m_ChainStop) break;
        }
        machine.SetNextStep(0);
        machine.SetInputActionPending(false);
        return machine.State() != initial;
    }

    // Hold and Step.
    const CStateProgram* program = type->Program(initial);
    const CTransition* transition = FindTransition(program, snapshot);
    int mode = machine.RunMode();
    if (mode == kRunModeStep) {
        const bool fired = InputActions(program, snapshot, machine, true);
        // In Step mode, input actions that fired without a transition count as the step, so the
        // machine drops to Hold.
        if (!transition && fired) {
            machine.SetRunMode(kRunModeHold);
            mode = kRunModeHold;
        }
    }
    // A Step run with nothing to do leaves the next step and pending flag as they were.
    if (!transition && mode != kRunModeHold) return false;  // Step with nothing to do
    if (mode == kRunModeStep) {
        const int32_t target = transition->m_Target;
        machine.m_Coverage.Took(initial, static_cast<size_t>(transition - program->m_Transitions.data()));
        Perform(machine, program->m_Exit);
        machine.SetState(target);
        program = type->Program(target);
        // Clearing the bits in the snapshot as well means the next-step lookup below sees the
        // target's inputs already cleared.
        if (program && !program->m_ClearInputs.empty()) {
            snapshot.ClearBits(program->m_ClearMask);
            machine.ClearInputs(program->m_ClearMask);
        }
        if (program) Perform(machine, program->m_Entry);
        machine.SetRunMode(kRunModeHold);
        // The next step is looked up in the target state's program.
        transition = FindTransition(program, snapshot);
    }
    machine.SetNextStep(transition ? transition->m_Target : 0);
    // Tests the groups without performing them, only to show that input actions are pending.
    machine.SetInputActionPending(InputActions(program, snapshot, machine, false));
    return machine.State() != initial;
}

}  // namespace rn
