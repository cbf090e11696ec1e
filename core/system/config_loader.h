// The configuration loader: reads a configuration file, creates each object
// by its type keyword, lets it read its attribute lines and registers it in
// the RTDB. It joins the object model, the file readers and the object
// classes, so it lives above all of them.
//
// Threads: called by CVfsmSystem::Create on the host's main thread, before
// any other thread uses the RTDB.
#pragma once

#include <string>

#include "core/system/layer_guard.h"

namespace rn {

class CRtdb;

// False when the file cannot be opened or its header is wrong; objects with
// errors are left out (their messages stand in the start-up log).
bool LoadConfiguration(CRtdb& rtdb, const std::string& fileName);

}  // namespace rn
