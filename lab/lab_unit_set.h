// CLabUnitSet: the simulated I/O units of one started configuration. It
// builds one unit for every unit object with a physical address the Lab
// simulates, keeps the last one of each address for the panels, and removes
// them all again before the configuration closes.
//
// Ownership: owns every unit it built, also the output units of an address
// that a later unit object replaced (they stay bound to their outputs and
// still report). The unit objects and channel objects belong to the RTDB,
// which must outlive the units: Clear runs before CVfsmSystem::Close.
//
// Threads: window thread only. Clear takes the database mutex, so no output
// change (a state machine run, a server write, a worker) is half-way through
// a unit while it goes.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "lab/sim_units.h"

namespace rn {

class CRtdb;

// The labels of the 24 panels: the names of the channel objects, "-" where
// no unit or no object serves the panel.
struct CLabLabels {
    std::array<std::string, 8> DI;
    std::array<std::string, 8> DO;
    std::array<std::string, 4> AI;
    std::array<std::string, 4> AO;
    CLabLabels();
};

class CLabUnitSet {
public:
    CLabUnitSet() = default;
    ~CLabUnitSet();
    CLabUnitSet(const CLabUnitSet&) = delete;
    CLabUnitSet& operator=(const CLabUnitSet&) = delete;

    // Clears, then walks the unit objects of `rtdb` in name order: first the
    // input units (addresses 1 and 5), then the output units (3 and 7), which
    // are bound and given the callbacks. Returns the panel labels.
    CLabLabels Build(CRtdb& rtdb, const CDOUnit16Packed::OutputCallback& digitalOutput,
                     const CAOUnit4Single::OutputCallback& analogOutput);
    // Detaches every output, clears every unit object's handler reference and
    // deletes the units.
    void Clear();

    // The units the panels use (the last one of each address), or null.
    CDIUnit16Packed* DigitalInputs() const { return m_DigitalInputs; }
    CDOUnit16Packed* DigitalOutputs() const { return m_DigitalOutputs; }
    CAIUnit4Single* AnalogInputs() const { return m_AnalogInputs; }
    CAOUnit4Single* AnalogOutputs() const { return m_AnalogOutputs; }
    size_t UnitCount() const { return m_Units.size(); }

private:
    template <typename Unit>
    Unit* Make(CItem* unitObject);

    std::vector<std::unique_ptr<CIO_Handler>> m_Units;
    CDIUnit16Packed* m_DigitalInputs = nullptr;  // in m_Units
    CDOUnit16Packed* m_DigitalOutputs = nullptr;
    CAIUnit4Single* m_AnalogInputs = nullptr;
    CAOUnit4Single* m_AnalogOutputs = nullptr;
};

}  // namespace rn
