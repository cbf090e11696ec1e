// CTimeBase: the four clock lists ("none", "100ms", "sec", "min") of the
// timers and the 100 ms tick that drives them.
//
// Threads: timers join and leave the lists while the configuration is loaded
// and linked (loading thread). Tick is called by the host's time base (a
// thread of its own in the console program) and holds the database mutex
// while it walks a list. Clear runs at shutdown after the tick has stopped.
//
// Virtual time (core/model/clock_source.h): on a run-time started with the
// virtual clock nothing calls Tick on the wall clock; AdvanceTo runs the
// ticks instead, from whichever thread asks (a client session writing the
// pseudo-object "CLOCK", the Lab's step button), under one hold of the
// database mutex, so every state machine has settled after each tick and
// the caller sees the whole advance at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rn {

// What a clock list calls once per period of its clock.
class CClockClient {
public:
    virtual void OnClockTick() = 0;

protected:
    ~CClockClient() = default;
};

class CTimeBase {
public:
    enum { kNone = 0, k100ms = 1, kSec = 2, kMin = 3, kLists = 4 };

    CTimeBase() = default;
    CTimeBase(const CTimeBase&) = delete;
    CTimeBase& operator=(const CTimeBase&) = delete;

    // Appends the client to the list named `keyword`; false for any other text.
    bool AddToTimeBase(CClockClient* client, const std::string& keyword);
    // Takes the client out of every list (a timer that is deleted).
    void RemoveFromTimeBase(CClockClient* client);
    void Tick();
    void Clear();

    // Virtual clock only: runs every tick whose time lies after the current
    // virtual time and at or before `milliseconds` (ticks fall on multiples
    // of kTickMs), each at its own time, then sets the clock to
    // `milliseconds`. Takes the database mutex for the whole advance. False,
    // with nothing done, on the wall clock, for a time before the current
    // one, or for an advance longer than kMaxAdvanceMs (so that one request
    // cannot hold the mutex for days of plant time).
    bool AdvanceTo(int64_t milliseconds);
    static constexpr int64_t kTickMs = 100;
    static constexpr int64_t kMaxAdvanceMs = 24LL * 3600 * 1000;

    size_t ListSize(int list) const { return m_Lists[list].size(); }
    int TickCounter() const { return m_TickCounter; }
    int SecondCounter() const { return m_SecondCounter; }

private:
    void TickList(int list);

    std::vector<CClockClient*> m_Lists[kLists];  // not owned
    int m_TickCounter = 0;    // 100 ms ticks, up to 10
    int m_SecondCounter = 0;  // seconds, up to 60
};

}  // namespace rn
