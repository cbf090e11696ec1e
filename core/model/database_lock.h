// The database mutex: one process-wide, non-recursive mutex that serialises
// every change of the object graph that comes from outside a state machine
// run: time base ticks, input operations of digital and numeric inputs,
// undefined-setting of data objects, service-mode writes, and attribute
// writes from the servers.
//
// Locking rule. A run of state machines happens in the thread that made the
// change, inside the call that made it, and may reach any object, including
// ones whose own operations take this mutex (a state machine's output may
// write a digital output's service mode; a timer tick may run a machine that
// sets undefined data). So every entry point takes the mutex through
// CDatabaseGuard, which takes it only when the calling thread does not hold
// it already. The mutex itself is never locked twice by one thread, the
// executor's queue and running flag are only touched while it is held, and
// no other lock is held while taking it (subscriber-table and queue mutexes
// are always taken inside it, never around it).
#pragma once

namespace rn {

void LockDatabase();
void UnlockDatabase();
// True when the calling thread holds the database mutex.
bool DatabaseHeldByThisThread();

// Holds the database mutex for its scope unless this thread holds it already.
class CDatabaseGuard {
public:
    CDatabaseGuard();
    ~CDatabaseGuard();
    CDatabaseGuard(const CDatabaseGuard&) = delete;
    CDatabaseGuard& operator=(const CDatabaseGuard&) = delete;

private:
    bool m_Took;
};

}  // namespace rn
