#include "core/model/database_lock.h"

#include <cassert>
#include <mutex>

namespace rn {
namespace {

std::mutex g_Mutex;

}  // namespace

CDatabaseMutex g_DatabaseMutex;
constinit thread_local bool t_DatabaseHeld = false;

// The analysis sees g_DatabaseMutex taken and given back; the mutex behind
// it is the plain one above.
RN_NO_THREAD_SAFETY_ANALYSIS void LockDatabase() {
    assert(!t_DatabaseHeld && "the database mutex is not recursive");
    g_Mutex.lock();
    t_DatabaseHeld = true;
}

RN_NO_THREAD_SAFETY_ANALYSIS void UnlockDatabase() {
    assert(t_DatabaseHeld);
    t_DatabaseHeld = false;
    g_Mutex.unlock();
}

}  // namespace rn
