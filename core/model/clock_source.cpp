/*
 * Keeps the clock mode and the virtual milliseconds in two process-wide atomics. Each reader
 * checks the mode first, so wall-clock callers never see the virtual value.
 */
#include "core/model/clock_source.h"

#include <atomic>

namespace rn {
namespace {
std::atomic<bool> g_Virtual{false};
std::atomic<int64_t> g_VirtualMs{0};
}  // namespace

void UseVirtualClock(bool on) {
    // Time is zeroed before the mode flag changes, so a thread that sees the new mode also sees
    // time 0.
    g_VirtualMs.store(0);
    g_Virtual.store(on);
}

bool VirtualClockInUse() { return g_Virtual.load(std::memory_order_acquire); }

int64_t VirtualMilliseconds() {
    return VirtualClockInUse() ? g_VirtualMs.load(std::memory_order_acquire) : 0;
}

void SetVirtualMilliseconds(int64_t ms) {
    if (VirtualClockInUse()) g_VirtualMs.store(ms, std::memory_order_release);
}

std::time_t ClockNow() {
    if (!VirtualClockInUse()) return std::time(nullptr);
    // Only whole seconds are added, so 2500 ms gives kVirtualEpoch + 2.
    return kVirtualEpoch + static_cast<std::time_t>(g_VirtualMs.load(std::memory_order_acquire) / 1000);
}

void ClockBreakDown(std::time_t t, struct tm& out) {
    if (VirtualClockInUse()) {
        gmtime_r(&t, &out);
        out.tm_isdst = 0;
    } else {
        localtime_r(&t, &out);
    }
}

void ClockNowFields(struct tm& out) { ClockBreakDown(ClockNow(), out); }

}  // namespace rn
