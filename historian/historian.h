// CHistorian: watches one run-time's attributes through the RTDB protocol
// and hands every change worth storing to the writer.
//
// Which changes are stored: per attribute its CPolicy (HIST.conf): a value
// text equal to the last one stored is not a change; a numeric change within
// the deadband is held back; within min-interval of the last row the latest
// value waits and is stored when the interval is over; after max-interval
// without a row the value in force is stored again. A change of quality is
// always stored. Times are the historian's clock when the event arrived, in
// milliseconds (the protocol carries no time of its own).
//
// While the run-time cannot be reached, and when the historian stops, every
// watched attribute gets a gap row (quality unreachable); after a
// (re)connection the value in force is stored again.
//
// Threads: Run is the historian's own thread (connecting, subscribing, the
// intervals); CRtdbClient's event thread calls OnRtdb, which only takes the
// table's mutex, decides and queues: the event is acknowledged at once.
// Stop may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "historian/hist_config.h"
#include "historian/hist_writer.h"
#include "net/thread_annotations.h"
#include "client/rtdb_client.h"

namespace rn::hist {

struct CHistorianOptions {
    std::string m_Host = "localhost";
    uint16_t m_Port = 59091;
    std::string m_Password;
    CHistConfig m_Config;
};

class CHistorian {
public:
    static constexpr int kMaxBackoffSeconds = 10;
    // At a stop, events still on their way are taken until none came for
    // kDrainQuietMs (kDrainMaxMs at most).
    static constexpr int kDrainQuietMs = 300;
    static constexpr int kDrainMaxMs = 3000;

    CHistorian(CHistorianOptions options, CWriter& writer);
    ~CHistorian();

    // Until Stop. Then takes the events still on their way, writes the gap
    // rows and disconnects.
    void Run();
    void Stop();

    // Pure decision, exposed for tests: does `value` at `nowMs` make a row
    // for an attribute whose last row is `lastValue` (`hasLast`)?
    static bool Differs(const CPolicy& policy, bool hasLast, const std::string& lastValue,
                        int lastQuality, const std::string& value, int quality);

private:
    using Clock = std::chrono::steady_clock;
    struct CEntry {
        CPolicy m_Policy;
        int m_Type = 0;             // the object's type code
        int32_t m_Attribute = 0;
        bool m_HasRow = false;      // a row of this value is stored
        std::string m_RowValue;     // value of the last row
        int m_RowQuality = QualityUnreachable;
        int64_t m_RowMs = 0;        // time of the last row
        std::string m_Latest;       // the value in force
        int m_LatestQuality = QualityUnreachable;
        bool m_HasLatest = false;
        bool m_Waiting = false;     // a change waits for min-interval
        uint64_t m_Events = 0;
    };

    void OnRtdb(int32_t code, const std::string& name, const std::string& value);
    // m_Mutex held: the value is in force now; stores it when it should be.
    void TakeLocked(const std::string& name, CEntry& entry, const std::string& value, int64_t nowMs,
                    bool force) RN_REQUIRES(m_Mutex);
    void StoreLocked(const std::string& name, CEntry& entry, int64_t nowMs) RN_REQUIRES(m_Mutex);
    // m_Mutex held: min- and max-interval rows that are due.
    void IntervalsLocked(int64_t nowMs) RN_REQUIRES(m_Mutex);
    void GapLocked(int64_t nowMs) RN_REQUIRES(m_Mutex);

    bool ConnectRuntime();
    struct CCandidate {
        std::string m_Object;
        int m_Type = 0;
        int32_t m_Attribute = 0;
    };
    bool WatchList(std::vector<CCandidate>& out);
    void Log(const std::string& text);

    const CHistorianOptions m_Options;
    CWriter& m_Writer;
    CRtdbClient m_Client;
    bool m_RuntimeUp = false;   // Run's thread
    std::string m_LastLoss;     // Run's thread

    CMutex m_Mutex;
    std::condition_variable m_Wake;
    bool m_Stop RN_GUARDED_BY(m_Mutex) = false;
    bool m_RuntimeLost RN_GUARDED_BY(m_Mutex) = false;
    Clock::time_point m_LastEvent RN_GUARDED_BY(m_Mutex){};
    std::map<std::string, CEntry> m_Entries RN_GUARDED_BY(m_Mutex);  // "Tank.Val"
};

int64_t WallClockMs();

}  // namespace rn::hist
