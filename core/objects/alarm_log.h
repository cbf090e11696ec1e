// CAlarmLog: a handle on "AlarmLog.txt", the alarm history beside the
// configuration file. The handle holds no data; the log itself is one per
// process. Open appends a start block, Write appends one line per logged
// alarm change, Close appends the closing block.
//
// Ownership: each alarm that writes to the log owns one handle; deleting a
// handle closes the log for all of them.
//
// Threads: any thread may call Open, Write and Close. One mutex guards the
// stream, so lines never interleave, and every line is flushed at once, so
// the file is complete up to the last change even if the process is killed.
#pragma once

#include <ctime>
#include <string>

namespace rn {

// Log classes of an alarm; 0 is "not logged".
enum AlarmLogClass : int { kAlarmLogNone = 0, kAlarmLogError = 1, kAlarmLogWarning = 2,
                           kAlarmLogInfo = 4 };

class CAlarmLog {
public:
    CAlarmLog() = default;
    ~CAlarmLog() { Close(); }
    CAlarmLog(const CAlarmLog&) = delete;
    CAlarmLog& operator=(const CAlarmLog&) = delete;

    // Opens "AlarmLog.txt" in the directory of `configFile` for appending and
    // writes the start block; false when the log is open already or the file
    // cannot be opened (the log then stays closed).
    bool Open(const std::string& configFile);
    // One line: class label, local time, " - ", message. False when closed.
    bool Write(const std::string& message, int logClass);
    // Writes the closing block and closes the log if it is open.
    void Close();

    static bool IsOpen();
    // The 8-character label of a log class, "" for an unknown class.
    static const char* Label(int logClass);
};

// The clock of the alarms and of their log: seconds of calendar time. Tests
// set a fixed clock; nullptr restores the run-time's clock
// (core/model/clock_source.h). Safe from any thread.
using AlarmClockFunction = std::time_t (*)();
void SetAlarmClock(AlarmClockFunction clock);
std::time_t AlarmNow();
// A calendar time as the alarm texts and the log show it (local time on the
// wall clock, the plain fields on the virtual clock).
std::string FormatAlarmTime(std::time_t t);

}  // namespace rn
