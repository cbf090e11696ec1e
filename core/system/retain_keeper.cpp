/*
 * Keeps the retained-state file current from a background thread. Every periodMs it samples the
 * retained objects under the database guard, then builds records and rewrites the file only when
 * they differ from the last ones written or the last write failed. Stop wakes and joins the
 * thread, then writes once more. m_Mutex guards the stop flag and marked set; m_WriteMutex makes
 * WriteNow calls from other threads wait for the periodic one.
 */
#include "core/system/retain_keeper.h"

#include <chrono>

#include "core/model/database_lock.h"
#include "core/model/rtdb.h"
#include "core/model/services.h"
#include "core/system/retained_state.h"

namespace rn {

CRetainKeeper::~CRetainKeeper() { Stop(); }

void CRetainKeeper::Start(CRtdb& rtdb, const std::string& fileName, const std::string& application,
                          const std::set<std::string>& marked, std::vector<CRetainRecord> written,
                          CMessageSink* log, int periodMs) {
    // Joins any earlier thread, with its final write, before the fields that thread reads are
    // replaced.
    Stop();
    m_Rtdb = &rtdb;
    m_FileName = fileName;
    m_Application = application;
    m_Log = log;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Marked = marked;
        m_Stopping = false;
    }
    {
        std::lock_guard<std::mutex> lock(m_WriteMutex);
        m_Written = std::move(written);
        m_Failing = false;
    }
    m_Thread = std::thread([this, periodMs] { Run(periodMs); });
}

void CRetainKeeper::Stop() {
    if (!m_Thread.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Stopping = true;
    }
    m_Wake.notify_all();
    m_Thread.join();
    WriteNow();
    m_Rtdb = nullptr;
}

void CRetainKeeper::SetMarked(const std::set<std::string>& marked) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Marked = marked;
}

void CRetainKeeper::Run(int periodMs) {
    std::unique_lock<std::mutex> lock(m_Mutex);
    for (;;) {
        // The predicate ends the wait even when the notify came before it, and it ignores spurious
        // wakeups. A timeout with m_Stopping false falls through to a write.
        m_Wake.wait_for(lock, std::chrono::milliseconds(periodMs), [this] { return m_Stopping; });
        if (m_Stopping) return;
        // m_Mutex is let go during the write because WriteNow locks it itself, and a std::mutex
        // cannot be locked twice by one thread.
        lock.unlock();
        WriteNow();
        lock.lock();
    }
}

bool CRetainKeeper::WriteNow() {
    if (!m_Rtdb) return false;
    std::lock_guard<std::mutex> writeLock(m_WriteMutex);
    std::set<std::string> marked;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        marked = m_Marked;
    }
    {
        // Only the walk of the objects holds the database mutex; the
        // records are made and the disk is written after it is let go.
        CDatabaseGuard guard;
        SampleRetained(*m_Rtdb, marked, m_Samples);
    }
    std::vector<CRetainRecord> records = RecordsOf(m_Samples);
    // While the last write failed, the file is retried every round even when the records are
    // unchanged.
    if (records == m_Written && !m_Failing) return true;
    std::string error;
    if (!WriteFileAtomically(m_FileName, FormatRetainFile(m_Application, records), error)) {
        if (!m_Failing && m_Log) m_Log->Log('E', 84, m_FileName, error);
        m_Failing = true;
        return false;
    }
    if (m_Failing && m_Log) m_Log->Log('I', 85, m_FileName, std::string());
    m_Failing = false;
    m_Written = std::move(records);
    return true;
}

}  // namespace rn
