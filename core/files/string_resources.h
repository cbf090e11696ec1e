// String resources: symbolic texts "IDS_..." in the configuration, resolved
// through the name table "resource.h" (name to number) and the binary string
// table "stringres.src" (number to text), both in the configuration directory.
//
// CResourceIds is the name table. The process has one (ResourceIds()); it is
// filled once, from the first successful read of "resource.h", and kept for
// the life of the process. Its methods take its own mutex, so any thread may
// look names up.
//
// CResString reads one "stringres.src". Every offset and length it takes from
// the file is checked against the file's size, so a short or garbage file
// gives false, never an out-of-range read. An object is used by one thread.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

namespace rn {

class CResourceIds {
public:
    CResourceIds() = default;
    CResourceIds(const CResourceIds&) = delete;
    CResourceIds& operator=(const CResourceIds&) = delete;

    // Loads "resource.h" from `directory` (ending with its separator) unless
    // the table is loaded already; true with the number when `name` is in the
    // table. While "resource.h" cannot be opened every call tries again.
    bool LookupId(const std::string& directory, const std::string& name, int32_t& number);
    bool IsLoaded() const;

private:
    // Returns whether the loaded table holds any entry; m_Mutex is held.
    bool Load(const std::string& directory);

    mutable std::mutex m_Mutex;  // guards everything below
    std::map<std::string, int32_t> m_Ids;
    bool m_Loaded = false;
    bool m_FoundAny = false;
};

// The process's name table.
CResourceIds& ResourceIds();

// LookupId of the process's table in the configuration directory.
bool LookupId(const std::string& name, int32_t& number);

class CResString {
public:
    CResString() = default;
    virtual ~CResString() = default;
    CResString(const CResString&) = delete;
    CResString& operator=(const CResString&) = delete;

    // Opens the table; false when the file cannot be opened or is too short
    // to hold its offset table and base.
    bool Open(const std::string& fileName);
    // Text of string `number`; false when the file is not open, the number
    // lies outside the file's base and count, or its offset lies outside the
    // file.
    bool GetString(int32_t number, std::string& text);

private:
    std::ifstream m_File;
    uint64_t m_Size = 0;    // file size in bytes
    uint32_t m_Count = 0;   // N, entries of the offset table
    uint32_t m_Base = 0;    // base << 16
    bool m_Open = false;
};

// The configuration text `text` of object `objectName` with a leading "IDS_"
// name replaced by its string resource. An unresolved name logs warning 27
// and is returned unchanged; any other text is returned without touching a
// file. `directory` holds "resource.h" and "stringres.src".
std::string ResolveText(CResourceIds& ids, const std::string& directory, const std::string& text,
                        const std::string& objectName);
// The same, with `resolved` telling whether a string resource replaced the
// text (false for a text without "IDS_" and for an unresolved name).
std::string ResolveText(CResourceIds& ids, const std::string& directory, const std::string& text,
                        const std::string& objectName, bool& resolved);
// The same with the process's table and the configuration directory.
std::string ResolveText(const std::string& text, const std::string& objectName);
std::string ResolveText(const std::string& text, const std::string& objectName, bool& resolved);

}  // namespace rn
