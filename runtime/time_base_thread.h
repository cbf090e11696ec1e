// The console run-time's time base: one thread that calls a tick every
// period until it is told to stop.
//
// A tick waits for the database mutex, so a stop can only be honoured
// between ticks. `Stop` waits a bounded time for the thread to end; when it
// does not, the caller knows the mutex is stuck and can end the program
// instead of hanging on a stop request.
//
// Start, Stop and the destructor are called by one owning thread.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace rn {

class CTimeBaseThread {
public:
    CTimeBaseThread() = default;
    // Waits, without limit, for a thread that is still running; call Stop first.
    ~CTimeBaseThread();
    CTimeBaseThread(const CTimeBaseThread&) = delete;
    CTimeBaseThread& operator=(const CTimeBaseThread&) = delete;

    // Starts calling `tick` every `period`, the first time at once. Throws
    // std::system_error when the thread cannot be created.
    void Start(std::function<void()> tick, std::chrono::milliseconds period);

    // Asks the thread to stop and waits up to `deadline` for it to end. True
    // when it ended (or never ran); false when a tick is still running then,
    // in which case the thread is left as it is.
    bool Stop(std::chrono::milliseconds deadline);

    // For tests, set before Start: after `ticks` completed ticks the next
    // tick hangs (no tick completes any more) until Stop is called. Stands
    // for a tick that never ends, so that a supervisor's watchdog can be
    // seen to fire. Negative (the default): off. Runnoch never sets it; the
    // test program tests/programs/runnoch_hanging_tick.cpp does.
    void HangAfter(long ticks) { m_HangAfter = ticks; }

private:
    long m_HangAfter = -1;
    std::thread m_Thread;
    std::atomic<bool> m_Running{false};
    std::atomic<bool> m_Ended{false};
};

}  // namespace rn
