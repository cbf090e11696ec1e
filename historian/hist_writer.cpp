/*
 * Moves samples from callers into CStore in batches on its own thread, and prunes the store by age
 * or size. Add only queues under m_Mutex. Loop wakes every kFlushMs or on Stop, and Flush swaps
 * the queue out and appends it outside the lock, so Add never waits on the database. A failed
 * batch is put back ahead of newer rows. Retention runs on the first pass and then every
 * m_CheckSeconds.
 */
#include "historian/hist_writer.h"

#include <chrono>
#include <cstdio>

namespace rn::hist {

namespace {

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

CWriter::CWriter(CStore& store, CRetention retention) : m_Store(store), m_Retention(retention) {}

// Stop joins only a joinable thread, so destroying a writer that was never started, or was already
// stopped, is fine.
CWriter::~CWriter() { Stop(); }

// Call once: assigning to a std::thread that is still joinable ends the program.
void CWriter::Start() { m_Thread = std::thread([this] { Loop(); }); }

void CWriter::Add(CSample sample) {
    CMutexLock lock(m_Mutex);
    m_Waiting.push_back(std::move(sample));
}

void CWriter::Stop() {
    {
        CMutexLock lock(m_Mutex);
        m_Stop = true;
        m_Wake.notify_all();
    }
    if (m_Thread.joinable()) m_Thread.join();
}

std::string CWriter::LastError() const {
    CMutexLock lock(m_Mutex);
    return m_LastError;
}

void CWriter::Flush() {
    std::vector<CSample> batch;
    {
        CMutexLock lock(m_Mutex);
        batch.swap(m_Waiting);
    }
    if (batch.empty()) return;
    std::string error;
    if (m_Store.Append(batch, error)) {
        // Counted only after a successful append; m_AfterCommit then runs on the writer thread.
        m_Stored += batch.size();
        if (m_AfterCommit) m_AfterCommit();
        return;
    }
    // Kept, in order, ahead of what came meanwhile; tried again next time.
    std::fprintf(stderr, "runnoch-historian: cannot store %zu rows: %s\n", batch.size(), error.c_str());
    CMutexLock lock(m_Mutex);
    m_LastError = error;
    // The failed batch goes first and the rows queued meanwhile follow, so order is kept for the
    // retry.
    batch.insert(batch.end(), std::make_move_iterator(m_Waiting.begin()),
                 std::make_move_iterator(m_Waiting.end()));
    m_Waiting.swap(batch);
}

void CWriter::EnforceRetention() {
    // The bound handed to DropOlderThan; with no hook set, INT64_MAX sets no limit from this side.
    const int64_t maxSeq = m_ForwardedSeq ? m_ForwardedSeq() : INT64_MAX;
    int64_t dropped = 0;
    if (m_Retention.m_MaxAgeDays > 0) {
        const int64_t cutoff = NowMs() - static_cast<int64_t>(m_Retention.m_MaxAgeDays * 86400000.0);
        dropped += m_Store.DropOlderThan(cutoff, maxSeq, [this] { Flush(); });
    }
    if (m_Retention.m_MaxBytes > 0) {
        // The oldest day goes, then the next, until the rows fit.
        int64_t oldest = 0;
        while (m_Store.UsedBytes() > m_Retention.m_MaxBytes && m_Store.OldestTime(oldest)) {
            // Rounds up to the end of the oldest row's day counted from the epoch: oldest
            // 90,000,000 gives (1 + 1) × 86,400,000 = 172,800,000. The loop ends when the rows
            // fit, when the store has no rows left, or when nothing could be dropped.
            const int64_t cutoff = (oldest / 86400000 + 1) * 86400000;
            const int64_t some = m_Store.DropOlderThan(cutoff, maxSeq, [this] { Flush(); });
            dropped += some;
            if (some == 0) break;  // what is left waits for the database server
        }
    }
    if (dropped > 0) {
        // Compacts only when rows went.
        m_Store.Shrink();
        std::fprintf(stderr, "runnoch-historian: retention dropped %lld rows\n",
                     static_cast<long long>(dropped));
    }
}

void CWriter::Loop() {
    auto nextRetention = std::chrono::steady_clock::now();
    const bool retention = m_Retention.m_MaxAgeDays > 0 || m_Retention.m_MaxBytes > 0;
    for (;;) {
        bool stop = false;
        {
            // The deadline is fixed before waiting, so repeated wake-ups cannot push it back. Add
            // does not notify, so only Stop or the timeout ends the wait.
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFlushMs);
            CMutexLock lock(m_Mutex);
            while (!m_Stop && lock.WaitUntil(m_Wake, until) != std::cv_status::timeout) {
            }
            stop = m_Stop;
        }
        Flush();
        // The first pass runs at once, even when the stop came first.
        if (retention && std::chrono::steady_clock::now() >= nextRetention) {
            EnforceRetention();
            nextRetention = std::chrono::steady_clock::now() +
                            std::chrono::seconds(m_Retention.m_CheckSeconds);
        }
        if (stop) {
            // Stores rows that arrived during the last retention pass before the thread ends.
            Flush();
            break;
        }
    }
}

}  // namespace rn::hist
