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
//
// The records are only read by a reload, so they are kept packed, one after
// another in one buffer (each text with its length before it): a record
// costs its own bytes and a few more, not a map node and a string per line.
// A reload unpacks them into a map (RecordMap), in name order.
class CConfigImage {
public:
    // Appends the record of the accepted object `name`.
    void Add(const std::string& name, const std::string& keyword, const std::vector<std::string>& lines);
    // Gives back the room the buffer grew beyond the records (after loading).
    void Trim() { m_Packed.shrink_to_fit(); }
    // Every record by name.
    std::map<std::string, CConfigRecord> RecordMap() const;
    int RecordCount() const { return m_Count; }
    size_t PackedBytes() const { return m_Packed.size(); }

    std::set<std::string> Retained;

private:
    std::string m_Packed;
    int m_Count = 0;
};

// False when the file cannot be opened or its header is wrong; objects with
// errors are left out (their messages stand in the start-up log).
bool LoadConfiguration(CRtdb& rtdb, const std::string& fileName, CConfigImage* image = nullptr);

}  // namespace rn
