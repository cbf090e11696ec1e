// runnoch-mqtt: publishes the attributes of one Runnoch run-time on an MQTT
// broker and writes the attributes it may write. See BridgeUsage.
#include <mosquitto.h>
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <thread>

#include "tools/mqtt_bridge.h"
#include "tools/mqtt_topics.h"

int main(int argc, char** argv) {
    using namespace rn::mqtt;
    CBridgeOptions options;
    std::string error;
    switch (ParseBridgeOptions(argc, argv, options, error)) {
        case ParseOutcome::Help:
            std::fputs(BridgeUsage().c_str(), stdout);
            return 0;
        case ParseOutcome::Error:
            std::fprintf(stderr, "runnoch-mqtt: %s\n%s", error.c_str(), BridgeUsage().c_str());
            return 2;
        case ParseOutcome::Run:
            break;
    }

    // SIGINT and SIGTERM are taken by one waiting thread, never by a handler
    // that would interrupt a lock; every other thread inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);  // ends the waiting thread at a normal end
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    mosquitto_lib_init();
    int status = 0;
    {
        CMqttBridge bridge(options);
        if (!bridge.Init(error)) {
            std::fprintf(stderr, "runnoch-mqtt: %s\n", error.c_str());
            status = 1;
        } else {
            std::thread waiter([&] {
                int signal = 0;
                sigwait(&signals, &signal);
                bridge.Stop();
            });
            bridge.Run();
            pthread_kill(waiter.native_handle(), SIGUSR1);
            waiter.join();
        }
    }
    mosquitto_lib_cleanup();
    return status;
}
