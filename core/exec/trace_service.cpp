#include "core/exec/trace_service.h"

#include <cstdarg>
#include <cstring>

#include "core/files/startup_log.h"
#include "core/model/clock_source.h"
#include "core/model/item.h"

namespace rn {
namespace {

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string Format(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    va_copy(again, args);
    const int size = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text;
    if (size > 0) {
        text.resize(static_cast<size_t>(size) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<size_t>(size));
    }
    va_end(again);
    return text;
}

const char kHeader[] = "VFSM System Trace File\n----------------------\n";
const char kLoopLine[] = "\t***Infinite loop detected***\n";

}  // namespace

CTraceService::CTraceService() {
    m_Queue.Create(static_cast<int>(sizeof(CTraceMessage)), kMessageCount);
    m_Sender.Attach(m_Queue);
    // std::thread throws std::system_error when no thread can be started.
    m_Thread = std::thread(&CTraceService::Run, this);
}

CTraceService::~CTraceService() {
    m_Running.store(false, std::memory_order_release);
    Post(CTraceMessage{});  // the stop message: no object
    // The stop message could be lost to a full queue; closing the queue wakes
    // the thread in any case, and it then sees the running flag clear.
    m_Queue.Close();
    if (m_Thread.joinable()) m_Thread.join();
}

bool CTraceService::Open(const std::string& fileName, int sizeLimit) {
    {
        CMutexLock lock(m_RequestMutex);
        m_FileName = fileName;
        m_SizeLimit = sizeLimit > 0 ? sizeLimit : 0;
    }
    return OpenFile();
}

bool CTraceService::OpenFile() { return Ask(Request::Open); }

bool CTraceService::CloseFile() {
    Ask(Request::Close);
    return true;
}

void CTraceService::Sync() { Ask(Request::Sync); }

void CTraceService::Post(const CTraceMessage& message) {
    CMutexLock lock(m_SendMutex);
    std::memcpy(m_Sender.Slot(), &message, sizeof message);
    m_Sender.PostOverwrite();
}

void CTraceService::Now(struct tm& out) const {
    if (ClockFunction clock = m_Clock.load(std::memory_order_acquire)) {
        clock(out);
        return;
    }
    ClockNowFields(out);
}

// Hands a request to the trace thread and waits until it has been carried
// out. The empty message only wakes the thread; should it be lost to a full
// queue, the thread is busy anyway and sees the request after its next
// message.
bool CTraceService::Ask(Request request) {
    std::lock_guard<std::mutex> call(m_CallMutex);
    {
        CMutexLock lock(m_RequestMutex);
        if (!m_Running.load(std::memory_order_acquire)) return false;
        m_Request = request;
    }
    Post(CTraceMessage{});
    CMutexLock lock(m_RequestMutex);
    while (m_Request != Request::None) lock.Wait(m_RequestDone);
    return m_Result;
}

void CTraceService::Run() {
    CTraceMessage message;
    for (;;) {
        if (!ServeRequest()) break;
        if (!m_Queue.Wait(-1)) break;  // closed and nothing pending
        std::memcpy(&message, m_Queue.Current(), sizeof message);
        if (!Handle(message)) break;
    }
    DoClose();
    // A request can only be waiting here if the service was destroyed while
    // another thread still used it; release that caller all the same.
    {
        CMutexLock lock(m_RequestMutex);
        if (m_Request != Request::None) {
            m_Request = Request::None;
            m_Result = false;
        }
    }
    m_RequestDone.notify_all();
}

bool CTraceService::ServeRequest() {
    Request request;
    {
        CMutexLock lock(m_RequestMutex);
        request = m_Request;
    }
    if (request == Request::None) return true;

    // Every message posted before the request is pending now: handle them as
    // the file stands, so that a close writes them all and an open drops them
    // all. The count bounds the work while other threads go on posting.
    CTraceMessage message;
    for (int n = m_Queue.PendingCount(); n > 0 && m_Queue.Wait(0); --n) {
        std::memcpy(&message, m_Queue.Current(), sizeof message);
        if (!Handle(message)) return false;
    }

    bool result = true;
    switch (request) {
        case Request::Open: result = DoOpen(); break;
        case Request::Close: DoClose(); break;
        case Request::Sync:
        case Request::None: break;
    }
    {
        CMutexLock lock(m_RequestMutex);
        m_Request = Request::None;
        m_Result = result;
    }
    m_RequestDone.notify_all();
    return true;
}

bool CTraceService::Handle(const CTraceMessage& message) {
    if (!m_Running.load(std::memory_order_acquire)) return false;
    CItem* item = message.GetObject();
    // The open flag is checked before the object is touched: while the file
    // is closed, the object of a message may already be deleted.
    if (!item || !m_Open.load(std::memory_order_relaxed)) return true;

    const int32_t value = message.Value;
    const bool loop = (message.Flags & CTraceMessage::kLoopReport) != 0;

    std::string entry = Format("%02d:%02d:%02d %-4s\t%-24s\t%4d", message.Time[2],
                               message.Time[1], message.Time[0], item->GetTypeName(),
                               item->GetName().c_str(), value);
    std::string text;
    if (item->GetStateName(value, text)) entry += "\t" + text;
    text.clear();
    if (item->FormatData(text, message.Data[0], message.Data[1])) entry += "\t" + text;
    entry += '\n';
    if (loop) entry += kLoopLine;
    WriteEntry(entry);
    return true;
}

// With a size limit L the file always holds the last L entries: up to L they
// are appended; after that the file is rewritten, without header, from the
// entries kept. An entry is kept whole, with its loop line if it has one.
void CTraceService::WriteEntry(const std::string& entry) {
    if (m_Limit == 0) {
        std::fputs(entry.c_str(), m_File);
    } else if (static_cast<int>(m_Recent.size()) < m_Limit) {
        m_Recent.push_back(entry);
        std::fputs(entry.c_str(), m_File);
    } else {
        m_Recent.push_back(entry);
        m_Recent.pop_front();
        std::fclose(m_File);
        m_File = std::fopen(m_OpenName.c_str(), "w");
        if (!m_File) {
            // Nothing more can be written; the trace state shows the file closed.
            m_Open.store(false, std::memory_order_release);
            m_Recent.clear();
            return;
        }
        for (const std::string& kept : m_Recent) std::fputs(kept.c_str(), m_File);
    }
    std::fflush(m_File);
}

bool CTraceService::DoOpen() {
    std::string name;
    int limit = 0;
    {
        CMutexLock lock(m_RequestMutex);
        name = m_FileName;
        limit = m_SizeLimit;
    }
    if (name.empty()) return false;
    if (m_Open.load(std::memory_order_relaxed)) return true;
    if (m_File) std::fclose(m_File);
    m_Recent.clear();
    m_File = std::fopen(name.c_str(), "w");
    if (!m_File) return false;
    m_OpenName = name;
    m_Limit = limit;
    struct tm now {};
    Now(now);
    std::fputs(kHeader, m_File);
    std::fputs(("(Date: " + FormatLogTime(now) + ")\n").c_str(), m_File);
    std::fflush(m_File);
    m_Open.store(true, std::memory_order_release);
    return true;
}

void CTraceService::DoClose() {
    if (m_Open.load(std::memory_order_relaxed)) {
        m_Open.store(false, std::memory_order_release);
        std::fputs("\n\n", m_File);
    }
    if (m_File) std::fclose(m_File);
    m_File = nullptr;
    m_Recent.clear();
}

}  // namespace rn
