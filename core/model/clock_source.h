// The run-time's one answer to "what time is it": the calendar time that the
// trace, the start-up log, the alarms and their log write, and the virtual
// clock of a run-time that tests drive.
//
// By default the clock is the wall clock (the system's calendar time, shown
// in local time). After UseVirtualClock it is a virtual clock: it starts at
// kVirtualEpoch ("01-Jan-30 00:00:00", shown as written, whatever the time
// zone) and moves only when the time base is advanced (CTimeBase::AdvanceTo),
// 100 ms per tick, so two runs of one test write the same times byte for
// byte.
//
// Process-wide, like the database mutex: one clock per process. The mode is
// chosen once, before the application is created (the console program's
// --virtual-time; the Lab keeps the wall clock, also while its plant clock
// is held, see lab/lab_clock.h); reading it is safe from any thread
// and costs an atomic load (plus the breakdown into fields for BreakDown).
#pragma once

#include <cstdint>
#include <ctime>

namespace rn {

// Calendar time of virtual time 0: 2030-01-01 00:00:00 (UTC, shown as such).
constexpr std::time_t kVirtualEpoch = 1893456000;

// Switches the process to the virtual clock at time 0; the wall clock
// otherwise. Called before the application is created (and by tests).
void UseVirtualClock(bool on);
bool VirtualClockInUse();

// Milliseconds of virtual time since the start (0 on the wall clock).
int64_t VirtualMilliseconds();
// Sets the virtual time; only the time base calls it, as it ticks, under the
// database mutex. Ignored on the wall clock.
void SetVirtualMilliseconds(int64_t ms);

// Calendar seconds now: the system's time, or kVirtualEpoch plus the whole
// seconds of virtual time.
std::time_t ClockNow();
// `t` broken into fields as the logs show it: local time on the wall clock,
// the plain calendar fields (no time zone, no daylight saving) on the
// virtual clock.
void ClockBreakDown(std::time_t t, struct tm& out);
// Both at once: the fields of ClockNow.
void ClockNowFields(struct tm& out);

}  // namespace rn
