// The RTDB's DDE server: CServerList offers the RTDB to other programs of the
// same user through the DDE service "VS", topic "IL", items named by the
// object name, a dot and the attribute's name without its dot ("DI1.Val").
// A client can read an item, write it and keep an advise loop on it. The
// transport is dde/dde_instance.h (a Unix domain socket per service).
//
// CDdeService is the driver: it runs the DDE thread that starts the server,
// pumps its transactions and drains its advise queue, and ends it again.
// CVfsmSystem owns one CDdeService and starts it with every RTDB.
//
// Pokes, and the start and end of every conversation, are recorded in the
// audit trail under the client's process id (core/server/audited_write.h).
//
// Threads. Start, Poll, PumpMessages and the destructor of CServerList run on
// the DDE thread (the one that called Start): every transaction is answered
// there. Notify is called by objects from whatever thread changed them (the
// time base, a client session, a simulated unit) while they hold their
// subscriber-table mutex; it never waits: when the advise queue is full the
// change is not queued but a flag makes the next drain re-announce every
// advised item, so each client still ends up with the latest values.
//
// Lock order (outer first): database mutex -> an object's subscriber-table
// mutex -> m_NotifyMutex -> the advise queue's mutex. The DDE thread holds
// none of these while it calls into the RTDB.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "core/model/message_queue.h"
#include "core/model/server.h"
#include "net/thread_annotations.h"
#include "dde/dde_instance.h"

namespace rn {

class CRtdb;

class CServerList : public CServer {
public:
    // Advise queue: slots and the size of one message (item and code).
    static constexpr int kQueueSlots = 1000;
    static constexpr const char* kServiceName = "VS";
    static constexpr const char* kTopicName = "IL";

    CServerList();
    // Drops every subscription of the server, ends every conversation and
    // removes the service's socket. DDE thread.
    ~CServerList() override;
    CServerList(const CServerList&) = delete;
    CServerList& operator=(const CServerList&) = delete;

    // Remembers the RTDB, creates the advise queue, initialises the DDE
    // instance and registers the service "VS". False, with the reason in
    // StartError, when the service cannot be offered (the RTDB goes on
    // without it). One started server per process.
    bool Start(CRtdb& rtdb);
    const std::string& StartError() const { return m_StartError; }

    // Queues the change of attribute `code` of `item` for the advise loops.
    // Any thread; never waits, never throws.
    void Notify(CItem* item, int code) override;

    // Takes one queued change and announces it to the clients that advise
    // the item; when the queue is empty and changes were lost to a full
    // queue, announces every advised item once. False when there was
    // nothing to do.
    bool Poll();
    // Serves the clients for up to `milliseconds`; returns early when a
    // change is queued or Wake is called.
    void PumpMessages(int milliseconds);
    // Any thread: makes PumpMessages return soon.
    void Wake() { m_Instance.Wake(); }

    dde::CDdeInstance& Instance() { return m_Instance; }
    // Number of changes waiting in the advise queue.
    int PendingCount() const { return m_Queue.PendingCount(); }

private:
    static dde::CAnswer DdeCallback(const dde::CTransaction& transaction);
    dde::CAnswer Answer(const dde::CTransaction& transaction);
    void Announce(CItem* item, int code);
    // The announced name of an item as a client spells it ("DI1.Value" ->
    // "DI1.Val"); empty when it names no attribute of an object.
    std::string AnnouncedNameOf(const std::string& item) const;
    // Counts an advise link (change +1) or its end (-1) under a spelling
    // that differs from its announced name.
    void CountSpelling(const std::string& item, int change);

    // Set by Start on the DDE thread; constant while subscriptions exist.
    CRtdb* m_Rtdb = nullptr;
    std::string m_StartError;

    // The advise queue. Receiver: the DDE thread (Poll).
    CQueueReceiver m_Queue;
    // Guards m_Sender: taken by Notify on any thread.
    CMutex m_NotifyMutex;
    CQueueSender m_Sender RN_GUARDED_BY(m_NotifyMutex);
    // Set by Notify when a change found the queue full; cleared by Poll.
    std::atomic<bool> m_Overflowed{false};

    // DDE thread only (Wake excepted).
    dde::CDdeInstance m_Instance;
    // Advise links whose item a client spelt otherwise than it is announced
    // (the RTDB takes "DI1.Value" for DI1.Val): announced name -> spelling ->
    // number of links. A change is announced under each spelling too, so
    // every link gets it.
    std::map<std::string, std::map<std::string, int>> m_Spellings;
    dde::HSZ m_Service = 0;
    dde::HSZ m_Topic = 0;
};

// The DDE thread: starts a CServerList on the RTDB, then pumps transactions
// and drains the advise queue until Stop. Main thread calls Start and Stop.
class CDdeService {
public:
    CDdeService() = default;
    ~CDdeService() { Stop(); }
    CDdeService(const CDdeService&) = delete;
    CDdeService& operator=(const CDdeService&) = delete;

    // Starts the DDE thread and waits until the server has started or
    // failed. False with the reason in Reason(); no thread runs then.
    bool Start(CRtdb& rtdb);
    // Ends the DDE thread: the server drops its subscriptions, its clients
    // are disconnected and its socket is removed. Safe to call twice.
    void Stop();
    bool Running() const { return m_Thread.joinable(); }
    const std::string& Reason() const { return m_Reason; }

private:
    void Run(CRtdb& rtdb);

    std::string m_Reason;  // written by the DDE thread before Start returns
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
    // Guards m_Server, the server living on the DDE thread's stack.
    CMutex m_Mutex;
    CServerList* m_Server RN_GUARDED_BY(m_Mutex) = nullptr;
    // Start waits on these for the outcome.
    CMutex m_StartMutex;
    std::condition_variable m_Started;
    int m_StartState RN_GUARDED_BY(m_StartMutex) = 0;  // 0 pending, 1 started, -1 failed
};

}  // namespace rn
