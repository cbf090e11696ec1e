/*
 * Turns each notifier call into one notify-protocol message handed to sd_notify, and works out a
 * journal priority prefix for a stream. The constructor fixes once whether messages are sent and
 * how long the watchdog period is. Ready sets the flag that TickCompleted checks before it pings,
 * and the ping interval is held in the time of the last ping.
 */
#include "runtime/service_manager.h"

#include <sys/stat.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdlib>

namespace rn {

CServiceNotifier::CServiceNotifier() {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    // An empty NOTIFY_SOCKET counts as unset, so every later Send does nothing.
    m_Enabled = socket && *socket;
    if (!m_Enabled) return;
    uint64_t usec = 0;
    // Also checks WATCHDOG_PID against this process; keeps the environment
    // as it is.
    if (sd_watchdog_enabled(0, &usec) > 0) m_Watchdog = std::chrono::microseconds(usec);
}

void CServiceNotifier::Send(const std::string& message) {
    if (m_Enabled) sd_notify(0, message.c_str());
}

void CServiceNotifier::Ready(const std::string& status) {
    Send("READY=1\nSTATUS=" + status);
    // The flag is set only after READY=1 has been sent, so the time base thread cannot send a ping
    // ahead of readiness.
    m_Ready.store(true);
}

void CServiceNotifier::Status(const std::string& status) { Send("STATUS=" + status); }

void CServiceNotifier::Stopping(const std::string& status) {
    Send("STOPPING=1\nSTATUS=" + status);
}

void CServiceNotifier::TickCompleted() {
    if (!m_Enabled || m_Watchdog.count() == 0 || !m_Ready.load()) return;
    const auto now = std::chrono::steady_clock::now();
    // With a 1 s watchdog the gap is 250 ms, so a tick every 100 ms pings on about every third
    // tick.
    if (now - m_LastPing < m_Watchdog / 4) return;
    m_LastPing = now;
    Send("WATCHDOG=1");
}

std::string JournalPrefix(std::FILE* stream, int priority) {
    const char* journal = std::getenv("JOURNAL_STREAM");
    if (!journal || !*journal) return std::string();
    uintmax_t device = 0, inode = 0;
    // Both numbers must parse; a malformed value gives the plain text.
    if (std::sscanf(journal, "%ju:%ju", &device, &inode) != 2) return std::string();
    struct stat info {};
    if (::fstat(fileno(stream), &info) != 0) return std::string();
    // Compared as uintmax_t because the widths of st_dev and st_ino differ between platforms.
    if (static_cast<uintmax_t>(info.st_dev) != device ||
        static_cast<uintmax_t>(info.st_ino) != inode)
        return std::string();
    return "<" + std::to_string(priority) + ">";
}

}  // namespace rn
