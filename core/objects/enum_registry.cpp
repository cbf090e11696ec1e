/*
 * Turns enumeration texts and VFSM command lists into ordered (number, text) lists, and caches
 * them in a registry keyed by unit key or type name. Each registry call holds the mutex for its
 * whole body, including the file read in GetCommandList. Failed builds are not cached, so a later
 * call for the same key tries again.
 */
#include "core/objects/enum_registry.h"

#include "core/files/vfsm_type.h"

namespace rn {

std::optional<std::vector<CEnumeration::Entry>> CEnumeration::Parse(const std::string& text) {
    // For example, "{Off,On,,Fault}" gives 0 Off, 1 On and 3 Fault, because the number advances on
    // an empty item too. "{,}" gives an empty list, not nothing.
    const size_t open = text.rfind('{');
    if (open == std::string::npos) return std::nullopt;
    const size_t close = text.find('}', open + 1);
    if (close == std::string::npos || close == open + 1) return std::nullopt;
    const std::string items = text.substr(open + 1, close - open - 1);
    std::vector<Entry> entries;
    int32_t number = 0;
    size_t start = 0;
    while (true) {
        const size_t comma = items.find(',', start);
        const size_t end = comma == std::string::npos ? items.size() : comma;
        if (end > start) entries.push_back(Entry{number, items.substr(start, end - start)});
        if (comma == std::string::npos) break;
        start = comma + 1;
        ++number;
    }
    return entries;
}

// Linear scan in entry order.
bool CEnumeration::TextOf(int32_t number, std::string& text) const {
    for (const Entry& e : m_Entries) {
        if (e.Number == number) {
            text = e.Text;
            return true;
        }
    }
    return false;
}

bool CEnumeration::NumberOf(const std::string& text, int32_t& number) const {
    for (const Entry& e : m_Entries) {
        if (e.Text == text) {
            number = e.Number;
            return true;
        }
    }
    return false;
}

void CEnumRegistry::SetDirectory(const std::string& directory) {
    CMutexLock lock(m_Mutex);
    m_Directory = directory;
}

std::string CEnumRegistry::Directory() const {
    CMutexLock lock(m_Mutex);
    return m_Directory;
}

const CEnumeration* CEnumRegistry::GetUnitEnumeration(const std::string& key,
                                                      const std::string& unitText) {
    CMutexLock lock(m_Mutex);
    auto it = m_Map.find(key);
    // A cached key is returned as it is, whatever unitText is passed now.
    if (it != m_Map.end()) return it->second.get();
    auto entries = CEnumeration::Parse(unitText);
    if (!entries) return nullptr;
    auto made = std::make_unique<CEnumeration>(key, std::move(*entries));
    return m_Map.emplace(key, std::move(made)).first->second.get();
}

const CEnumeration* CEnumRegistry::GetCommandList(const std::string& typeName) {
    CMutexLock lock(m_Mutex);
    auto it = m_Map.find(typeName);
    if (it != m_Map.end()) return it->second.get();
    std::vector<CIodCommand> commands;
    // The file is read while the mutex is held, so concurrent callers wait.
    if (!ReadIodCommands(m_Directory + typeName + ".iod", commands)) return nullptr;
    std::vector<CEnumeration::Entry> entries;
    for (const CIodCommand& c : commands)
        if (c.m_Filled) entries.push_back(CEnumeration::Entry{c.m_Value, c.m_Name});
    if (entries.empty()) return nullptr;
    auto made = std::make_unique<CEnumeration>(typeName, std::move(entries));
    return m_Map.emplace(typeName, std::move(made)).first->second.get();
}

const CEnumeration* CEnumRegistry::Find(const std::string& key) const {
    CMutexLock lock(m_Mutex);
    auto it = m_Map.find(key);
    return it == m_Map.end() ? nullptr : it->second.get();
}

size_t CEnumRegistry::Size() const {
    CMutexLock lock(m_Mutex);
    return m_Map.size();
}

void CEnumRegistry::Clear() {
    CMutexLock lock(m_Mutex);
    m_Map.clear();
}

}  // namespace rn
