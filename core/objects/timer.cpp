#include "core/objects/timer.h"

#include "core/files/config_reader.h"
#include "core/model/database_lock.h"
#include "core/model/services.h"

namespace rn {

C_TI::C_TI(const std::string& name) : C_CNT(name) { m_Type = kTypeTI; }

C_TI::~C_TI() { LeaveClock(); }

void C_TI::LeaveClock() {
    if (m_TimeBase == nullptr) return;
    CDatabaseGuard guard;
    m_TimeBase->RemoveFromTimeBase(this);
    m_TimeBase = nullptr;
}

void C_TI::JoinClock(const std::string& clock) {
    // A second "Clock" entry replaces the first: a timer is in one list only,
    // or it would count twice per period.
    LeaveClock();
    m_ClockName = clock;
    CTimeBase* timeBase = TimeBaseForLoading();
    bool joined = false;
    if (timeBase != nullptr) {
        CDatabaseGuard guard;
        joined = timeBase->AddToTimeBase(this, clock);
    }
    if (joined)
        m_TimeBase = timeBase;
    else
        LogMessage('E', 14, clock, m_Name);
}

bool C_TI::ReadConfig(const std::vector<std::string>& lines) {
    enum { kClock, kConst };
    return ReadQuotedAttributes(m_Name, lines, {"Clock", "Const"},
                                [&](size_t index, const std::string& value, bool quoted) {
        if (index == kClock) {
            if (!quoted) {
                LogMessage('E', 23, "Clock", m_Name);
                return false;
            }
            JoinClock(value);
        } else {
            TakeConst(value, quoted);
        }
        return true;
    });
}

bool C_TI::GetAttribute(int code, std::string& out) {
    if (code == kAttrUni) {
        out = m_ClockName;
        return true;
    }
    return C_CNT::GetAttribute(code, out);
}

void C_TI::OnClockTick() {
    if (m_Value != kRun && m_Value != kOver) return;
    if (m_Register < INT32_MAX) ++m_Register;
    NotifyAttributeChanged(kAttrCnR);
    if (m_Value == kRun && m_Register >= m_CountConst) {
        m_Value = kOver;
        // Traced like every other change of state, so a traced timer's
        // timeout shows in the trace.
        Publish(kOver);
        SendState();
        NotifyObservers(1);
    }
}

}  // namespace rn
