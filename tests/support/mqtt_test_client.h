// An MQTT client for tests and benchmarks, on libmosquitto: subscribes to a
// topic filter, records every message it receives (topic, payload, retained
// mark) and lets the test wait for a message with a time-out; publishes.
//
// The network thread is the client's own, running one bounded pass of the
// library's loop at a time until it is told to stop; it is never cancelled,
// since a cancelled network thread can leave a lock of the library held and
// the next call on the client waiting for ever. It does not reconnect: a
// test that restarts the broker connects a new client. Every wait has a
// time-out, and a failed Connect says in Error() what it waited for.
//
// The recording is taken by the network thread; every other call comes from
// the test's thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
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
    // (QoS 1) and waits until the subscription is acknowledged. False, with
    // the reason in Error(), when any step fails or `seconds` pass.
    bool Connect(uint16_t port, const std::string& filter, int seconds = 10);
    // Sends DISCONNECT and ends the network thread (within a few seconds
    // even when the broker is gone). Idempotent.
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
    const std::string& Error() const { return m_Error; }

private:
    static void OnConnect(mosquitto*, void* self, int rc);
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* message);
    static void OnSubscribe(mosquitto*, void* self, int, int, const int*);
    // The network thread: passes of the library's loop until m_StopLoop.
    void Loop();

    mosquitto* m_Mosquitto = nullptr;
    std::thread m_Network;
    std::atomic<bool> m_StopLoop{false};
    std::string m_Error;  // test's thread
    std::mutex m_Mutex;   // guards the members below
    std::condition_variable m_Changed;
    std::vector<CMqttMessage> m_Messages;
    int m_ConnectResult = -1;  // the broker's answer to CONNECT, -1 before it
    bool m_Subscribed = false;
    bool m_LoopEnded = false;  // the connection ended; the loop idles
};

}  // namespace rn::test
