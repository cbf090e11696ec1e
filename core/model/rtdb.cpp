/*
 * Implements the name-keyed object store. Register and Take keep a per-type count in step with the
 * map. Attribute reads, writes and subscriptions run under the database guard and reach objects by
 * plain name or by a dotted qualified name. Reads and writes fall back to the pseudo-object
 * handlers GetPseudo and SetPseudo when no object answers. Link, start and destroy passes walk the
 * objects in name order.
 */
#include "core/model/rtdb.h"

#include <cassert>

#include "core/model/database_lock.h"
#include "core/model/services.h"

namespace rn {

CRtdb::CRtdb() = default;

CRtdb::~CRtdb() { DestroyAll(); }

bool CRtdb::Register(const std::string& name, std::unique_ptr<CItem>& object) {
    assert(name == object->GetName());
    // One descent of the tree finds both the duplicate and the place.
    const auto at = m_Objects.lower_bound(std::string_view(name));
    if (at != m_Objects.end() && at->first == name) {
        LogMessage('E', 26, std::string(), object->GetName());
        return false;
    }
    const int type = object->GetType();
    // Types outside 0..kTypeCount-1 are stored but not counted.
    if (type >= 0 && type < kTypeCount) ++m_TypeCount[type];
    // The view is taken before the move. Moving the unique_ptr leaves the item, and therefore its
    // name, in place, so the key stays valid.
    const std::string_view key = object->GetName();
    m_Objects.emplace_hint(at, key, std::move(object));
    return true;
}

std::unique_ptr<CItem> CRtdb::Take(const std::string& name) {
    auto it = m_Objects.find(name);
    if (it == m_Objects.end()) return nullptr;
    std::unique_ptr<CItem> object = std::move(it->second);
    m_Objects.erase(it);
    const int type = object->GetType();
    if (type >= 0 && type < kTypeCount) --m_TypeCount[type];
    return object;
}

CItem* CRtdb::Find(std::string_view name) const {
    auto it = m_Objects.find(name);
    return it == m_Objects.end() ? nullptr : it->second.get();
}

// Dots are tried from left to right, and the shortest prefix that names an object wins. For
// "A.B.C" it tries "A" (attribute "B.C") before "A.B" (attribute "C"). Starting the search at 1
// means a leading dot is never a split point. With no match, the whole text is looked up with an
// empty attribute.
CItem* CRtdb::FindQualified(const std::string& qualified, std::string& attribute) const {
    for (size_t dot = qualified.find('.', 1); dot != std::string::npos;
         dot = qualified.find('.', dot + 1)) {
        if (CItem* item = Find(std::string_view(qualified).substr(0, dot))) {
            attribute = qualified.substr(dot + 1);
            return item;
        }
    }
    attribute.clear();
    return Find(qualified);
}

int CRtdb::GetAttribute(const std::string& name, int code, std::string& out) {
    // Values are changed by state machine runs under the database mutex; a
    // read under it never sees one half-way.
    CDatabaseGuard guard;
    out.clear();
    CItem* item = Find(name);
    if (!item) return GetPseudo(name, code, out);
    if (item->GetAttribute(code, out)) return kRtdbOk;
    // Only an object named "AL" falls back to GetPseudo when it refuses the code; for any other
    // object a refused code is kRtdbNoAttribute.
    if (name == "AL") return GetPseudo(name, code, out);
    return kRtdbNoAttribute;
}

namespace {
// Splits at the first dot, whether or not the prefix names an object: "X.Y.Z" gives name "X" and
// attribute "Y.Z".
void SplitPseudo(const std::string& qualified, std::string& name, std::string& attribute) {
    const size_t dot = qualified.find('.');
    if (dot == std::string::npos) {
        name = qualified;
        attribute.clear();
    } else {
        name = qualified.substr(0, dot);
        attribute = qualified.substr(dot + 1);
    }
}
}  // namespace

bool CRtdb::GetAttributeText(const std::string& qualified, std::string& out) {
    CDatabaseGuard guard;
    out.clear();
    std::string attribute;
    if (CItem* item = FindQualified(qualified, attribute))
        if (item->GetAttribute(attribute, out)) return true;
    std::string name;
    // Reached both when no object matched and when the matched object refused the attribute.
    SplitPseudo(qualified, name, attribute);
    return GetPseudo(name, AttributeCodeOf(attribute), out) == kRtdbOk;
}

int CRtdb::SetAttribute(const std::string& name, int code, const std::string& text) {
    CDatabaseGuard guard;
    CItem* item = Find(name);
    if (!item) return SetPseudo(name, code, text);
    // A missing object goes to SetPseudo, while a code the object refuses is reported as
    // kRtdbNoAttribute.
    return item->SetAttribute(code, text) ? kRtdbOk : kRtdbNoAttribute;
}

bool CRtdb::SetAttributeText(const std::string& qualified, const std::string& text) {
    CDatabaseGuard guard;
    std::string attribute;
    if (CItem* item = FindQualified(qualified, attribute))
        if (item->SetAttribute(attribute, text)) return true;
    std::string name;
    SplitPseudo(qualified, name, attribute);
    return SetPseudo(name, AttributeCodeOf(attribute), text) == kRtdbOk;
}

int CRtdb::Subscribe(const std::string& name, int code, CServer* subscriber) {
    CDatabaseGuard guard;  // a reload may change the map
    CItem* item = Find(name);
    if (!item) return kRtdbNoObject;
    item->Subscribe(subscriber, code);
    return kRtdbOk;
}

bool CRtdb::SubscribeText(const std::string& qualified, CServer* subscriber) {
    CDatabaseGuard guard;  // a reload may change the map
    std::string attribute;
    CItem* item = FindQualified(qualified, attribute);
    if (!item) return false;
    return item->Subscribe(subscriber, AttributeCodeOf(attribute));
}

int CRtdb::Unsubscribe(const std::string& name, int code, CServer* subscriber) {
    CDatabaseGuard guard;  // a reload may change the map
    CItem* item = Find(name);
    if (!item) return kRtdbNoObject;
    // The return value of Unsubscribe is ignored, so a known object always gives kRtdbOk.
    item->Unsubscribe(subscriber, code);
    return kRtdbOk;
}

bool CRtdb::UnsubscribeText(const std::string& qualified, CServer* subscriber) {
    CDatabaseGuard guard;  // a reload may change the map
    std::string attribute;
    CItem* item = FindQualified(qualified, attribute);
    if (!item) return false;
    return item->Unsubscribe(subscriber, AttributeCodeOf(attribute));
}

void CRtdb::UnsubscribeAll(CServer* subscriber) {
    CDatabaseGuard guard;  // a reload may change the map
    for (auto& [name, item] : m_Objects) item->UnsubscribeAll(subscriber);
}

void CRtdb::LinkAll() {
    for (auto& [name, item] : m_Objects) item->Link();
}

void CRtdb::StartAll() {
    for (auto& [name, item] : m_Objects) item->Start();
}

void CRtdb::DestroyAll() {
    // Every object is stopped before any is deleted, so no deletion runs while another object is
    // still active.
    for (auto& [name, item] : m_Objects) item->Stop();
    // Each object leaves the map before it is deleted: the keys are views of
    // the names, and a destructor that looks an object up meets only live ones.
    for (auto it = m_Objects.begin(); it != m_Objects.end();) {
        std::unique_ptr<CItem> item = std::move(it->second);
        it = m_Objects.erase(it);
        item.reset();
    }
    // The map is empty by now, so every type count is reset to match it.
    m_TypeCount.fill(0);
}

int CRtdb::CountOfType(int type) const {
    return type >= 0 && type < kTypeCount ? m_TypeCount[type] : 0;
}

int CRtdb::ObjectCount() const {
    int n = 0;
    // Starts at type 1, so objects of type 0 are left out of the total.
    for (int type = 1; type < kTypeCount; ++type) n += m_TypeCount[type];
    return n;
}

std::string CRtdb::NamesOfType(int type) const {
    std::string names;
    for (const auto& [name, item] : m_Objects)
        if (item->GetType() == type) {
            names += name;
            names += '\n';
        }
    return names;
}

bool CRtdb::AnyTraceEnabled() const {
    for (const auto& [name, item] : m_Objects)
        if (item->GetTrace()) return true;
    return false;
}

void CRtdb::ResetAllTraces() {
    for (auto& [name, item] : m_Objects) item->SetTrace(false);
}

CItem* CRtdb::NextOfType(int type, Iterator& it) const {
    while (it != m_Objects.end()) {
        // The post-increment leaves `it` just past the object returned; at the end `it` equals
        // end() and the result is null.
        CItem* item = (it++)->second.get();
        if (item->GetType() == type) return item;
    }
    return nullptr;
}

}  // namespace rn
