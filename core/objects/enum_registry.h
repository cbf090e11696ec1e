// CEnumeration: value texts of data objects ("{Off,On,,Fault}" in a unit) and
// command lists of command objects (the "C" section of a VFSM type's ".iod"
// file), as (number, text) pairs in order. Immutable once built.
//
// CEnumRegistry: the system's map from key (a unit key or a VFSM type name)
// to enumeration. It owns every enumeration; objects keep plain pointers,
// which stay valid until Clear (system close). An enumeration is made by
// whichever object asks for its key first; a later lookup of the same key
// returns it as it is, whichever way it was asked for.
//
// Threads: lookups happen while the configuration loads; the map is guarded
// by a mutex all the same, so any thread may look up. The enumerations
// themselves are read without a lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include "net/thread_annotations.h"

namespace rn {

class CEnumeration {
public:
    struct Entry {
        int32_t Number = 0;
        std::string Text;
    };

    CEnumeration(std::string key, std::vector<Entry> entries)
        : m_Key(std::move(key)), m_Entries(std::move(entries)) {}
    CEnumeration(const CEnumeration&) = delete;
    CEnumeration& operator=(const CEnumeration&) = delete;

    // The entries of an enumeration text: the items between the last "{" and
    // the first "}" after it, split at commas; item k gets the number k and
    // empty items get no entry. Nothing when there is no such pair of braces
    // or nothing between them.
    static std::optional<std::vector<Entry>> Parse(const std::string& text);

    const std::string& Key() const { return m_Key; }
    const std::vector<Entry>& Entries() const { return m_Entries; }
    // Exact, case-sensitive; the first matching entry wins.
    bool TextOf(int32_t number, std::string& text) const;
    bool NumberOf(const std::string& text, int32_t& number) const;

private:
    const std::string m_Key;
    const std::vector<Entry> m_Entries;
};

class CEnumRegistry {
public:
    CEnumRegistry() = default;
    CEnumRegistry(const CEnumRegistry&) = delete;
    CEnumRegistry& operator=(const CEnumRegistry&) = delete;

    // Directory of the VFSM type files (with its final separator).
    void SetDirectory(const std::string& directory);
    std::string Directory() const;

    // The enumeration of a data object's unit key, made from `unitText` when
    // the key is new; null when the text does not parse.
    const CEnumeration* GetUnitEnumeration(const std::string& key, const std::string& unitText);
    // The command list of VFSM type `typeName`, read from "<directory><type>.iod"
    // when the key is new: entry n of the "C" section gives item n (its value
    // word and name); gaps are left out. Null when the file cannot be read or
    // holds no command entry.
    const CEnumeration* GetCommandList(const std::string& typeName);

    // The enumeration registered under `key`, or null.
    const CEnumeration* Find(const std::string& key) const;
    size_t Size() const;
    // Deletes every enumeration; pointers handed out become invalid.
    void Clear();

private:
    mutable CMutex m_Mutex;  // guards everything below
    std::string m_Directory RN_GUARDED_BY(m_Mutex);
    std::map<std::string, std::unique_ptr<CEnumeration>> m_Map RN_GUARDED_BY(m_Mutex);
};

}  // namespace rn
