/*
 * Runs an output function's body on its own thread and feeds it 4-byte messages through a
 * 25-buffer queue. Start launches the body once. Post copies a message into the sender's slot and
 * overwrites the oldest one when all buffers are full. Join raises the stop flag, wakes any sleep,
 * closes the queue and joins, while Finish only closes the queue so that pending messages drain.
 * Receive and SleepFor are how the body notices that it should stop.
 */
#include "core/objects/function_worker.h"

#include <chrono>
#include <cstring>
#include <system_error>

namespace rn {

namespace {
constexpr int kMessageSize = 4;
constexpr int kMessageCount = 25;
}  // namespace

CFunctionWorker::CFunctionWorker() {
    m_Receiver.Create(kMessageSize, kMessageCount);
    // The sender is attached only after Create, so it posts into the queue just built.
    m_Sender.Attach(m_Receiver);
}

CFunctionWorker::~CFunctionWorker() { Join(); }

bool CFunctionWorker::Start(std::function<void(CFunctionWorker&)> body) {
    // The thread stays joinable until it is joined, so a worker that has finished still refuses a
    // second Start.
    if (m_Thread.joinable()) return false;
    try {
        m_Thread = std::thread([this, body = std::move(body)] {
            body(*this);
            // Set on the worker thread after the body returns.
            m_Done.store(true);
        });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

bool CFunctionWorker::Post(int32_t message) {
    void* slot = m_Sender.Slot();
    if (slot == nullptr) return false;
    std::memcpy(slot, &message, sizeof message);
    return m_Sender.PostOverwrite();
}

void CFunctionWorker::Join() {
    {
        std::lock_guard<std::mutex> lock(m_StopMutex);
        // The flag is set under the mutex before the notify, so SleepFor cannot miss the wake-up
        // between checking its predicate and waiting.
        m_Stopping = true;
    }
    m_StopSignal.notify_all();
    m_Receiver.Close();
    if (m_Thread.joinable()) m_Thread.join();
}

void CFunctionWorker::Finish() {
    m_Receiver.Close();
    if (m_Thread.joinable()) m_Thread.join();
}

bool CFunctionWorker::Receive(int32_t& message) {
    // Stopping is checked after the wait, so after Join pending messages are dropped, while after
    // Finish they are still taken.
    if (!m_Receiver.Wait(-1) || Stopping()) return false;
    std::memcpy(&message, m_Receiver.Current(), sizeof message);
    return true;
}

bool CFunctionWorker::SleepFor(int ms) {
    std::unique_lock<std::mutex> lock(m_StopMutex);
    // wait_for returns true when stopping was signalled, so the result is true only if the full
    // sleep elapsed.
    return !m_StopSignal.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_Stopping; });
}

bool CFunctionWorker::Stopping() const {
    std::lock_guard<std::mutex> lock(m_StopMutex);
    return m_Stopping;
}

}  // namespace rn
