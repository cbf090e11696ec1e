/*
 * Compares a numeric input object with a low and a high limit and publishes OFF, LOW, IN, HIGH or
 * UNDEF as its state. Each limit is either a constant from the configuration or a named object,
 * whose value is loaded at Link and again whenever that object sends its limit command. Input and
 * limit objects reach this object as listener commands through SetValue; input and limit commands
 * end in Evaluate, which publishes through SetSwitchState. The limit values are guarded by
 * m_LimitMutex, and public entry points hold the database guard.
 */
#include "core/objects/switchpoint.h"

#include <cstdlib>

#include "core/files/config_reader.h"
#include "core/model/database_lock.h"
#include "core/model/rtdb.h"
#include "core/model/services.h"

namespace rn {
namespace {

// States of the input and limit objects (the data family) that matter here;
// they are also the keys of the listener rules at those objects.
constexpr int32_t kDataUndef = 1;
constexpr int32_t kDataChanged = 3;

// Only these four types may feed a switch point; Link also turns away any of them that carries
// string data.
bool IsSupportedInput(int type) {
    return type == kTypeNI || type == kTypePAR || type == kTypeDAT || type == kTypeUDC;
}

}  // namespace

// Both limits start as float so that a constant read by ReadConfig has a type before Link changes
// it to the input's data type.
C_SWIP::C_SWIP(const std::string& name) : CItem(name) {
    m_Type = kTypeSWIP;
    for (Limit* limit : {&m_Low, &m_High}) {
        limit->InForce.SetType(kDtFloat);
        limit->Configured.SetType(kDtFloat);
    }
}

// nextWord walks the lines in step with the callbacks, which relies on ReadAttributes calling back
// once per accepted entry, in line order. words[2] is the value word after the name and "=". The
// input must be quoted, or the line is logged and refused. A quoted limit names an object; an
// unquoted one is a constant, e.g. LimitLow = 2.5 sets both InForce and Configured to 2.5.
bool C_SWIP::ReadConfig(const std::vector<std::string>& lines) {
    static const std::vector<const char*> kNames = {"Input", "LimitLow", "LimitHigh"};
    // ReadAttributes hands over the cleaned value; whether it was quoted is
    // seen on the word itself, so the accepted line is found again here.
    size_t cursor = 0;
    // Lines with fewer than three words or another name are skipped. When the lines run out the
    // result is empty and counts as unquoted.
    auto nextWord = [&]() -> std::string {
        while (cursor < lines.size()) {
            const std::vector<std::string> words = SplitWords(lines[cursor++]);
            if (words.size() >= 3 &&
                (words[0] == "Input" || words[0] == "LimitLow" || words[0] == "LimitHigh"))
                return words[2];
        }
        return std::string();
    };
    return ReadAttributes(m_Name, lines, kNames, [&](size_t index, const std::string& value) {
        const std::string word = nextWord();
        const bool quoted = !word.empty() && word.front() == '"';
        if (index == 0) {
            if (!quoted) {
                LogMessage('E', 23, kNames[index], m_Name);
                return false;
            }
            m_InputName = value;
            return true;
        }
        Limit& limit = index == 1 ? m_Low : m_High;
        if (quoted) {
            limit.Name = value;
        } else {
            // strtof yields 0.0 for a text with no number in front, such as "abc".
            const float number = std::strtof(value.c_str(), nullptr);
            limit.InForce.SetFloat(number);
            limit.Configured.SetFloat(number);
        }
        return true;
    });
}

// Without an input this returns before the limits are resolved, so no limit listeners are added,
// the limits stay float, and the state never leaves none.
void C_SWIP::Link() {
    CRtdb* rtdb = Services().Rtdb;
    const std::string inputName = m_InputName.value_or(std::string());
    m_Input = rtdb && m_InputName ? rtdb->Find(inputName) : nullptr;
    if (!m_Input) {
        LogMessage('W', 10, inputName, m_Name);
        return;
    }
    const int32_t dataType = m_Input->GetData().GetType();
    // Listening on both UNDEF and CHANGED lets Evaluate see an input turning undefined as well as
    // every new value.
    if (IsSupportedInput(m_Input->GetType()) && dataType != kDtString) {
        m_Input->AddListener(this, kDataUndef, kCmdInputChanged);
        m_Input->AddListener(this, kDataChanged, kCmdInputChanged);
        SetSwitchState(kOff);
    } else {
        // A text cannot lie between two limits: such an input is refused
        // like an input of another type.
        LogMessage('W', 9, inputName, m_Name);
        if (dataType == kDtString) m_Input = nullptr;
    }
    struct Side {
        Limit& limit;
        int command;
        int code;
        int warning;
    };
    for (Side side : {Side{m_Low, kCmdLimitLow, kAttrLiL, 11},
                      Side{m_High, kCmdLimitHigh, kAttrLiH, 12}}) {
        {
            std::lock_guard lock(m_LimitMutex);
            // Both limit values take the input's data type so that the comparisons in Evaluate
            // compare like with like. The lock is taken because attribute reads may run
            // concurrently.
            side.limit.InForce.SetType(dataType);
            side.limit.Configured.SetType(dataType);
        }
        if (!side.limit.Name) continue;
        // rtdb is non-null here: a null rtdb leaves m_Input null and returns above.
        side.limit.Object = rtdb->Find(*side.limit.Name);
        if (side.limit.Object) {
            side.limit.Object->AddListener(this, kDataUndef, side.command);
            side.limit.Object->AddListener(this, kDataChanged, side.command);
            LoadLimit(side.limit, side.code);
        } else {
            LogMessage('W', side.warning, *side.limit.Name, m_Name);
        }
    }
}

// For an object limit, the UNDEF flag and the value are read before the lock is taken; reading
// acknowledges the object, and ConvertFrom turns the value into the input's type. Without an
// object, the configured constant replaces any value written through .LiL or .LiH.
void C_SWIP::LoadLimit(Limit& limit, int code) {
    if (limit.Object) {
        const bool undefined = limit.Object->GetValue() == kDataUndef;
        const CValue data = limit.Object->GetData();  // acknowledges CHANGED
        std::lock_guard lock(m_LimitMutex);
        limit.Undefined = undefined;
        limit.InForce.ConvertFrom(data);
    } else {
        std::lock_guard lock(m_LimitMutex);
        limit.InForce = limit.Configured;
    }
    NotifyAttributeChanged(code);
}

// Limits are copied under the lock and compared outside it. HIGH is tested before LOW. With low 10
// and high 20: 25 gives HIGH, 5 gives LOW, and 20, neither greater than 20 nor less than 10, gives
// IN. Any undefined limit or an UNDEF input gives UNDEF without reading the input.
void C_SWIP::Evaluate() {
    if (m_SwitchState.load() == kOff || !m_Input) return;
    CValue low, high;
    bool undefined;
    {
        std::lock_guard lock(m_LimitMutex);
        low = m_Low.InForce;
        high = m_High.InForce;
        undefined = m_Low.Undefined || m_High.Undefined;
    }
    int32_t state;
    if (undefined || m_Input->GetValue() == kDataUndef) {
        state = kUndef;
    } else {
        const CValue data = m_Input->GetData();  // acknowledges CHANGED
        if (data.IsGreater(high))
            state = kHigh;
        else if (data.IsLess(low))
            state = kLow;
        else
            state = kIn;
    }
    SetSwitchState(state);
}

void C_SWIP::SetSwitchState(int32_t state) {
    if (state == m_SwitchState.load()) return;
    m_SwitchState.store(state);
    NotifyAttributeChanged(kAttrPeV);
    NotifyAttributeChanged(kAttrStN);
    if (!m_ServiceMode.load()) {
        CItem::SetValue(state);
        NotifyAttributeChanged(kAttrVal);
    }
}

int32_t C_SWIP::PublishedValue() const {
    return m_ServiceMode.load() ? m_ServiceValue.load() : m_SwitchState.load();
}

void C_SWIP::SetValue(int32_t command) {
    CDatabaseGuard guard;
    switch (command) {
        case kCmdOff: SetSwitchState(kOff); break;
        case kCmdOn:
            // Leaving OFF without a notification makes the evaluation below
            // publish its result even if it equals the state before Off.
            if (m_SwitchState.load() == kOff) m_SwitchState.store(kStateNone);
            Evaluate();
            break;
        case kCmdLimitLow:
            LoadLimit(m_Low, kAttrLiL);
            Evaluate();
            break;
        case kCmdLimitHigh:
            LoadLimit(m_High, kAttrLiH);
            Evaluate();
            break;
        case kCmdInputChanged:
            Evaluate();
            // An input change also changes what .Dat reads, so observers of .Dat are told.
            NotifyAttributeChanged(kAttrDat);
            break;
        default: break;
    }
}

// Makes the limit a known constant but keeps its object link, so the next change of a limit object
// overwrites it through LoadLimit.
void C_SWIP::SetConstant(Limit& limit, float value) {
    std::lock_guard lock(m_LimitMutex);
    limit.InForce.SetFloat(value);
    limit.Configured.SetFloat(value);
    limit.Undefined = false;
}

// Both limits are set before the single Evaluate, so no state is published with only one of them
// updated.
void C_SWIP::SetLimits(float low, float high) {
    CDatabaseGuard guard;
    SetConstant(m_Low, low);
    SetConstant(m_High, high);
    NotifyAttributeChanged(kAttrLiL);
    NotifyAttributeChanged(kAttrLiH);
    Evaluate();
}

void C_SWIP::SetLimitLow(float low) {
    CDatabaseGuard guard;
    SetConstant(m_Low, low);
    NotifyAttributeChanged(kAttrLiL);
    Evaluate();
}

void C_SWIP::SetLimitHigh(float high) {
    CDatabaseGuard guard;
    SetConstant(m_High, high);
    NotifyAttributeChanged(kAttrLiH);
    Evaluate();
}

std::string C_SWIP::StateNameOf(int32_t state) {
    switch (state) {
        case kStateNone: return "none";
        case kOff: return "OFF";
        case kLow: return "LOW";
        case kIn: return "IN";
        case kHigh: return "HIGH";
        case kUndef: return "UNDEF";
        default: return "invalid";
    }
}

// Unlike the string object, this answers true for every value, naming unknown ones "invalid".
bool C_SWIP::GetStateName(int32_t value, std::string& out) {
    out = StateNameOf(value);
    return true;
}

// .Val and .All give the published value, which is the service value in service mode; .PeV and
// .StN always give the switch state itself.
bool C_SWIP::GetAttribute(int code, std::string& out) {
    out.clear();
    switch (code) {
        case kAttrAll:
        case kAttrVal: out = std::to_string(PublishedValue()); return true;
        case kAttrSvM: out = m_ServiceMode.load() ? "1" : "0"; return true;
        case kAttrSvV: out = std::to_string(m_ServiceValue.load()); return true;
        case kAttrPeV: out = std::to_string(m_SwitchState.load()); return true;
        case kAttrStN: out = StateNameOf(m_SwitchState.load()); return true;
        case kAttrLiL: {
            std::lock_guard lock(m_LimitMutex);
            return m_Low.InForce.ToText(out);
        }
        case kAttrLiH: {
            std::lock_guard lock(m_LimitMutex);
            return m_High.InForce.ToText(out);
        }
        case kAttrDat: {
            if (!m_Input) return false;
            // Reading the data acknowledges the input's CHANGED state: a
            // change of the database, made under its mutex.
            CDatabaseGuard guard;
            return m_Input->GetData().ToText(out);
        }
        case kAttrTrc: out = GetTrace() ? "1" : "0"; return true;
        default: return false;
    }
}

// atoi gives 0 for text that is not a number, so such a command goes to SetValue as 0. Trace is
// set only by the exact text "1".
bool C_SWIP::SetAttribute(int code, const std::string& text) {
    CDatabaseGuard guard;
    const int32_t number = std::atoi(text.c_str());
    switch (code) {
        case kAttrAll:
        case kAttrVal: SetValue(number); return true;
        case kAttrTrc: SetTrace(text == "1"); return true;
        case kAttrLiL:
        case kAttrLiH: {
            Limit& limit = code == kAttrLiL ? m_Low : m_High;
            bool changed;
            {
                std::lock_guard lock(m_LimitMutex);
                // Only InForce is written, so a later LoadLimit for a limit without an object
                // restores Configured.
                changed = limit.InForce.SetFromText(text);
            }
            // The evaluation publishes any change of the state itself.
            if (changed) {
                NotifyAttributeChanged(code);
                Evaluate();
            }
            return true;
        }
        // The published value is compared before and after the write, so listeners hear only a
        // real change. For example, mode on with service value 9 publishes 9, and mode off
        // publishes the switch state again. A mode text such as "on" gives 0 and turns the mode
        // off.
        case kAttrSvM:
        case kAttrSvV: {
            const bool oldMode = m_ServiceMode.load();
            const int32_t oldService = m_ServiceValue.load();
            const int32_t oldValue = PublishedValue();
            if (code == kAttrSvM)
                m_ServiceMode.store(number > 0);
            else
                m_ServiceValue.store(number);
            const int32_t value = PublishedValue();
            if (value != oldValue) {
                m_Value = value;
                NotifyListeners(value);
                NotifyAttributeChanged(kAttrVal);
            }
            if (m_ServiceMode.load() != oldMode) NotifyAttributeChanged(kAttrSvM);
            if (m_ServiceValue.load() != oldService) NotifyAttributeChanged(kAttrSvV);
            return true;
        }
        default: return false;
    }
}

}  // namespace rn
