/*
 * Binds a driver handler to one unit object. Attach releases the previous unit only if that unit
 * still points to this handler, stores the handler in the new unit and keeps a pointer to the
 * unit's channel list. The destructor releases its unit in the same guarded way. Channel lookups
 * index that list from 0.
 */
#include "core/objects/io_handler.h"

#include "core/model/item.h"
#include "core/objects/io_unit.h"

namespace rn {

CIO_Handler::~CIO_Handler() {
    // Cleared only while the unit still points here, so a handler attached to the unit later is
    // left in place.
    if (auto* unit = dynamic_cast<C_UNIT*>(m_Unit))
        if (unit->Handler() == this) unit->SetHandler(nullptr);
}

bool CIO_Handler::Attach(CItem* unit) {
    if (auto* old = dynamic_cast<C_UNIT*>(m_Unit))
        if (old != unit && old->Handler() == this) old->SetHandler(nullptr);
    m_Unit = unit;
    if (auto* object = dynamic_cast<C_UNIT*>(unit)) object->SetHandler(this);
    // This points into the unit's own channel list; a null unit leaves no channels.
    m_UnitObjects = unit ? unit->GetItemList() : nullptr;
    return true;
}

CItem* CIO_Handler::ChannelObject(int i) const {
    // Counts from 0, unlike operand numbers, which count from 1.
    if (!m_UnitObjects || i < 0 || static_cast<size_t>(i) >= m_UnitObjects->size()) return nullptr;
    return (*m_UnitObjects)[i];
}

int CIO_Handler::UnitAddress() const {
    const auto* unit = dynamic_cast<const C_UNIT*>(m_Unit);
    return unit ? unit->PhysAddr() : -1;
}

bool CIO_Handler::ChannelActive(int i) const {
    CItem* item = ChannelObject(i);
    return item != nullptr && item->GetValue() != 0;
}

}  // namespace rn
