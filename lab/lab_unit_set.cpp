/*
 * Creates a simulated unit for each unit object of the RTDB whose physical address is one of the
 * four Lab addresses, and collects panel labels from the units' channel objects. Build walks the
 * RTDB twice: input units first without the lock, then output units under CDatabaseGuard, where
 * each is bound and given its callback. Every unit lives in m_Units. The four typed pointers name
 * only the latest unit of each address, and Clear nulls them before deleting the units.
 */
#include "lab/lab_unit_set.h"

#include "core/model/attributes.h"
#include "core/model/database_lock.h"
#include "core/model/rtdb.h"
#include "core/objects/io_unit.h"

namespace rn {

namespace {

constexpr const char* kNoLabel = "-";

// Labels panel i with the name of channel object i of `unit`.
template <size_t N>
void LabelPanels(const CIO_Handler& unit, std::array<std::string, N>& labels) {
    for (size_t i = 0; i < N; ++i) {
        CItem* object = unit.ChannelObject(static_cast<int>(i));
        // A channel with no object leaves the panel labelled with a dash.
        labels[i] = object ? object->GetName() : kNoLabel;
    }
}

}  // namespace

CLabLabels::CLabLabels() {
    // Panels with no unit object at their address keep this label, since Build overwrites only the
    // arrays of units it found.
    DI.fill(kNoLabel);
    DO.fill(kNoLabel);
    AI.fill(kNoLabel);
    AO.fill(kNoLabel);
}

CLabUnitSet::~CLabUnitSet() { Clear(); }

template <typename Unit>
Unit* CLabUnitSet::Make(CItem* unitObject) {
    auto unit = std::make_unique<Unit>();
    Unit* raw = unit.get();
    // m_Units owns the unit before Attach links it to the unit object; the raw pointer feeds the
    // typed members.
    m_Units.push_back(std::move(unit));
    raw->Attach(unitObject);
    return raw;
}

CLabLabels CLabUnitSet::Build(CRtdb& rtdb, const CDOUnit16Packed::OutputCallback& digitalOutput,
                              const CAOUnit4Single::OutputCallback& analogOutput) {
    // Clearing first keeps a rebuild from stacking new units over those of a previous Build.
    Clear();
    CLabLabels labels;
    CRtdb::Iterator it = rtdb.Begin();
    while (CItem* object = rtdb.NextOfType(kTypeUNIT, it)) {
        // The cast relies on NextOfType returning only kTypeUNIT objects. A second object with the
        // same address replaces the pointer, while the earlier unit stays in m_Units.
        switch (static_cast<C_UNIT*>(object)->PhysAddr()) {
            case kLabDIAddress:
                m_DigitalInputs = Make<CDIUnit16Packed>(object);
                LabelPanels(*m_DigitalInputs, labels.DI);
                break;
            case kLabAIAddress:
                m_AnalogInputs = Make<CAIUnit4Single>(object);
                LabelPanels(*m_AnalogInputs, labels.AI);
                break;
            default: break;
        }
    }
    // Outputs are bound under the database mutex: from the first binding on,
    // a server write or a timer may report through the unit.
    CDatabaseGuard guard;
    it = rtdb.Begin();
    while (CItem* object = rtdb.NextOfType(kTypeUNIT, it)) {
        switch (static_cast<C_UNIT*>(object)->PhysAddr()) {
            case kLabDOAddress: {
                auto* unit = Make<CDOUnit16Packed>(object);
                unit->BindOutputs();
                unit->SetOutputCallback(digitalOutput);
                m_DigitalOutputs = unit;
                LabelPanels(*unit, labels.DO);
                break;
            }
            case kLabAOAddress: {
                auto* unit = Make<CAOUnit4Single>(object);
                unit->BindOutputs();
                unit->SetOutputCallback(analogOutput);
                m_AnalogOutputs = unit;
                LabelPanels(*unit, labels.AO);
                break;
            }
            default: break;
        }
    }
    return labels;
}

void CLabUnitSet::Clear() {
    // With no units there is nothing to detach, and the database mutex is not taken.
    if (m_Units.empty()) return;
    CDatabaseGuard guard;
    // The typed pointers are nulled under the same lock before any unit is deleted, so none is
    // left naming a destroyed unit.
    m_DigitalInputs = nullptr;
    m_DigitalOutputs = nullptr;
    m_AnalogInputs = nullptr;
    m_AnalogOutputs = nullptr;
    // Newest first: an output that a later unit bound is detached by that unit.
    while (!m_Units.empty()) m_Units.pop_back();
}

}  // namespace rn
