/*
 * Keeps four lists of clock clients and turns the 100 ms tick into seconds and minutes, calling
 * each list's clients while holding the database guard. On the virtual clock, AdvanceTo steps the
 * virtual time one tick at a time and calls the same Tick, so clients see the same sequence as on
 * the wall clock.
 */
#include "core/model/time_base.h"

#include <algorithm>

#include "core/model/clock_source.h"
#include "core/model/database_lock.h"

namespace rn {
namespace {
// These names sit at the enum's list indices, so the keyword found gives the list directly; Tick
// never calls index 0, "none".
const char* const kListNames[CTimeBase::kLists] = {"none", "100ms", "sec", "min"};
}

bool CTimeBase::AddToTimeBase(CClockClient* client, const std::string& keyword) {
    for (int i = 0; i < kLists; ++i) {
        if (keyword == kListNames[i]) {
            m_Lists[i].push_back(client);
            return true;
        }
    }
    return false;
}

void CTimeBase::RemoveFromTimeBase(CClockClient* client) {
    // Erase-remove takes out every occurrence of the client, in all four lists.
    for (auto& list : m_Lists) list.erase(std::remove(list.begin(), list.end(), client), list.end());
}

void CTimeBase::TickList(int list) {
    CDatabaseGuard guard;
    for (CClockClient* client : m_Lists[list]) client->OnClockTick();
}

void CTimeBase::Tick() {
    TickList(k100ms);
    // Every 10th tick runs the seconds list, and every 60th second (600th tick) runs the minutes
    // list.
    if (++m_TickCounter < 10) return;
    TickList(kSec);
    m_TickCounter = 0;
    if (++m_SecondCounter < 60) return;
    TickList(kMin);
    m_SecondCounter = 0;
}

bool CTimeBase::AdvanceTo(int64_t milliseconds) {
    if (!VirtualClockInUse()) return false;
    CDatabaseGuard guard;
    const int64_t now = VirtualMilliseconds();
    if (milliseconds < now || milliseconds - now > kMaxAdvanceMs) return false;
    // The first tick is the next multiple of 100 after now: from 250 to 520 the ticks fall at 300,
    // 400 and 500, and the clock then stops at 520. From exactly 300, the first is 400.
    for (int64_t tick = (now / kTickMs + 1) * kTickMs; tick <= milliseconds; tick += kTickMs) {
        SetVirtualMilliseconds(tick);
        Tick();
    }
    SetVirtualMilliseconds(milliseconds);
    return true;
}

void CTimeBase::Clear() {
    for (auto& list : m_Lists) list.clear();
}

}  // namespace rn
