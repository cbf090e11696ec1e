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
//
// For clang's thread-safety analysis the mutex is the capability
// g_DatabaseMutex: a field that only a holder of the database mutex may touch
// is marked RN_GUARDED_BY(g_DatabaseMutex), a function that needs it held
// RN_REQUIRES(g_DatabaseMutex). A CDatabaseGuard counts as holding it for its
// scope, whether it took the mutex or the thread held it already.
#pragma once

#include "net/thread_annotations.h"

namespace rn {

// The capability that stands for the database mutex (it holds no state).
class RN_CAPABILITY("mutex") CDatabaseMutex {};
extern CDatabaseMutex g_DatabaseMutex;

void LockDatabase() RN_ACQUIRE(g_DatabaseMutex);
void UnlockDatabase() RN_RELEASE(g_DatabaseMutex);

// Whether the calling thread holds the database mutex; written only by
// LockDatabase and UnlockDatabase. Visible here so that the guard of a
// thread that holds the mutex already (every nested entry of a state machine
// run) costs one thread-local read.
extern constinit thread_local bool t_DatabaseHeld;

// True when the calling thread holds the database mutex.
inline bool DatabaseHeldByThisThread() { return t_DatabaseHeld; }

// Holds the database mutex for its scope unless this thread holds it already.
// The analysis cannot follow the condition, so the bodies are left out of it.
class RN_SCOPED_CAPABILITY CDatabaseGuard {
public:
    RN_NO_THREAD_SAFETY_ANALYSIS CDatabaseGuard() RN_ACQUIRE(g_DatabaseMutex) : m_Took(!t_DatabaseHeld) {
        if (m_Took) LockDatabase();
    }
    RN_NO_THREAD_SAFETY_ANALYSIS ~CDatabaseGuard() RN_RELEASE() {
        if (m_Took) UnlockDatabase();
    }
    CDatabaseGuard(const CDatabaseGuard&) = delete;
    CDatabaseGuard& operator=(const CDatabaseGuard&) = delete;

private:
    bool m_Took;
};

}  // namespace rn
