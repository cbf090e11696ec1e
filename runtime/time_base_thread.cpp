/*
 * Runs the tick loop on its own thread. Two atomic flags are shared with that thread: m_Running
 * tells it to go on, and m_Ended tells Stop that the loop has left. Stop polls m_Ended against a
 * deadline and joins only once the flag is set.
 */
#include "runtime/time_base_thread.h"

#include <utility>

namespace rn {

CTimeBaseThread::~CTimeBaseThread() {
    m_Running.store(false);
    if (m_Thread.joinable()) m_Thread.join();
}

void CTimeBaseThread::Start(std::function<void()> tick, std::chrono::milliseconds period) {
    m_Running.store(true);
    // Reset so that a Stop after a second Start waits for the new loop.
    m_Ended.store(false);
    try {
        m_Thread = std::thread([this, tick = std::move(tick), period, hangAfter = m_HangAfter] {
            for (long completed = 0; m_Running.load(); ++completed) {
                // With hangAfter 3, ticks 0, 1 and 2 run; at completed 3 the loop only sleeps
                // until m_Running is cleared.
                if (hangAfter >= 0 && completed >= hangAfter) {
                    while (m_Running.load()) std::this_thread::sleep_for(period);
                    break;
                }
                tick();
                std::this_thread::sleep_for(period);
            }
            m_Ended.store(true);
        });
    } catch (...) {
        m_Running.store(false);
        throw;
    }
}

bool CTimeBaseThread::Stop(std::chrono::milliseconds deadline) {
    m_Running.store(false);
    if (!m_Thread.joinable()) return true;
    // Polled rather than waited on a condition: the thread may be stuck for
    // good, and nothing else must depend on it.
    const auto step = std::chrono::milliseconds(20);
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!m_Ended.load()) {
        // When this returns false the thread stays joinable, and the destructor would then wait on
        // it without limit.
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(step);
    }
    m_Thread.join();
    return true;
}

}  // namespace rn
