// CRtdbFeed: runnoch-web's side of the RTDB protocol. It connects to the
// run-time (again and again with back-off while it is away), lists every
// object, reads the state names and types of the state machines,
// subscribes to ".Val" of every object and hands replies and events to the
// live model; and it performs the page's writes.
//
// Threads: Run is the feed's own thread; CRtdbClient's event thread calls
// OnRtdb, which only touches the model and a flag. Write and TypeDirectory
// may be called from any thread (the client serialises requests). Stop may
// be called from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <string>

#include "client/rtdb_client.h"
#include "net/thread_annotations.h"
#include "web/live_model.h"
#include "web/web_options.h"

namespace rn::web {

class CRtdbFeed {
public:
    static constexpr int kMaxBackoffSeconds = 10;

    CRtdbFeed(const CWebOptions& options, CLiveModel& model);
    ~CRtdbFeed();
    CRtdbFeed(const CRtdbFeed&) = delete;
    CRtdbFeed& operator=(const CRtdbFeed&) = delete;

    void Run();
    void Stop();

    // Writes one attribute; the protocol's result (4 when not connected).
    int32_t Write(const std::string& name, int32_t attribute, const std::string& value);
    // The VFSM type directory with its final separator: --types, else the
    // directory of the run-time's configuration file once it is known;
    // empty before.
    std::string TypeDirectory() const;

private:
    bool Connect(std::string& why);
    void OnRtdb(int32_t code, const std::string& name, const std::string& value);
    // Waits `seconds` or until Stop; true when stopped.
    bool Pause(int seconds);

    const CWebOptions m_Options;
    CLiveModel& m_Model;
    CRtdbClient m_Client;

    mutable CMutex m_Mutex;
    std::condition_variable m_Wake;
    bool m_Stop RN_GUARDED_BY(m_Mutex) = false;
    bool m_Lost RN_GUARDED_BY(m_Mutex) = false;  // the event connection ended
    std::string m_TypeDirectory RN_GUARDED_BY(m_Mutex);
};

}  // namespace rn::web
