/*
 * Maps a numeric type code to a newly created, owned object of the matching class with the given
 * name; nineteen codes have their own class.
 */
#include "core/objects/object_factory.h"

#include "core/objects/command.h"
#include "core/objects/digital_io.h"
#include "core/objects/counter.h"
#include "core/objects/event_counter.h"
#include "core/objects/timer.h"
#include "core/objects/data.h"
#include "core/objects/output_function.h"
#include "core/objects/parameter.h"
#include "core/objects/string_object.h"
#include "core/objects/updown_counter.h"
#include "core/exec/vfsm.h"
#include "core/objects/alarm.h"
#include "core/objects/switchpoint.h"
#include "core/objects/numeric_io.h"
#include "core/objects/extended_data.h"
#include "core/objects/io_unit.h"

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
        case kTypeVFSM: return std::make_unique<C_VFSM>(name);
        case kTypeAL: return std::make_unique<C_AL>(name);
        case kTypeSWIP: return std::make_unique<C_SWIP>(name);
        case kTypeNI: return std::make_unique<C_NI>(name);
        case kTypeNO: return std::make_unique<C_NO>(name);
        case kTypeXDA: return std::make_unique<C_XDA>(name);
        case kTypeTAB: return std::make_unique<C_TAB>(name);
        case kTypeUNIT: return std::make_unique<C_UNIT>(name);
        case kTypeSTR: return std::make_unique<C_STR>(name);
        case kTypeCMD: return std::make_unique<C_CMD>(name);
        case kTypeOFUN: return std::make_unique<C_OFUN>(name);
        // Any other code still yields an object, a plain CItem, so every call returns a non-null
        // pointer.
        default: return std::make_unique<CItem>(name);
    }
}

}  // namespace rn
