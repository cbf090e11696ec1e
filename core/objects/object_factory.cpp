#include "core/objects/object_factory.h"

#include "core/exec/vfsm.h"

namespace rn {

std::unique_ptr<CItem> CreateObjectOfType(int type, const std::string& name) {
    switch (type) {
        case kTypeVFSM: return std::make_unique<C_VFSM>(name);
        default: return std::make_unique<CItem>(name);
    }
}

}  // namespace rn
