// CIO_Handler: the driver side of an I/O unit object. A handler attaches to
// one unit object, reaches the unit's channel objects through it, feeds the
// inputs and receives the outputs' new levels (WriteDigital, WriteAnalog).
// Digital and numeric outputs call it from whatever thread changes them.
//
// Ownership: the handler does not own the unit or its channel objects; the
// host that creates handlers deletes them before the objects are deleted. A
// handler stores itself in its unit object when it attaches and takes itself
// out again when it is destroyed, so the unit never forwards to a dead one.
#pragma once

#include <cstdint>
#include <vector>

namespace rn {

class CItem;

class CIO_Handler {
public:
    CIO_Handler() = default;
    virtual ~CIO_Handler();
    CIO_Handler(const CIO_Handler&) = delete;
    CIO_Handler& operator=(const CIO_Handler&) = delete;

    // Takes the unit and its channel list and stores this handler in the
    // unit object; true.
    virtual bool Attach(CItem* unit);
    virtual void BindOutputs() {}
    virtual bool SpareQuery() { return true; }
    virtual void OnObservedChange(CItem* /*source*/, int32_t /*value*/) {}
    virtual void RefreshAnalog(int /*channel*/) {}
    virtual void SpareSignal(int, int) {}
    virtual void WriteAnalog(int32_t /*raw*/, int /*channel*/) {}
    virtual void WriteAnalogDirect(int32_t /*value*/, int /*channel*/) {}
    virtual void WriteDigital(int32_t /*level*/, int /*channel*/) {}

    // Channel object i (channels count from 0); null when there is none.
    CItem* ChannelObject(int i) const;
    // ChannelObject(i) exists and its value is not 0.
    bool ChannelActive(int i) const;
    // The unit object's physical address, or -1 when no unit is attached.
    int UnitAddress() const;
    CItem* Unit() const { return m_Unit; }

protected:
    CItem* m_Unit = nullptr;                            // not owned
    const std::vector<CItem*>* m_UnitObjects = nullptr;  // the unit's channel list
};

}  // namespace rn
