#include "net/process_signals.h"

#include <pthread.h>
#include <unistd.h>

#include <csignal>

namespace rn {
namespace {

static_assert(std::atomic<bool>::is_always_lock_free, "the flags are set from signal handlers");

// Written once by InstallSignalFlags before the handlers are installed.
std::atomic<bool>* g_StopFlag = nullptr;
std::atomic<bool>* g_ReloadFlag = nullptr;
bool g_SecondStopExits = false;

extern "C" void OnStopSignal(int) {
    if (g_SecondStopExits) {
        if (g_StopFlag->exchange(true)) _exit(1);
    } else {
        g_StopFlag->store(true);
    }
}

extern "C" void OnReloadSignal(int) { g_ReloadFlag->store(true); }

}  // namespace

void InstallSignalFlags(const CSignalFlags& flags) {
    g_StopFlag = flags.m_Stop;
    g_ReloadFlag = flags.m_Reload;
    g_SecondStopExits = flags.m_SecondStopExits;
    // No SA_RESTART for a stop: a blocking read ends with EINTR, so the
    // program sees the flag at once.
    struct sigaction stop {};
    stop.sa_handler = OnStopSignal;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    if (!flags.m_Reload) return;
    struct sigaction reload {};
    reload.sa_handler = OnReloadSignal;
    sigemptyset(&reload.sa_mask);
    reload.sa_flags = SA_RESTART;
    sigaction(SIGHUP, &reload, nullptr);
}

CStopSignals::CStopSignals() {
    sigemptyset(&m_Signals);
    sigaddset(&m_Signals, SIGINT);
    sigaddset(&m_Signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &m_Signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

CStopSignals::~CStopSignals() { EndWaiting(); }

void CStopSignals::EndWaiting() {
    if (!m_Waiter.joinable()) return;
    bool wake = false;
    {
        CMutexLock lock(m_Mutex);
        m_Ending = true;
        wake = !m_Taken;
    }
    // SIGTERM sent to the waiting thread alone ends its wait; it is blocked
    // there, so it only wakes the wait, and m_Ending keeps onStop from
    // running.
    if (wake) pthread_kill(m_Waiter.native_handle(), SIGTERM);
    m_Waiter.join();
}

void CStopSignals::Wait() {
    int signal = 0;
    sigwait(&m_Signals, &signal);
}

void CStopSignals::CallOnStop(std::function<void()> onStop) {
    m_Waiter = std::thread([this, onStop = std::move(onStop)] {
        Wait();
        {
            CMutexLock lock(m_Mutex);
            m_Taken = true;
            if (m_Ending) return;
        }
        onStop();
    });
}

}  // namespace rn
