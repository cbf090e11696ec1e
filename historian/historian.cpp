/*
 * Keeps the store in step with one run-time. Run connects with a doubling back-off, lists every
 * object through WatchList and subscribes to each attribute whose policy stores it. Then, on each
 * tick of about 100 ms, it stores the min- and max-interval rows that are due. OnRtdb runs on the
 * client's event thread and decides each event through TakeLocked and Differs. Both threads share
 * m_Entries, m_Stop and m_RuntimeLost under m_Mutex. Losing the run-time or stopping writes one
 * gap row per watched attribute through GapLocked.
 */
#include "historian/historian.h"

#include <cmath>
#include <cstdio>
#include <set>

#include "core/model/attributes.h"
#include "net/rtdb_protocol.h"
#include "client/client_options.h"

namespace rn::hist {

// Wall-clock milliseconds are used only for row times. Waits, back-off and the drain use the
// steady Clock, so a clock step changes no timing.
int64_t WallClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

CHistorian::CHistorian(CHistorianOptions options, CWriter& writer)
    : m_Options(std::move(options)), m_Writer(writer) {
    // Every notification of the client, events and the closed connection alike, goes to OnRtdb;
    // the context pointer is not used.
    m_Client.SetCallback([this](int32_t code, const std::string& name, const std::string& value,
                                void*) { OnRtdb(code, name, value); });
}

CHistorian::~CHistorian() { m_Client.Disconnect(false); }

void CHistorian::Log(const std::string& text) {
    std::fprintf(stderr, "runnoch-historian: %s\n", text.c_str());
}

void CHistorian::Stop() {
    CMutexLock lock(m_Mutex);
    m_Stop = true;
    m_Wake.notify_all();
}

// The value is compared with the last stored row, not the last event, so slow drift adds up until
// it leaves the band. With an absolute deadband of 1.0 and a last row of "10.0", "10.4" gives
// false and "11.2" gives true. With m_Percent and a deadband of 2, a last row of "50" gives a band
// of 1.0.
bool CHistorian::Differs(const CPolicy& policy, bool hasLast, const std::string& lastValue,
                         int lastQuality, const std::string& value, int quality) {
    // A first value or any change of quality always makes a row, whatever the deadband.
    if (!hasLast || quality != lastQuality) return true;
    if (value == lastValue) return false;
    double last = 0;
    double now = 0;
    // If either text is not a number, or there is no deadband, two different texts always count as
    // a change.
    if (policy.m_Deadband > 0 && NumberOfValue(lastValue, last) && NumberOfValue(value, now)) {
        // A percent band is taken from the last row's magnitude, so after a row of 0 the band is 0
        // and any numeric change is stored.
        const double band = policy.m_Percent ? std::fabs(last) * policy.m_Deadband / 100.0
                                             : policy.m_Deadband;
        return std::fabs(now - last) > band;
    }
    return true;
}

// Records the queued value as the last row, so that later Differs and interval checks measure from
// it. It also clears m_Waiting because the held change is now stored.
void CHistorian::StoreLocked(const std::string& name, CEntry& entry, int64_t nowMs) {
    CSample sample;
    sample.m_Name = name;
    sample.m_TimeMs = nowMs;
    sample.m_Value = entry.m_Latest;
    sample.m_Quality = entry.m_LatestQuality;
    m_Writer.Add(std::move(sample));
    entry.m_HasRow = true;
    entry.m_RowValue = entry.m_Latest;
    entry.m_RowQuality = entry.m_LatestQuality;
    entry.m_RowMs = nowMs;
    entry.m_Waiting = false;
}

void CHistorian::TakeLocked(const std::string& name, CEntry& entry, const std::string& value,
                            int64_t nowMs, bool force) {
    // The value in force is updated even when no row follows, so a later interval row or gap flush
    // stores the newest value.
    entry.m_Latest = value;
    entry.m_LatestQuality = QualityOfValue(entry.m_Type, entry.m_Attribute, value);
    entry.m_HasLatest = true;
    if (!force && !Differs(entry.m_Policy, entry.m_HasRow, entry.m_RowValue, entry.m_RowQuality,
                           value, entry.m_LatestQuality)) {
        // A held change that returns within the band of the last row is dropped rather than stored
        // later.
        entry.m_Waiting = false;  // back within the band of the last row
        return;
    }
    const double minMs = entry.m_Policy.m_MinInterval * 1000.0;
    // Inside min-interval the change waits for IntervalsLocked. With a min-interval of 1 s, a row
    // at 0 ms and a change at 200 ms, the change is stored at the first tick at or after 1000 ms.
    // After an unreachable row this hold is skipped, so the first value after a reconnection is
    // stored at once.
    if (!force && minMs > 0 && entry.m_HasRow && entry.m_RowQuality != QualityUnreachable &&
        static_cast<double>(nowMs - entry.m_RowMs) < minMs) {
        entry.m_Waiting = true;
        return;
    }
    StoreLocked(name, entry, nowMs);
}

// Runs once per Run tick, so interval rows land up to about 100 ms late. Entries without a row,
// without a value in force after a gap, or whose last row is a gap are skipped.
void CHistorian::IntervalsLocked(int64_t nowMs) {
    for (auto& [name, entry] : m_Entries) {
        if (!entry.m_HasRow || !entry.m_HasLatest || entry.m_RowQuality == QualityUnreachable) continue;
        const double age = static_cast<double>(nowMs - entry.m_RowMs);
        // A waiting change has priority. Otherwise, with a max-interval of 0.5 s, the value in
        // force is repeated at the first tick at or after 500 ms since the last row, even if it
        // never changed.
        if (entry.m_Waiting && age >= entry.m_Policy.m_MinInterval * 1000.0)
            StoreLocked(name, entry, nowMs);
        else if (entry.m_Policy.m_MaxInterval > 0 && age >= entry.m_Policy.m_MaxInterval * 1000.0)
            StoreLocked(name, entry, nowMs);
    }
}

// Gives each entry a gap row unless its last row already is one, so repeated losses or a loss
// followed by a stop write only one gap.
void CHistorian::GapLocked(int64_t nowMs) {
    for (auto& [name, entry] : m_Entries) {
        // A change still waiting for min-interval is stored first.
        if (entry.m_Waiting) StoreLocked(name, entry, nowMs);
        if (entry.m_HasRow && entry.m_RowQuality == QualityUnreachable) continue;
        CSample gap;
        gap.m_Name = name;
        gap.m_TimeMs = nowMs;
        gap.m_HasValue = false;
        gap.m_Quality = QualityUnreachable;
        m_Writer.Add(std::move(gap));
        entry.m_HasRow = true;
        entry.m_RowValue.clear();
        entry.m_RowQuality = QualityUnreachable;
        entry.m_RowMs = nowMs;
        // Without a value in force IntervalsLocked stays quiet. Because the last row's quality is
        // unreachable, Differs stores the next value even if its text is unchanged.
        entry.m_HasLatest = false;
    }
}

void CHistorian::OnRtdb(int32_t code, const std::string& name, const std::string& value) {
    if (code == rtdb::Event) {
        // The time is read before the lock, so a row carries the arrival time and not the time
        // spent waiting for Run.
        const int64_t now = WallClockMs();
        CMutexLock lock(m_Mutex);
        // Every event, even for an unwatched name, counts as traffic for the drain at a stop.
        m_LastEvent = Clock::now();
        const auto it = m_Entries.find(name);
        if (it == m_Entries.end()) return;
        // The counter lets ConnectRuntime see that an event overtook the reply to its
        // subscription.
        ++it->second.m_Events;
        TakeLocked(name, it->second, value, now, false);
    } else if (code == rtdb::Closed) {
        CMutexLock lock(m_Mutex);
        // Run sees this on its next wait and records the gap.
        m_RuntimeLost = true;
        m_Wake.notify_all();
    }
}

// Pairs every listed object with every candidate attribute: the ones named in the configuration
// plus Val and Dat. Three objects and four attributes give twelve candidates. A type the run-time
// does not know or cannot list is skipped, but any other failure aborts the whole list.
bool CHistorian::WatchList(std::vector<CCandidate>& out) {
    out.clear();
    std::set<int32_t> attributes = m_Options.m_Config.NamedAttributes();
    attributes.insert(kAttrVal);
    attributes.insert(kAttrDat);
    for (int type = kTypeVFSM; type < kTypeCount; ++type) {
        std::string list;
        const int32_t result = m_Client.Get(TypeNameOf(type), kAttrLst, list);
        if (result == rtdb::ResultUnknownObject || result == rtdb::ResultWrongAttribute) continue;
        if (result != rtdb::ResultOk) {
            Log("cannot list the objects: " + std::string(rtdb::ResultText(result)));
            return false;
        }
        for (const std::string& object : client::SplitNameList(list))
            for (const int32_t attribute : attributes) out.push_back(CCandidate{object, type, attribute});
    }
    return true;
}

bool CHistorian::ConnectRuntime() {
    const std::string where = m_Options.m_Host + ":" + std::to_string(m_Options.m_Port);
    // The same reason is logged only once, so retries every few seconds do not flood the log. A
    // successful connection clears it.
    auto fail = [&](const std::string& why) {
        m_Client.Disconnect(false);
        if (why != m_LastLoss) Log(why);
        m_LastLoss = why;
        return false;
    };
    {
        CMutexLock lock(m_Mutex);
        // Cleared before Open, so a Closed that arrives during this session's subscribing is
        // caught at the end.
        m_RuntimeLost = false;
    }
    if (std::string why; !m_Client.Open(m_Options.m_Host, m_Options.m_Port, m_Options.m_Password, why))
        return fail(why);
    std::vector<CCandidate> candidates;
    if (!WatchList(candidates)) return fail("the run-time at " + where + " did not answer");

    std::size_t watched = 0;
    for (const auto& [object, type, attribute] : candidates) {
        const std::string name = object + std::string(rtdb::AttributeCodeText(attribute));
        const bool byDefault = attribute == kAttrVal || attribute == kAttrDat;
        // Val and Dat are stored unless a rule says otherwise. Other attributes are stored only
        // when a rule asks for them.
        const CPolicy policy = m_Options.m_Config.PolicyFor(name, byDefault);
        if (!policy.m_Store) continue;
        uint64_t eventsBefore = 0;
        {
            // The entry exists before its subscription, so that an event
            // that overtakes the reply is kept.
            CMutexLock lock(m_Mutex);
            CEntry& entry = m_Entries[name];
            entry.m_Policy = policy;
            entry.m_Type = type;
            entry.m_Attribute = attribute;
            eventsBefore = entry.m_Events;
        }
        std::string value;
        const int32_t result = m_Client.Subscribe(object, attribute, value);
        if (result == rtdb::ResultUnknownObject || result == rtdb::ResultWrongAttribute ||
            result == rtdb::ResultTooLargeData) {
            // Most objects have no .Dat; a rule may name an attribute that
            // only some objects have.
            CMutexLock lock(m_Mutex);
            const auto it = m_Entries.find(name);
            // An entry that already has rows from an earlier session is kept, so its gap state
            // survives.
            if (it != m_Entries.end() && !it->second.m_HasRow) m_Entries.erase(it);
            continue;
        }
        if (result != rtdb::ResultOk)
            return fail("the run-time at " + where +
                        " did not answer: " + std::string(rtdb::ResultText(result)));
        ++watched;
        CMutexLock lock(m_Mutex);
        CEntry& entry = m_Entries[name];
        // An event taken meanwhile carries a newer value than the reply.
        if (entry.m_Events == eventsBefore) TakeLocked(name, entry, value, WallClockMs(), false);
    }
    CMutexLock lock(m_Mutex);
    // A run-time lost while subscribing fails the attempt; Run will try again after its back-off.
    if (m_RuntimeLost) return fail("lost the run-time at " + where + " while subscribing");
    m_LastLoss.clear();
    Log("storing the run-time at " + where + ": " + std::to_string(watched) + " attributes");
    return true;
}

// The loop wakes at most every 100 ms, or at once on a stop or a loss. On a failed attempt the
// next one waits 1, 2, 4, 8 and then 10 s. After a loss the first try comes 1 s later.
void CHistorian::Run() {
    int backoff = 1;
    Clock::time_point nextTry = Clock::now();
    for (;;) {
        bool lost = false;
        {
            const auto until = Clock::now() + std::chrono::milliseconds(100);
            CMutexLock lock(m_Mutex);
            // Waking for any other reason goes back to waiting until the same deadline.
            while (!m_Stop && !m_RuntimeLost && lock.WaitUntil(m_Wake, until) != std::cv_status::timeout) {
            }
            if (m_Stop) break;
            lost = m_RuntimeLost;
            m_RuntimeLost = false;
            IntervalsLocked(WallClockMs());
        }
        // A loss flag raised when no session is up is only cleared here.
        if (lost && m_RuntimeUp) {
            m_Client.Disconnect(false);
            m_RuntimeUp = false;
            {
                CMutexLock lock(m_Mutex);
                GapLocked(WallClockMs());
            }
            Log("lost the run-time at " + m_Options.m_Host + ":" + std::to_string(m_Options.m_Port) +
                "; a gap is recorded until it is back");
            m_LastLoss.clear();
            backoff = 1;
            nextTry = Clock::now() + std::chrono::seconds(backoff);
        }
        if (!m_RuntimeUp && Clock::now() >= nextTry) {
            if (ConnectRuntime()) {
                m_RuntimeUp = true;
                backoff = 1;
            } else {
                nextTry = Clock::now() + std::chrono::seconds(backoff);
                backoff = std::min(backoff * 2, kMaxBackoffSeconds);
            }
        }
    }

    if (m_RuntimeUp) {
        // Events the run-time had already queued for this session still
        // come in; they are taken until the stream is quiet.
        const auto until = Clock::now() + std::chrono::milliseconds(kDrainMaxMs);
        CMutexLock lock(m_Mutex);
        // The quiet period counts from the stop. The drain ends after 300 ms without an event,
        // after 3000 ms in all, or on a loss.
        m_LastEvent = Clock::now();
        while (Clock::now() < until && !m_RuntimeLost &&
               Clock::now() - m_LastEvent < std::chrono::milliseconds(kDrainQuietMs)) {
            // The lock is released while sleeping so that OnRtdb can take the events still
            // arriving.
            lock.Unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            lock.Lock();
        }
    }
    m_Client.Disconnect(false);
    m_RuntimeUp = false;
    CMutexLock lock(m_Mutex);
    // At a stop every entry gets its gap row, after any change still waiting.
    GapLocked(WallClockMs());
}

}  // namespace rn::hist
