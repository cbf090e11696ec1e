// Message queues: fixed-size messages from any number of posting threads to
// one receiving thread, through a pool of buffers allocated once by Create, so
// that posting and receiving never allocate. A message is a copy of raw bytes;
// the queue does not interpret them. Users: the client sessions and the DDE
// server (PostUnique), the output-function workers (Post), the trace service
// (PostOverwrite).
//
// Ownership: every buffer belongs at any moment to exactly one of the free
// list, the pending list, the receiver's current buffer or a sender. The
// receiver frees its lists and its current buffer; a sender frees the one
// buffer it holds. A sender keeps a plain pointer to its receiver: the
// receiver must outlive every sender attached to it (checked by an assertion
// when the receiver is destroyed).
//
// Threads: Create is called once by the owner before the queue is shared.
// Exactly one thread calls Wait and reads Current. Any number of threads post,
// each through its own CQueueSender: one sender object must not be used by two
// threads at once (its Slot is not protected). Close, PendingCount, FreeCount
// and LostCount may be called from any thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

#include "net/thread_annotations.h"

namespace rn {

class CQueueSender;

namespace detail {
// One pool buffer: a link word and ElementSize zeroed data bytes.
struct CQueueBuffer {
    explicit CQueueBuffer(int size) : m_Data(new std::byte[size > 0 ? size : 1]()) {}
    CQueueBuffer* m_Next = nullptr;
    std::unique_ptr<std::byte[]> m_Data;
};

// Intrusive singly linked FIFO of buffers; owns nothing by itself.
struct CQueueList {
    CQueueBuffer* m_Head = nullptr;
    CQueueBuffer* m_Tail = nullptr;
    int m_Count = 0;

    bool Empty() const { return m_Head == nullptr; }
    void PushBack(CQueueBuffer* buffer);
    CQueueBuffer* PopFront();
    void DeleteAll();
};
}  // namespace detail

class CQueueReceiver {
public:
    CQueueReceiver() = default;
    virtual ~CQueueReceiver();
    CQueueReceiver(const CQueueReceiver&) = delete;
    CQueueReceiver& operator=(const CQueueReceiver&) = delete;

    // Allocates `count` zeroed buffers of `elementSize` bytes and the
    // receiver's first (zeroed) current buffer. False, and nothing allocated,
    // when count < 1, elementSize < 0 or the queue was already created.
    bool Create(int elementSize, int count);

    // Takes the oldest pending message: its data is then at Current() until
    // the next successful Wait. When nothing is pending, waits for a message:
    // `timeoutMs` -1 (any negative value) without limit, 0 not at all, else up
    // to that many milliseconds. False on time-out, before Create, and when
    // the queue is closed and nothing is pending.
    bool Wait(int timeoutMs);

    // Data of the message most recently taken by Wait (zeroes before the
    // first); nullptr before Create. Receiving thread only.
    const void* Current() const;

    // Shutdown: wakes the receiver blocked in Wait and every poster blocked in
    // Post. Messages already pending can still be taken by Wait; from now on
    // Wait returns false instead of waiting, and every post returns false
    // without posting. Cannot be undone.
    void Close();
    bool IsClosed() const;

    int ElementSize() const { return m_ElementSize; }
    int Capacity() const { return m_Capacity; }
    int PendingCount() const;
    int FreeCount() const;
    // Messages dropped by PostOverwrite because the pool was exhausted.
    long long LostCount() const;

private:
    friend class CQueueSender;

    // Constant after Create.
    int m_ElementSize = 0;
    int m_Capacity = 0;

    // Guards everything below, except m_Current. Never held while waiting
    // (the condition variables release it); no other lock is taken under it.
    mutable CMutex m_Mutex;
    bool m_Created RN_GUARDED_BY(m_Mutex) = false;
    bool m_Closed RN_GUARDED_BY(m_Mutex) = false;
    detail::CQueueList m_Free RN_GUARDED_BY(m_Mutex);     // buffers ready to be handed to a sender
    detail::CQueueList m_Pending RN_GUARDED_BY(m_Mutex);  // posted messages, oldest first
    long long m_Lost RN_GUARDED_BY(m_Mutex) = 0;
    int m_Senders RN_GUARDED_BY(m_Mutex) = 0;  // senders attached to this receiver
    // Notified for every message posted: the receiver waits on it.
    std::condition_variable m_DataPosted;
    // Notified for every buffer returned to the free list: posters wait on it.
    std::condition_variable m_BufferFreed;

    // Owned by the receiving thread; swapped with a pending buffer under
    // m_Mutex by Wait.
    detail::CQueueBuffer* m_Current = nullptr;
};

class CQueueSender {
public:
    CQueueSender() = default;
    virtual ~CQueueSender();
    CQueueSender(const CQueueSender&) = delete;
    CQueueSender& operator=(const CQueueSender&) = delete;

    // Attaches to a created receiver and allocates the sender's own zeroed
    // buffer; a sender attached before is detached first. False when the
    // receiver has not been created.
    bool Attach(CQueueReceiver& receiver);

    // The buffer to fill before posting; it changes after every successful
    // post. nullptr when not attached.
    void* Slot() const { return m_Buffer ? m_Buffer->m_Data.get() : nullptr; }
    int ElementSize() const { return m_ElementSize; }

    // Posts the Slot, waiting for a free buffer while the pool is exhausted.
    // False (nothing posted, Slot unchanged) when not attached or the queue
    // is closed, also while waiting.
    bool Post();
    // As Post, but nothing is posted and the result is false when a pending
    // message has the same bytes as the Slot.
    bool PostUnique();
    // Never waits: when the pool is exhausted the oldest pending message is
    // lost. False only when not attached or the queue is closed.
    bool PostOverwrite();

    // What TryPostUnique did with the Slot.
    enum class CPostOutcome { Posted, Duplicate, Full, Closed };
    // As PostUnique, but never waits: Full, and nothing posted, when no
    // buffer is free. Closed also when not attached. Takes the receiver's
    // mutex once and wakes the receiver after releasing it, so that a woken
    // receiver does not go straight back to sleep on the mutex.
    CPostOutcome TryPostUnique();

private:
    void Detach();
    // Appends the sender's buffer to the pending list and takes a free one;
    // the free list must not be empty. Caller holds the receiver's mutex.
    void PostLocked() RN_REQUIRES(m_Receiver->m_Mutex);
    // A pending message has the same bytes as the Slot. Caller holds the
    // receiver's mutex; linear in the pending messages.
    bool PendingDuplicate() const RN_REQUIRES(m_Receiver->m_Mutex);

    CQueueReceiver* m_Receiver = nullptr;  // not owned
    int m_ElementSize = 0;
    detail::CQueueBuffer* m_Buffer = nullptr;  // owned while held
};

}  // namespace rn
