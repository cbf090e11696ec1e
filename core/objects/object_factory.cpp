#include "core/objects/object_factory.h"

#include "core/objects/digital_io.h"
#include "core/objects/counter.h"
#include "core/objects/event_counter.h"
#include "core/objects/timer.h"

namespace rn {

std::unique_ptr<CItem> CreateObjectOfType(int type, const std::string& name) {
    switch (type) {
        case kTypeDI: return std::make_unique<C_DI>(name);
        case kTypeDO: return std::make_unique<C_DO>(name);
        case kTypeCNT: return std::make_unique<C_CNT>(name);
        case kTypeTI: return std::make_unique<C_TI>(name);
        case kTypeECNT: return std::make_unique<C_ECNT>(name);
        default: return std::make_unique<CItem>(name);
    }
}

}  // namespace rn
