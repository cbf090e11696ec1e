// CItem: the base class of every object of the real-time database.
//
// An object has a unique name, a type code, an integer state value, a table of
// listeners (objects that react to its value), a table of subscribers (server
// clients that want to hear of attribute changes) and a trace record. The
// loader, the executor, the servers and the other objects use any object only
// through the virtual operations declared here.
//
// Ownership: the RTDB owns its objects; each object owns its trace record.
// Listener, observer and subscriber entries never own what they name.
//
// Costs: an application may hold a million objects, so what every object
// carries is kept small: the trace record lives inside the object, and the
// subscriber table is one pointer and a count until the first subscription.
//
// Threads: the listener table is built at link time (loading thread) and only
// read afterwards. Value changes run in whatever thread causes them, under the
// rules of core/model/database_lock.h. The subscriber table has its own mutex
// and may be used from any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/model/attributes.h"
#include "core/model/trace_record.h"
#include "net/thread_annotations.h"
#include "core/model/value.h"

namespace rn {

class CItem;
class CServer;
class CIO_Handler;

struct ListenerRule {
    int32_t Key = 0;     // a value of the owning object
    int32_t Target = 0;  // state machines use the low 16 bits as an input-name index
    bool Negated = false;
};

struct ListenerEntry {
    CItem* Listener = nullptr;  // not owned
    std::vector<ListenerRule> Rules;
};

// Listeners in order of first registration; at most one entry per listener.
// Most objects have none: the entries are made by the first Add, so an
// object without listeners pays one pointer.
class CListenerTable {
public:
    void Add(CItem* listener, const ListenerRule& rule);
    const std::vector<ListenerEntry>& Entries() const { return m_Entries ? *m_Entries : kNone; }
    bool Empty() const { return !m_Entries || m_Entries->empty(); }

private:
    static const std::vector<ListenerEntry> kNone;
    std::unique_ptr<std::vector<ListenerEntry>> m_Entries;
};

// Subscribers per attribute code, each with a reference count.
//
// Most objects are never subscribed: until the first subscription the table
// is a null pointer and a count (16 bytes). The first subscription makes the
// block with the mutex and one map per attribute code; the block stays until
// the table goes, so a thread that has read the pointer may always use it.
class CSubscriberTable {
public:
    CSubscriberTable() = default;
    ~CSubscriberTable();
    CSubscriberTable(const CSubscriberTable&) = delete;
    CSubscriberTable& operator=(const CSubscriberTable&) = delete;

    bool Subscribe(CServer* subscriber, int code);
    bool Unsubscribe(CServer* subscriber, int code);
    bool UnsubscribeAll(CServer* subscriber);
    // A change with no subscribers costs one relaxed load.
    void Notify(CItem* owner, int code) {
        if (m_Pairs.load(std::memory_order_relaxed) == 0) return;
        NotifySubscribers(owner, code);
    }
    // Forgets every subscriber (an object a reload took out of use).
    void Clear();
    // Reference count of `subscriber` for `code` (0 when absent).
    int CountOf(CServer* subscriber, int code) const;

private:
    using Map = std::map<CServer*, uint16_t>;
    struct CBlock {
        CMutex m_Mutex;
        std::array<Map, kAttrCount> m_Maps RN_GUARDED_BY(m_Mutex);
    };

    void NotifySubscribers(CItem* owner, int code);
    // The block, made when there is none yet.
    CBlock& MakeBlock();

    // Set once, by the first subscription; deleted with the table.
    std::atomic<CBlock*> m_Block{nullptr};
    // Number of (code, subscriber) pairs; lets a change with no subscribers
    // skip the mutex. Written under the block's mutex.
    std::atomic<int> m_Pairs{0};
};

class CItem {
public:
    explicit CItem(const std::string& name);
    virtual ~CItem();
    CItem(const CItem&) = delete;
    CItem& operator=(const CItem&) = delete;

    // --- virtual operations, in the order every class shares ---

    // Reads the attribute lines of the object's configuration record; true
    // when the object is accepted.
    virtual bool ReadConfig(const std::vector<std::string>& lines);
    virtual void AttachOutput(CIO_Handler* driver, int channel);
    // Resolves names of other objects and registers as listener; called once
    // for every object after the whole configuration is loaded.
    virtual void Link();
    virtual void DetachOutput();
    virtual void Start();
    virtual void Stop();
    virtual void OnListenedChange(const ListenerEntry& entry, int32_t value);
    virtual void SetValue(int32_t value);
    virtual void Spare(int32_t argument);
    virtual const std::vector<CItem*>* GetItemList();
    virtual std::string GetKindName(std::string& out);
    virtual int32_t GetValue();
    virtual bool GetStateName(int32_t value, std::string& out);
    virtual void AddListener(CItem* listener, int32_t key, bool negated, int32_t target);
    virtual void AddListener(CItem* listener, int32_t key, int32_t target);
    virtual bool FormatData(std::string& out, uint32_t word0, uint32_t word1);
    virtual const CValue& GetData();
    virtual bool GetDataBool();
    virtual int8_t GetDataChar();
    virtual uint8_t GetDataUChar();
    virtual int16_t GetDataInt();
    virtual uint16_t GetDataUInt();
    virtual int32_t GetDataLong();
    virtual float GetDataFloat();
    virtual bool GetAttribute(const std::string& name, std::string& out);
    virtual bool GetAttribute(int code, std::string& out);
    virtual bool SetAttribute(const std::string& name, const std::string& text);
    virtual bool SetAttribute(int code, const std::string& text);
    virtual int GetItemCount();
    virtual CItem* GetItemAt(int index);
    virtual CItem* GetItemByName(const std::string& name);
    virtual void OnObservedChange(CItem* source, int reason);
    virtual bool GetTrace();
    virtual void SetTrace(bool on);

    // --- non-virtual operations ---

    const std::string& GetName() const { return m_Name; }
    int GetType() const { return m_Type; }
    const char* GetTypeName() const { return TypeNameOf(m_Type); }

    void AddObserver(CItem* observer);
    bool Subscribe(CServer* subscriber, int code);
    bool Unsubscribe(CServer* subscriber, int code);
    bool UnsubscribeAll(CServer* subscriber);
    void NotifyAttributeChanged(int code) { m_Subscribers.Notify(this, code); }
    void NotifyListeners(int32_t value);
    void NotifyObservers(int reason);

    const CListenerTable& Listeners() const { return m_Listeners; }
    const CSubscriberTable& Subscribers() const { return m_Subscribers; }
    // A reload took the object out of use: no session hears of it again.
    void DropSubscribers() { m_Subscribers.Clear(); }
    CTraceRecord* TraceRecord() { return &m_TraceRecord; }

protected:
    std::string m_Name;
    int32_t m_Type = kTypeItem;
    int32_t m_Value = 0;
    CListenerTable m_Listeners;
    std::unique_ptr<std::vector<CItem*>> m_Observers;  // not owned; made by the first AddObserver
    CSubscriberTable m_Subscribers;
    CTraceRecord m_TraceRecord{this};
};

}  // namespace rn
