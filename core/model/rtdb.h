// CRtdb: the real-time database. Owns every object of the loaded application,
// keyed by name, and answers attribute reads and writes by name, including the
// pseudo-objects "IL" (the database itself) and the type keywords.
//
// Threads: the map is built by the loading thread before any other thread
// runs; afterwards only a reload changes it (Register, Take), with the
// database mutex held, so every operation by name from another thread holds
// that mutex too (the subscriptions take it themselves). Attribute
// writes take the database mutex (core/model/database_lock.h) so that the
// state machine runs they set off are serialised with the time base and the
// input operations; attribute reads take it too, so that they never read a
// value while a run changes it.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/model/attributes.h"
#include "core/model/item.h"

namespace rn {

class CServer;

// Result codes of the attribute operations.
enum RtdbResult : int { kRtdbOk = 0, kRtdbNoObject = 2, kRtdbNoAttribute = 3 };

class CRtdb {
public:
    // Keyed by a view of the object's own name (which never changes), so the
    // name is held once: the map is in name order, as every pass over the
    // objects is.
    using ObjectMap = std::map<std::string_view, std::unique_ptr<CItem>, std::less<>>;
    using Iterator = ObjectMap::const_iterator;

    CRtdb();
    ~CRtdb();
    CRtdb(const CRtdb&) = delete;
    CRtdb& operator=(const CRtdb&) = delete;

    // Filled by the configuration loader (core/system/config_loader.h).
    void SetName(const std::string& fileName) { m_Name = fileName; }
    // Takes ownership on success; on a duplicate name logs error 26 and hands
    // the object back through `object` (still owned by the caller). `name`
    // is the object's own name.
    bool Register(const std::string& name, std::unique_ptr<CItem>& object);

    // A reload (with the database mutex held): hands the object over and
    // forgets its name; null when there is none.
    std::unique_ptr<CItem> Take(const std::string& name);

    CItem* Find(std::string_view name) const;
    CItem* FindQualified(const std::string& qualified, std::string& attribute) const;

    int GetAttribute(const std::string& name, int code, std::string& out);
    bool GetAttributeText(const std::string& qualified, std::string& out);
    int SetAttribute(const std::string& name, int code, const std::string& text);
    bool SetAttributeText(const std::string& qualified, const std::string& text);

    int Subscribe(const std::string& name, int code, CServer* subscriber);
    bool SubscribeText(const std::string& qualified, CServer* subscriber);
    int Unsubscribe(const std::string& name, int code, CServer* subscriber);
    bool UnsubscribeText(const std::string& qualified, CServer* subscriber);
    void UnsubscribeAll(CServer* subscriber);

    void LinkAll();
    void StartAll();
    void DestroyAll();

    int CountOfType(int type) const;
    int ObjectCount() const;  // objects of the real types 1..19
    std::string NamesOfType(int type) const;
    bool AnyTraceEnabled() const;
    void ResetAllTraces();

    // First object of `type` in name order at or after `it`; `it` is left
    // just after the object returned. Start with Begin().
    CItem* NextOfType(int type, Iterator& it) const;
    Iterator Begin() const { return m_Objects.begin(); }
    const ObjectMap& Objects() const { return m_Objects; }

    const std::string& GetName() const { return m_Name; }
    const std::string& GetVersion() const { return m_Version; }

    int GetPseudo(const std::string& name, int code, std::string& out);
    int SetPseudo(const std::string& name, int code, const std::string& text);

private:
    std::string m_Name;
    const std::string m_Version = "7.2.1";
    std::array<int, kTypeCount> m_TypeCount{};
    ObjectMap m_Objects;
};

}  // namespace rn
