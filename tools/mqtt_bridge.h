// CMqttBridge: runnoch-mqtt's bridge between one run-time's RTDB server
// (through CRtdbClient) and one MQTT broker (through libmosquitto).
//
// What it keeps: the latest value text of every watched attribute, with a
// "to publish" mark. Events of the run-time only update that table; the
// bridge's own thread publishes what is marked, at most kMaxInFlight
// messages unacknowledged by the broker, so a slow broker merges changes of
// one attribute instead of queueing them without bound, and the last value
// of a burst is always the one published last. Every (re)connection of
// either side marks every value again, since a broker without persistence
// forgets retained messages and a restarted run-time may have new values.
//
// Threads: Run is the bridge's own thread (connecting to the run-time with
// back-off, writes, publishing). The network thread, which Run starts and
// ends, connects to the broker with back-off, runs libmosquitto's loop one
// bounded pass at a time and calls the broker callbacks; CRtdbClient's event
// thread calls the RTDB callback. The callbacks only touch the state under
// m_Mutex and wake Run. The network thread is never cancelled and leaves its
// loop within a pass when told to stop, whatever the broker does, so Run
// always returns. Stop may be called from any thread (not from a signal
// handler).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "client/rtdb_client.h"
#include "net/thread_annotations.h"
#include "tools/mqtt_topics.h"

struct mosquitto;
struct mosquitto_message;

namespace rn::mqtt {

class CMqttBridge {
public:
    // Unacknowledged publications at most.
    static constexpr int kMaxInFlight = 100;
    // Longest pause between two tries to reach the run-time or the broker.
    static constexpr int kMaxBackoffSeconds = 30;
    // Write requests waiting at most; more are dropped (and logged).
    static constexpr std::size_t kMaxPendingWrites = 1000;

    explicit CMqttBridge(CBridgeOptions options);
    ~CMqttBridge();
    CMqttBridge(const CMqttBridge&) = delete;
    CMqttBridge& operator=(const CMqttBridge&) = delete;

    // Sets up the broker client (will, credentials).
    // False, with the reason in `error`, when libmosquitto refuses.
    bool Init(std::string& error);
    // Bridges until Stop; then publishes "offline", disconnects from both
    // sides and returns.
    void Run();
    void Stop();

private:
    struct CEntry {
        std::string m_Value;
        bool m_HasValue = false;
        bool m_Marked = false;      // to be published
        uint64_t m_EventCount = 0;  // events taken for this attribute
    };
    struct CWrite {
        CAttributeRef m_Ref;
        std::string m_Value;
    };
    using Clock = std::chrono::steady_clock;

    // libmosquitto callbacks (network thread).
    static void OnConnect(mosquitto*, void* self, int rc);
    static void OnDisconnect(mosquitto*, void* self, int rc);
    static void OnPublish(mosquitto*, void* self, int mid);
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* message);
    // CRtdbClient callback (event thread, or Run's thread for replies).
    void OnRtdb(int32_t code, const std::string& name, const std::string& value);

    // Run's thread only.
    bool ConnectRuntime();
    void LoseRuntime(const std::string& why);
    void ExecuteWrites();
    void PublishMarked();
    // Marks every value and the status for publication.
    void MarkEverythingLocked() RN_REQUIRES(m_Mutex);
    // Something for Run's loop to do: a stop, a lost or due connection, a
    // write, or a publication the broker can take now.
    bool WorkWaitingLocked(Clock::time_point nextTry) const RN_REQUIRES(m_Mutex);
    bool Publish(const std::string& topic, const std::string& payload);
    void PublishFinalStatus();
    // Ends the network thread: DISCONNECT is queued, then the thread sends
    // it (for a short while at most) and returns.
    void StopNetwork();

    // The network thread: connecting, passes of the loop, back-off.
    void NetworkLoop();
    // Network thread: waits `seconds` or until StopNetwork; true on the latter.
    bool NetworkPause(int seconds);
    // The attributes to watch: the command line's, or .Val of every object.
    bool WatchList(std::set<CAttributeRef>& out);

    // Constant after construction.
    const CBridgeOptions m_Options;
    const CTopicMap m_Topics;
    const std::set<CAttributeRef> m_WritableSet;

    mosquitto* m_Mosquitto = nullptr;  // thread-safe per libmosquitto
    std::thread m_Network;             // started and joined by Run's thread
    int m_BrokerBackoff = 1;           // network thread: next pause, seconds
    CRtdbClient m_Client;              // requests from Run's thread only
    bool m_RuntimeUp = false;          // Run's thread
    std::string m_LastLoss;            // Run's thread: last reason logged

    // Protects everything below; never held while calling libmosquitto or
    // the RTDB client.
    CMutex m_Mutex;
    std::condition_variable m_Wake;
    bool m_Stop RN_GUARDED_BY(m_Mutex) = false;
    bool m_NetworkStop RN_GUARDED_BY(m_Mutex) = false;  // the network thread is to end
    bool m_RuntimeLost RN_GUARDED_BY(m_Mutex) = false;  // the event connection ended
    bool m_BrokerConnected RN_GUARDED_BY(m_Mutex) = false;
    bool m_BrokerReconnected RN_GUARDED_BY(m_Mutex) = false;  // mark everything again
    std::map<CAttributeRef, CEntry> m_Values RN_GUARDED_BY(m_Mutex);
    // Publication order of marked entries.
    std::deque<CAttributeRef> m_Marked RN_GUARDED_BY(m_Mutex);
    bool m_StatusMarked RN_GUARDED_BY(m_Mutex) = true;  // the status must be (re)published
    int m_InFlight RN_GUARDED_BY(m_Mutex) = 0;
    std::deque<CWrite> m_Writes RN_GUARDED_BY(m_Mutex);
};

}  // namespace rn::mqtt
