// The signals that end a program or ask it to reload, set up in one place
// for every program. Call one of the two forms once, at the start of main,
// before any thread starts, so that every thread inherits the setting:
//
// - InstallSignalFlags, for a program whose main thread polls a flag
//   (Runnoch's console, runnoch-cli's commands): SIGINT and SIGTERM set the
//   stop flag from a handler, SIGHUP may set a reload flag.
// - CStopSignals, for a program whose work runs on threads of its own
//   (runnoch-web, runnoch-mqtt, runnoch-historian): SIGINT and SIGTERM are
//   blocked in every thread and taken by one waiting thread, never by a
//   handler that would interrupt a lock.
//
// Both ignore SIGPIPE: a peer that went away shows as a failed write, not as
// the end of the program. SIGHUP keeps its default (the end of the program)
// unless a reload flag is given.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include <signal.h>

#include "net/thread_annotations.h"

namespace rn {

struct CSignalFlags {
    // Set by SIGINT and SIGTERM; must outlive the program's run.
    std::atomic<bool>* m_Stop = nullptr;
    // A second stop signal ends the program at once with exit code 1: the
    // way out when the first cannot be honoured because the program is stuck.
    bool m_SecondStopExits = false;
    // Set by SIGHUP when given; an interrupted call is restarted.
    std::atomic<bool>* m_Reload = nullptr;
};

// Installs the handlers of `flags` and ignores SIGPIPE. Called from the main
// thread only, once.
void InstallSignalFlags(const CSignalFlags& flags);

// SIGINT and SIGTERM taken by a waiting thread. Construct it in main before
// any other thread starts; it blocks both signals in the calling thread and
// ignores SIGPIPE. Then either Wait in the main thread, or CallOnStop and
// EndWaiting after the program's work ends.
class CStopSignals {
public:
    CStopSignals();
    ~CStopSignals();
    CStopSignals(const CStopSignals&) = delete;
    CStopSignals& operator=(const CStopSignals&) = delete;

    // Waits in the calling thread until SIGINT or SIGTERM arrives.
    void Wait();
    // Starts the waiting thread: `onStop` runs on it when SIGINT or SIGTERM
    // arrives. Called once.
    void CallOnStop(std::function<void()> onStop);
    // Ends and joins the waiting thread; `onStop` is not called when no
    // signal came. Call it before what `onStop` uses goes away; the
    // destructor calls it too.
    void EndWaiting();

private:
    sigset_t m_Signals;
    std::thread m_Waiter;
    // Between the destructor and the waiting thread.
    CMutex m_Mutex;
    bool m_Ending RN_GUARDED_BY(m_Mutex) = false;  // the destructor ends the waiter
    bool m_Taken RN_GUARDED_BY(m_Mutex) = false;   // the waiter took its signal
};

}  // namespace rn
