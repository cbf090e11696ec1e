#include "tests/support/mqtt_test_client.h"

#include <mosquitto.h>

#include <chrono>

namespace rn::test {

namespace {
// libmosquitto's global set-up, once per process.
struct CLibrary {
    CLibrary() { mosquitto_lib_init(); }
    ~CLibrary() { mosquitto_lib_cleanup(); }
};
}  // namespace

CMqttTestClient::CMqttTestClient() {
    static CLibrary library;
    m_Mosquitto = mosquitto_new(nullptr, true, this);
    if (m_Mosquitto) {
        mosquitto_message_callback_set(m_Mosquitto, &CMqttTestClient::OnMessage);
        mosquitto_subscribe_callback_set(m_Mosquitto, &CMqttTestClient::OnSubscribe);
    }
}

CMqttTestClient::~CMqttTestClient() {
    Disconnect();
    if (m_Mosquitto) mosquitto_destroy(m_Mosquitto);
}

bool CMqttTestClient::Connect(uint16_t port, const std::string& filter, int seconds) {
    if (!m_Mosquitto) return false;
    if (mosquitto_connect(m_Mosquitto, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) return false;
    if (mosquitto_loop_start(m_Mosquitto) != MOSQ_ERR_SUCCESS) return false;
    if (mosquitto_subscribe(m_Mosquitto, nullptr, filter.c_str(), 1) != MOSQ_ERR_SUCCESS)
        return false;
    std::unique_lock lock(m_Mutex);
    return m_Changed.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_Subscribed; });
}

void CMqttTestClient::Disconnect() {
    if (!m_Mosquitto) return;
    mosquitto_disconnect(m_Mosquitto);
    mosquitto_loop_stop(m_Mosquitto, true);
}

bool CMqttTestClient::Publish(const std::string& topic, const std::string& payload, bool retain) {
    return mosquitto_publish(m_Mosquitto, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                             payload.data(), 1, retain) == MOSQ_ERR_SUCCESS;
}

void CMqttTestClient::OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
    auto* client = static_cast<CMqttTestClient*>(self);
    CMqttMessage copy;
    copy.m_Topic = message->topic;
    copy.m_Payload.assign(static_cast<const char*>(message->payload),
                          static_cast<std::size_t>(message->payloadlen));
    copy.m_Retained = message->retain;
    std::lock_guard lock(client->m_Mutex);
    client->m_Messages.push_back(std::move(copy));
    client->m_Changed.notify_all();
}

void CMqttTestClient::OnSubscribe(mosquitto*, void* self, int, int, const int*) {
    auto* client = static_cast<CMqttTestClient*>(self);
    std::lock_guard lock(client->m_Mutex);
    client->m_Subscribed = true;
    client->m_Changed.notify_all();
}

int CMqttTestClient::WaitFor(const std::function<bool(const CMqttMessage&)>& match, int seconds,
                             std::size_t from) {
    std::unique_lock lock(m_Mutex);
    int found = -1;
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
