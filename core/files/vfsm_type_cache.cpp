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
    if (!type->Load(m_Directory, m_Log)) return nullptr;
    return m_Types.emplace(name, std::move(type)).first->second.get();
}

void CVfsmTypeCache::Clear() {
    CMutexLock lock(m_Mutex);
    m_Types.clear();
}

int CVfsmTypeCache::Size() const {
    CMutexLock lock(m_Mutex);
    return static_cast<int>(m_Types.size());
}

}  // namespace rn
