/*
 * Runs a libmosquitto client whose network thread is its own. The constructor creates the library
 * handle with this object as its user data, so the static callbacks can cast `self` back and
 * record results under m_Mutex, waking m_Changed. Connect blocks on the socket connect, starts
 * Loop, then waits for CONNACK and SUBACK against one deadline. WaitFor, Latest, Messages and
 * Count read the recording under the same mutex. Disconnect must end the thread before
 * mosquitto_destroy, which the destructor does in that order.
 */
#include "tests/support/mqtt_test_client.h"

#include <mosquitto.h>

#include <chrono>

namespace rn::test {

namespace {
using Clock = std::chrono::steady_clock;

// libmosquitto's global set-up, once per process.
struct CLibrary {
    // A function-local static in the constructor, so init runs once, on the first client, and
    // cleanup runs at process exit after every client is gone.
    CLibrary() { mosquitto_lib_init(); }
    ~CLibrary() { mosquitto_lib_cleanup(); }
};

// One pass of the library's loop waits at most this long for the socket.
constexpr int kPassMs = 50;
// How long Disconnect lets the network thread send what is queued.
constexpr auto kFlushTime = std::chrono::seconds(2);
}  // namespace

CMqttTestClient::CMqttTestClient() {
    static CLibrary library;
    // A null id needs a clean session, and the library then picks a random id; `this` comes back
    // as `self` in every callback. When this fails the handle stays null, and Connect reports it.
    m_Mosquitto = mosquitto_new(nullptr, true, this);
    if (m_Mosquitto) {
        // The network thread is ours (see Loop), not the library's.
        mosquitto_threaded_set(m_Mosquitto, true);
        mosquitto_connect_callback_set(m_Mosquitto, &CMqttTestClient::OnConnect);
        mosquitto_message_callback_set(m_Mosquitto, &CMqttTestClient::OnMessage);
        mosquitto_subscribe_callback_set(m_Mosquitto, &CMqttTestClient::OnSubscribe);
    }
}

CMqttTestClient::~CMqttTestClient() {
    Disconnect();
    if (m_Mosquitto) mosquitto_destroy(m_Mosquitto);
}

bool CMqttTestClient::Connect(uint16_t port, const std::string& filter, int seconds) {
    const std::string where = "the broker on port " + std::to_string(port);
    if (!m_Mosquitto) {
        m_Error = "no MQTT client";
        return false;
    }
    // A thread left from an earlier Connect, even a failed one, makes this fail until Disconnect
    // joins it.
    if (m_Network.joinable()) {
        m_Error = "already connected";
        return false;
    }
    // A blocking connect to a loopback port: it is accepted or refused at once.
    const int rc = mosquitto_connect(m_Mosquitto, "127.0.0.1", port, 30);
    if (rc != MOSQ_ERR_SUCCESS) {
        m_Error = "cannot connect to " + where + ": " + mosquitto_strerror(rc);
        return false;
    }
    {
        // Reset before the thread starts, so an answer left from an earlier connection cannot
        // satisfy the waits below.
        std::lock_guard lock(m_Mutex);
        m_ConnectResult = -1;
        m_Subscribed = m_LoopEnded = false;
    }
    m_StopLoop = false;
    m_Network = std::thread([this] { Loop(); });
    // One deadline covers both waits: with 10 seconds, a CONNACK after 7 s leaves 3 s for the
    // SUBACK.
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    {
        std::unique_lock lock(m_Mutex);
        if (!m_Changed.wait_until(lock, deadline,
                                  [this] { return m_ConnectResult >= 0 || m_LoopEnded; })) {
            m_Error = "no CONNACK from " + where + " within " + std::to_string(seconds) + " s";
            return false;
        }
        // A refusal gives a positive code; -1 together with an ended loop means the socket dropped
        // before any CONNACK.
        if (m_ConnectResult != 0) {
            m_Error = m_LoopEnded && m_ConnectResult < 0
                          ? where + " closed the connection before CONNACK"
                          : where + " refused the connection: " +
                                mosquitto_connack_string(m_ConnectResult);
            return false;
        }
    }
    // QoS 1; the request is only queued here, and the network thread sends it.
    const int subscribed = mosquitto_subscribe(m_Mosquitto, nullptr, filter.c_str(), 1);
    if (subscribed != MOSQ_ERR_SUCCESS) {
        m_Error = "cannot subscribe to " + filter + ": " + mosquitto_strerror(subscribed);
        return false;
    }
    std::unique_lock lock(m_Mutex);
    // The wait can also end because the loop ended, so m_Subscribed is checked again.
    if (!m_Changed.wait_until(lock, deadline, [this] { return m_Subscribed || m_LoopEnded; }) ||
        !m_Subscribed) {
        m_Error = "no SUBACK for " + filter + " from " + where + " within " +
                  std::to_string(seconds) + " s";
        return false;
    }
    return true;
}

void CMqttTestClient::Loop() {
    while (!m_StopLoop) {
        // At most 50 ms per pass, so m_StopLoop is seen within about one pass.
        if (mosquitto_loop(m_Mosquitto, kPassMs, 1) == MOSQ_ERR_SUCCESS) continue;
        // The connection is gone; idle until told to stop.
        {
            std::lock_guard lock(m_Mutex);
            m_LoopEnded = true;
            m_Changed.notify_all();
        }
        // Sleeps instead of retrying at once, so a dead connection does not spin the CPU.
        std::this_thread::sleep_for(std::chrono::milliseconds(kPassMs));
    }
    // Send what is queued (DISCONNECT above all), for a short while at most;
    // once it is sent the library closes the socket and the pass fails.
    const auto until = Clock::now() + kFlushTime;
    while (Clock::now() < until && mosquitto_loop(m_Mosquitto, kPassMs, 1) == MOSQ_ERR_SUCCESS) {
    }
}

void CMqttTestClient::Disconnect() {
    if (!m_Network.joinable()) return;
    // Queued before the stop flag, so the flush in Loop sends the DISCONNECT; the join then takes
    // at most about kFlushTime plus one pass.
    mosquitto_disconnect(m_Mosquitto);
    m_StopLoop = true;
    m_Network.join();
}

bool CMqttTestClient::Publish(const std::string& topic, const std::string& payload, bool retain) {
    // QoS 1; true means only that the library took the message, not that the broker has it.
    return mosquitto_publish(m_Mosquitto, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                             payload.data(), 1, retain) == MOSQ_ERR_SUCCESS;
}

// Runs on the network thread; 0 means accepted.
void CMqttTestClient::OnConnect(mosquitto*, void* self, int rc) {
    auto* client = static_cast<CMqttTestClient*>(self);
    std::lock_guard lock(client->m_Mutex);
    client->m_ConnectResult = rc;
    client->m_Changed.notify_all();
}

void CMqttTestClient::OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
    auto* client = static_cast<CMqttTestClient*>(self);
    // The message belongs to the library only for the callback, so a copy is recorded; it is made
    // before locking to keep the lock short.
    CMqttMessage copy;
    copy.m_Topic = message->topic;
    copy.m_Payload.assign(static_cast<const char*>(message->payload),
                          static_cast<std::size_t>(message->payloadlen));
    copy.m_Retained = message->retain;
    std::lock_guard lock(client->m_Mutex);
    client->m_Messages.push_back(std::move(copy));
    client->m_Changed.notify_all();
}

// Any SUBACK counts; the granted QoS is not checked.
void CMqttTestClient::OnSubscribe(mosquitto*, void* self, int, int, const int*) {
    auto* client = static_cast<CMqttTestClient*>(self);
    std::lock_guard lock(client->m_Mutex);
    client->m_Subscribed = true;
    client->m_Changed.notify_all();
}
// `match` runs with m_Mutex held, so it must not call back into this client. With 3 messages
// recorded and `from` 3, only the fourth message onward can match.
int CMqttTestClient::WaitFor(const std::function<bool(const CMqttMessage&)>& match, int seconds,
                             std::size_t from) {
    std::unique_lock lock(m_Mutex);
    int found = -1;
    // The predicate runs before the first wait, so a match already recorded returns at once.
    m_Changed.wait_for(lock, std::chrono::seconds(seconds), [&] {
        for (std::size_t i = from; i < m_Messages.size(); ++i) {
            if (match(m_Messages[i])) {
                found = static_cast<int>(i);
                return true;
            }
        }
        return false;
    });
    return found;
}

int CMqttTestClient::WaitFor(const std::string& topic, const std::string& payload, int seconds,
                             std::size_t from) {
    return WaitFor(
        [&](const CMqttMessage& m) { return m.m_Topic == topic && m.m_Payload == payload; },
        seconds, from);
}

std::string CMqttTestClient::Latest(const std::string& topic) {
    std::lock_guard lock(m_Mutex);
    // Searches from the back, so the newest message on the topic wins.
    for (auto it = m_Messages.rbegin(); it != m_Messages.rend(); ++it)
        if (it->m_Topic == topic) return it->m_Payload;
    return std::string();
}

std::vector<CMqttMessage> CMqttTestClient::Messages() {
    std::lock_guard lock(m_Mutex);
    return m_Messages;
}

std::size_t CMqttTestClient::Count() {
    std::lock_guard lock(m_Mutex);
    return m_Messages.size();
}

}  // namespace rn::test
