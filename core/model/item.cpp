/*
 * Implements the listener table, the per-object subscriber table and the default behaviour of
 * every CItem operation. A value change goes through SetValue, which stores and traces the value,
 * then runs the listeners and then the observers. State-machine listeners get their whole entry,
 * and other listeners are set to the target of each matching rule. Subscriber maps are made on the
 * first subscription, reference-counted per attribute code, and notified under the block's mutex.
 */
#include "core/model/item.h"

#include "core/model/server.h"
#include "core/model/trace_record.h"
#include "net/debug_output.h"

namespace rn {

// ---------------------------------------------------------------- listeners

const std::vector<ListenerEntry> CListenerTable::kNone;

// The linear search keeps one entry per listener: Add(A,r1), Add(B,r2), Add(A,r3) gives entries
// A{r1,r3} and B{r2}, in first-registration order.
void CListenerTable::Add(CItem* listener, const ListenerRule& rule) {
    if (!m_Entries) m_Entries = std::make_unique<std::vector<ListenerEntry>>();
    for (ListenerEntry& entry : *m_Entries) {
        if (entry.Listener == listener) {
            entry.Rules.push_back(rule);
            return;
        }
    }
    m_Entries->push_back(ListenerEntry{listener, {rule}});
}

// -------------------------------------------------------------- subscribers

CSubscriberTable::~CSubscriberTable() { delete m_Block.load(std::memory_order_relaxed); }

// The acquire load pairs with the acq_rel exchange, so a thread that reads a non-null pointer sees
// a fully built block. If the exchange fails, `block` is set to the winner's pointer and `made` is
// freed on return.
CSubscriberTable::CBlock& CSubscriberTable::MakeBlock() {
    CBlock* block = m_Block.load(std::memory_order_acquire);
    if (block) return *block;
    auto made = std::make_unique<CBlock>();
    // Two first subscriptions at once: one block wins, the other is freed.
    if (m_Block.compare_exchange_strong(block, made.get(), std::memory_order_acq_rel)) return *made.release();
    return *block;
}

// Counts saturate at UINT16_MAX. m_Pairs grows only for a new (code, subscriber) pair, so
// subscribing twice gives a count of 2 and one pair.
bool CSubscriberTable::Subscribe(CServer* subscriber, int code) {
    if (code < 0 || code >= kAttrCount) return false;
    CBlock& block = MakeBlock();
    CMutexLock lock(block.m_Mutex);
    auto [it, inserted] = block.m_Maps[code].try_emplace(subscriber, 0);
    if (inserted) m_Pairs.fetch_add(1, std::memory_order_relaxed);
    if (it->second < UINT16_MAX) ++it->second;
    return true;
}

// Returns true even for an invalid code, a missing block or an absent subscriber. A count of 2
// drops to 1, and the next call erases the pair and decrements m_Pairs.
bool CSubscriberTable::Unsubscribe(CServer* subscriber, int code) {
    if (code < 0 || code >= kAttrCount) return true;
    CBlock* block = m_Block.load(std::memory_order_acquire);
    if (!block) return true;
    CMutexLock lock(block->m_Mutex);
    Map& map = block->m_Maps[code];
    auto it = map.find(subscriber);
    if (it != map.end()) {
        if (it->second < 2) {
            map.erase(it);
            m_Pairs.fetch_sub(1, std::memory_order_relaxed);
        } else {
            --it->second;
        }
    }
    return true;
}

// Erases the subscriber from every code whatever its count, and decrements m_Pairs once per map it
// was in.
bool CSubscriberTable::UnsubscribeAll(CServer* subscriber) {
    CBlock* block = m_Block.load(std::memory_order_acquire);
    if (!block) return true;
    CMutexLock lock(block->m_Mutex);
    for (Map& map : block->m_Maps)
        if (map.erase(subscriber) != 0) m_Pairs.fetch_sub(1, std::memory_order_relaxed);
    return true;
}

void CSubscriberTable::Clear() {
    CBlock* block = m_Block.load(std::memory_order_acquire);
    if (!block) return;
    CMutexLock lock(block->m_Mutex);
    for (Map& map : block->m_Maps) map.clear();
    m_Pairs.store(0, std::memory_order_relaxed);
}

// Each Notify runs while the block's mutex is held, in the map's pointer order.
void CSubscriberTable::NotifySubscribers(CItem* owner, int code) {
    if (code < 0 || code >= kAttrCount) return;
    CBlock* block = m_Block.load(std::memory_order_acquire);
    if (!block) return;
    CMutexLock lock(block->m_Mutex);
    Map& map = block->m_Maps[code];
    for (auto it = map.begin(); it != map.end(); ++it) {
        try {
            it->first->Notify(owner, code);
        } catch (...) {
            // A subscriber that cannot take the change is dropped from this
            // attribute; the rest of this notification is skipped.
            map.erase(it);
            m_Pairs.fetch_sub(1, std::memory_order_relaxed);
            // Returning here is required because erase invalidated `it`, so the loop cannot
            // advance.
            return;
        }
    }
}

// Reads under the mutex; an invalid code or no block yields 0 without making the block.
int CSubscriberTable::CountOf(CServer* subscriber, int code) const {
    if (code < 0 || code >= kAttrCount) return 0;
    CBlock* block = m_Block.load(std::memory_order_acquire);
    if (!block) return 0;
    CMutexLock lock(block->m_Mutex);
    const Map& map = block->m_Maps[code];
    auto it = map.find(subscriber);
    return it == map.end() ? 0 : it->second;
}

// -------------------------------------------------------------------- CItem

CItem::CItem(const std::string& name) : m_Name(name) {}

CItem::~CItem() = default;

// By default every configuration record is rejected.
bool CItem::ReadConfig(const std::vector<std::string>&) { return false; }
void CItem::AttachOutput(CIO_Handler*, int) {}
void CItem::Link() {}
void CItem::DetachOutput() {}
void CItem::Start() {}
void CItem::Stop() {}
void CItem::OnListenedChange(const ListenerEntry&, int32_t) {}

// The value is stored before listeners run, so a listener that reads GetValue sees the new value.
// Observers hear reason 1 only after all listeners are done.
void CItem::SetValue(int32_t value) {
    m_Value = value;
    m_TraceRecord.TraceValue(value);
    NotifyListeners(value);
    NotifyObservers(1);
}

void CItem::Spare(int32_t) {}
const std::vector<CItem*>* CItem::GetItemList() { return nullptr; }

std::string CItem::GetKindName(std::string& out) {
    out.clear();
    return out;
}

int32_t CItem::GetValue() { return m_Value; }

bool CItem::GetStateName(int32_t, std::string& out) {
    out.clear();
    return false;
}

void CItem::AddListener(CItem* listener, int32_t key, bool negated, int32_t target) {
    m_Listeners.Add(listener, ListenerRule{key, target, negated});
}

void CItem::AddListener(CItem* listener, int32_t key, int32_t target) {
    AddListener(listener, key, false, target);
}

bool CItem::FormatData(std::string&, uint32_t, uint32_t) { return false; }

// One long-typed CValue is shared by every object that does not override this; the function-local
// static is built once.
const CValue& CItem::GetData() {
    static const CValue kDefault = [] {
        CValue v;
        v.SetType(kDtLong);
        return v;
    }();
    return kDefault;
}

bool CItem::GetDataBool() { return false; }
int8_t CItem::GetDataChar() { return 0; }
uint8_t CItem::GetDataUChar() { return 0; }
int16_t CItem::GetDataInt() { return 0; }
uint16_t CItem::GetDataUInt() { return 0; }
int32_t CItem::GetDataLong() { return 0; }
float CItem::GetDataFloat() { return 0.0f; }

bool CItem::GetAttribute(const std::string& name, std::string& out) {
    return GetAttribute(AttributeCodeOf(name), out);
}

bool CItem::GetAttribute(int, std::string& out) {
    out.clear();
    return false;
}

bool CItem::SetAttribute(const std::string& name, const std::string& text) {
    return SetAttribute(AttributeCodeOf(name), text);
}

bool CItem::SetAttribute(int, const std::string&) { return false; }
int CItem::GetItemCount() { return 0; }
CItem* CItem::GetItemAt(int) { return nullptr; }
CItem* CItem::GetItemByName(const std::string&) { return nullptr; }
void CItem::OnObservedChange(CItem*, int) {}

bool CItem::GetTrace() { return m_TraceRecord.GetTrace(); }

// Subscribers of kAttrTrc hear only of real changes; setting the flag to its current value does
// nothing.
void CItem::SetTrace(bool on) {
    if (on == m_TraceRecord.GetTrace()) return;
    m_TraceRecord.SetTraceFlag(on);
    NotifyAttributeChanged(kAttrTrc);
}

// No duplicate check is made: an observer added twice is called twice per change.
void CItem::AddObserver(CItem* observer) {
    if (!m_Observers) m_Observers = std::make_unique<std::vector<CItem*>>();
    m_Observers->push_back(observer);
}

bool CItem::Subscribe(CServer* subscriber, int code) {
    return m_Subscribers.Subscribe(subscriber, code);
}

bool CItem::Unsubscribe(CServer* subscriber, int code) {
    return m_Subscribers.Unsubscribe(subscriber, code);
}

bool CItem::UnsubscribeAll(CServer* subscriber) {
    m_Subscribers.UnsubscribeAll(subscriber);
    // Runs for every object when a session ends: build the line only when
    // it is written.
    if (DebugOutputEnabled()) DebugOutput("Removing all " + m_Name + "\n");
    return true;
}

// For other listeners, every rule whose Key equals the value calls SetValue(Target) in rule order.
// With rules {1→5} and {1→7}, a value of 1 sets 5 and then 7. Negated is not read here.
void CItem::NotifyListeners(int32_t value) {
    for (const ListenerEntry& entry : m_Listeners.Entries()) {
        if (entry.Listener->GetType() == kTypeVFSM) {
            entry.Listener->OnListenedChange(entry, value);
        } else {
            for (const ListenerRule& rule : entry.Rules)
                if (rule.Key == value) entry.Listener->SetValue(rule.Target);
        }
    }
}

// Runs in order of AddObserver calls; an object that never had observers costs one null check.
void CItem::NotifyObservers(int reason) {
    if (!m_Observers) return;
    for (CItem* observer : *m_Observers) observer->OnObservedChange(this, reason);
}

}  // namespace rn
