// CPgSender: sends the rows of the SQLite store to a PostgreSQL database, in
// the order stored, in batches with COPY. The SQLite file is the queue:
// while the database server cannot be reached the rows wait there, and are
// sent when it is back. Each batch and the source's progress (the last seq
// sent) are committed in one transaction, so after any failure the sender
// goes on from what the server holds: nothing is lost and nothing is sent
// twice.
//
// Tables (created when missing):
//   runnoch_history(source text, name text, t timestamptz, seq bigint,
//                   value text, num double precision, quality smallint)
//     partitioned by range of t, one partition a day (UTC), named
//     runnoch_history_YYYYMMDD; index (name, t) and (source, seq)
//   runnoch_history_progress(source text PRIMARY KEY, last_seq bigint)
// Several historians (several run-times) write into one database, each with
// its own source name.
//
// Threads: its own (Start .. Stop); Wake and SentSeq from any thread. It
// reads the store through a connection of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "history/hist_store.h"
#include "net/thread_annotations.h"

struct pg_conn;

namespace rn::hist {

class CPgSender {
public:
    static constexpr int kBatchRows = 5000;
    static constexpr int kMaxBackoffSeconds = 10;
    // At the program's end, how long the rows still waiting may take.
    static constexpr int kStopDrainSeconds = 5;

    CPgSender(std::string dbPath, std::string conninfo, std::string source);
    ~CPgSender();
    CPgSender(const CPgSender&) = delete;
    CPgSender& operator=(const CPgSender&) = delete;

    void Start();
    // Sends what the store holds (for at most `drainSeconds` when the server
    // is reachable), then ends.
    void Stop(int drainSeconds = 5);
    // New rows were committed to the store.
    void Wake();
    // The last seq the server holds for this source; -1 until known (rows
    // must not be dropped from the store before they are sent).
    int64_t SentSeq() const { return m_SentSeq.load(); }
    uint64_t SentRows() const { return m_SentRows.load(); }

    // COPY text format of one field (backslash escapes; \N for NULL).
    static std::string CopyField(const std::string& text);
    // "2026-03-01 03:00:00.250+00".
    static std::string PgTime(int64_t timeMs);

private:
    void Loop();
    bool Connect();
    void Disconnect();
    bool Exec(const std::string& sql);
    bool EnsurePartition(int64_t dayStartMs);
    bool SendBatch(const std::vector<CSample>& rows);
    bool Pause(int seconds);
    bool OpenStore();

    const std::string m_DbPath;
    const std::string m_Conninfo;
    const std::string m_Source;
    std::thread m_Thread;
    std::atomic<int64_t> m_SentSeq{-1};
    std::atomic<uint64_t> m_SentRows{0};

    // The sender's thread only.
    pg_conn* m_Conn = nullptr;
    std::unique_ptr<CStore> m_Store;  // reopened after a failure to read
    std::string m_StoreId;           // the store's "store" meta value
    std::set<int64_t> m_Partitions;  // days known to exist
    std::string m_LastError;

    CMutex m_Mutex;
    std::condition_variable m_Wake;
    bool m_Stop RN_GUARDED_BY(m_Mutex) = false;
    bool m_Woken RN_GUARDED_BY(m_Mutex) = false;
    std::chrono::steady_clock::time_point m_StopBy RN_GUARDED_BY(m_Mutex){};
};

}  // namespace rn::hist
