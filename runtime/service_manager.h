// What the console run-time tells a service manager (systemd) and its
// journal. The one place of the program that speaks the notify protocol.
//
// Notifications go to the datagram socket named by NOTIFY_SOCKET: READY=1
// once the RTDB server listens and the time base runs, WATCHDOG=1 while
// ticks complete, STATUS= lines, STOPPING=1 at the end. Without NOTIFY_SOCKET
// every call does nothing. The watchdog is on when systemd sets WATCHDOG_USEC
// (and WATCHDOG_PID, when set, names this process); a ping then goes out
// after a completed tick once a quarter of the period has passed since the
// last one, so that a tick period of 100 ms keeps well inside half of any
// watchdog period of 1 s or more.
//
// Journal priorities: a line written to a stream that is connected to the
// journal (JOURNAL_STREAM names its device and inode) may start with "<N>",
// which the journal takes as the line's priority and strips. A terminal, a
// file or a pipe gets the plain text.
//
// Threads: Ready, Status and Stopping are called by the main thread,
// TickCompleted by the time base thread; each call sends at most one
// datagram and keeps no state other than the time of the last ping, which
// only the time base thread touches.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

namespace rn {

class CServiceNotifier {
public:
    // Reads NOTIFY_SOCKET, WATCHDOG_USEC and WATCHDOG_PID.
    CServiceNotifier();
    CServiceNotifier(const CServiceNotifier&) = delete;
    CServiceNotifier& operator=(const CServiceNotifier&) = delete;

    bool Enabled() const { return m_Enabled; }
    // Zero when systemd asked for no watchdog.
    std::chrono::microseconds WatchdogPeriod() const { return m_Watchdog; }

    // READY=1 with a STATUS= line.
    void Ready(const std::string& status);
    void Status(const std::string& status);
    // STOPPING=1 with a STATUS= line.
    void Stopping(const std::string& status);
    // After every completed tick: WATCHDOG=1 when it is due (never before
    // Ready).
    void TickCompleted();

private:
    void Send(const std::string& message);

    bool m_Enabled = false;
    std::chrono::microseconds m_Watchdog{0};
    std::atomic<bool> m_Ready{false};  // pings only follow readiness
    std::chrono::steady_clock::time_point m_LastPing{};  // time base thread only
};

// Journal priorities (syslog levels) used by the program.
inline constexpr int kPriorityError = 3;
inline constexpr int kPriorityWarning = 4;

// "<N>" when `stream` is connected to the journal, else the empty text.
std::string JournalPrefix(std::FILE* stream, int priority);

}  // namespace rn
