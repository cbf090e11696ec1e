/*
 * The RTDB object of a state machine. ReadConfig takes the type and the associated item names, and
 * Link turns the names into objects and registers a listener rule per input. After that, input
 * changes set or clear virtual input bits and hand the machine to the executor. SetState,
 * ClearInputs, PerformOutput and the setters for next step, pending input action and run mode keep
 * the value, the coverage and attribute notifications in step. Attribute access and input handling
 * take the database mutex through CDatabaseGuard.
 */
#include "core/exec/vfsm.h"

#include <cstdlib>

#include "core/exec/executor.h"
#include "core/files/config_reader.h"
#include "core/files/vfsm_type.h"
#include "core/files/vfsm_type_cache.h"
#include "core/model/database_lock.h"
#include "core/model/rtdb.h"
#include "core/model/services.h"
#include "core/model/trace_record.h"

namespace rn {

C_VFSM::C_VFSM(const std::string& name) : CItem(name) {
    m_Type = kTypeVFSM;
    // The value starts equal to the initial state 1, as UpdateValue would give it outside service
    // mode.
    m_Value = 1;
}

C_VFSM::~C_VFSM() = default;

// ---------------------------------------------------------------- loading

bool C_VFSM::ReadConfig(const std::vector<std::string>& lines) {
    // A bad first line or item line is logged and reading continues, so later errors are reported
    // too. A short Type line or an unknown type ends reading at once with false.
    bool failed = false;
    bool typeSeen = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::vector<std::string> words = SplitWords(lines[i]);
        if (i == 0) {
            if (words.empty() || words[0] != "Type") {
                LogMessage('E', 21, words.empty() ? std::string() : words[0], m_Name);
                failed = true;
                continue;
            }
            typeSeen = true;
            // Word 3 (index 2) holds the type name; fewer than three words is error 20.
            if (words.size() < 3) {
                LogMessage('E', 20, words[0], m_Name);
                return false;
            }
            CVfsmTypeCache* cache = TypesForLoading();
            m_VfsmType = cache ? cache->GetType(CleanValue(words[2])) : nullptr;
            if (!m_VfsmType) {
                LogMessage('E', 21, "Type", m_Name);
                return false;
            }
            // The virtual input and the executor's snapshot are both built from the input count
            // plus one. The virtual input starts from the type's initial input, and the snapshot
            // is sized here once.
            const int highest = m_VfsmType->InputCount() + 1;
            m_VirtualInput = std::make_unique<CBitSet>(highest);
            m_VirtualInput->CopyFrom(m_VfsmType->InitialInput());
            m_Snapshot = CBitSet(highest);
            m_Coverage.Size(*m_VfsmType, m_State);
            // Every line after the first names one associated item. A count that differs from the
            // type's is only logged: with 4 expected and 2 given, error 17 is logged and the
            // padding below fills the remaining slots.
            const int given = static_cast<int>(lines.size()) - 1;
            if (given < m_VfsmType->AssocItemCount())
                LogMessage('E', 17, std::string(), m_Name);
            else if (given > m_VfsmType->AssocItemCount())
                LogMessage('W', 18, std::string(), m_Name);
            continue;
        }
        if (words.size() < 3) {
            LogMessage('E', 20, words.empty() ? std::string() : words[0], m_Name);
            failed = true;
            continue;
        }
        m_ItemNames.push_back(CleanValue(words[2]));
    }
    // An empty list, or a first line that is not "Type", leaves the object without a type. An
    // empty list still returns true, with no virtual input.
    if (!typeSeen) LogMessage('W', 25, "Type", m_Name);
    if (failed) return false;
    // Items the configuration left out are empty slots.
    if (m_VfsmType && static_cast<int>(m_ItemNames.size()) < m_VfsmType->AssocItemCount())
        m_ItemNames.resize(static_cast<size_t>(m_VfsmType->AssocItemCount()));
    return true;
}

void C_VFSM::Link() {
    const CRtdb* rtdb = Services().Rtdb;
    // Slots stay null without an RTDB, for empty names and for names Find leaves unresolved.
    // m_Items keeps the length of m_ItemNames, so indices match the configuration.
    m_Items.assign(m_ItemNames.size(), nullptr);
    for (size_t i = 0; i < m_ItemNames.size(); ++i)
        if (rtdb && !m_ItemNames[i].empty()) m_Items[i] = rtdb->Find(m_ItemNames[i]);
    // Assigning an empty vector releases the names' storage; the names are not used after Link.
    m_ItemNames = std::vector<std::string>();
    if (!m_VfsmType) return;
    // Inputs are numbered from 1. An input whose associated item index is out of range or whose
    // slot is empty gets no rule.
    for (int n = 1; n <= m_VfsmType->InputCount(); ++n) {
        const CInputDef* input = m_VfsmType->Input(n);
        if (CItem* item = GetItemAt(input->m_AssocItem))
            item->AddListener(this, input->m_Key, input->m_Negated, n);
    }
}

void C_VFSM::Start() {
    CDatabaseGuard guard;
    const int32_t before = m_State;
    Execute();
    // A run that changed the state has already told the listeners through SetState. Otherwise they
    // hear the current value here, so they learn the initial state either way.
    if (m_State == before) NotifyListeners(m_Value);
}

void C_VFSM::RestoreState(int32_t s) {
    m_State = s;
    // Coverage starts over from s.
    m_Coverage.Reset(s);
    UpdateValue();
}

void C_VFSM::ChangeType(const CVfsmType* type, int32_t s) {
    m_VfsmType = type;
    m_Coverage.Size(*type, s);
    // Only a different state updates the value and announces Val and StN; listeners are not told.
    if (s != m_State) {
        m_State = s;
        UpdateValue();
        NotifyAttributeChanged(kAttrVal);
        NotifyAttributeChanged(kAttrStN);
    }
}

void C_VFSM::Execute() {
    // Without an installed executor nothing runs.
    if (CExecutor* executor = Services().Executor) executor->Execute(this);
}

// ---------------------------------------------------------------- run time

// The hot path of an input change: no allocation, no text, one executor call.
void C_VFSM::OnListenedChange(const ListenerEntry& entry, int32_t value) {
    CDatabaseGuard guard;
    // A retired or typeless machine has no virtual input and ignores its inputs.
    if (!m_VirtualInput) return;
    bool set = false;
    bool cleared = false;
    for (const ListenerRule& rule : entry.Rules) {
        const int input = rule.Target & 0xFFFF;
        // The input holds when the value equals the key, inverted for a negated rule. With key 1
        // and value 1 the bit is set; the same rule negated clears it.
        if ((value == rule.Key) != rule.Negated) {
            m_VirtualInput->Set(input);
            set = true;
        } else {
            m_VirtualInput->Clear(input);
            cleared = true;
        }
    }
    // VI is announced when any rule applied. The machine runs whenever some rule set its bit, even
    // one already set, while clearing alone never runs it.
    if (set || cleared) NotifyAttributeChanged(kAttrVI);
    if (set) Execute();
}

void C_VFSM::SetState(int32_t s) {
    // Val, StN, PeV and the observers hear of the state even in service mode.
    m_State = s;
    m_Coverage.Entered(s);
    NotifyAttributeChanged(kAttrVal);
    NotifyAttributeChanged(kAttrStN);
    NotifyAttributeChanged(kAttrPeV);
    NotifyObservers(1);
    // In service mode m_Value keeps the service value, and listeners and trace hear nothing.
    if (m_ServiceMode) return;
    m_Value = s;
    NotifyListeners(m_Value);
    m_TraceRecord.TraceValue(m_Value);
    // Val is announced again because m_Value has only now taken the new state.
    NotifyAttributeChanged(kAttrVal);
}

void C_VFSM::ClearInputs(const CBitSet& mask) {
    if (!m_VirtualInput) return;
    // VI is announced even when the mask cleared nothing.
    m_VirtualInput->ClearBits(mask);
    NotifyAttributeChanged(kAttrVI);
}

void C_VFSM::PerformOutput(int n) {
    if (!m_VfsmType) return;
    const COutputDef* output = m_VfsmType->Output(n);
    if (!output) return;
    if (CItem* item = GetItemAt(output->m_AssocItem)) item->SetValue(output->m_Value);
}

void C_VFSM::SetNextStep(int32_t s) {
    // Only a real change is stored and announced, here and in SetInputActionPending.
    if (s == m_NextStep) return;
    m_NextStep = s;
    NotifyAttributeChanged(kAttrNSt);
}

void C_VFSM::SetInputActionPending(bool pending) {
    if (pending == m_InputActionPending) return;
    m_InputActionPending = pending;
    NotifyAttributeChanged(kAttrInA);
}

void C_VFSM::SetRunMode(int mode) {
    CDatabaseGuard guard;
    // Asking for the current mode does nothing, so Step while already in Step does not run again.
    if (mode == m_RunMode) return;
    switch (mode) {
        case kRunModeRun: {
            const int previous = m_RunMode;
            m_RunMode = kRunModeRun;
            NotifyAttributeChanged(kAttrRMo);
            // Any pending next step is dropped, and only a change from Hold runs the machine.
            SetNextStep(0);
            // Leaving Step does not run: the step that was asked for has
            // either been made or is still waiting for its input.
            if (previous == kRunModeHold) Execute();
            break;
        }
        case kRunModeHold:
            m_RunMode = kRunModeHold;
            NotifyAttributeChanged(kAttrRMo);
            break;
        case kRunModeStep:
            m_RunMode = kRunModeStep;
            NotifyAttributeChanged(kAttrRMo);
            SetNextStep(0);
            Execute();  // one step, then Hold
            break;
        default:
            break;
    }
}

void C_VFSM::UpdateValue() { m_Value = m_ServiceMode ? m_ServiceValue : m_State; }

// ---------------------------------------------------------------- items

const std::vector<CItem*>* C_VFSM::GetItemList() { return &m_Items; }

int C_VFSM::GetItemCount() { return static_cast<int>(m_Items.size()); }

CItem* C_VFSM::GetItemAt(int index) {
    // Indices are 1-based: with three slots, index 3 returns m_Items[2], and 0 or 4 return null.
    if (index < 1 || index > static_cast<int>(m_Items.size())) return nullptr;
    return m_Items[static_cast<size_t>(index - 1)];
}

CItem* C_VFSM::GetItemByName(const std::string& name) {
    if (!m_VfsmType) return nullptr;
    // FindAssocItem gives 0 for an unknown name, which maps to null.
    const int n = m_VfsmType->FindAssocItem(name);
    return n == 0 ? nullptr : GetItemAt(n);
}

std::string C_VFSM::GetKindName(std::string& out) {
    // Returns a copy of what it writes into out; both are empty without a type.
    out = m_VfsmType ? m_VfsmType->Name() : std::string();
    return out;
}

bool C_VFSM::GetStateName(int32_t value, std::string& out) {
    // Returns true even when out is empty.
    out = m_VfsmType ? m_VfsmType->StateName(value) : std::string();
    return true;
}

// ---------------------------------------------------------------- attributes

bool C_VFSM::GetAttribute(int code, std::string& out) {
    CDatabaseGuard guard;
    // out is cleared first, so an unknown code returns false with empty text.
    out.clear();
    switch (code) {
        // The whole-object code reads as Val.
        case kAttrAll:
        case kAttrVal: out = std::to_string(m_Value); return true;
        case kAttrSvM: out = m_ServiceMode ? "1" : "0"; return true;
        case kAttrSvV: out = std::to_string(m_ServiceValue); return true;
        case kAttrPeV: out = std::to_string(m_State); return true;
        case kAttrVI: out = m_VirtualInput ? m_VirtualInput->ToString() : "{}"; return true;
        case kAttrStN: GetStateName(m_State, out); return true;
        case kAttrAIL:
            // One line per slot in configuration order: "<type name> <object name>", or "NONE "
            // for an empty slot.
            for (CItem* item : m_Items) {
                out += item ? item->GetTypeName() : "NONE";
                out += ' ';
                if (item) out += item->GetName();
                out += '\n';
            }
            return true;
        case kAttrTyp: GetKindName(out); return true;
        case kAttrLst:
            if (m_VfsmType)
                for (int s = 1; s <= m_VfsmType->StateCount(); ++s)
                    out += m_VfsmType->StateName(s) + '\n';
            return true;
        case kAttrTrc: out = GetTrace() ? "1" : "0"; return true;
        case kAttrRMo:
            // Only the three known modes print as one digit; any other value reads "?".
            out = m_RunMode >= kRunModeRun && m_RunMode <= kRunModeStep
                      ? std::string(1, static_cast<char>('0' + m_RunMode))
                      : std::string("?");
            return true;
        case kAttrNSt:
            // 0 means that no step was asked for.
            if (m_NextStep == 0)
                out = "none";
            else
                GetStateName(m_NextStep, out);
            return true;
        case kAttrInA: out = m_InputActionPending ? "A/" : "-/"; return true;
        default: return false;
    }
}

bool C_VFSM::SetAttribute(int code, const std::string& text) {
    CDatabaseGuard guard;
    switch (code) {
        case kAttrSvM:
        case kAttrSvV: {
            // The old values are kept so that only attributes that really changed are announced,
            // and listeners hear only a change of m_Value. Example: in state 3 with service value
            // 7, turning service mode on moves m_Value from 3 to 7.
            const bool oldMode = m_ServiceMode;
            const int32_t oldServiceValue = m_ServiceValue;
            const int32_t oldState = m_State;
            const int32_t oldValue = m_Value;
            if (code == kAttrSvM)
                m_ServiceMode = std::atoi(text.c_str()) > 0;
            else
                m_ServiceValue = std::atoi(text.c_str());
            UpdateValue();
            if (m_ServiceMode != oldMode) NotifyAttributeChanged(kAttrSvM);
            if (m_ServiceValue != oldServiceValue) NotifyAttributeChanged(kAttrSvV);
            if (m_State != oldState) NotifyAttributeChanged(kAttrPeV);
            if (m_Value != oldValue) {
                NotifyListeners(m_Value);
                NotifyAttributeChanged(kAttrVal);
            }
            return true;
        }
        case kAttrVI: return true;  // accepted and ignored
        // Only "1" sets the flag; any other text clears it.
        case kAttrTrc: SetTrace(text == "1"); return true;
        case kAttrRMo:
            // Only the three single digits are accepted; other text returns false and leaves the
            // mode as it was.
            if (text == "0" || text == "1" || text == "2") {
                SetRunMode(text[0] - '0');
                return true;
            }
            return false;
        default: return false;
    }
}

}  // namespace rn
