// C_TI: the timer, a counter whose increments come from a clock of the time
// base. While it runs, every tick of its clock adds one, so its constant is a
// timeout in clock periods.
//
// The timer joins the clock list named by its "Clock" entry while ReadConfig
// reads it, before the loader has accepted the object; the destructor takes it
// out again, so a timer that the loader deletes (a refused configuration or a
// duplicate name) leaves no pointer behind. The time base is not owned and
// must outlive the timer (CVfsmSystem holds it before the RTDB).
//
// Threads: OnClockTick runs in the time base's thread under the database
// mutex. Joining and leaving the list take that mutex too, so a tick in
// progress never sees a half-changed list.
#pragma once

#include <string>
#include <vector>

#include "core/model/time_base.h"
#include "core/objects/counter.h"

namespace rn {

class C_TI : public C_CNT, public CClockClient {
public:
    explicit C_TI(const std::string& name);
    ~C_TI() override;

    bool ReadConfig(const std::vector<std::string>& lines) override;
    using C_CNT::GetAttribute;
    bool GetAttribute(int code, std::string& out) override;

    // One period of the timer's clock.
    void OnClockTick() override;

    const std::string& ClockName() const { return m_ClockName; }
    // The time base whose list the timer joined, or null.
    CTimeBase* JoinedTimeBase() const { return m_TimeBase; }
    // A reload: the timer leaves its clock's list (a removed timer), or
    // leaves it and joins the same clock of the system's time base (a timer
    // read beside the running application and added to it).
    void LeaveClock();
    void RejoinClock() { JoinClock(std::string(m_ClockName)); }

private:
    void JoinClock(const std::string& clock);

    std::string m_ClockName;          // the "Clock" text as written; .Uni
    CTimeBase* m_TimeBase = nullptr;  // not owned; set while in a clock list
};

}  // namespace rn
