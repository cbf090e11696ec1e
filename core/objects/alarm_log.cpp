/*
 * Keeps one process-wide alarm log file behind a single mutex. Open creates or appends to
 * AlarmLog.txt in the configuration's directory and writes a start block. Write adds a labelled,
 * timestamped line, and Close writes a closing block and closes the stream. Each text is flushed
 * as soon as it is put. All times come from AlarmNow, which uses the clock given to SetAlarmClock,
 * or ClockNow when none is set.
 */
#include "core/objects/alarm_log.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "core/files/config_reader.h"
#include "core/files/startup_log.h"
#include "core/model/clock_source.h"

namespace rn {
namespace {

// Atomic so that SetAlarmClock and AlarmNow need no lock; nullptr selects ClockNow.
std::atomic<AlarmClockFunction> g_Clock{nullptr};

// The process-wide log. g_LogMutex guards g_File and g_Open; nothing else is
// locked while it is held.
std::mutex g_LogMutex;
std::FILE* g_File = nullptr;
// Set only once the start block was written without a stream error; Write and Close test this flag
// rather than g_File.
bool g_Open = false;

void PutAndFlush(const std::string& text) {
    std::fputs(text.c_str(), g_File);
    std::fflush(g_File);
}

}  // namespace

void SetAlarmClock(AlarmClockFunction clock) { g_Clock.store(clock); }

std::time_t AlarmNow() {
    const AlarmClockFunction clock = g_Clock.load();
    return clock ? clock() : ClockNow();
}

std::string FormatAlarmTime(std::time_t t) {
    struct tm local {};
    ClockBreakDown(t, local);
    return FormatLogTime(local);
}

const char* CAlarmLog::Label(int logClass) {
    switch (logClass) {
        case kAlarmLogError: return "ERROR   ";
        case kAlarmLogWarning: return "WARNING ";
        case kAlarmLogInfo: return "INFO    ";
        default: return "";
    }
}

bool CAlarmLog::Open(const std::string& configFile) {
    std::lock_guard lock(g_LogMutex);
    if (g_Open) return false;
    if (g_File) {
        std::fclose(g_File);
        g_File = nullptr;
    }
    g_File = std::fopen((DirectoryOf(configFile) + "AlarmLog.txt").c_str(), "a");
    if (!g_File) return false;
    PutAndFlush("\n" + configFile + " started at: " + FormatAlarmTime(AlarmNow()) + "\n\n");
    // ferror catches a failed fputs or fflush of the start block; the stream is then closed and
    // the log stays closed.
    g_Open = !std::ferror(g_File);
    if (!g_Open) {
        std::fclose(g_File);
        g_File = nullptr;
    }
    return g_Open;
}

bool CAlarmLog::Write(const std::string& message, int logClass) {
    // The line is built before the lock is taken, so that the lock covers
    // the write alone.
    const std::string line =
        std::string(Label(logClass)) + FormatAlarmTime(AlarmNow()) + " - " + message + "\n";
    std::lock_guard lock(g_LogMutex);
    if (!g_Open) return false;
    PutAndFlush(line);
    return true;
}

void CAlarmLog::Close() {
    std::lock_guard lock(g_LogMutex);
    // A second Close, such as one from another handle's destructor, finds the log closed and
    // writes nothing.
    if (!g_Open) return;
    PutAndFlush("\nTerminated at: " + FormatAlarmTime(AlarmNow()) + "\n\n");
    std::fclose(g_File);
    g_File = nullptr;
    g_Open = false;
}

bool CAlarmLog::IsOpen() {
    std::lock_guard lock(g_LogMutex);
    return g_Open;
}

}  // namespace rn
