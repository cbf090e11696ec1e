#include "core/objects/object_factory.h"

#include "core/objects/digital_io.h"

namespace rn {

std::unique_ptr<CItem> CreateObjectOfType(int type, const std::string& name) {
    switch (type) {
        case kTypeDI: return std::make_unique<C_DI>(name);
        case kTypeDO: return std::make_unique<C_DO>(name);
        default: return std::make_unique<CItem>(name);
    }
}

}  // namespace rn
