// runnoch-mqtt: publishes the attributes of one Runnoch run-time on an MQTT
// broker and writes the attributes it may write. See BridgeUsage.
#include <mosquitto.h>

#include <cstdio>
#include <thread>

#include "net/process_signals.h"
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

    // SIGINT and SIGTERM stop the bridge from a waiting thread.
    rn::CStopSignals signals;

    mosquitto_lib_init();
    int status = 0;
    {
        CMqttBridge bridge(options);
        if (!bridge.Init(error)) {
            std::fprintf(stderr, "runnoch-mqtt: %s\n", error.c_str());
            status = 1;
        } else {
            signals.CallOnStop([&bridge] { bridge.Stop(); });
            bridge.Run();
            signals.EndWaiting();
        }
    }
    mosquitto_lib_cleanup();
    return status;
}
