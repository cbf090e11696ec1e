/*
 * Checks both signal setups from process_signals.h by raising real signals inside gtest death
 * tests. RunFlagCase installs flags that point at two globals, raises the case's signals in order,
 * and ends the child with code 0 only when both flags match the case, so the parent judges each
 * case by exit code alone. The CStopSignals tests check two things: Wait on the main thread
 * returns when another thread sends SIGINT or SIGTERM, and the CallOnStop callback runs for a
 * signal but not when EndWaiting ends the wait.
 */
#include "net/process_signals.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

namespace rn {
namespace {

// Each case runs in a child process of its own (a death test), since a
// signal setting lasts for the whole process. The child ends with 0 when
// the program would have gone on as the case expects.
struct CFlagCase {
    const char* m_Name;
    bool m_SecondStopExits;
    bool m_WithReload;
    int m_Signals[2];  // raised in order; 0: none
    bool m_StopSet;
    bool m_ReloadSet;
};

// Globals, so the pointers stored by InstallSignalFlags stay valid for the child's whole run.
std::atomic<bool> g_Stop{false};
std::atomic<bool> g_Reload{false};

[[noreturn]] void RunFlagCase(const CFlagCase& c) {
    CSignalFlags flags;
    flags.m_Stop = &g_Stop;
    flags.m_SecondStopExits = c.m_SecondStopExits;
    if (c.m_WithReload) flags.m_Reload = &g_Reload;
    InstallSignalFlags(flags);
    for (int signal : c.m_Signals)
        if (signal != 0) std::raise(signal);
    // _Exit skips atexit handlers and destructors, so the parent sees exactly this code.
    std::_Exit(g_Stop.load() == c.m_StopSet && g_Reload.load() == c.m_ReloadSet ? 0 : 3);
}

TEST(ProcessSignalsTest, FlagsAreSetAsEachProgramExpects) {
    // The threadsafe style re-runs the test binary for each child instead of forking the running
    // process, which matters once tests start threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const CFlagCase cases[] = {
        {"a stop sets the flag", false, false, {SIGINT, 0}, true, false},
        {"SIGTERM stops as SIGINT does", false, false, {SIGTERM, 0}, true, false},
        {"a second stop is only a stop for runnoch-cli", false, false, {SIGINT, SIGTERM}, true, false},
        {"SIGHUP asks for a reload", true, true, {SIGHUP, 0}, false, true},
        {"SIGPIPE is ignored", true, true, {SIGPIPE, 0}, false, false},
    };
    for (const CFlagCase& c : cases) {
        SCOPED_TRACE(c.m_Name);
        // Each case runs in its own child; a different exit code, or death by a signal, fails only
        // that case.
        EXPECT_EXIT(RunFlagCase(c), testing::ExitedWithCode(0), "");
    }
}

TEST(ProcessSignalsTest, ASecondStopEndsAStuckRunTime) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // With m_SecondStopExits set, the second SIGINT finds the stop flag already true, and the
    // handler calls _exit(1).
    const CFlagCase c{"second stop", true, true, {SIGINT, SIGINT}, true, false};
    EXPECT_EXIT(RunFlagCase(c), testing::ExitedWithCode(1), "");
}

TEST(ProcessSignalsTest, SighupEndsAProgramWithoutReload) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const CFlagCase c{"no reload", false, false, {SIGHUP, 0}, false, false};
    // Without a reload flag no SIGHUP handler is installed, so the default action kills the child
    // with SIGHUP.
    EXPECT_EXIT(RunFlagCase(c), testing::KilledBySignal(SIGHUP), "");
}

TEST(ProcessSignalsTest, TheMainThreadWaitsForAStopSignal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        EXPECT_EXIT(
            {
                CStopSignals signals;
                std::raise(SIGPIPE);  // ignored
                // Sent to the process from another thread: the mask that
                // thread inherited keeps it for the wait.
                std::thread sender([signal] { ::kill(::getpid(), signal); });
                signals.Wait();
                sender.join();
                std::_Exit(0);
            },
            testing::ExitedWithCode(0), "");
    }
}

TEST(ProcessSignalsTest, AWaitingThreadCallsOnStopOnlyForASignal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The waiting thread takes the SIGTERM and runs the callback. The loop gives it up to 10
    // seconds, and EndWaiting then joins a thread that has already finished.
    EXPECT_EXIT(
        {
            CStopSignals signals;
            std::atomic<bool> stopped{false};
            signals.CallOnStop([&stopped] { stopped.store(true); });
            ::kill(::getpid(), SIGTERM);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!stopped.load() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            signals.EndWaiting();
            std::_Exit(stopped.load() ? 0 : 3);
        },
        testing::ExitedWithCode(0), "");
    // No signal is sent, so EndWaiting ends the wait with m_Ending set and the callback must not
    // run.
    EXPECT_EXIT(
        {
            CStopSignals signals;
            std::atomic<bool> stopped{false};
            signals.CallOnStop([&stopped] { stopped.store(true); });
            signals.EndWaiting();  // a normal end: no signal came
            std::_Exit(stopped.load() ? 3 : 0);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace rn
