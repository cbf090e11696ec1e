// CVirtualClock: the runner's handle on the virtual clock of a run-time
// started with --virtual-time, through the RTDB pseudo-object "CLOCK"
// (".Val": milliseconds of virtual time; writing "+N" advances by N ms and
// is answered once every tick up to then has run).
//
// Used by the one thread that drives the runner; each call is one request.
#pragma once

#include <cstdint>
#include <string>

#include "core/model/attributes.h"
#include "monitor/rtdb_requests.h"

namespace rn {

class CVirtualClock {
public:
    explicit CVirtualClock(CRtdbRequests& requests) : m_Requests(requests) {}

    // Reads the virtual time. False, with `why` set, when the run-time
    // refuses (it runs on the wall clock) or the request fails.
    bool Read(int64_t& milliseconds, std::string& why);
    // Advances by `milliseconds` (0 does nothing) and keeps the time read
    // back in Now(). False with `why` when refused.
    bool Advance(int64_t milliseconds, std::string& why);
    // The virtual time after the last Read or Advance.
    int64_t Now() const { return m_Now; }

    static constexpr const char* kName = "CLOCK";
    // One tick of the run-time's time base.
    static constexpr int64_t kTickMs = 100;
    // The longest advance asked for in one request.
    static constexpr int64_t kMaxStepMs = 10000;

private:
    CRtdbRequests& m_Requests;
    int64_t m_Now = 0;
};

// "1 h 02 min 03.400 s" style text of a span of milliseconds, for summaries.
std::string FormatSpan(int64_t milliseconds);

}  // namespace rn
