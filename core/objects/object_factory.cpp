#include "core/objects/object_factory.h"

#include "core/objects/digital_io.h"
#include "core/objects/counter.h"
#include "core/objects/event_counter.h"
#include "core/objects/timer.h"
#include "core/objects/data.h"
#include "core/objects/output_function.h"
#include "core/objects/parameter.h"
#include "core/objects/updown_counter.h"

namespace rn {

std::unique_ptr<CItem> CreateObjectOfType(int type, const std::string& name) {
    switch (type) {
        case kTypeDI: return std::make_unique<C_DI>(name);
        case kTypeDO: return std::make_unique<C_DO>(name);
        case kTypeCNT: return std::make_unique<C_CNT>(name);
        case kTypeTI: return std::make_unique<C_TI>(name);
        case kTypeECNT: return std::make_unique<C_ECNT>(name);
        case kTypeDAT: return std::make_unique<C_DAT>(name);
        case kTypePAR: return std::make_unique<C_PAR>(name);
        case kTypeUDC: return std::make_unique<C_UDC>(name);
        case kTypeOFUN: return std::make_unique<C_OFUN>(name);
        default: return std::make_unique<CItem>(name);
    }
}

}  // namespace rn
