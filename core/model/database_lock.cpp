#include "core/model/database_lock.h"

#include <cassert>
#include <mutex>

namespace rn {
namespace {

std::mutex g_Mutex;
thread_local bool t_Held = false;

}  // namespace

CDatabaseMutex g_DatabaseMutex;

// The analysis sees g_DatabaseMutex taken and given back; the mutex behind
// it is the plain one above.
RN_NO_THREAD_SAFETY_ANALYSIS void LockDatabase() {
    assert(!t_Held && "the database mutex is not recursive");
    g_Mutex.lock();
    t_Held = true;
}

RN_NO_THREAD_SAFETY_ANALYSIS void UnlockDatabase() {
    assert(t_Held);
    t_Held = false;
    g_Mutex.unlock();
}

bool DatabaseHeldByThisThread() { return t_Held; }

// Takes the mutex only when this thread does not hold it yet, which the
// analysis cannot follow.
RN_NO_THREAD_SAFETY_ANALYSIS CDatabaseGuard::CDatabaseGuard() : m_Took(!t_Held) {
    if (m_Took) LockDatabase();
}

RN_NO_THREAD_SAFETY_ANALYSIS CDatabaseGuard::~CDatabaseGuard() {
    if (m_Took) UnlockDatabase();
}

}  // namespace rn
