/*
 * Implements the counter's state machine. SetValue takes commands 1 to 7 and moves between RESET,
 * STOP, RUN, OVER and OVERSTOP, keeping a register clamped between 0 and INT32_MAX. Each state
 * change is published once to the trace record and listener rules and sent as .Val and .StN;
 * register changes send .CnR. The constant comes from ReadConfig as a number, or as an object name
 * that Link resolves. Command 7, ReloadConst, SetCountConst and .CnC reload it, and a reload
 * during RUN waits in m_ConstPending for the next start.
 */
#include "core/objects/counter.h"

#include <climits>
#include <cstdlib>

#include "core/files/config_reader.h"
#include "core/model/rtdb.h"
#include "core/model/services.h"
#include "core/model/trace_record.h"

namespace rn {

namespace {

// Indexed by state number 0 to 5, so it must stay in the order of C_CNT::State.
const char* const kStateNames[] = {"NONE", "RESET", "STOP", "RUN", "OVER", "OSTOP"};

bool Within(int32_t n, int32_t low, int32_t high) { return n >= low && n <= high; }

}  // namespace

C_CNT::C_CNT(const std::string& name) : CItem(name) {
    m_Type = kTypeCNT;
    m_Value = kReset;
}

// Offsets from text bases. Numbers outside the known range give an empty string rather than some
// other text.
const char* C_CNT::StateText(int32_t state) {
    return Within(state, kReset, kOverStop) ? GetItemText(kTextCounterStates + state) : "";
}

const char* C_CNT::CommandText(int32_t command) {
    return Within(command, kCmdReset, kCmdCountConst) ? GetItemText(kTextCounterCommands + command)
                                                      : "";
}

// The two kinds are kept apart. "Const = 5" followed by a quoted name leaves 5 as the constant in
// case the name is never found.
void C_CNT::TakeConst(const std::string& value, bool quoted) {
    if (quoted) {
        m_ConstName = value;
    } else {
        m_ConfiguredConst = LeadingInteger(value);
        m_CountConst = m_ConfiguredConst;
    }
}

bool C_CNT::ReadConfig(const std::vector<std::string>& lines) {
    return ReadQuotedAttributes(m_Name, lines, {"Const"},
                                [&](size_t, const std::string& value, bool quoted) {
                                    TakeConst(value, quoted);
                                    return true;
                                });
}

void C_CNT::Link() {
    // The name is consumed, so a second Link does nothing.
    if (!m_ConstName) return;
    const std::string name = *m_ConstName;
    m_ConstName.reset();
    CItem* object = Services().Rtdb ? Services().Rtdb->Find(name) : nullptr;
    if (object == nullptr) {
        LogMessage('W', 5, name, m_Name);
        return;
    }
    m_ConstObject = object;
    const int type = object->GetType();
    if (type != kTypeNI && type != kTypePAR && type != kTypeDAT && type != kTypeTAB) {
        // Kept without a listener rule: a later command 7 still reads its data.
        LogMessage('W', 5, name, m_Name);
        return;
    }
    // Data-type objects report 3 (CHANGED) when their data was written.
    object->AddListener(this, 3, kCmdCountConst);
    // Loads the constant at once through the command-7 path.
    SetValue(kCmdCountConst);
}

void C_CNT::Publish(int32_t state) {
    m_TraceRecord.TraceValue(state);
    NotifyListeners(state);
}

void C_CNT::SendState() {
    NotifyAttributeChanged(kAttrVal);
    NotifyAttributeChanged(kAttrStN);
}

void C_CNT::ReloadConst(int32_t n) {
    m_ConstObject = nullptr;  // its listener rule stays; command 7 then takes n
    m_ConfiguredConst = n;
    // While the counter runs, only the configured value changes. For example, reloading 9 in RUN
    // with constant 4 keeps 4 until a Start or ResetStart outside RUN takes 9.
    m_ConstPending = m_Value == kRun;
    if (m_ConstPending) return;
    m_CountConst = n;
    NotifyAttributeChanged(kAttrCnC);
}

void C_CNT::SetValue(int32_t command) {
    // Checked before the state switch, so the new constant already governs the run this start
    // begins.
    if (m_ConstPending && m_Value != kRun && (command == kCmdStart || command == kCmdResetStart)) {
        m_ConstPending = false;
        m_CountConst = m_ConfiguredConst;
        NotifyAttributeChanged(kAttrCnC);
    }
    if (command == kCmdCountConst) {
        // The typed getter reads through GetData, so a CHANGED data object is
        // acknowledged; the full 32-bit value is kept.
        m_CountConst = m_ConstObject ? m_ConstObject->GetDataLong() : m_ConfiguredConst;
        NotifyAttributeChanged(kAttrCnC);
        return;
    }

    const int32_t oldState = m_Value;
    const int32_t oldRegister = m_Register;
    bool registerSent = false;
    // The register saturates at INT32_MAX and never goes below 0. A decrement at 0 sends nothing.
    auto increment = [&] {
        if (m_Register < INT32_MAX) ++m_Register;
        NotifyAttributeChanged(kAttrCnR);
        registerSent = true;
    };
    auto decrement = [&] {
        if (m_Register <= 0) return;
        --m_Register;
        NotifyAttributeChanged(kAttrCnR);
        registerSent = true;
    };
    auto enterOver = [&] {
        m_Value = kOver;
        Publish(kOver);
        SendState();
    };

    switch (m_Value) {
        case kReset:
            if (command == kCmdStart || command == kCmdResetStart) m_Value = kRun;
            break;
        case kStop:
            if (command == kCmdStart) {
                m_Value = kRun;
            } else if (command == kCmdResetStart) {
                m_Register = 0;
                m_Value = kRun;
            }
            break;
        case kRun:
            switch (command) {
                case kCmdReset: m_Register = 0; m_Value = kReset; break;
                case kCmdStop: m_Value = kStop; break;
                case kCmdResetStart: m_Register = 0; break;
                case kCmdIncCounter:
                    increment();
                    // The test is greater-or-equal, so a constant of 0, or one lowered below the
                    // register through .CnC, gives OVER on the next increment. For example,
                    // register 2 and constant 1: the increment makes 3, and the counter goes to
                    // OVER.
                    if (m_Register >= m_CountConst) {
                        m_Value = kOver;
                        NotifyObservers(1);
                        Publish(kOver);
                        SendState();
                    }
                    break;
                case kCmdDecCounter: decrement(); break;
                default: break;
            }
            break;
        case kOver:
        case kOverStop:
            switch (command) {
                case kCmdReset: m_Register = 0; m_Value = kReset; break;
                case kCmdStop:
                    if (m_Value == kOver) m_Value = kOverStop;
                    break;
                case kCmdStart:
                    // OVERSTOP goes back to OVER. enterOver publishes directly, so the closing
                    // check skips OVER.
                    if (m_Value == kOverStop) enterOver();
                    break;
                case kCmdResetStart: m_Register = 0; m_Value = kRun; break;
                case kCmdIncCounter: increment(); break;
                case kCmdDecCounter: decrement(); break;
                default: break;
            }
            break;
        default: break;
    }

    // Entering OVER was published above, so it is never published twice.
    if (m_Value != kOver && m_Value != oldState) {
        Publish(m_Value);
        SendState();
    }
    // registerSent avoids a second .CnR after an increment or decrement. Register resets are
    // reported here, after .Val and .StN.
    if (m_Register != oldRegister && !registerSent) NotifyAttributeChanged(kAttrCnR);
}

int32_t C_CNT::GetValue() { return m_Value; }

bool C_CNT::GetStateName(int32_t value, std::string& out) {
    // Accepts 0 (NONE), unlike StateText, and writes "invalid" for anything else.
    if (!Within(value, kNone, kOverStop)) {
        out = "invalid";
        return false;
    }
    out = kStateNames[value];
    return true;
}

bool C_CNT::GetAttribute(int code, std::string& out) {
    switch (code) {
        case kAttrAll:
        case kAttrVal: out = std::to_string(m_Value); return true;
        // .StN always answers true, even for a state GetStateName calls invalid.
        case kAttrStN: GetStateName(m_Value, out); return true;
        case kAttrCnC: out = std::to_string(m_CountConst); return true;
        case kAttrCnR: out = std::to_string(m_Register); return true;
        case kAttrTrc: out = GetTrace() ? "1" : "0"; return true;
        default: out.clear(); return false;
    }
}

bool C_CNT::SetAttribute(int code, const std::string& text) {
    switch (code) {
        case kAttrAll:
        // A .Val write is taken as a command, not as a state; for example, 3 starts the counter.
        case kAttrVal: SetValue(LeadingInteger(text)); return true;
        case kAttrCnC: {
            const int32_t n = LeadingInteger(text);
            // Changes only the live constant and sends .CnC only on a change. Command 7 later
            // restores the configured constant.
            if (n != m_CountConst) {
                m_CountConst = n;
                NotifyAttributeChanged(kAttrCnC);
            }
            return true;
        }
        case kAttrTrc: SetTrace(text == "1"); return true;
        default: return false;
    }
}

// Unlike a .CnC write, this changes the configured constant too and always sends, so a later
// command 7 without an object keeps n.
void C_CNT::SetCountConst(int32_t n) {
    m_CountConst = n;
    m_ConfiguredConst = n;
    NotifyAttributeChanged(kAttrCnC);
}

}  // namespace rn
