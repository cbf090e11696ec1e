// CWriter: the historian's storing thread. Samples handed to Add wait in
// memory and are written into the store in one transaction at least every
// kFlushMs; retention (by age and by size) runs on the same thread one
// attribute at a time, storing what waits in between, so it never holds up
// the events for long and Add never waits for the disk.
//
// Threads: Add, Stop and the counters from any thread; the store belongs to
// the writer's thread between Start and Stop.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "history/hist_store.h"
#include "net/thread_annotations.h"

namespace rn::hist {

struct CRetention {
    double m_MaxAgeDays = 0;    // 0: keep every day
    int64_t m_MaxBytes = 0;     // 0: no limit
    int m_CheckSeconds = 60;    // how often the limits are enforced
};

class CWriter {
public:
    static constexpr int kFlushMs = 500;

    // `afterCommit` runs on the writer's thread after each stored batch
    // (the PostgreSQL sender is woken from there); `forwardedSeq` tells
    // retention which rows it may drop (-1: any).
    CWriter(CStore& store, CRetention retention);
    ~CWriter();
    CWriter(const CWriter&) = delete;
    CWriter& operator=(const CWriter&) = delete;

    void SetAfterCommit(std::function<void()> afterCommit) { m_AfterCommit = std::move(afterCommit); }
    void SetForwardedSeq(std::function<int64_t()> forwardedSeq) { m_ForwardedSeq = std::move(forwardedSeq); }

    void Start();
    void Add(CSample sample);
    // Stores everything that waits and ends the thread.
    void Stop();

    uint64_t Stored() const { return m_Stored.load(); }
    // The last failure to store (the samples stay waiting and are tried again).
    std::string LastError() const;

private:
    void Loop();
    void Flush();
    void EnforceRetention();

    CStore& m_Store;
    const CRetention m_Retention;
    std::function<void()> m_AfterCommit;
    std::function<int64_t()> m_ForwardedSeq;
    std::thread m_Thread;
    std::atomic<uint64_t> m_Stored{0};

    mutable CMutex m_Mutex;
    std::condition_variable m_Wake;
    std::vector<CSample> m_Waiting RN_GUARDED_BY(m_Mutex);
    bool m_Stop RN_GUARDED_BY(m_Mutex) = false;
    std::string m_LastError RN_GUARDED_BY(m_Mutex);
};

}  // namespace rn::hist
