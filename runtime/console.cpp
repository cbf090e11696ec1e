#include "runtime/console.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

#include "net/process_signals.h"

namespace rn {
namespace {

std::atomic<bool> g_StopRequested{false};
std::atomic<bool> g_ReloadRequested{false};
bool g_InputEnded = false;

// Waits until standard input is readable or a stop is requested; polling in
// 100 ms steps keeps a signal from being missed between checks.
bool WaitReadable() {
    while (!g_StopRequested.load()) {
        pollfd pfd{STDIN_FILENO, POLLIN, 0};
        const int r = poll(&pfd, 1, 100);
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return true;  // let read() report it
    }
    return false;
}

// One byte from standard input: -1 at the end of input or on a stop.
int ReadByte() {
    if (g_InputEnded) return -1;
    if (!WaitReadable()) return -1;
    unsigned char c;
    for (;;) {
        const ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n == 1) return c;
        if (n < 0 && errno == EINTR) {
            if (g_StopRequested.load()) return -1;
            continue;
        }
        g_InputEnded = true;
        return -1;
    }
}

}  // namespace

void InstallConsoleSignals() {
    // A second stop signal ends the program at once: the way out when the
    // first cannot be honoured because the program is stuck.
    CSignalFlags flags;
    flags.m_Stop = &g_StopRequested;
    flags.m_SecondStopExits = true;
    flags.m_Reload = &g_ReloadRequested;
    InstallSignalFlags(flags);
}

bool TakeReloadRequest() { return g_ReloadRequested.exchange(false); }

bool StopRequested() { return g_StopRequested.load(); }

bool ReadConsoleLine(std::string& line, size_t maxLength) {
    line.clear();
    bool any = false;
    for (;;) {
        const int c = ReadByte();
        if (c < 0) {
            if (!any || g_StopRequested.load()) line.clear();
            return any && !g_StopRequested.load();
        }
        any = true;
        if (c == '\n') break;
        if (line.size() < maxLength) line.push_back(static_cast<char>(c));
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

bool ReadConsoleSecret(std::string& line, size_t maxLength) {
    termios saved{};
    const bool tty = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (tty) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    const bool ok = ReadConsoleLine(line, maxLength);
    if (tty) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    return ok;
}

bool KeyWaiting() {
    if (g_InputEnded) return false;
    pollfd pfd{STDIN_FILENO, POLLIN, 0};
    return poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLIN | POLLHUP));
}

int ReadConsoleChar() { return ReadByte(); }

bool ConsoleInputEnded() { return g_InputEnded; }

}  // namespace rn
