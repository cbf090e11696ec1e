/*
 * Runs posted jobs on one worker thread in posting order. The mutex guards the queue and both
 * flags, and the condition variable wakes the worker on each post and on destruction.
 */
#include "monitor/request_queue.h"

#include <utility>

namespace rn {

CRequestQueue::CRequestQueue() : m_Worker([this] { Work(); }) {}

CRequestQueue::~CRequestQueue() {
    {
        CMutexLock lock(m_Mutex);
        m_Stop = true;
        // Waiting jobs are dropped so that join waits only for the running one.
        m_Jobs.clear();
    }
    m_Changed.notify_all();
    m_Worker.join();
}

void CRequestQueue::Post(Job job) {
    {
        CMutexLock lock(m_Mutex);
        if (m_Stop) return;
        m_Jobs.push_back(std::move(job));
    }
    m_Changed.notify_all();
}

void CRequestQueue::DropWaiting() {
    // Declared before the lock, so it is destroyed after the lock is released.
    std::deque<Job> dropped;  // destroyed outside the lock
    CMutexLock lock(m_Mutex);
    dropped.swap(m_Jobs);
}

bool CRequestQueue::Idle() const {
    CMutexLock lock(m_Mutex);
    return m_Jobs.empty() && !m_Running;
}

void CRequestQueue::Work() {
    CMutexLock lock(m_Mutex);
    for (;;) {
        while (!m_Stop && m_Jobs.empty()) lock.Wait(m_Changed);
        if (m_Stop) return;
        Job job = std::move(m_Jobs.front());
        m_Jobs.pop_front();
        m_Running = true;
        // Unlocked while the job runs, so Post, DropWaiting and Idle do not wait for it.
        lock.Unlock();
        job();
        job = nullptr;  // what the job holds goes before Idle says so
        lock.Lock();
        m_Running = false;
    }
}

}  // namespace rn
