// Creates the object of a type code (1..19) with a name; other codes, and
// types whose class the core does not have, give a plain CItem.
#pragma once

#include <memory>
#include <string>

#include "core/model/item.h"

namespace rn {

std::unique_ptr<CItem> CreateObjectOfType(int type, const std::string& name);

}  // namespace rn
