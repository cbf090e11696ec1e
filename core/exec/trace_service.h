// CTraceService: the only writer of "TRACE.TXT". Objects with their trace flag
// set post their value changes to its queue (5000 messages of 56 bytes); a
// thread of its own writes them, so the threads that change values never wait
// for the disk. One per process, a member of the VFSM system; the trace thread
// runs from construction to destruction.
//
// Ownership: the service owns its queue, the file and the thread. A message
// names its object by address; the trace thread reads the object's type
// keyword, name, state name and data text only while the file is open.
// CloseFile first writes every message posted before it, and an OpenFile
// drops every message posted before it (changes while the file is closed are
// lost), so objects may be deleted once CloseFile has returned and until the
// next OpenFile: the VFSM system closes the file before it deletes objects.
//
// Threads: Open/OpenFile/CloseFile/Sync/IsOpen/Post/Now may be called from
// any thread except the trace thread. The file is opened, written and closed
// by the trace thread only: OpenFile and CloseFile hand a request to it and
// wait until it is done, so a write in progress never races with them and
// IsOpen is up to date when they return. The trace thread takes no other
// lock of the system (never the database mutex), so these may be called with
// the database mutex held.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "core/model/message_queue.h"
#include "net/thread_annotations.h"
#include "core/model/trace_record.h"

namespace rn {

class CTraceService : public CTraceChannel {
public:
    static constexpr int kMessageCount = 5000;
    // Fills a struct tm with the local time of a change or of a file header.
    using ClockFunction = void (*)(struct tm& out);

    // Creates the queue and starts the trace thread; throws std::system_error
    // when the thread cannot be started.
    CTraceService();
    // Stops and joins the trace thread; an open file is closed as by CloseFile.
    ~CTraceService() override;
    CTraceService(const CTraceService&) = delete;
    CTraceService& operator=(const CTraceService&) = delete;

    // Remembers the file and its size limit in lines (0: none), then opens it.
    // The limit takes effect whenever the file is (re)opened.
    bool Open(const std::string& fileName, int sizeLimit);
    // False when no file name is set or the file cannot be created; true when
    // it is open (already or now). Opening truncates the file and writes the
    // header.
    bool OpenFile() override;
    // Writes the messages posted so far, then "\n\n", and closes the file.
    // Always true.
    bool CloseFile() override;
    bool IsOpen() const override { return m_Open.load(std::memory_order_acquire); }
    // Returns once every message posted before the call has been written (or
    // dropped). For tests and orderly shutdown.
    void Sync();

    // Posts one message; never blocks (a full queue loses its oldest
    // message). Called by the trace records.
    void Post(const CTraceMessage& message) override;
    // The local time, from the clock function (the run-time's clock,
    // core/model/clock_source.h, by default).
    void Now(struct tm& out) const override;
    // Replaces the clock (nullptr: the run-time's clock). Tests use a fixed clock.
    void SetClock(ClockFunction clock) { m_Clock.store(clock, std::memory_order_release); }

    // Messages lost because the queue was full.
    long long LostCount() const { return m_Queue.LostCount(); }

private:
    enum class Request { None, Open, Close, Sync };

    void Run();
    // Carries out a request waiting for the trace thread, if any: first the
    // messages already pending are handled as the file stands, then the
    // request. False when the stop message was met meanwhile.
    bool ServeRequest();
    // Handles one message; false for the stop message.
    bool Handle(const CTraceMessage& message);
    void WriteEntry(const std::string& entry);
    bool DoOpen();
    void DoClose();
    bool Ask(Request request);

    // The queue; its receiver is read by the trace thread only.
    CQueueReceiver m_Queue;

    // Guards m_Sender: the one sender through which every thread posts.
    CMutex m_SendMutex;
    CQueueSender m_Sender RN_GUARDED_BY(m_SendMutex);

    // Serialises the callers of OpenFile/CloseFile/Sync: one request at a time.
    std::mutex m_CallMutex;
    // Guards the fields below up to m_Result, shared between the callers and
    // the trace thread; m_RequestDone signals the end of a request.
    CMutex m_RequestMutex;
    std::condition_variable m_RequestDone;
    std::string m_FileName RN_GUARDED_BY(m_RequestMutex);
    int m_SizeLimit RN_GUARDED_BY(m_RequestMutex) = 0;
    Request m_Request RN_GUARDED_BY(m_RequestMutex) = Request::None;
    bool m_Result RN_GUARDED_BY(m_RequestMutex) = false;

    std::atomic<ClockFunction> m_Clock{nullptr};
    // Written by the trace thread only; read from anywhere.
    std::atomic<bool> m_Open{false};
    std::atomic<bool> m_Running{true};

    // Owned by the trace thread.
    std::FILE* m_File = nullptr;
    std::string m_OpenName;            // the file currently written
    int m_Limit = 0;                   // the size limit taken at open time
    std::deque<std::string> m_Recent;  // the last m_Limit entries

    std::thread m_Thread;  // started last, joined first
};

}  // namespace rn
