// CFunctionWorker: the worker thread of an output function ("SetStep",
// "DACControl") with the message queue that feeds it (4-byte messages, 25
// buffers).
//
// Ownership: the worker belongs to the function state in the slot of the
// output-function object that started it; it owns its queue and its thread.
// Destroying it stops the thread and joins it: the queue is closed (a
// blocked Wait returns) and every sleep of the thread is cut short, so the
// join never waits for more than the change the worker is making. The
// operand objects the worker drives are not owned; they outlive it, because
// C_OFUN::Stop destroys the state before the database deletes any object.
//
// Threads: Start, Post, Close and the destructor are called by the function
// (one calling thread at a time); the body runs on the worker's own thread
// and uses Receive, SleepFor and Stopping. The destructor and Join must not
// run while the calling thread holds the database mutex, because the worker
// takes it around its changes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "core/model/message_queue.h"

namespace rn {

class CFunctionWorker {
public:
    CFunctionWorker();
    ~CFunctionWorker();
    CFunctionWorker(const CFunctionWorker&) = delete;
    CFunctionWorker& operator=(const CFunctionWorker&) = delete;

    // Runs `body` on a new thread; false (nothing started) when the thread
    // cannot be created or the worker was started before.
    bool Start(std::function<void(CFunctionWorker&)> body);
    bool Started() const { return m_Thread.joinable(); }
    // True once the body has returned.
    bool Done() const { return m_Done.load(); }

    // Queues a message without ever blocking the caller: when all buffers are
    // pending, the oldest message is dropped. False when the queue is closed.
    bool Post(int32_t message);
    // No more messages: the worker takes those pending and then ends.
    void Close() { m_Receiver.Close(); }
    // Asks the worker to end now, then joins it.
    void Join();
    // Closes the queue and joins the worker after it has taken the messages
    // still pending.
    void Finish();

    // --- for the body, on the worker thread ---

    // Takes the next message; false when the worker is to end.
    bool Receive(int32_t& message);
    // Sleeps up to `ms` milliseconds; false when the worker is to end.
    bool SleepFor(int ms);
    bool Stopping() const;

private:
    // Constant after construction; the receiver outlives the sender.
    CQueueReceiver m_Receiver;
    CQueueSender m_Sender;

    mutable std::mutex m_StopMutex;  // guards m_Stopping
    std::condition_variable m_StopSignal;
    bool m_Stopping = false;

    std::atomic<bool> m_Done{false};
    std::thread m_Thread;  // started and joined by the owner's thread
};

}  // namespace rn
