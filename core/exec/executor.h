// CExecutor: runs state machines (C_VFSM). One per process, held by the VFSM
// system.
//
// A machine asks to be run when one of its inputs becomes true, when it is
// started, or when its run mode changes. The executor keeps a queue of
// machines waiting to run and works it off in the thread that asked, one
// machine at a time, breadth first: a run evaluates the state's input
// actions and transitions on a snapshot of the virtual input, performs the
// exit actions, the state change and the entry actions, and chains up to
// kChainLimit transitions. Changes made by the actions reach other machines
// through their listener rules and put them into the same queue, so one
// external change is processed completely before the call that made it
// returns.
//
// Threads. Runs are asked for from several threads: the time base, the input
// operations of inputs, server sessions writing attributes, the main thread
// at start-up. They are serialised by the database mutex
// (core/model/database_lock.h): Execute takes it through CDatabaseGuard,
// which is re-entrant per thread, so the queue, the running flag and every
// machine it runs are used by one thread at a time, and the whole run, with
// all actions and all further queued machines, happens inside that one hold
// of the mutex. A state machine output that writes an object whose operation
// takes the guard itself does not block: the guard sees that this thread
// holds the mutex already. The running flag only guards against re-entry from
// the same thread, through actions whose changes reach listeners.
//
// Costs: the queue is a ring allocated once by SetSize; a run copies the
// virtual input into a snapshot of fixed size and evaluates the type's
// compiled programs (CStateProgram), so it never allocates or parses text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rn {

class C_VFSM;
class CBitSet;
struct CStateProgram;

class CExecutor {
public:
    // Transitions one run may chain before it is reported as an endless loop.
    static constexpr int kChainLimit = 10;
    // Runs one machine may make for one external change (one Execute that
    // found the executor idle). A machine that keeps setting itself off (one
    // of its own items, or an output that feeds its own input) is stopped
    // there and reported like a chain that hit kChainLimit, so that the
    // change ends and the database mutex is given back.
    static constexpr int kRunLimit = 100;
    // Added to the next state in the forced trace message of an endless loop;
    // the trace prints such a value as "***Infinite loop detected***".
    static constexpr int32_t kLoopTraceOffset = 4095;

    CExecutor() = default;
    CExecutor(const CExecutor&) = delete;
    CExecutor& operator=(const CExecutor&) = delete;

    // Makes room for `machines` state machines (a ring of machines + 1 slots);
    // frees any previous ring, none for 0 or less. Called by the VFSM system
    // after loading, before any machine runs.
    void SetSize(int machines);

    // Runs `machine` and everything its actions set off, in the calling
    // thread, before returning. When a run is already in progress in this
    // thread the machine only joins the queue and runs in that loop.
    void Execute(C_VFSM* machine);

    // Queue operations; the database mutex must be held (Execute holds it).
    // Enqueue: false when the queue is full (the request is dropped and
    // message 37 is logged by Execute); true when the machine was added or
    // already waits.
    bool Enqueue(C_VFSM* machine);
    bool Dequeue(C_VFSM*& machine);

    // Diagnosis.
    bool IsEmpty() const { return m_Empty; }
    int QueuedCount() const { return m_Count; }
    int HighestQueuedCount() const { return m_Highest; }
    bool IsRunning() const { return m_Running; }
    int Slots() const { return static_cast<int>(m_Ring.size()); }
    // Runs that ended at the chain limit, and machines stopped at the run
    // limit, since construction.
    int LoopReports() const { return m_LoopReports; }

private:
    // One run of `machine`; true when its state changed.
    bool Run(C_VFSM& machine);
    // Fires the input action groups of `program` whose conditions hold on
    // `input`; performs their outputs when `perform`. True when any fired.
    static bool InputActions(const CStateProgram* program, const CBitSet& input, C_VFSM& machine,
                             bool perform);
    static void Perform(C_VFSM& machine, const std::vector<int>& outputs);
    // Counts a run of `machine` in the current change; false (after reporting
    // the loop once) when it has used up kRunLimit.
    bool MayRun(C_VFSM& machine);
    // The trace entry and debug line of an endless loop of `machine` whose
    // next step would be `next`.
    void ReportLoop(C_VFSM& machine, int32_t next, const char* why);

    // State below is used only while the database mutex is held.
    bool m_Empty = true;
    uint16_t m_Count = 0;
    uint16_t m_Highest = 0;
    bool m_Running = false;
    std::vector<C_VFSM*> m_Ring;  // sized by SetSize only
    size_t m_Read = 0;
    size_t m_Write = 0;
    int m_LoopReports = 0;
    // Numbers the external changes, so that a machine's run count belongs
    // to one change without a pass over all machines.
    uint32_t m_Change = 0;
};

}  // namespace rn
