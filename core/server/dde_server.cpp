#include "core/server/dde_server.h"

#include <cstring>

#include "core/model/attributes.h"
#include "core/model/item.h"
#include "core/model/rtdb.h"
#include "core/server/audited_write.h"
#include "net/debug_output.h"

namespace rn {
namespace {

// The one started server: the DDE instance calls a plain function, which
// reaches the server through this pointer. Written and read on the DDE
// thread only.
CServerList* g_ServerList = nullptr;

// One advise queue message. The padding is always zero, so that equal
// changes are equal byte for byte (the queue's duplicate test relies on it).
struct CAdviseMessage {
    CItem* m_Item = nullptr;
    int32_t m_Code = 0;
    int32_t m_Zero = 0;
};

// Service and topic names are compared on their first 31 characters.
constexpr std::size_t kNameCompareLength = 31;

}  // namespace

CServerList::CServerList() = default;

CServerList::~CServerList() {
    // No object may call Notify once this server is gone: the subscriptions
    // go first, then the conversations (whose AdviseStop find nothing left).
    if (m_Rtdb) m_Rtdb->UnsubscribeAll(this);
    m_Queue.Close();
    m_Instance.Uninitialize();
    if (g_ServerList == this) g_ServerList = nullptr;
}

bool CServerList::Start(CRtdb& rtdb) {
    m_Rtdb = &rtdb;
    if (m_Instance.IsInitialized()) return true;
    if (g_ServerList && g_ServerList != this) {
        m_StartError = "another DDE server runs in this program";
        return false;
    }
    if (m_Queue.Capacity() == 0) {
        m_Queue.Create(sizeof(CAdviseMessage), kQueueSlots);
        CMutexLock lock(m_NotifyMutex);
        m_Sender.Attach(m_Queue);
    }
    if (!m_Instance.Initialize(&CServerList::DdeCallback, dde::kSkipUnregistrations |
                                                              dde::kSkipRegistrations |
                                                              dde::kFailExecutes)) {
        m_StartError = m_Instance.LastErrorText();
        return false;
    }
    g_ServerList = this;
    m_Service = m_Instance.CreateStringHandle(kServiceName);
    m_Topic = m_Instance.CreateStringHandle(kTopicName);
    if (!m_Instance.RegisterService(m_Service)) {
        m_StartError = m_Instance.LastErrorText();
        m_Instance.Uninitialize();
        g_ServerList = nullptr;
        return false;
    }
    return true;
}

void CServerList::Notify(CItem* item, int code) {
    if (!item || code < 0 || code >= kAttrCount) return;
    bool wake = false;
    {
        CMutexLock lock(m_NotifyMutex);
        if (m_Queue.IsClosed() || !m_Sender.Slot()) return;
        // Only this sender posts, and only under m_NotifyMutex; the DDE
        // thread can only add free slots. So with a free slot PostUnique
        // never waits.
        if (m_Queue.FreeCount() > 0) {
            CAdviseMessage message;
            message.m_Item = item;
            message.m_Code = code;
            std::memcpy(m_Sender.Slot(), &message, sizeof message);
            wake = m_Sender.PostUnique() && m_Queue.PendingCount() == 1;
        } else if (!m_Overflowed.exchange(true)) {
            wake = true;
        }
    }
    if (wake) m_Instance.Wake();
}

bool CServerList::Poll() {
    if (!m_Instance.IsInitialized()) return false;
    if (m_Queue.Wait(0)) {
        CAdviseMessage message;
        std::memcpy(&message, m_Queue.Current(), sizeof message);
        Announce(message.m_Item, message.m_Code);
        return true;
    }
    // Changes were lost to a full queue: every advised item is announced
    // once, with its value of now. A change after the flag was cleared is
    // queued or sets the flag again, so none is missed.
    if (m_Overflowed.exchange(false)) {
        m_Instance.PostAdvise(m_Topic, 0);
        return true;
    }
    return false;
}

void CServerList::PumpMessages(int milliseconds) { m_Instance.PumpMessages(milliseconds); }

namespace {

// The name under which a change of attribute `code` of `item` is announced.
std::string AnnouncedName(CItem& item, int code) {
    std::string name = item.GetName();
    if (code != 0) {
        name += '.';
        name += GetItemText(code) + 1;  // the attribute's name without its dot
    }
    return name;
}

}  // namespace

void CServerList::Announce(CItem* item, int code) {
    if (!item || code < 0 || code >= kAttrCount) return;
    const std::string name = AnnouncedName(*item, code);
    const auto post = [this](const std::string& text) {
        const dde::HSZ hsz = m_Instance.CreateStringHandle(text);
        m_Instance.PostAdvise(m_Topic, hsz);
        m_Instance.FreeStringHandle(hsz);
    };
    post(name);
    const auto spellings = m_Spellings.find(name);
    if (spellings == m_Spellings.end()) return;
    for (const auto& [spelling, links] : spellings->second) post(spelling);
}

std::string CServerList::AnnouncedNameOf(const std::string& item) const {
    std::string attribute;
    CItem* object = m_Rtdb->FindQualified(item, attribute);
    const int code = AttributeCodeOf(attribute);
    if (!object || code < 0 || code >= kAttrCount) return {};
    return AnnouncedName(*object, code);
}

void CServerList::CountSpelling(const std::string& item, int change) {
    const std::string name = AnnouncedNameOf(item);
    if (name.empty() || name == item) return;
    auto& spellings = m_Spellings[name];
    if ((spellings[item] += change) <= 0) spellings.erase(item);
    if (spellings.empty()) m_Spellings.erase(name);
}

dde::CAnswer CServerList::DdeCallback(const dde::CTransaction& transaction) {
    if (!g_ServerList) return {};
    return g_ServerList->Answer(transaction);
}

dde::CAnswer CServerList::Answer(const dde::CTransaction& t) {
    dde::CAnswer answer;
    using dde::Transaction;
    switch (t.m_Type) {
        case Transaction::Connect: {
            const bool ours =
                m_Instance.QueryString(t.m_Hsz2, kNameCompareLength) == kServiceName &&
                m_Instance.QueryString(t.m_Hsz1, kNameCompareLength) == kTopicName;
            answer.m_Result = ours ? 1 : 0;
            break;
        }
        case Transaction::Request:
        case Transaction::AdviseRequest: {
            if (t.m_Format != dde::kFormatText) break;
            std::string value;
            if (m_Rtdb->GetAttributeText(m_Instance.QueryString(t.m_Hsz2), value)) {
                answer.m_HasData = true;
                answer.m_Data = dde::TextData(value);
            }
            break;
        }
        case Transaction::Poke: {
            if (t.m_Format != dde::kFormatText) break;
            std::string_view text = t.m_Data;
            if (!text.empty() && text.back() == '\0') text.remove_suffix(1);
            const std::string who =
                AuditWhoDde(m_Instance.PeerProcessId(t.m_Conversation), t.m_Conversation);
            if (AuditedSetAttributeText(*m_Rtdb, who, m_Instance.QueryString(t.m_Hsz2), std::string(text)))
                answer.m_Result = dde::kAck;
            break;
        }
        case Transaction::ConnectConfirm:
        case Transaction::Disconnect:
            AuditSessionEvent(t.m_Type == Transaction::ConnectConfirm ? "CONNECT" : "DISCONNECT",
                              AuditWhoDde(m_Instance.PeerProcessId(t.m_Conversation), t.m_Conversation),
                              "done");
            break;
        case Transaction::AdviseStart: {
            const std::string item = m_Instance.QueryString(t.m_Hsz2);
            answer.m_Result = m_Rtdb->SubscribeText(item, this) ? 1 : 0;
            if (answer.m_Result) CountSpelling(item, 1);
            break;
        }
        case Transaction::AdviseStop: {
            const std::string item = m_Instance.QueryString(t.m_Hsz2);
            if (m_Rtdb->UnsubscribeText(item, this)) CountSpelling(item, -1);
            break;
        }
        default:
            break;
    }
    return answer;
}

bool CDdeService::Start(CRtdb& rtdb) {
    Stop();
    m_Stop.store(false);
    {
        CMutexLock lock(m_StartMutex);
        m_StartState = 0;
    }
    m_Reason.clear();
    try {
        m_Thread = std::thread([this, &rtdb] { Run(rtdb); });
    } catch (const std::system_error& e) {
        m_Reason = std::string("cannot create the DDE thread: ") + e.what();
        return false;
    }
    bool started;
    {
        CMutexLock lock(m_StartMutex);
        while (m_StartState == 0) lock.Wait(m_Started);
        started = m_StartState > 0;
    }
    if (!started) {
        m_Thread.join();
        return false;
    }
    return true;
}

void CDdeService::Run(CRtdb& rtdb) {
    CServerList server;
    const bool started = server.Start(rtdb);
    {
        CMutexLock lock(m_StartMutex);
        if (!started) m_Reason = server.StartError();
        m_StartState = started ? 1 : -1;
    }
    m_Started.notify_all();
    if (!started) return;
    {
        CMutexLock lock(m_Mutex);
        m_Server = &server;
    }
    // Clients are served between drains; a drain takes a bounded number of
    // changes so that a storm of changes cannot starve the clients.
    constexpr int kPumpMs = 50;
    constexpr int kDrainBatch = 2000;
    while (!m_Stop.load()) {
        server.PumpMessages(kPumpMs);
        for (int i = 0; i < kDrainBatch && server.Poll(); ++i) {
        }
    }
    {
        CMutexLock lock(m_Mutex);
        m_Server = nullptr;
    }
}

void CDdeService::Stop() {
    if (!m_Thread.joinable()) return;
    m_Stop.store(true);
    {
        CMutexLock lock(m_Mutex);
        if (m_Server) m_Server->Wake();
    }
    m_Thread.join();
}

}  // namespace rn
