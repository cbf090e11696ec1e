/*
 * Drives the core's time base from the view's timer and the menu: OnTimer and Step both go through
 * Tick, which runs the tick callback `count` times, advances the tick counter and then calls the
 * change callback once. Text turns the counter's milliseconds into hours, minutes, seconds and
 * tenths followed by the mode word.
 */
#include "lab/lab_clock.h"

#include <cstdio>
#include <utility>

namespace rn {

CLabClock::CLabClock(std::function<void()> tick, std::function<void()> changed)
    : m_Tick(std::move(tick)), m_Changed(std::move(changed)) {}

void CLabClock::SetMode(Mode mode) {
    if (mode == m_Mode) return;
    m_Mode = mode;
    if (m_Changed) m_Changed();
}

// m_Tick is called without a check, so the clock needs a non-empty tick callback. The change
// callback fires once per batch rather than once per tick, and not at all for a count of 0.
void CLabClock::Tick(int count) {
    for (int i = 0; i < count; ++i) {
        m_Tick();
        ++m_Ticks;
    }
    if (count > 0 && m_Changed) m_Changed();
}

void CLabClock::OnTimer() {
    // Exactly the mode's ticks per timer event; missed events are not made up.
    switch (m_Mode) {
        case Mode::kRun: Tick(1); break;
        case Mode::kFast: Tick(kFastFactor); break;
        case Mode::kHold: break;
    }
}

bool CLabClock::Step() {
    if (m_Mode != Mode::kHold) return false;
    Tick(1);
    return true;
}

void CLabClock::Reset() {
    m_Ticks = 0;
    if (m_Changed) m_Changed();
}

std::string CLabClock::Text() const {
    const int64_t ms = Milliseconds();
    const char* mode = m_Mode == Mode::kHold ? "held" : m_Mode == Mode::kFast ? "10x" : "running";
    char text[80];
    // Hours are not wrapped at 24. For example, 3723500 ms gives 3723500/3600000 = 1 hour, 62 % 60
    // = 2 minutes, 3723 % 60 = 3 seconds and 37235 % 10 = 5 tenths, which prints as "1:02:03.5".
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%lld %s", static_cast<long long>(ms / 3600000),
                  static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60),
                  static_cast<long long>(ms / 100 % 10), mode);
    return text;
}

}  // namespace rn
