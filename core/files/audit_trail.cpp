/*
 * Writes the audit trail from a thread of its own: Post stamps each record with Now() and queues
 * it under m_Mutex, and Run, started by Open, wakes on its interval, at kWakeCount records, on
 * Sync or on Close, swaps the queue out and formats it through AppendLine into m_Pending. Flush
 * hands m_Pending to write(2), Rotate renames the file before a line would pass the limit, and
 * fdatasync runs at most once a second. While writing fails the queue waits and the formatted rest
 * is retried every kRetryMs; drops beyond kQueueLimit become one LOST line.
 */
#include "core/files/audit_trail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>

#include "core/model/clock_source.h"
#include "core/model/services.h"
#include "net/debug_output.h"

namespace rn {
namespace {

// Formatted lines are handed to the system in pieces of about this size.
constexpr std::size_t kWriteChunk = 64 * 1024;
constexpr auto kDiskSyncInterval = std::chrono::seconds(1);

CAuditLine SystemLine(const char* event, std::string note) {
    CAuditLine line;
    line.m_Event = event;
    line.m_Who = "system";
    line.m_Note = std::move(note);
    return line;
}

}  // namespace

CAuditTrail::CAuditTrail() = default;

CAuditTrail::~CAuditTrail() { Close(); }

// The run-time's clock: the wall clock, or the virtual clock of a run-time
// that tests drive (its milliseconds since the fixed start date).
CAuditTrail::Clock::time_point CAuditTrail::Now() {
    if (!VirtualClockInUse()) return Clock::now();
    return Clock::time_point(std::chrono::seconds(kVirtualEpoch)) +
           std::chrono::milliseconds(VirtualMilliseconds());
}

std::string CAuditTrail::FormatTime(Clock::time_point time) {
    const auto sinceEpoch = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch());
    // Division truncates toward zero, so a time before the epoch leaves a negative remainder:
    // -1500 ms gives -500 and -1 s, corrected to 500 ms and -2 s.
    long long ms = sinceEpoch.count() % 1000;
    std::time_t seconds = static_cast<std::time_t>(sinceEpoch.count() / 1000);
    if (ms < 0) {
        ms += 1000;
        --seconds;
    }
    struct tm t {};
    ClockBreakDown(seconds, t);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03lld", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, ms);
    return text;
}

bool CAuditTrail::Open(const std::string& fileName, long long rotateBytes,
                       const std::string& configName) {
    // Close first: the writer reads m_FileName and m_RotateBytes without the mutex, so they change
    // only while no writer thread runs.
    Close();
    m_FileName = fileName;
    m_RotateBytes = rotateBytes > 0 ? rotateBytes : 0;
    m_LostTotal.store(0);
    // m_Open is set before Post, which drops records while closed; START is queued before the
    // thread exists, ahead of any record posted after Open returns.
    m_Open.store(true, std::memory_order_release);
    Post(SystemLine("START", configName));
    try {
        m_Thread = std::thread(&CAuditTrail::Run, this);
    } catch (const std::system_error&) {
        m_Open.store(false, std::memory_order_release);
        CMutexLock lock(m_Mutex);
        m_Queue.clear();
        return false;
    }
    return true;
}

void CAuditTrail::Close() {
    // A trail never opened, already closed, or whose thread failed to start has no joinable
    // thread, so a second Close returns here.
    if (!m_Thread.joinable()) return;
    Post(SystemLine("STOP", std::string()));
    // STOP is posted while still open; clearing m_Open, then setting m_Stopping under the mutex,
    // turns away every later Post, including one that passed IsOpen before.
    m_Open.store(false, std::memory_order_release);
    {
        CMutexLock lock(m_Mutex);
        m_Stopping = true;
    }
    m_Wake.notify_all();
    m_Thread.join();
    CMutexLock lock(m_Mutex);
    m_Stopping = false;
    m_Queue.clear();
    m_Lost = 0;
}

void CAuditTrail::Post(CAuditLine line) {
    if (!IsOpen()) return;
    bool wake = false;
    {
        CMutexLock lock(m_Mutex);
        if (m_Stopping) return;
        // A full queue drops the record: m_Lost feeds the next LOST line, m_LostTotal counts for
        // LostCount since Open.
        if (m_Queue.size() >= kQueueLimit) {
            ++m_Lost;
            m_LostTotal.fetch_add(1);
            return;
        }
        // Stamped in the queue's order, so that the file's times never go
        // back.
        m_Queue.push_back(CRecord{Now(), std::move(line)});
        // Equality, not at least: only the post that fills the queue to kWakeCount wakes the
        // writer; smaller queues wait for its timeout.
        wake = m_Queue.size() == kWakeCount;
    }
    if (wake) m_Wake.notify_one();
}

void CAuditTrail::Sync() {
    CMutexLock lock(m_Mutex);
    if (!m_Thread.joinable() || m_Stopping) return;
    // The writer sets m_SyncDone to the m_SyncWanted it read when its round began, so this call
    // returns only after a round that started after its ticket, even one whose write failed.
    const uint64_t ticket = ++m_SyncWanted;
    m_Wake.notify_one();
    while (m_SyncDone < ticket && !m_Stopping) lock.Wait(m_Synced);
}

void CAuditTrail::Run() {
    m_LastSync = m_LastTry = std::chrono::steady_clock::now();
    m_Failing = m_RotateFailing = m_Dirty = m_MidLine = false;
    m_FailingFlag.store(false);
    m_Size = 0;
    m_Pending.clear();
    OpenFile();

    std::vector<CRecord> batch;
    CMutexLock lock(m_Mutex);
    for (;;) {
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kWriteIntervalMs);
        while (!(m_Stopping || m_SyncWanted != m_SyncDone || m_Queue.size() >= kWakeCount) &&
               lock.WaitUntil(m_Wake, until) != std::cv_status::timeout) {
        }
        const bool stopping = m_Stopping;
        const bool syncing = m_SyncWanted != m_SyncDone;
        const uint64_t ticket = m_SyncWanted;
        lock.Unlock();

        const auto now = std::chrono::steady_clock::now();
        // While the file cannot be written, what is formatted already is
        // tried again now and then; new records wait in the queue meanwhile.
        bool take = true;
        if (m_Failing) {
            take = false;
            // While failing, the queue is not taken; Flush retries the formatted rest only on
            // stop, on Sync or after kRetryMs, and on success the queue is taken in the same
            // round.
            if (stopping || syncing || now - m_LastTry >= std::chrono::milliseconds(kRetryMs)) {
                m_LastTry = now;
                take = Flush();
            }
        }
        if (take) {
            long long lost = 0;
            lock.Lock();
            batch.swap(m_Queue);
            // The queue keeps a buffer of its own from now on.
            if (m_Queue.capacity() == 0) m_Queue.reserve(kWakeCount);
            // The drops are taken together with the queue, so the LOST line follows the records
            // queued before them.
            lost = m_Lost;
            m_Lost = 0;
            lock.Unlock();
            Append(batch, lost);
            batch.clear();
            if (Flush() == false) m_LastTry = now;
        }
        if (m_Dirty && m_Fd >= 0 && now - m_LastSync >= kDiskSyncInterval) {
            ::fdatasync(m_Fd);
            m_Dirty = false;
            m_LastSync = now;
        }

        lock.Lock();
        m_SyncDone = ticket;
        m_Synced.notify_all();
        // While failing, stopping ends after this one last try and the queued records are given
        // up; otherwise Post refuses records once m_Stopping is set, so the queue just taken was
        // the last.
        if (stopping && (m_Queue.empty() || !take)) break;
    }
    const std::size_t left = m_Queue.size();
    lock.Unlock();
    if (left > 0 || !m_Pending.empty())
        DebugOutput("Audit trail closed with lines not written: " + m_FileName + "\n");
    if (m_Fd >= 0 && m_Dirty) ::fdatasync(m_Fd);
    CloseFile();
    m_Pending.clear();
}

void CAuditTrail::Append(std::vector<CRecord>& batch, long long lost) {
    for (CRecord& record : batch) AppendLine(record.m_Line, record.m_Time);
    if (lost > 0) {
        CAuditLine line = SystemLine("LOST", std::to_string(lost) + " lines lost");
        AppendLine(line, Now());
    }
}

void CAuditTrail::AppendLine(CAuditLine& line, Clock::time_point time) {
    // The date and time of day change once a second; only the milliseconds
    // are formatted for each line.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    // Floor division: -1 ms belongs to second -1, with fraction 999.
    const std::time_t second = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    if (second != m_StampSecond) {
        m_StampSecond = second;
        m_Stamp = FormatTime(Clock::time_point(std::chrono::seconds(second)));
        m_Stamp.resize(m_Stamp.size() - 4);  // without ".000"
    }
    const int fraction = static_cast<int>(ms - static_cast<long long>(second) * 1000);
    char millis[5] = {'.', static_cast<char>('0' + fraction / 100), static_cast<char>('0' + fraction / 10 % 10),
                      static_cast<char>('0' + fraction % 10), '\0'};
    line.m_Time = m_Stamp;
    line.m_Time += millis;
    m_Line.clear();
    AppendAuditLine(line, m_Line);

    const long long after = m_Size + static_cast<long long>(m_Pending.size() + m_Line.size());
    // Rotation only when this line would take file and pending bytes beyond the limit, while
    // writing works and something is already there, so one line longer than the limit does not
    // rotate each time: size 1000 plus a 90-byte line gives 1090, above 1024.
    if (m_RotateBytes > 0 && after > m_RotateBytes && !m_Failing &&
        m_Size + static_cast<long long>(m_Pending.size()) > 0) {
        // A rotation that failed is tried again only now and then.
        const auto now = std::chrono::steady_clock::now();
        if (!m_RotateFailing || now - m_LastRotateTry >= std::chrono::milliseconds(kRetryMs)) {
            m_LastRotateTry = now;
            // Flush first, so every earlier line ends in the old file and this one starts the new;
            // a failed Flush skips the rotation.
            if (Flush()) Rotate();
        }
    }
    m_Pending += m_Line;
    if (m_Pending.size() >= kWriteChunk && !m_Failing) Flush();
}

bool CAuditTrail::Flush() {
    if (m_Fd < 0 && !OpenFile()) return false;
    std::size_t done = 0;
    int error = 0;
    while (done < m_Pending.size()) {
        const ssize_t n = ::write(m_Fd, m_Pending.data() + done, m_Pending.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of zero bytes counts as a full disk, so the loop cannot spin.
            error = n < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // Remembered so that OpenFile does not end this partial line with a line feed before its rest
    // is written.
    if (done > 0) m_MidLine = m_Pending[done - 1] != '\n';
    m_Pending.erase(0, done);
    m_Size += static_cast<long long>(done);
    if (done > 0) m_Dirty = true;
    if (!m_Pending.empty()) {
        Report('E', kMessageNotWritten, error);
        // The next try opens the file again: it may have been replaced.
        CloseFile();
        return false;
    }
    if (m_Failing) Recovered();
    return true;
}

bool CAuditTrail::OpenFile() {
    if (m_Fd >= 0) return true;
    // Read access only to look at the last byte.
    m_Fd = ::open(m_FileName.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (m_Fd < 0) {
        Report('E', kMessageNotWritten, errno);
        return false;
    }
    struct stat info {};
    m_Size = ::fstat(m_Fd, &info) == 0 ? info.st_size : 0;
    // A line cut off by a crash or a full disk is ended, so that the next
    // line starts on a line of its own; the rest of a line this writer began
    // goes on where it stopped.
    char last = '\n';
    // A file ending in a cut-off line gets a line feed ahead of m_Pending, unless the cut line is
    // this writer's own.
    if (m_Size > 0 && !m_MidLine && ::pread(m_Fd, &last, 1, m_Size - 1) == 1 && last != '\n')
        m_Pending.insert(0, "\n");
    return true;
}

void CAuditTrail::Rotate() {
    const std::string older = AuditOldFileName(m_FileName);
    // A failed rename leaves the file open, and lines go on into it beyond the limit.
    if (::rename(m_FileName.c_str(), older.c_str()) != 0) {
        if (!m_RotateFailing) {
            m_RotateFailing = true;
            Report('W', kMessageNotRotated, errno);
        }
        return;
    }
    m_RotateFailing = false;
    // m_Fd still names the renamed file, so its data is synced before it is closed and a new file
    // is opened under the old name.
    if (m_Dirty) ::fdatasync(m_Fd);
    m_Dirty = false;
    CloseFile();
    OpenFile();
}

void CAuditTrail::CloseFile() {
    if (m_Fd >= 0) ::close(m_Fd);
    m_Fd = -1;
    m_Size = 0;
}

void CAuditTrail::Report(char severity, int number, int error) {
    if (number == kMessageNotWritten) {
        if (m_Failing) return;
        m_Failing = true;
        m_FailingFlag.store(true);
    }
    const std::string reason = std::strerror(error);
    if (m_Log) m_Log->Log(severity, number, reason, m_FileName);
    DebugOutput("Audit file " + m_FileName +
                (number == kMessageNotWritten ? " not written: " : " not rotated: ") + reason + "\n");
}

void CAuditTrail::Recovered() {
    m_Failing = false;
    m_FailingFlag.store(false);
    DebugOutput("Audit file written again: " + m_FileName + "\n");
}

}  // namespace rn
