/*
 * Keeps loaded VFSM types in a map keyed by name behind one mutex. Every method holds m_Mutex for
 * its whole body, so GetType loads under the lock and two threads asking for the same new name
 * load it once. Types are held by unique_ptr, so a returned raw pointer stays valid until its
 * entry is cleared, replaced or taken.
 */
#include "core/files/vfsm_type_cache.h"

namespace rn {

void CVfsmTypeCache::SetDirectory(const std::string& directory) {
    CMutexLock lock(m_Mutex);
    m_Directory = directory;
}

std::string CVfsmTypeCache::Directory() const {
    CMutexLock lock(m_Mutex);
    return m_Directory;
}

void CVfsmTypeCache::SetLog(CStartupLog* log) {
    CMutexLock lock(m_Mutex);
    m_Log = log;
}

const CVfsmType* CVfsmTypeCache::GetType(const std::string& name) {
    CMutexLock lock(m_Mutex);
    auto found = m_Types.find(name);
    if (found != m_Types.end()) return found->second.get();
    auto type = std::make_unique<CVfsmType>(name);
    // On failure the new type is destroyed and nothing is inserted, so the next request loads and
    // logs again.
    if (!type->Load(m_Directory, m_Log)) return nullptr;
    return m_Types.emplace(name, std::move(type)).first->second.get();
}

void CVfsmTypeCache::Clear() {
    CMutexLock lock(m_Mutex);
    m_Types.clear();
}

std::unique_ptr<CVfsmType> CVfsmTypeCache::Replace(std::unique_ptr<CVfsmType> type) {
    CMutexLock lock(m_Mutex);
    // operator[] inserts an empty slot for a new name, which leaves old null.
    std::unique_ptr<CVfsmType>& slot = m_Types[type->Name()];
    std::unique_ptr<CVfsmType> old = std::move(slot);
    slot = std::move(type);
    return old;
}

std::map<std::string, std::unique_ptr<CVfsmType>> CVfsmTypeCache::TakeAll() {
    CMutexLock lock(m_Mutex);
    return std::move(m_Types);
}

const CVfsmType* CVfsmTypeCache::Find(const std::string& name) const {
    CMutexLock lock(m_Mutex);
    auto it = m_Types.find(name);
    return it == m_Types.end() ? nullptr : it->second.get();
}

int CVfsmTypeCache::Size() const {
    CMutexLock lock(m_Mutex);
    return static_cast<int>(m_Types.size());
}

}  // namespace rn
