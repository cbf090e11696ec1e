// An MQTT client for tests and benchmarks, on libmosquitto: subscribes to a
// topic filter, records every message it receives (topic, payload, retained
// mark) and lets the test wait for a message with a time-out; publishes.
//
// The recording is taken by libmosquitto's network thread; every other call
// comes from the test's thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace rn::test {

struct CMqttMessage {
    std::string m_Topic;
    std::string m_Payload;
    bool m_Retained = false;
};

class CMqttTestClient {
public:
    CMqttTestClient();
    ~CMqttTestClient();
    CMqttTestClient(const CMqttTestClient&) = delete;
    CMqttTestClient& operator=(const CMqttTestClient&) = delete;

    // Connects to the broker on the loopback port, subscribes to `filter`
    // (QoS 1) and waits until the subscription is acknowledged.
    bool Connect(uint16_t port, const std::string& filter, int seconds = 10);
    void Disconnect();
    bool Publish(const std::string& topic, const std::string& payload, bool retain = false);

    // Waits for a message, counted from `from` (an index into Messages()),
    // that satisfies `match`; its index, or -1 after `seconds`.
    int WaitFor(const std::function<bool(const CMqttMessage&)>& match, int seconds,
                std::size_t from = 0);
    // Shortcut: a message on `topic` with `payload`.
    int WaitFor(const std::string& topic, const std::string& payload, int seconds,
                std::size_t from = 0);
    // The latest payload on `topic`, or empty when none came.
    std::string Latest(const std::string& topic);
    std::vector<CMqttMessage> Messages();
    std::size_t Count();

private:
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* message);
    static void OnSubscribe(mosquitto*, void* self, int, int, const int*);

    mosquitto* m_Mosquitto = nullptr;
    std::mutex m_Mutex;  // guards the two below
    std::condition_variable m_Changed;
    std::vector<CMqttMessage> m_Messages;
    bool m_Subscribed = false;
};

}  // namespace rn::test
