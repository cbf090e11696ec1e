/*
 * Carries a command number to the listening state machines and names it through a VFSM type's
 * command list. m_Value follows one rule that both SetValue and SetAttribute restore: it is the
 * service value while service mode is on, and the peripheral value otherwise. After that, both run
 * the listeners and observers and send the attribute changes. NumberText turns numbers into the
 * text clients see.
 */
#include "core/objects/command.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "core/files/config_reader.h"
#include "core/model/number_text.h"
#include "core/model/services.h"
#include "core/model/trace_record.h"
#include "core/objects/enum_registry.h"

namespace rn {
namespace {

}  // namespace

C_CMD::C_CMD(const std::string& name) : CItem(name) {
    m_Type = kTypeCMD;
    m_Value = 0;
}

// An unknown type only logs a warning. The callback still returns true, so the object is kept
// without a list and shows plain numbers.
bool C_CMD::ReadConfig(const std::vector<std::string>& lines) {
    const CEnumeration* list = nullptr;
    const bool accepted =
        ReadAttributes(m_Name, lines, {"Type"}, [&](size_t, const std::string& type) {
            CEnumRegistry* enums = Services().Enums;
            list = enums != nullptr ? enums->GetCommandList(type) : nullptr;
            if (list == nullptr) LogMessage('W', 4, type, m_Name);
            return true;
        });
    if (accepted) m_CommandList = list;
    return accepted;
}

// exchange hands back the previous peripheral value. That is why .PeV is sent only when the
// command differs, while .Val is sent on every call.
void C_CMD::SetValue(int32_t command) {
    const int32_t old = m_PeripheralValue.exchange(command, std::memory_order_relaxed);
    if (m_ServiceMode.load(std::memory_order_relaxed)) {
        // The machines re-evaluate their inputs from this object; the value
        // stays the service value.
        NotifyListeners(m_Value);
        NotifyObservers(1);
    } else {
        CItem::SetValue(command);
    }
    NotifyAttributeChanged(kAttrVal);
    if (command != old) NotifyAttributeChanged(kAttrPeV);
}

bool C_CMD::GetStateName(int32_t value, std::string& out) {
    out.clear();
    return m_CommandList != nullptr && m_CommandList->TextOf(value, out);
}

// With a list holding 1, 2 and 7, number 2 gives its name and 5 gives empty text. The clear makes
// a failed lookup return empty whatever TextOf left behind.
std::string C_CMD::NumberText(int32_t number) const {
    if (m_CommandList == nullptr) return std::to_string(number);
    std::string text;
    if (!m_CommandList->TextOf(number, text)) text.clear();
    return text;
}

// Without a list, .Typ is refused, yet .Lst still answers true with empty text.
bool C_CMD::GetAttribute(int code, std::string& out) {
    switch (code) {
        case kAttrAll:
        case kAttrVal: out = std::to_string(m_Value); return true;
        case kAttrSvM: out = m_ServiceMode.load(std::memory_order_relaxed) ? "1" : "0"; return true;
        case kAttrSvV: out = NumberText(m_ServiceValue.load(std::memory_order_relaxed)); return true;
        case kAttrPeV: out = NumberText(m_PeripheralValue.load(std::memory_order_relaxed)); return true;
        case kAttrTyp:
            if (m_CommandList == nullptr) break;
            out = m_CommandList->Key();
            return true;
        case kAttrLst:
            out.clear();
            if (m_CommandList != nullptr)
                for (const CEnumeration::Entry& e : m_CommandList->Entries())
                    out += std::to_string(e.Number) + ' ' + e.Text + '\n';
            return true;
        case kAttrTrc: out = GetTrace() ? "1" : "0"; return true;
        default: break;
    }
    out.clear();
    return false;
}

bool C_CMD::SetAttribute(int code, const std::string& text) {
    if (code == kAttrTrc) {
        SetTrace(text == "1");
        return true;
    }
    // .Val and all other codes are not writable. Text without a leading integer is refused before
    // anything changes.
    if (code != kAttrSvM && code != kAttrSvV && code != kAttrPeV) return false;
    int32_t n = 0;
    if (!ParseIntegerPrefix(text, n)) return false;

    const bool oldMode = m_ServiceMode.load(std::memory_order_relaxed);
    const int32_t oldService = m_ServiceValue.load(std::memory_order_relaxed);
    // Any positive number turns service mode on; zero or a negative number turns it off.
    if (code == kAttrSvM)
        m_ServiceMode.store(n > 0, std::memory_order_relaxed);
    else if (code == kAttrSvV)
        m_ServiceValue.store(n, std::memory_order_relaxed);
    else
        m_PeripheralValue.store(n, std::memory_order_relaxed);

    // m_Value is recomputed from the atomics, not from the field just written. For example, SvV 5
    // with SvM on gives 5, and a following SvM 0 falls back to the peripheral value.
    const bool mode = m_ServiceMode.load(std::memory_order_relaxed);
    const int32_t service = m_ServiceValue.load(std::memory_order_relaxed);
    m_Value = mode ? service : m_PeripheralValue.load(std::memory_order_relaxed);
    // Told whether or not the value changed: a client's .PeV write acts as
    // a command, and the trace sees it even in service mode.
    m_TraceRecord.TraceValue(m_Value);
    NotifyListeners(m_Value);
    NotifyObservers(1);
    NotifyAttributeChanged(kAttrVal);
    if (mode != oldMode) NotifyAttributeChanged(kAttrSvM);
    if (service != oldService) NotifyAttributeChanged(kAttrSvV);
    // .PeV goes out on every accepted write, but .SvM and .SvV only when their value changed.
    NotifyAttributeChanged(kAttrPeV);
    return true;
}

}  // namespace rn
