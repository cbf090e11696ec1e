#include "core/objects/object_factory.h"

namespace rn {

std::unique_ptr<CItem> CreateObjectOfType(int type, const std::string& name) {
    switch (type) {
        default: return std::make_unique<CItem>(name);
    }
}

}  // namespace rn
