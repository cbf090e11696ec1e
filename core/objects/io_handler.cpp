#include "core/objects/io_handler.h"

#include "core/model/item.h"

namespace rn {

bool CIO_Handler::Attach(CItem* unit) {
    m_Unit = unit;
    m_UnitObjects = unit ? unit->GetItemList() : nullptr;
    return true;
}

CItem* CIO_Handler::ChannelObject(int i) const {
    if (!m_UnitObjects || i < 0 || static_cast<size_t>(i) >= m_UnitObjects->size()) return nullptr;
    return (*m_UnitObjects)[i];
}

bool CIO_Handler::ChannelActive(int i) const {
    CItem* item = ChannelObject(i);
    return item != nullptr && item->GetValue() != 0;
}

}  // namespace rn
