// CVfsmTypeCache: loads each VFSM type once, on first request, and shares it
// between all state machines of that type. The cache owns its types; the
// pointers it hands out stay valid until Clear or destruction.
//
// All methods take the cache's mutex, so any thread may call them; in
// practice GetType is called while the application is linked, from the
// loading thread. A returned type is read-only and may be used by any thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/files/vfsm_type.h"
#include "net/thread_annotations.h"

namespace rn {

class CStartupLog;

class CVfsmTypeCache {
public:
    CVfsmTypeCache() = default;
    CVfsmTypeCache(const CVfsmTypeCache&) = delete;
    CVfsmTypeCache& operator=(const CVfsmTypeCache&) = delete;

    // The VFSM type directory, with its final separator: a type's files are
    // this text followed by the type name and ".iod" or ".str".
    void SetDirectory(const std::string& directory);
    std::string Directory() const;
    // Where load errors 1 and 2 go; not owned, may be null (nothing logged).
    void SetLog(CStartupLog* log);

    // The cached type, or the type loaded now and cached. Null when loading
    // fails; a failed type is not kept, so the next request loads (and logs)
    // again.
    const CVfsmType* GetType(const std::string& name);

    // Deletes all types.
    void Clear();
    // A reload: puts `type` in the place of the type of its name and hands
    // back the one it replaces (null when there was none), which machines
    // may still point to until they change type.
    std::unique_ptr<CVfsmType> Replace(std::unique_ptr<CVfsmType> type);
    // Hands every type over (a cache of a reload's new application).
    std::map<std::string, std::unique_ptr<CVfsmType>> TakeAll();
    // The cached type, without loading it.
    const CVfsmType* Find(const std::string& name) const;
    int Size() const;

private:
    mutable CMutex m_Mutex;  // guards everything below; held while a type loads
    std::string m_Directory RN_GUARDED_BY(m_Mutex);
    CStartupLog* m_Log RN_GUARDED_BY(m_Mutex) = nullptr;
    std::map<std::string, std::unique_ptr<CVfsmType>> m_Types RN_GUARDED_BY(m_Mutex);
};

}  // namespace rn
