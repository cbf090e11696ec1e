// CLabClock: the Lab's plant clock. The view's 100 ms timer asks it for
// ticks of the core's time base: one per timer event while it runs, ten
// while it runs at 10 times speed, none while it is held; while held, Step
// gives exactly one tick (100 ms of plant time). Holding the clock holds
// every timer of the application, since timers count nothing but ticks;
// inputs the engineer changes still run the state machines at once.
//
// The plant time it shows is the time base's ticks since the configuration
// started; the log files keep the wall clock's times of day.
//
// Threads: window thread only (the view's timer and the menu).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace rn {

class CLabClock {
public:
    enum class Mode { kRun, kHold, kFast };
    static constexpr int kFastFactor = 10;
    static constexpr int64_t kTickMs = 100;

    // `tick` runs one tick of the core's time base; `changed` (may be empty)
    // hears every change of mode or time.
    CLabClock(std::function<void()> tick, std::function<void()> changed = {});

    void SetMode(Mode mode);
    Mode GetMode() const { return m_Mode; }
    // A timer event: kFastFactor ticks at 10 times speed, one when running,
    // none when held.
    void OnTimer();
    // One tick while held; false (nothing done) otherwise.
    bool Step();
    // A new configuration starts at plant time 0; the mode stays.
    void Reset();

    int64_t Milliseconds() const { return m_Ticks * kTickMs; }
    // The plant time and the mode: "0:01:23.4 held" ("running", "10x").
    std::string Text() const;

private:
    void Tick(int count);

    std::function<void()> m_Tick;
    std::function<void()> m_Changed;
    Mode m_Mode = Mode::kRun;
    int64_t m_Ticks = 0;
};

}  // namespace rn
