// CRequestQueue: one worker thread that runs jobs one after the other, in
// the order they were posted. The monitor's window posts every request to
// the run-time's RTDB here (and every step of its testing half, which makes
// requests), so that a server that answers slowly or not at all holds this
// thread, never the window: the window repaints and answers its buttons
// while requests wait, and the requests still reach the server in the order
// the operator gave them.
//
// Threads: Post, DropWaiting and Idle may be called from any thread. Jobs
// run on the worker only, never two at once. The destructor drops the jobs
// that have not started, waits for the running one and joins the worker; it
// must not be called from a job.
// Cost: one thread; a post is a lock and a notify.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <thread>

#include "net/thread_annotations.h"

namespace rn {

class CRequestQueue {
public:
    using Job = std::function<void()>;

    CRequestQueue();
    ~CRequestQueue();
    CRequestQueue(const CRequestQueue&) = delete;
    CRequestQueue& operator=(const CRequestQueue&) = delete;

    // Queues `job` behind every job posted before it.
    void Post(Job job);
    // Drops the jobs that have not started; the running one goes on.
    void DropWaiting();
    // True when no job waits and none runs. Every job that has finished
    // happened before a true answer.
    bool Idle() const;

private:
    void Work();

    mutable CMutex m_Mutex;  // guards the three fields below
    std::condition_variable m_Changed;
    std::deque<Job> m_Jobs RN_GUARDED_BY(m_Mutex);
    bool m_Running RN_GUARDED_BY(m_Mutex) = false;  // a job is under way
    bool m_Stop RN_GUARDED_BY(m_Mutex) = false;
    std::thread m_Worker;  // last: started once the fields above exist
};

}  // namespace rn
