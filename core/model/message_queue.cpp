#include "core/model/message_queue.h"

#include <cassert>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace rn {
namespace detail {

void CQueueList::PushBack(CQueueBuffer* buffer) {
    buffer->m_Next = nullptr;
    if (m_Tail)
        m_Tail->m_Next = buffer;
    else
        m_Head = buffer;
    m_Tail = buffer;
    ++m_Count;
}

CQueueBuffer* CQueueList::PopFront() {
    CQueueBuffer* buffer = m_Head;
    if (!buffer) return nullptr;
    m_Head = buffer->m_Next;
    if (!m_Head) m_Tail = nullptr;
    buffer->m_Next = nullptr;
    --m_Count;
    return buffer;
}

void CQueueList::DeleteAll() {
    while (CQueueBuffer* buffer = PopFront()) delete buffer;
}

}  // namespace detail

// ---------------------------------------------------------------------------
// CQueueReceiver

CQueueReceiver::~CQueueReceiver() {
    {
        CMutexLock lock(m_Mutex);
        if (m_Senders != 0) {
            // A sender still attached would post into freed memory later.
            std::fprintf(stderr, "CQueueReceiver destroyed with %d sender(s) attached\n",
                         m_Senders);
            std::abort();
        }
    }
    m_Free.DeleteAll();
    m_Pending.DeleteAll();
    delete m_Current;
}

bool CQueueReceiver::Create(int elementSize, int count) {
    if (elementSize < 0 || count < 1) return false;
    CMutexLock lock(m_Mutex);
    if (m_Created) return false;
    m_ElementSize = elementSize;
    m_Capacity = count;
    for (int i = 0; i < count; ++i) m_Free.PushBack(new detail::CQueueBuffer(elementSize));
    m_Current = new detail::CQueueBuffer(elementSize);
    m_Created = true;
    return true;
}

bool CQueueReceiver::Wait(int timeoutMs) {
    CMutexLock lock(m_Mutex);
    if (!m_Created) return false;
    // The condition is checked under the mutex before every sleep and after
    // every wake-up, and every post notifies while holding the mutex, so a
    // message posted at any moment is never missed.
    if (timeoutMs < 0) {
        while (m_Pending.Empty() && !m_Closed) lock.Wait(m_DataPosted);
    } else if (timeoutMs > 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (m_Pending.Empty() && !m_Closed) {
            if (lock.WaitUntil(m_DataPosted, deadline) == std::cv_status::timeout) break;
        }
    }
    if (m_Pending.Empty()) return false;

    m_Free.PushBack(m_Current);
    m_Current = m_Pending.PopFront();
    // Every waiting poster re-checks; one of them gets the buffer.
    m_BufferFreed.notify_all();
    return true;
}

const void* CQueueReceiver::Current() const {
    return m_Current ? m_Current->m_Data.get() : nullptr;
}

void CQueueReceiver::Close() {
    CMutexLock lock(m_Mutex);
    m_Closed = true;
    m_DataPosted.notify_all();
    m_BufferFreed.notify_all();
}

bool CQueueReceiver::IsClosed() const {
    CMutexLock lock(m_Mutex);
    return m_Closed;
}

int CQueueReceiver::PendingCount() const {
    CMutexLock lock(m_Mutex);
    return m_Pending.m_Count;
}

int CQueueReceiver::FreeCount() const {
    CMutexLock lock(m_Mutex);
    return m_Free.m_Count;
}

long long CQueueReceiver::LostCount() const {
    CMutexLock lock(m_Mutex);
    return m_Lost;
}

// ---------------------------------------------------------------------------
// CQueueSender

CQueueSender::~CQueueSender() { Detach(); }

void CQueueSender::Detach() {
    if (m_Receiver) {
        CMutexLock lock(m_Receiver->m_Mutex);
        --m_Receiver->m_Senders;
    }
    delete m_Buffer;
    m_Buffer = nullptr;
    m_Receiver = nullptr;
    m_ElementSize = 0;
}

bool CQueueSender::Attach(CQueueReceiver& receiver) {
    Detach();
    CMutexLock lock(receiver.m_Mutex);
    if (!receiver.m_Created) return false;
    // Allocated under the lock only to read the element size consistently;
    // Attach is rare (once per session, worker or service).
    m_Buffer = new detail::CQueueBuffer(receiver.m_ElementSize);
    m_ElementSize = receiver.m_ElementSize;
    m_Receiver = &receiver;
    ++receiver.m_Senders;
    return true;
}

void CQueueSender::PostLocked() {
    assert(!m_Receiver->m_Free.Empty());
    m_Receiver->m_Pending.PushBack(m_Buffer);
    m_Buffer = m_Receiver->m_Free.PopFront();
    // One receiver: notify_one wakes it if it sleeps. Notifying on every post
    // (not only when the list was empty) costs little and leaves no window
    // for a lost wake-up.
    m_Receiver->m_DataPosted.notify_one();
}

bool CQueueSender::PendingDuplicate() const {
    if (m_ElementSize == 0) return !m_Receiver->m_Pending.Empty();
    for (const detail::CQueueBuffer* b = m_Receiver->m_Pending.m_Head; b; b = b->m_Next) {
        if (std::memcmp(b->m_Data.get(), m_Buffer->m_Data.get(), m_ElementSize) == 0) return true;
    }
    return false;
}

bool CQueueSender::Post() {
    if (!m_Receiver) return false;
    CMutexLock lock(m_Receiver->m_Mutex);
    // The wait releases the mutex, so the receiver can return buffers meanwhile.
    while (m_Receiver->m_Free.Empty() && !m_Receiver->m_Closed) lock.Wait(m_Receiver->m_BufferFreed);
    if (m_Receiver->m_Closed) return false;
    PostLocked();
    return true;
}

bool CQueueSender::PostUnique() {
    if (!m_Receiver) return false;
    CMutexLock lock(m_Receiver->m_Mutex);
    if (m_Receiver->m_Closed || PendingDuplicate()) return false;
    if (m_Receiver->m_Free.Empty()) {
        while (m_Receiver->m_Free.Empty() && !m_Receiver->m_Closed) lock.Wait(m_Receiver->m_BufferFreed);
        // An equal message may have been posted by another sender meanwhile.
        if (m_Receiver->m_Closed || PendingDuplicate()) return false;
    }
    PostLocked();
    return true;
}

CQueueSender::CPostOutcome CQueueSender::TryPostUnique() {
    if (!m_Receiver) return CPostOutcome::Closed;
    {
        CMutexLock lock(m_Receiver->m_Mutex);
        if (m_Receiver->m_Closed) return CPostOutcome::Closed;
        if (PendingDuplicate()) return CPostOutcome::Duplicate;
        if (m_Receiver->m_Free.Empty()) return CPostOutcome::Full;
        m_Receiver->m_Pending.PushBack(m_Buffer);
        m_Buffer = m_Receiver->m_Free.PopFront();
    }
    // Outside the mutex: a receiver about to sleep checks the pending list
    // under the mutex first, and one already asleep is woken here, so no
    // wake-up is lost. The receiver outlives its senders.
    m_Receiver->m_DataPosted.notify_one();
    return CPostOutcome::Posted;
}

bool CQueueSender::PostOverwrite() {
    if (!m_Receiver) return false;
    CMutexLock lock(m_Receiver->m_Mutex);
    if (m_Receiver->m_Closed) return false;
    if (m_Receiver->m_Free.Empty()) {
        // Free and pending together always hold Capacity >= 1 buffers, so with
        // no free buffer there is at least one pending: the oldest is lost.
        m_Receiver->m_Pending.PushBack(m_Buffer);
        m_Buffer = m_Receiver->m_Pending.PopFront();
        ++m_Receiver->m_Lost;
        m_Receiver->m_DataPosted.notify_one();
        return true;
    }
    PostLocked();
    return true;
}

}  // namespace rn
