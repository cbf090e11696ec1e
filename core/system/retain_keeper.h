// CRetainKeeper: keeps the retained-state file up to date while the
// application runs. Once a second it takes the retained values under the
// database mutex (a walk of the objects, no disk), lets the mutex go and,
// when they differ from what the file holds, writes the file anew
// (core/files/retain_file.h). Stop writes a last time.
//
// A write that fails (a read-only or full directory) is reported once in the
// start-up log; the next write that succeeds after it is reported too. The
// run-time goes on either way.
//
// Threads: Start, Stop and SetMarked on the host's main thread (SetMarked
// also from a reload); WriteNow from any thread but the time base (it takes
// the database mutex). The keeper's own thread does the periodic writes.
#pragma once

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/files/retain_file.h"
#include "core/system/layer_guard.h"
#include "core/system/retained_state.h"

namespace rn {

class CRtdb;
class CMessageSink;

class CRetainKeeper {
public:
    CRetainKeeper() = default;
    ~CRetainKeeper();
    CRetainKeeper(const CRetainKeeper&) = delete;
    CRetainKeeper& operator=(const CRetainKeeper&) = delete;

    // `written`: the records the file holds now (those just restored), so
    // that an unchanged application is not written again.
    void Start(CRtdb& rtdb, const std::string& fileName, const std::string& application,
               const std::set<std::string>& marked, std::vector<CRetainRecord> written,
               CMessageSink* log, int periodMs = 1000);
    // Ends the thread, then writes the file if anything changed.
    void Stop();
    bool Running() const { return m_Thread.joinable(); }
    void SetMarked(const std::set<std::string>& marked);
    // One round: capture, compare, write. True when the file is up to date.
    bool WriteNow();

private:
    void Run(int periodMs);

    CRtdb* m_Rtdb = nullptr;
    std::string m_FileName;
    std::string m_Application;
    CMessageSink* m_Log = nullptr;

    std::mutex m_Mutex;  // guards the three below; never held while taking the database mutex
    std::condition_variable m_Wake;
    bool m_Stopping = false;
    std::set<std::string> m_Marked;

    std::mutex m_WriteMutex;  // one write at a time; guards the two below
    std::vector<CRetainRecord> m_Written;
    std::vector<CRetainSample> m_Samples;  // kept: its capacity is reused
    bool m_Failing = false;

    std::thread m_Thread;
};

}  // namespace rn
