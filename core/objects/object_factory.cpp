#include "core/objects/object_factory.h"

#include "core/objects/data.h"
#include "core/objects/parameter.h"
#include "core/objects/updown_counter.h"

namespace rn {

std::unique_ptr<CItem> CreateObjectOfType(int type, const std::string& name) {
    switch (type) {
        case kTypeDAT: return std::make_unique<C_DAT>(name);
        case kTypePAR: return std::make_unique<C_PAR>(name);
        case kTypeUDC: return std::make_unique<C_UDC>(name);
        default: return std::make_unique<CItem>(name);
    }
}

}  // namespace rn
