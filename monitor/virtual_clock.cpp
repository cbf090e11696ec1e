/*
 * Reads and advances the virtual time of a run-time through the "CLOCK" object's value attribute,
 * using the shared request channel, and formats millisecond spans as text. Read checks the reply
 * and caches it in m_Now. Advance sends relative "+N" writes in pieces of at most kMaxStepMs and
 * then calls Read, so Now() reflects the run-time's own answer rather than a sum kept locally.
 */
#include "monitor/virtual_clock.h"

#include <cstdio>

#include "net/rtdb_protocol.h"

namespace rn {

bool CVirtualClock::Read(int64_t& milliseconds, std::string& why) {
    std::string value;
    const int32_t result = m_Requests.Get(kName, kAttrVal, value);
    if (result != rtdb::ResultOk) {
        // A wrong attribute or an unknown object both mean the run-time has no virtual clock. Any
        // other failure is passed on with the protocol's own text.
        why = result == rtdb::ResultWrongAttribute || result == rtdb::ResultUnknownObject
                  ? "the run-time runs on the wall clock (start it with --virtual-time)"
                  : "cannot read the virtual clock: " + std::string(rtdb::ResultText(result));
        return false;
    }
    // At most 18 digits keeps std::stoll in range, since 999,999,999,999,999,999 is below 2^63. A
    // sign, a space or an empty reply is refused here.
    if (value.empty() || value.size() > 18 || value.find_first_not_of("0123456789") != std::string::npos) {
        why = "the run-time's clock reads \"" + value + "\", not a number of milliseconds";
        return false;
    }
    m_Now = milliseconds = std::stoll(value);
    return true;
}

bool CVirtualClock::Advance(int64_t milliseconds, std::string& why) {
    // In pieces: the client waits a second at most for each reply, and a
    // large application may take longer than that for hours of ticks.
    for (int64_t left = milliseconds; left > 0;) {
        // For example, 25000 ms goes out as +10000, +10000 and +5000. A zero or negative count
        // sends nothing.
        const int64_t step = left < kMaxStepMs ? left : kMaxStepMs;
        const int32_t result = m_Requests.Set(kName, "+" + std::to_string(step), kAttrVal);
        if (result != rtdb::ResultOk) {
            why = "the run-time refused to advance its clock by " + std::to_string(step) + " ms (" +
                  std::string(rtdb::ResultText(result)) + ")";
            return false;
        }
        left -= step;
    }
    int64_t now = 0;
    // The read-back runs after the loop whatever the count, so m_Now holds the clock the run-time
    // reports.
    return Read(now, why);
}

std::string FormatSpan(int64_t milliseconds) {
    const int64_t hours = milliseconds / 3600000;
    const int64_t minutes = milliseconds / 60000 % 60;
    // Example: 3723400 ms gives 1 h, 62 % 60 = 2 min, and 3400 ms, which is 3.400 s. The result is
    // "1 h 02 min 03.400 s", since %06.3f pads the seconds to "03.400".
    const double seconds = static_cast<double>(milliseconds % 60000) / 1000.0;
    char text[64];
    if (hours > 0)
        std::snprintf(text, sizeof text, "%lld h %02lld min %06.3f s", static_cast<long long>(hours),
                      static_cast<long long>(minutes), seconds);
    else if (minutes > 0)
        std::snprintf(text, sizeof text, "%lld min %06.3f s", static_cast<long long>(minutes), seconds);
    else
        std::snprintf(text, sizeof text, "%.3f s", seconds);
    return text;
}

}  // namespace rn
