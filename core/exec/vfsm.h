// C_VFSM: the RTDB object of a state machine (type code 1, keyword "VFSM").
//
// It names a VFSM type and the objects of the application that play the
// type's associated items. It owns the machine's virtual input: one bit per
// input name of the type, kept up to date by listener rules that Link
// registers at the associated items. When an input becomes true the machine
// asks the executor (CExecutor) to run it; the executor changes its state and
// performs the actions, which write values into the associated items. The
// run mode (Run, Hold, Step) lets an operator stop the machine and step it
// one transition at a time.
//
// Ownership: the machine owns its virtual input; the type belongs to the
// type cache (CVfsmTypeCache) and the associated objects to the RTDB.
//
// Threads: ReadConfig and Link run in the loading thread. Everything else
// that reads or changes the machine's run-time state (state, virtual input,
// run mode, next step, ...) runs with the database mutex held
// (core/model/database_lock.h): OnListenedChange, GetAttribute and
// SetAttribute take it through CDatabaseGuard, the executor holds it while it
// runs the machine.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/exec/vfsm_coverage.h"
#include "core/files/bit_set.h"
#include "core/model/item.h"

namespace rn {

class CVfsmType;
class CExecutor;

enum VfsmRunMode : int { kRunModeRun = 0, kRunModeHold = 1, kRunModeStep = 2 };

class C_VFSM final : public CItem {
public:
    explicit C_VFSM(const std::string& name);
    ~C_VFSM() override;

    // --- CItem operations ---

    // Line 1 "Type = <type>", then one line per associated item, word 3 the
    // object name. Errors 20/21 fail the object; 17/18/25 are logged only.
    bool ReadConfig(const std::vector<std::string>& lines) override;
    // Resolves the associated item names through the RTDB (an unknown name
    // leaves its slot empty) and registers one listener rule per input.
    void Link() override;
    // One run of the executor; when the state did not change the listeners
    // still hear the initial state.
    void Start() override;
    // Sets or clears the inputs the entry's rules name; runs the machine when
    // any input was set.
    void OnListenedChange(const ListenerEntry& entry, int32_t value) override;
    const std::vector<CItem*>* GetItemList() override;
    std::string GetKindName(std::string& out) override;
    // The type's name of state `value` (empty outside 1..state count); true.
    bool GetStateName(int32_t value, std::string& out) override;
    using CItem::GetAttribute;
    using CItem::SetAttribute;
    bool GetAttribute(int code, std::string& out) override;
    bool SetAttribute(int code, const std::string& text) override;
    int GetItemCount() override;
    // 1-based; null when out of range or the slot is empty.
    CItem* GetItemAt(int index) override;
    // `name` is the type's symbolic name of the associated item.
    CItem* GetItemByName(const std::string& name) override;

    // --- operations used by the executor ---

    // The state becomes `s`; subscribers, observers, listeners and the trace
    // hear of it (listeners and trace only outside service mode).
    void SetState(int32_t s);
    // Clears the masked bits of the virtual input.
    void ClearInputs(const CBitSet& mask);
    // Writes output `n` of the type into its associated item, when there is one.
    void PerformOutput(int n);
    void SetNextStep(int32_t s);
    void SetInputActionPending(bool pending);
    // 0 Run, 1 Hold, 2 Step; other values are ignored. Hold -> Run and any
    // change to Step run the machine once.
    void SetRunMode(int mode);

    // --- read access ---

    const CVfsmType* VfsmType() const { return m_VfsmType; }
    int32_t State() const { return m_State; }
    int RunMode() const { return m_RunMode; }
    int32_t NextStep() const { return m_NextStep; }
    bool InputActionPending() const { return m_InputActionPending; }
    bool ServiceMode() const { return m_ServiceMode; }
    int32_t ServiceValue() const { return m_ServiceValue; }
    // Null when the machine has no type.
    const CBitSet* VirtualInput() const { return m_VirtualInput.get(); }
    // States entered and transitions taken since loading or the last reset.
    const CVfsmCoverage& Coverage() const { return m_Coverage; }
    // Puts the machine in state `s` without running anything: no exit or
    // entry actions, no listeners told (see core/system/retained_state.h).
    void RestoreState(int32_t s);
    // A reload: runs on `type` from now on, in state `s` of it (the state of
    // the same name). The inputs and associated items are the same.
    void ChangeType(const CVfsmType* type, int32_t s);
    // A reload removed the machine: it no longer hears its inputs and never
    // runs again (the objects it listened to keep it in their tables).
    void Retire() { m_VirtualInput.reset(); }
    void ResetCoverage() { m_Coverage.Reset(m_State); }

private:
    friend class CExecutor;  // m_Snapshot, m_Queued, m_RunChange, m_RunCount, m_Coverage

    void Execute();
    // m_Value follows the state, or the service value in service mode.
    void UpdateValue();

    // State below is changed only while the database mutex is held.
    bool m_ServiceMode = false;
    int32_t m_ServiceValue = 0;
    int32_t m_State = 1;
    std::unique_ptr<CBitSet> m_VirtualInput;  // bits 0 to input count + 1; null without a type
    int m_RunMode = kRunModeRun;
    int32_t m_NextStep = 0;
    bool m_InputActionPending = false;
    // Constant after Link. Associated items: names until Link, then the
    // objects (not owned). The array has at least the type's associated item
    // count of slots.
    std::vector<std::string> m_ItemNames;
    std::vector<CItem*> m_Items;
    const CVfsmType* m_VfsmType = nullptr;  // owned by the type cache

    // Executor's scratch, used only while the executor holds the database
    // mutex: the copy of the virtual input that a run evaluates (sized once,
    // so a run never allocates), and whether the machine waits in the queue.
    CBitSet m_Snapshot;
    bool m_Queued = false;
    // The executor's change number of this machine's last run, and its runs
    // in that change.
    uint32_t m_RunChange = 0;
    int m_RunCount = 0;
    // Counted by SetState and the executor, under the database mutex.
    CVfsmCoverage m_Coverage;
};

}  // namespace rn
