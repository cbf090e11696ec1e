#include "core/model/database_lock.h"

#include <cassert>
#include <mutex>

namespace rn {
namespace {

std::mutex g_DatabaseMutex;
thread_local bool t_Held = false;

}  // namespace

void LockDatabase() {
    assert(!t_Held && "the database mutex is not recursive");
    g_DatabaseMutex.lock();
    t_Held = true;
}

void UnlockDatabase() {
    assert(t_Held);
    t_Held = false;
    g_DatabaseMutex.unlock();
}

bool DatabaseHeldByThisThread() { return t_Held; }

CDatabaseGuard::CDatabaseGuard() : m_Took(!t_Held) {
    if (m_Took) LockDatabase();
}

CDatabaseGuard::~CDatabaseGuard() {
    if (m_Took) UnlockDatabase();
}

}  // namespace rn
