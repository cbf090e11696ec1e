// The configuration loader: reads a configuration file, creates each object
// by its type keyword, lets it read its attribute lines and registers it in
// the RTDB. It joins the object model, the file readers and the object
// classes, so it lives above all of them.
//
// Besides the objects, a configuration may hold "RETAIN" records that name
// further objects whose values survive a restart:
//
//     RETAIN 0 0 Retained
//       Object = Motor
//       Object = WarningLamp
//
// A loader that does not know the keyword skips the record, as it skips
// every record of an unknown keyword.
//
// Threads: called by CVfsmSystem::Create on the host's main thread, before
// any other thread uses the RTDB, and by a reload on the thread that asks
// for it (into an RTDB of its own).
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/system/layer_guard.h"

namespace rn {

class CRtdb;

// One object's record as the file holds it: keyword and attribute lines.
struct CConfigRecord {
    std::string Keyword;
    std::vector<std::string> Lines;
};

// What the loader saw besides the objects: every accepted object's record
// (a reload compares them) and the names the "RETAIN" records list.
struct CConfigImage {
    std::map<std::string, CConfigRecord> Records;
    std::set<std::string> Retained;
};

// False when the file cannot be opened or its header is wrong; objects with
// errors are left out (their messages stand in the start-up log).
bool LoadConfiguration(CRtdb& rtdb, const std::string& fileName, CConfigImage* image = nullptr);

}  // namespace rn
