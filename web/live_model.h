// CLiveModel: what runnoch-web knows about the run-time, shared between the
// feed (which fills it from the RTDB client's replies and events) and the
// HTTP handlers (which read it for pages and event streams).
//
// It keeps, for every object, its latest ".Val" text and the text the
// monitor shows for it, and for the objects that hold data (data,
// parameters, up/down counters, strings, switchpoints) also ".Dat"; for
// every such attribute whose value is a number, a trend:
// the changes of the last history window, each value held until the next
// (kMaxTrendPoints at most, the oldest dropped first); for every state
// machine the last kMaxTransitions transitions. Changes are numbered; a
// journal of the last kJournalSize change numbers lets each event stream
// send only what changed since its last message, merged per object, so a
// slow stream never makes the model grow: it skips to the latest values, or
// starts again from a full list when it fell out of the journal.
//
// Threads: every method may be called from any thread; one mutex guards
// everything, held only for short copies. WaitForChanges blocks the
// calling thread (an HTTP worker) until a change, the time-out or Stop.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/model/attributes.h"
#include "net/thread_annotations.h"

namespace rn::web {

// Milliseconds since the epoch, the time base of everything shown.
double NowMs();

struct CObjectInfo {
    std::string m_Name;
    std::string m_Keyword;                 // "DI", "VFSM"...
    int m_Type = 0;                        // type code 1..19
    std::vector<std::string> m_StateNames;  // VFSM and CMD: entry n = "n text"
    std::string m_VfsmType;                // VFSM: the type's name
    bool m_HasData = false;                // ".Dat" is followed too
};

// The attributes followed: ".Val" (1) of every object, ".Dat" (17) of those
// with m_HasData.
constexpr int kFollowVal = kAttrVal;
constexpr int kFollowDat = kAttrDat;
// Whether objects of a type code hold data worth following in ".Dat".
bool TypeHasData(int type);

// The trends' CSV: "time,NAME..." then one line per change (ISO 8601 in
// UTC with milliseconds), every column holding its value at that time
// (empty before its first value and where it was no number). `columns[i]`
// holds the [time, value] points of `names[i]` in time order.
std::string TrendCsvText(const std::vector<std::string>& names,
                         const std::vector<std::vector<std::pair<double, double>>>& columns);

class CLiveModel {
public:
    static constexpr std::size_t kJournalSize = 100000;
    static constexpr std::size_t kMaxTrendPoints = 50000;
    static constexpr std::size_t kMaxTransitions = 50;

    explicit CLiveModel(std::chrono::minutes history);
    CLiveModel(const CLiveModel&) = delete;
    CLiveModel& operator=(const CLiveModel&) = delete;

    // A new object table (after a (re)connection): values, trends and
    // transitions of objects that are still there are kept; every stream
    // starts again from the full list.
    void Reset(std::vector<CObjectInfo> objects);
    // The run-time's connection: shown in the page.
    void SetConnected(bool connected, const std::string& why);
    // The text of `attribute` (kFollowVal, kFollowDat) of `name` changed
    // (`isEvent`) or was read at `timeMs`. A read is ignored once an event
    // for the attribute arrived after the last Reset: the event may have
    // overtaken the read's reply. Unknown names and attributes are ignored.
    void OnValue(const std::string& name, int attribute, const std::string& value, double timeMs,
                 bool isEvent = true);

    // JSON texts for the HTTP handlers.
    std::string SnapshotJson() const;  // {"seq", "connected", "objects": [...]}
    // One object's state machine view; false when there is no such machine.
    bool MachineJson(const std::string& name, std::string& json) const;
    // The trend of one attribute ("Level.Dat"): {"name", "now", "from",
    // "points": [[t, v]...]}; v is null where the value was no number.
    bool TrendJson(const std::string& qualifiedName, std::string& json) const;
    // The trends of several attributes as CSV: "time,NAME.ATTR..." then one
    // line per change, every column holding its value at that time (empty
    // before its first value). Unknown names are left out.
    std::string TrendCsv(const std::vector<std::string>& qualifiedNames) const;
    // The trend points of one attribute, [time, value] (NaN where the value
    // was no number); false when the attribute is not followed.
    bool TrendPoints(const std::string& qualifiedName, std::vector<std::pair<double, double>>& points) const;
    // The VFSM type of a machine; empty when `name` is none.
    std::string MachineType(const std::string& name) const;
    bool HasObject(const std::string& name) const;

    // Event streams. `seq` is the number of the last change the stream sent
    // (0 at first). Waits until there is a newer change, `timeout` passes or
    // Stop is called. Returns the message to send: empty on a time-out,
    // else the text of one server-sent event ("event: changes" with the
    // merged changes, "event: reset" when the stream must reload the list,
    // "event: status" on a connection change), and advances `seq`. `stopped`
    // is set once Stop was called.
    std::string WaitForChanges(uint64_t& seq, uint64_t& generation, bool& connectedShown,
                               std::chrono::milliseconds timeout, bool& stopped);
    uint64_t Generation() const;
    uint64_t Sequence() const;
    void Stop();

private:
    struct CPoint {
        double m_Time;
        double m_Value;
    };
    struct CTransitionRecord {
        double m_Time;
        int m_From;
        int m_To;
    };
    struct CAttribute {
        std::string m_Value;
        bool m_HasValue = false;
        double m_ChangedAt = 0;    // time of the last change seen
        bool m_EventSeen = false;  // an event arrived since the last Reset
        std::deque<CPoint> m_Trend;
    };
    struct CObject {
        CObjectInfo m_Info;
        CAttribute m_Val;
        CAttribute m_Dat;
        uint64_t m_Seq = 0;  // number of its last change
        std::deque<CTransitionRecord> m_Transitions;
        std::string m_Json;  // its JSON for the list and the streams, made at each change
    };

    std::string ShownLocked(const CObject& object) const RN_REQUIRES(m_Mutex);
    void TrimTrendLocked(CAttribute& attribute, double nowMs) RN_REQUIRES(m_Mutex);
    // The followed attribute "Name.Val" or "Name.Dat"; null when none.
    const CAttribute* FindLocked(const std::string& qualifiedName) const RN_REQUIRES(m_Mutex);
    // Makes m_Json of `object`: once per change, shared by every stream.
    void MakeJsonLocked(CObject& object) const RN_REQUIRES(m_Mutex);

    const double m_HistoryMs;

    mutable CMutex m_Mutex;
    std::condition_variable m_Changed;
    // In the run-time's list order.
    std::vector<CObject> m_Objects RN_GUARDED_BY(m_Mutex);
    // Name -> index in m_Objects.
    std::unordered_map<std::string, std::size_t> m_Index RN_GUARDED_BY(m_Mutex);
    // Change number, object index.
    std::deque<std::pair<uint64_t, std::size_t>> m_Journal RN_GUARDED_BY(m_Mutex);
    uint64_t m_Seq RN_GUARDED_BY(m_Mutex) = 0;
    uint64_t m_Generation RN_GUARDED_BY(m_Mutex) = 1;
    bool m_Connected RN_GUARDED_BY(m_Mutex) = false;
    std::string m_ConnectionText RN_GUARDED_BY(m_Mutex);
    bool m_Stopped RN_GUARDED_BY(m_Mutex) = false;
};

}  // namespace rn::web
