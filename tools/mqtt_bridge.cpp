/*
 * Bridges a run-time database and an MQTT broker: values of watched attributes are published as
 * retained messages, and non-retained messages on set topics become writes to the run-time. Two
 * threads share state under m_Mutex. Run is the main loop: it connects to the run-time, executes
 * queued writes and publishes marked values. NetworkLoop owns the libmosquitto connection, whose
 * callbacks, like the run-time client's OnRtdb, only update shared state and notify m_Wake, on
 * which Run and the network thread wait. Init must succeed before Run, and Stop makes Run publish
 * "offline", stop the network thread and disconnect from the run-time.
 */
#include "tools/mqtt_bridge.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/model/attributes.h"
#include "net/rtdb_protocol.h"
#include "client/client_options.h"

namespace rn::mqtt {

namespace {

// Every publication and the subscription use QoS 1, so the broker acknowledges each message, which
// is what OnPublish counts.
constexpr int kQos = 1;
constexpr int kKeepAliveSeconds = 30;
// The two payloads of the retained status topic; kOffline is also the will.
constexpr const char* kOnline = "online";
constexpr const char* kOffline = "offline";
// How long the end waits for the broker to take "offline".
constexpr auto kFinalStatusWait = std::chrono::seconds(3);
// One pass of libmosquitto's loop waits at most this long for the socket,
// which bounds how long the network thread takes to notice a stop.
constexpr int kPassMs = 100;
// How long the network thread may take to send DISCONNECT at the end.
constexpr auto kDisconnectFlush = std::chrono::seconds(2);

void Log(const std::string& text) { std::fprintf(stderr, "runnoch-mqtt: %s\n", text.c_str()); }

// Makes a value fit for one log line: at most 80 characters, each non-printable byte shown as '?',
// then "..." if cut. For example "a\nb" is shown as "a?b" in quotes.
std::string QuotedForLog(const std::string& text) {
    std::string shown = "\"";
    for (const char c : text.substr(0, 80)) shown += (c >= 32 && c < 127) ? c : '?';
    if (text.size() > 80) shown += "...";
    return shown + "\"";
}

}  // namespace

// m_WritableSet gives ExecuteWrites a lookup of the attributes it may write.
CMqttBridge::CMqttBridge(CBridgeOptions options)
    : m_Options(std::move(options)),
      m_Topics(m_Options.m_Prefix),
      m_WritableSet(m_Options.m_Writable.begin(), m_Options.m_Writable.end()) {
    // Run-time events and the closing of the run-time connection arrive through OnRtdb; the last
    // argument is unused.
    m_Client.SetCallback([this](int32_t code, const std::string& name, const std::string& value,
                                void*) { OnRtdb(code, name, value); });
}

// The network thread is stopped before the handle is destroyed, so no pass of mosquitto_loop can
// use a destroyed handle; StopNetwork does nothing if the thread never ran or was already joined.
CMqttBridge::~CMqttBridge() {
    StopNetwork();
    if (m_Mosquitto) mosquitto_destroy(m_Mosquitto);
    m_Client.Disconnect(false);
}

// Returns false with a reason in error if the client cannot be created or configured; Run needs
// the handle made here.
bool CMqttBridge::Init(std::string& error) {
    // this is passed as user data, which every static callback casts back to the bridge.
    m_Mosquitto = mosquitto_new(m_Options.m_ClientId.c_str(), true, this);
    if (!m_Mosquitto) {
        error = "cannot create the MQTT client";
        return false;
    }
    // Version 5, so that a retained message stays marked as retained when it
    // is delivered (a retained /set is never executed) and retained write
    // requests are not delivered at all when the bridge subscribes.
    mosquitto_int_option(m_Mosquitto, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    // The network thread is the bridge's own (see NetworkLoop).
    mosquitto_threaded_set(m_Mosquitto, true);
    // The will is retained "offline" at QoS 1, so the broker marks the bridge offline if the
    // connection ends without a DISCONNECT.
    const std::string status = m_Topics.StatusTopic();
    int rc = mosquitto_will_set(m_Mosquitto, status.c_str(),
                                static_cast<int>(std::strlen(kOffline)), kOffline, kQos, true);
    // Credentials are set only for a non-empty user name, and only if setting the will worked.
    if (rc == MOSQ_ERR_SUCCESS && !m_Options.m_BrokerUser.empty())
        rc = mosquitto_username_pw_set(m_Mosquitto, m_Options.m_BrokerUser.c_str(),
                                       m_Options.m_BrokerPassword.c_str());
    if (rc != MOSQ_ERR_SUCCESS) {
        error = std::string("MQTT set-up: ") + mosquitto_strerror(rc);
        return false;
    }
    mosquitto_connect_callback_set(m_Mosquitto, &CMqttBridge::OnConnect);
    mosquitto_disconnect_callback_set(m_Mosquitto, &CMqttBridge::OnDisconnect);
    mosquitto_publish_callback_set(m_Mosquitto, &CMqttBridge::OnPublish);
    mosquitto_message_callback_set(m_Mosquitto, &CMqttBridge::OnMessage);
    return true;
}

void CMqttBridge::Stop() {
    CMutexLock lock(m_Mutex);
    m_Stop = true;
    m_Wake.notify_all();
}

// ----------------------------------------------------------------- callbacks

void CMqttBridge::OnConnect(mosquitto* mosq, void* self, int rc) {
    // On a refused connection nothing changes; the library's disconnect callback and NetworkLoop's
    // retry handle what follows.
    auto* bridge = static_cast<CMqttBridge*>(self);
    if (rc != 0) {
        Log("broker refused the connection: " + std::string(mosquitto_connack_string(rc)));
        return;
    }
    // Write requests that were retained are neither delivered now nor
    // executed when they arrive later with the retained mark.
    const std::string filter = bridge->m_Topics.SetFilter();
    // The subscription is repeated on each connection, since the client was created with a clean
    // session.
    mosquitto_subscribe_v5(mosq, nullptr, filter.c_str(), kQos,
                           MQTT_SUB_OPT_SEND_RETAIN_NEVER | MQTT_SUB_OPT_RETAIN_AS_PUBLISHED,
                           nullptr);
    Log("connected to the broker " + bridge->m_Options.m_BrokerHost + ":" +
        std::to_string(bridge->m_Options.m_BrokerPort));
    CMutexLock lock(bridge->m_Mutex);
    bridge->m_BrokerConnected = true;
    // Makes PublishMarked queue every value and the status again for the new connection.
    bridge->m_BrokerReconnected = true;
    // What was in flight on the old connection is sent again by the library
    // or was lost; either way everything is published anew.
    bridge->m_InFlight = 0;
    bridge->m_BrokerBackoff = 1;  // network thread (this one): the next loss starts afresh
    bridge->m_Wake.notify_all();
}

void CMqttBridge::OnDisconnect(mosquitto*, void* self, int rc) {
    auto* bridge = static_cast<CMqttBridge*>(self);
    CMutexLock lock(bridge->m_Mutex);
    // Logged only when a live connection ends unasked and no stop is under way, so failed attempts
    // after a loss add no log lines.
    if (bridge->m_BrokerConnected && rc != 0 && !bridge->m_Stop)
        Log("lost the broker connection; trying again");
    bridge->m_BrokerConnected = false;
    bridge->m_Wake.notify_all();
}

void CMqttBridge::OnPublish(mosquitto*, void* self, int) {
    auto* bridge = static_cast<CMqttBridge*>(self);
    CMutexLock lock(bridge->m_Mutex);
    // Kept from going below zero, since OnConnect may have reset the count while older messages
    // were still being acknowledged.
    if (bridge->m_InFlight > 0) --bridge->m_InFlight;
    bridge->m_Wake.notify_all();
}

void CMqttBridge::OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
    auto* bridge = static_cast<CMqttBridge*>(self);
    const std::string topic = message->topic ? message->topic : "";
    // Retained messages can still arrive after subscribing, for instance if published while the
    // bridge is connected; they are never executed.
    if (message->retain) {
        Log("retained write request on " + topic + " ignored");
        return;
    }
    CWrite write;
    if (!bridge->m_Topics.ParseSetTopic(topic, write.m_Ref)) {
        Log("write request on " + topic + " ignored: not an attribute topic");
        return;
    }
    // A negative payload length is taken as an empty value.
    write.m_Value.assign(static_cast<const char*>(message->payload),
                         static_cast<std::size_t>(std::max(message->payloadlen, 0)));
    CMutexLock lock(bridge->m_Mutex);
    // The queue is bounded by kMaxPendingWrites; a request past it is dropped, not kept waiting.
    if (bridge->m_Writes.size() >= kMaxPendingWrites) {
        Log("write request on " + topic + " dropped: too many waiting");
        return;
    }
    bridge->m_Writes.push_back(std::move(write));
    bridge->m_Wake.notify_all();
}

void CMqttBridge::OnRtdb(int32_t code, const std::string& name, const std::string& value) {
    if (code == rtdb::Event) {
        CAttributeRef ref;
        // Events for names that do not parse or are not in m_Values are ignored, so only the
        // attributes ConnectRuntime set up are tracked.
        if (!ParseAttributeRef(name, ref)) return;
        CMutexLock lock(m_Mutex);
        const auto it = m_Values.find(ref);
        if (it == m_Values.end()) return;
        CEntry& entry = it->second;
        // Counted even when the value is unchanged; ConnectRuntime compares the count to tell
        // whether a subscription reply is older than an event.
        ++entry.m_EventCount;
        // An unchanged value that is already published is not queued again.
        if (entry.m_HasValue && entry.m_Value == value && !entry.m_Marked) return;
        entry.m_Value = value;
        entry.m_HasValue = true;
        // The flag keeps each attribute at most once in m_Marked; PublishMarked clears it when it
        // takes the value.
        if (!entry.m_Marked) {
            entry.m_Marked = true;
            m_Marked.push_back(ref);
        }
        m_Wake.notify_all();
    } else if (code == rtdb::Closed) {
        CMutexLock lock(m_Mutex);
        // Run handles the loss when it wakes.
        m_RuntimeLost = true;
        m_Wake.notify_all();
    }
}

// -------------------------------------------------------------- run-time side

bool CMqttBridge::WatchList(std::set<CAttributeRef>& out) {
    // The watched set is the explicit --watch list plus the writable attributes, so writable
    // values are also published.
    out.clear();
    out.insert(m_Options.m_Watch.begin(), m_Options.m_Watch.end());
    out.insert(m_Options.m_Writable.begin(), m_Options.m_Writable.end());
    // Without an explicit list, the value attribute of every object of every type is watched; a
    // type whose pseudo-object or list attribute is unknown is skipped, and any other error fails
    // the whole list.
    if (!m_Options.m_Watch.empty()) return true;
    // Every object: the names of each type, from the type's pseudo-object.
    for (int type = kTypeVFSM; type < kTypeCount; ++type) {
        std::string list;
        const int32_t result = m_Client.Get(TypeNameOf(type), kAttrLst, list);
        if (result == rtdb::ResultUnknownObject || result == rtdb::ResultWrongAttribute) continue;
        if (result != rtdb::ResultOk) {
            Log("cannot list the objects: " + std::string(rtdb::ResultText(result)));
            return false;
        }
        for (const std::string& name : client::SplitNameList(list)) out.insert(CAttributeRef{name, kAttrVal});
    }
    return true;
}

bool CMqttBridge::ConnectRuntime() {
    const std::string where = m_Options.m_Host + ":" + std::to_string(m_Options.m_Port);
    // Each failure drops the run-time connection; a reason is logged only if it differs from the
    // last one, so retries with the same cause log once.
    auto fail = [&](const std::string& why) {
        m_Client.Disconnect(false);
        if (why != m_LastLoss) Log(why);  // once per reason while it lasts
        m_LastLoss = why;
        return false;
    };
    {
        CMutexLock lock(m_Mutex);
        // Cleared before opening, so the check after subscribing sees only a loss during this
        // attempt.
        m_RuntimeLost = false;
    }
    if (std::string why; !m_Client.Open(m_Options.m_Host, m_Options.m_Port, m_Options.m_Password, why))
        return fail(why);
    std::set<CAttributeRef> watch;
    if (!WatchList(watch)) return fail("the run-time at " + where + " did not answer");

    {
        // Entries exist before their subscription, so that an event that
        // overtakes the subscription's reply is kept.
        CMutexLock lock(m_Mutex);
        // Entries no longer watched are removed, and their queued marks with them; kept entries
        // keep their value and event count.
        for (auto it = m_Values.begin(); it != m_Values.end();)
            it = watch.count(it->first) ? std::next(it) : m_Values.erase(it);
        m_Marked.erase(std::remove_if(m_Marked.begin(), m_Marked.end(),
                                      [&](const CAttributeRef& ref) { return !watch.count(ref); }),
                       m_Marked.end());
        // operator[] creates a default entry for each newly watched attribute.
        for (const CAttributeRef& ref : watch) m_Values[ref];
    }
    for (const CAttributeRef& ref : watch) {
        uint64_t eventsBefore = 0;
        {
            CMutexLock lock(m_Mutex);
            eventsBefore = m_Values[ref].m_EventCount;
        }
        std::string value;
        const int32_t result = m_Client.Subscribe(ref.m_Object, ref.m_Attribute, value);
        // An attribute the run-time rejects is dropped and the rest are still watched; any other
        // error ends the whole attempt.
        if (result == rtdb::ResultUnknownObject || result == rtdb::ResultWrongAttribute ||
            result == rtdb::ResultTooLargeData) {
            Log("cannot watch " + ref.QualifiedName() + ": " +
                std::string(rtdb::ResultText(result)));
            CMutexLock lock(m_Mutex);
            m_Values.erase(ref);
            continue;
        }
        if (result != rtdb::ResultOk)
            return fail("the run-time at " + where +
                        " did not answer: " + std::string(rtdb::ResultText(result)));
        CMutexLock lock(m_Mutex);
        CEntry& entry = m_Values[ref];
        // An event taken meanwhile carries a newer value than the reply.
        if (entry.m_EventCount == eventsBefore) {
            entry.m_Value = value;
            entry.m_HasValue = true;
        }
    }
    CMutexLock lock(m_Mutex);
    // A close reported by OnRtdb during the subscriptions makes the attempt fail, and Run tries
    // again later.
    if (m_RuntimeLost) return fail("lost the run-time at " + where + " while subscribing");
    // Everything is published again, then "online".
    MarkEverythingLocked();
    // Cleared so that the next failure is logged even with the same reason.
    m_LastLoss.clear();
    Log("bridging the run-time at " + where + ": " + std::to_string(m_Values.size()) +
        " attributes");
    return true;
}

// Called by Run on a lost connection; marking the status makes PublishMarked send "offline" before
// any value.
void CMqttBridge::LoseRuntime(const std::string& why) {
    m_Client.Disconnect(false);
    m_RuntimeUp = false;
    Log(why);
    // Cleared so that the first failed reconnect attempt is logged.
    m_LastLoss.clear();
    CMutexLock lock(m_Mutex);
    m_StatusMarked = true;
    m_Wake.notify_all();
}

void CMqttBridge::ExecuteWrites() {
    // Writes are taken one at a time under the lock and executed without it, so callbacks can keep
    // queueing meanwhile.
    for (;;) {
        CWrite write;
        {
            CMutexLock lock(m_Mutex);
            if (m_Writes.empty()) return;
            write = std::move(m_Writes.front());
            m_Writes.pop_front();
        }
        const std::string what = write.m_Ref.QualifiedName() + " = " + QuotedForLog(write.m_Value);
        // Writes that are not allowed, or that arrive while the run-time is down, are logged and
        // dropped, never retried.
        if (!m_WritableSet.count(write.m_Ref)) {
            Log("not written (not --writable): " + what);
            continue;
        }
        if (!m_RuntimeUp) {
            Log("not written (run-time not connected): " + what);
            continue;
        }
        const int32_t result =
            m_Client.Set(write.m_Ref.m_Object, write.m_Value, write.m_Ref.m_Attribute);
        if (result != rtdb::ResultOk)
            Log("not written (" + std::string(rtdb::ResultText(result)) + "): " + what);
    }
}

// --------------------------------------------------------------- broker side

bool CMqttBridge::Publish(const std::string& topic, const std::string& payload) {
    {
        CMutexLock lock(m_Mutex);
        // Counted before mosquitto_publish, since OnPublish can run on the network thread before
        // the call returns; counting afterwards could lose that decrement to the zero guard.
        ++m_InFlight;
    }
    const int rc = mosquitto_publish(m_Mosquitto, nullptr, topic.c_str(),
                                     static_cast<int>(payload.size()), payload.data(), kQos, true);
    if (rc == MOSQ_ERR_SUCCESS) return true;
    CMutexLock lock(m_Mutex);
    if (m_InFlight > 0) --m_InFlight;
    // A missing connection is not logged, as OnDisconnect already did; callers mark the item
    // again.
    if (rc != MOSQ_ERR_NO_CONN) Log("publish on " + topic + " failed: " + mosquitto_strerror(rc));
    return false;
}

// Caller holds m_Mutex; only entries that have a value are queued, and the status is marked with
// them.
void CMqttBridge::MarkEverythingLocked() {
    m_Marked.clear();
    for (auto& [ref, entry] : m_Values) {
        entry.m_Marked = entry.m_HasValue;
        if (entry.m_HasValue) m_Marked.push_back(ref);
    }
    m_StatusMarked = true;
}

void CMqttBridge::PublishMarked() {
    // The run-time state is taken once, so the status sent in this call agrees with itself.
    const bool online = m_RuntimeUp;
    {
        // Taken here, right before publishing, and not when Run wakes: a
        // broker connection made while the run-time was being connected
        // then costs one round of publications, not two.
        CMutexLock lock(m_Mutex);
        if (m_BrokerReconnected) {
            m_BrokerReconnected = false;
            MarkEverythingLocked();
        }
    }
    // "offline" goes out before anything else; "online" after the values.
    for (int pass = 0; pass < 2; ++pass) {
        bool statusDue = false;
        {
            CMutexLock lock(m_Mutex);
            // With the run-time up, "online" goes out only in the second pass and only once every
            // value has been sent; if the in-flight limit left values queued, it waits for a later
            // call. With it down, "offline" goes out in the first pass, before any value.
            statusDue = m_BrokerConnected && m_StatusMarked &&
                        (online ? pass == 1 && m_Marked.empty() : pass == 0);
            if (statusDue) m_StatusMarked = false;
        }
        // A failed status publication is marked again for a later call.
        if (statusDue && !Publish(m_Topics.StatusTopic(), online ? kOnline : kOffline)) {
            CMutexLock lock(m_Mutex);
            m_StatusMarked = true;
        }
        if (pass == 1) break;
        for (;;) {
            CAttributeRef ref;
            std::string value;
            {
                CMutexLock lock(m_Mutex);
                // Stops when the broker is down, the queue is empty or kMaxInFlight messages await
                // acknowledgement; OnPublish wakes Run to continue.
                if (!m_BrokerConnected || m_Marked.empty() || m_InFlight >= kMaxInFlight) break;
                ref = m_Marked.front();
                m_Marked.pop_front();
                const auto it = m_Values.find(ref);
                // Queue entries whose attribute was removed or already published are skipped.
                if (it == m_Values.end() || !it->second.m_Marked) continue;
                it->second.m_Marked = false;
                value = it->second.m_Value;
            }
            // On failure the attribute goes back to the front and publishing stops, keeping the
            // queue's order for the next call.
            if (!Publish(m_Topics.ValueTopic(ref), value)) {
                CMutexLock lock(m_Mutex);
                const auto it = m_Values.find(ref);
                if (it != m_Values.end() && !it->second.m_Marked) {
                    it->second.m_Marked = true;
                    m_Marked.push_front(ref);
                }
                break;
            }
        }
    }
}

void CMqttBridge::PublishFinalStatus() {
    CMutexLock lock(m_Mutex);
    if (!m_BrokerConnected) return;  // the broker publishes the will
    lock.Unlock();
    if (!Publish(m_Topics.StatusTopic(), kOffline)) return;
    const auto until = Clock::now() + kFinalStatusWait;
    lock.Lock();
    // Waits until every message in flight, "offline" included, is acknowledged, the broker
    // connection ends, or kFinalStatusWait has passed.
    while (m_InFlight != 0 && m_BrokerConnected &&
           lock.WaitUntil(m_Wake, until) != std::cv_status::timeout) {
    }
}

bool CMqttBridge::WorkWaitingLocked(Clock::time_point nextTry) const {
    // Publishing work counts only while the broker is connected and the in-flight window has room,
    // so a full window does not keep Run busy.
    return m_Stop || m_RuntimeLost || m_BrokerReconnected || !m_Writes.empty() ||
           (!m_RuntimeUp && Clock::now() >= nextTry) ||
           (m_BrokerConnected && m_InFlight < kMaxInFlight &&
            (!m_Marked.empty() || m_StatusMarked));
}

void CMqttBridge::NetworkLoop() {
    bool first = true;
    for (;;) {
        {
            CMutexLock lock(m_Mutex);
            // A stop is checked before each connection attempt.
            if (m_NetworkStop) return;
        }
        const int rc = mosquitto_connect_async(m_Mosquitto, m_Options.m_BrokerHost.c_str(),
                                               m_Options.m_BrokerPort, kKeepAliveSeconds);
        if (rc == MOSQ_ERR_SUCCESS) {
            // Until the connection ends (OnDisconnect tells Run) or a stop.
            while (mosquitto_loop(m_Mosquitto, kPassMs, 1) == MOSQ_ERR_SUCCESS) {
                bool stop = false;
                {
                    CMutexLock lock(m_Mutex);
                    stop = m_NetworkStop;
                }
                if (!stop) continue;
                // Send what is queued, DISCONNECT last; once it is sent the
                // library closes the socket and the pass fails.
                const auto until = Clock::now() + kDisconnectFlush;
                while (Clock::now() < until &&
                       mosquitto_loop(m_Mosquitto, kPassMs, 1) == MOSQ_ERR_SUCCESS) {
                }
                return;
            }
        } else if (first) {
            Log("cannot reach the broker " + m_Options.m_BrokerHost + ":" +
                std::to_string(m_Options.m_BrokerPort) + " (" +
                (rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc)) +
                "); trying again");
        }
        first = false;
        // Waits m_BrokerBackoff seconds, then doubles it up to kMaxBackoffSeconds, for example 1,
        // 2, 4, 8; OnConnect resets it to 1, and a stop ends the pause at once.
        if (NetworkPause(m_BrokerBackoff)) return;
        m_BrokerBackoff = std::min(m_BrokerBackoff * 2, kMaxBackoffSeconds);
    }
}

bool CMqttBridge::NetworkPause(int seconds) {
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    CMutexLock lock(m_Mutex);
    // m_Wake is notified for many reasons, so the wait goes on until the time is up or a stop is
    // asked for.
    while (!m_NetworkStop && lock.WaitUntil(m_Wake, until) != std::cv_status::timeout) {
    }
    return m_NetworkStop;
}

void CMqttBridge::StopNetwork() {
    // joinable is false after join, so the destructor's call after Run does nothing.
    if (!m_Network.joinable()) return;
    // Queued before the stop, so that the thread's last passes send it.
    mosquitto_disconnect(m_Mosquitto);
    {
        CMutexLock lock(m_Mutex);
        m_NetworkStop = true;
        m_Wake.notify_all();
    }
    m_Network.join();
}

void CMqttBridge::Run() {
    // The network thread runs for the whole of Run and is joined at its end.
    m_Network = std::thread([this] { NetworkLoop(); });
    int backoff = 1;
    Clock::time_point nextTry = Clock::now();
    for (;;) {
        bool lost = false;
        {
            CMutexLock lock(m_Mutex);
            // Woken by every callback; the time-out only paces the retries.
            const Clock::time_point until =
                m_RuntimeUp ? Clock::now() + std::chrono::seconds(1) : nextTry;
            while (!WorkWaitingLocked(nextTry) &&
                   lock.WaitUntil(m_Wake, until) != std::cv_status::timeout) {
            }
            if (m_Stop) break;
            lost = m_RuntimeLost;
            m_RuntimeLost = false;
        }
        // A loss is handled only when the run-time was up; a close during ConnectRuntime already
        // fails that attempt.
        if (lost && m_RuntimeUp) {
            LoseRuntime("lost the run-time at " + m_Options.m_Host + ":" +
                        std::to_string(m_Options.m_Port) + "; trying again");
            backoff = 1;
            nextTry = Clock::now() + std::chrono::seconds(backoff);
        }
        if (!m_RuntimeUp && Clock::now() >= nextTry) {
            if (ConnectRuntime()) {
                m_RuntimeUp = true;
                backoff = 1;
            } else {
                // Failed attempts are spaced 1, 2, 4 and more seconds apart, up to
                // kMaxBackoffSeconds; success resets the spacing to 1.
                nextTry = Clock::now() + std::chrono::seconds(backoff);
                backoff = std::min(backoff * 2, kMaxBackoffSeconds);
            }
        }
        // Writes are executed before publishing, in the same round.
        ExecuteWrites();
        PublishMarked();
    }

    // "offline" is published while the network thread still runs to send it; only then is the
    // thread stopped and the run-time disconnected.
    PublishFinalStatus();
    StopNetwork();
    if (m_RuntimeUp) m_Client.Disconnect(true);
    m_RuntimeUp = false;
}

}  // namespace rn::mqtt
