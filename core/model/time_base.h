// CTimeBase: the four clock lists ("none", "100ms", "sec", "min") of the
// timers and the 100 ms tick that drives them.
//
// Threads: timers join and leave the lists while the configuration is loaded
// and linked (loading thread). Tick is called by the host's time base (a
// thread of its own in the console program) and holds the database mutex
// while it walks a list. Clear runs at shutdown after the tick has stopped.
#pragma once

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
