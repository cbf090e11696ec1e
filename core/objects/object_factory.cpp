#include "core/objects/object_factory.h"

#include "core/objects/alarm.h"
#include "core/objects/switchpoint.h"

namespace rn {

std::unique_ptr<CItem> CreateObjectOfType(int type, const std::string& name) {
    switch (type) {
        case kTypeAL: return std::make_unique<C_AL>(name);
        case kTypeSWIP: return std::make_unique<C_SWIP>(name);
        default: return std::make_unique<CItem>(name);
    }
}

}  // namespace rn
