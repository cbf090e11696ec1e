// CAuditTrail: the only writer of "AUDIT.TXT", the record of every write that
// reached the RTDB from outside the application (client sessions, DDE),
// every change of a service mode (forces), every log-in and session end.
// One per process, a member of the VFSM system.
//
// Writing never holds up the caller: Post stamps the record with the time,
// appends it to a queue under a short mutex and returns; a thread of its own
// formats the lines and writes them. It wakes every kWriteIntervalMs (or at
// once when kWakeCount records wait) and hands each batch to the system with
// write(2), so a line is in the file, safe from a crash or a SIGKILL of the
// run-time, at most kWriteIntervalMs after the write it records; it also
// calls fdatasync at most once a second when something was written, so a
// line is on the disk itself within about a second.
//
// Failures never stop the run-time. When the file cannot be opened or
// written (a full disk, a read-only directory), the failure is reported once
// in the start-up log (message 40) and on the debug output; the lines not
// yet written are kept and tried again every kRetryMs; records posted
// meanwhile wait in the queue up to kQueueLimit, and those beyond it are
// lost: a LOST line tells how many once writing works again. A file that
// cannot be rotated (message 41) is written on beyond its size.
//
// Rotation: before a line would take the file beyond the size limit, the
// file is renamed to its older name (AuditOldFileName: "AUDIT.OLD.TXT"),
// replacing the older file, and a new file is started. So at most two files
// exist and no line is split between them.
//
// Threads: Open and Close by the thread that creates and closes the VFSM
// system; Post, Sync, IsOpen and Now from any thread. The writer thread
// takes no lock of the system (never the database mutex); Post may be
// called with the database mutex held, but callers post after releasing it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "core/files/audit_line.h"
#include "net/thread_annotations.h"

namespace rn {

class CMessageSink;

class CAuditTrail {
public:
    using Clock = std::chrono::system_clock;

    static constexpr int kWriteIntervalMs = 100;
    static constexpr int kRetryMs = 1000;
    static constexpr std::size_t kWakeCount = 1000;
    static constexpr std::size_t kQueueLimit = 20000;
    // Rotation size when the configuration names none: 10 MiB.
    static constexpr long long kDefaultRotateBytes = 10LL * 1024 * 1024;
    // Start-up log messages.
    static constexpr int kMessageNotWritten = 40;
    static constexpr int kMessageNotRotated = 41;
    static constexpr int kMessageOff = 42;

    CAuditTrail();
    // Close.
    ~CAuditTrail();
    CAuditTrail(const CAuditTrail&) = delete;
    CAuditTrail& operator=(const CAuditTrail&) = delete;

    // Where failures are reported (the start-up log); null: only on the
    // debug output. Before Open.
    void SetLog(CMessageSink* log) { m_Log = log; }

    // Starts the trail: the writer thread appends to `fileName` (created
    // when missing), rotating before it grows beyond `rotateBytes` (0: never)
    // and the first line is START with `configName`. False only when the
    // thread cannot be started; a file that cannot be opened is a write
    // failure as above. A trail already open is closed first.
    bool Open(const std::string& fileName, long long rotateBytes, const std::string& configName);
    // Posts STOP, writes what is queued (one last try when writing fails) and
    // ends the writer thread. Safe to call twice.
    void Close();
    // True between Open and Close: Post records.
    bool IsOpen() const { return m_Open.load(std::memory_order_acquire); }

    // Queues `line` stamped with Now(); its m_Time is filled by the writer.
    // Never waits for the disk. Ignored while the trail is not open.
    void Post(CAuditLine line);
    // Returns once every record posted before the call has been written, or
    // a write of it has failed. For tests and orderly shutdown.
    void Sync();

    // The time of day stamped on audit lines: the one place where the audit
    // trail reads the clock.
    static Clock::time_point Now();
    // "YYYY-MM-DD HH:MM:SS.mmm" in local time.
    static std::string FormatTime(Clock::time_point time);

    // Records lost since Open because the queue was full.
    long long LostCount() const { return m_LostTotal.load(); }
    // True while the file cannot be written.
    bool Failing() const { return m_FailingFlag.load(); }

private:
    struct CRecord {
        Clock::time_point m_Time;
        CAuditLine m_Line;
    };

    void Run();
    // Formats `batch` into m_Pending, flushing and rotating on the way.
    void Append(std::vector<CRecord>& batch, long long lost);
    void AppendLine(CAuditLine& line, Clock::time_point time);
    // Writes m_Pending; false (m_Pending keeps the rest) when writing fails.
    bool Flush();
    bool OpenFile();
    void Rotate();
    void CloseFile();
    void Report(char severity, int number, int error);
    void Recovered();

    // Constant while the writer thread runs.
    CMessageSink* m_Log = nullptr;
    std::string m_FileName;
    long long m_RotateBytes = 0;

    // m_Wake wakes the writer, m_Synced the callers of Sync.
    CMutex m_Mutex;
    std::condition_variable m_Wake;
    std::condition_variable m_Synced;
    std::vector<CRecord> m_Queue RN_GUARDED_BY(m_Mutex);
    // Records dropped since the writer last took the queue.
    long long m_Lost RN_GUARDED_BY(m_Mutex) = 0;
    bool m_Stopping RN_GUARDED_BY(m_Mutex) = false;
    uint64_t m_SyncWanted RN_GUARDED_BY(m_Mutex) = 0;
    uint64_t m_SyncDone RN_GUARDED_BY(m_Mutex) = 0;

    std::atomic<bool> m_Open{false};
    std::atomic<long long> m_LostTotal{0};
    std::atomic<bool> m_FailingFlag{false};

    // Writer thread only.
    int m_Fd = -1;
    long long m_Size = 0;         // bytes in the current file
    std::string m_Pending;        // formatted, not yet written
    std::string m_Line;           // the line being formatted
    std::time_t m_StampSecond = -1;  // the second that m_Stamp shows
    std::string m_Stamp;             // "YYYY-MM-DD HH:MM:SS" of m_StampSecond
    bool m_Failing = false;       // writing failed; reported once
    bool m_RotateFailing = false; // rotation failed; reported once
    bool m_Dirty = false;         // written since the last fdatasync
    bool m_MidLine = false;       // the file ends in a line begun by m_Pending
    std::chrono::steady_clock::time_point m_LastSync;
    std::chrono::steady_clock::time_point m_LastTry;        // of a failed write
    std::chrono::steady_clock::time_point m_LastRotateTry;  // of a failed rotation

    std::thread m_Thread;
};

}  // namespace rn
