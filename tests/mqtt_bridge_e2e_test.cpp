// runnoch-mqtt end to end: a real mosquitto broker on a free port, the real
// Runnoch, the real bridge program, and MQTT subscribers of the test's own.
// Skipped (with the reason) only when mosquitto is not installed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/mosquitto_broker.h"
#include "tests/support/logged_process.h"
#include "tests/support/mqtt_test_client.h"
#include "tests/support/rtdb_test_client.h"
#include "tests/support/runnoch_process.h"
#include "tests/support/temp_dir.h"

namespace rn {
namespace {

using test::CMqttMessage;
using test::CMqttTestClient;

constexpr int kVal = 1;
constexpr int kDat = 17;
// Generous: a loaded 2-core machine, and reconnection back-off.
constexpr int kWait = 20;
// An object name that needs every escape.
const std::string kOddName = "Tank/1+#%";
const std::string kOddLevel = "Tank%2F1%2B%23%25";

std::string Configuration() {
    std::string c = "H TARVENHOLT\n";
    for (const std::string name : {"Level", "Setpoint", "Other", kOddName.c_str()})
        c += "DAT 1 1 " + name + "\n  Format = long\n  Unit = -\n";
    c += "DI 1 1 Button\n  Invert = 0\n";
    return c + "END\n";
}

std::string BridgeProgram() {
    if (const char* v = std::getenv("RUNNOCH_MQTT_BIN"); v && *v) return v;
    return RUNNOCH_MQTT_BIN_DEFAULT;
}

// The bridge program, its standard output and error in a file.
class CBridgeProcess : public testing::CLoggedProcess {
public:
    CBridgeProcess() : CLoggedProcess(BridgeProgram(), false, kWait) {}
};

class MqttBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (test::CMosquittoBroker::Program().empty())
            GTEST_SKIP() << "mosquitto is not installed (scripts/deps.sh installs it)";
        ASSERT_TRUE(m_Broker.Start()) << m_Broker.Error();
    }

    // Starts Runnoch (with `password`) and the bridge with `args`, and waits
    // until the bridge reports online.
    void StartAll(const std::vector<std::string>& args, const std::string& password = "") {
        ASSERT_TRUE(m_Runnoch.Start(password)) << m_Runnoch.Error();
        std::vector<std::string> all{"--port", std::to_string(m_Runnoch.Port()), "--broker",
                                     "127.0.0.1:" + std::to_string(m_Broker.Port())};
        all.insert(all.end(), args.begin(), args.end());
        ASSERT_TRUE(m_Bridge.Start(all));
        ASSERT_TRUE(m_Watcher.Connect(m_Broker.Port(), "runnoch/#")) << m_Watcher.Error();
        ASSERT_GE(m_Watcher.WaitFor("runnoch/status", "online", kWait), 0) << m_Bridge.Log();
    }

    // A fresh subscriber sees what the broker retains.
    std::vector<CMqttMessage> RetainedNow(std::size_t atLeast) {
        CMqttTestClient late;
        EXPECT_TRUE(late.Connect(m_Broker.Port(), "runnoch/#")) << late.Error();
        late.WaitFor([](const CMqttMessage&) { return true; }, kWait, atLeast - 1);
        // Retained messages come right after the subscription; give a
        // moment for any further ones.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return late.Messages();
    }

    int32_t Write(const std::string& name, int attribute, const std::string& value,
                  const std::string& password = "") {
        test::CRtdbTestClient client;
        if (!client.Connect(m_Runnoch.Port())) return -1;
        if (!password.empty() && client.Login(password) != rtdb::Done) return -1;
        return client.Set(name, attribute, value);
    }
    std::string Read(const std::string& name, int attribute, const std::string& password = "") {
        test::CRtdbTestClient client;
        std::string value;
        if (!client.Connect(m_Runnoch.Port())) return "(no connection)";
        if (!password.empty() && client.Login(password) != rtdb::Done) return "(no log-in)";
        if (client.Get(name, attribute, value) != 0) return "(no value)";
        return value;
    }

    test::CMosquittoBroker m_Broker;
    test::CRunnochProcess m_Runnoch{Configuration()};
    CBridgeProcess m_Bridge;
    CMqttTestClient m_Watcher;
};

TEST_F(MqttBridgeTest, RetainedValuesOfEveryObjectEqualTheGetTextsAndSigtermLeavesOffline) {
    ASSERT_NO_FATAL_FAILURE(StartAll({}));
    const std::vector<std::string> objects{"Level", "Setpoint", "Other", kOddName, "Button"};
    const auto retained = RetainedNow(objects.size() + 1);
    for (const std::string& name : objects) {
        SCOPED_TRACE(name);
        const std::string topic = "runnoch/" + (name == kOddName ? kOddLevel : name) + "/Val";
        bool found = false;
        for (const CMqttMessage& m : retained) {
            if (m.m_Topic != topic) continue;
            found = true;
            EXPECT_TRUE(m.m_Retained) << m_Bridge.Log();
            EXPECT_EQ(m.m_Payload, Read(name, kVal));
        }
        EXPECT_TRUE(found) << "no retained value on " << topic;
    }

    EXPECT_EQ(m_Bridge.Terminate(), 0) << m_Bridge.Log();
    const auto after = RetainedNow(1);
    std::string status;
    for (const CMqttMessage& m : after)
        if (m.m_Topic == "runnoch/status") status = m.m_Payload;
    EXPECT_EQ(status, "offline");
}

TEST_F(MqttBridgeTest, ChangesBurstsWatchAndWrites) {
    const std::string password = "s3cret";
    ASSERT_NO_FATAL_FAILURE(StartAll({"--password", password, "--watch", "Level.Dat", "--writable",
                                      "Setpoint.Dat", "--watch", kOddName + ".Dat"},
                                     password));
    ASSERT_GE(m_Watcher.WaitFor("runnoch/Setpoint/Dat", "0", kWait), 0);

    // A change arrives on its topic.
    ASSERT_EQ(Write("Level", kDat, "42", password), 0);
    EXPECT_GE(m_Watcher.WaitFor("runnoch/Level/Dat", "42", kWait), 0);
    ASSERT_EQ(Write(kOddName, kDat, "7", password), 0);
    EXPECT_GE(m_Watcher.WaitFor("runnoch/" + kOddLevel + "/Dat", "7", kWait), 0);

    // A burst ends with its last value.
    {
        test::CRtdbTestClient client;
        ASSERT_TRUE(client.Connect(m_Runnoch.Port()));
        ASSERT_EQ(client.Login(password), rtdb::Done);
        for (int i = 1; i <= 300; ++i) ASSERT_EQ(client.Set("Level", kDat, std::to_string(i)), 0);
    }
    ASSERT_GE(m_Watcher.WaitFor("runnoch/Level/Dat", "300", kWait), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(m_Watcher.Latest("runnoch/Level/Dat"), "300");

    // A write request on a writable attribute changes it and comes back.
    ASSERT_TRUE(m_Watcher.Publish("runnoch/Setpoint/Dat/set", "55"));
    EXPECT_GE(m_Watcher.WaitFor("runnoch/Setpoint/Dat", "55", kWait), 0);
    EXPECT_EQ(Read("Setpoint", kDat, password), "55");

    // Anything else changes nothing: a watched but not writable attribute,
    // an attribute that is not watched, an unknown object, a retained write
    // request on the writable one.
    ASSERT_TRUE(m_Watcher.Publish("runnoch/Level/Dat/set", "999"));
    ASSERT_TRUE(m_Watcher.Publish("runnoch/Other/Dat/set", "999"));
    ASSERT_TRUE(m_Watcher.Publish("runnoch/Nobody/Dat/set", "999"));
    ASSERT_TRUE(m_Watcher.Publish("runnoch/Setpoint/Dat/set", "999", true));
    EXPECT_TRUE(m_Bridge.WaitForLog("not written (not --writable): Level.Dat")) << m_Bridge.Log();
    EXPECT_TRUE(m_Bridge.WaitForLog("not written (not --writable): Other.Dat")) << m_Bridge.Log();
    EXPECT_TRUE(m_Bridge.WaitForLog("not written (not --writable): Nobody.Dat")) << m_Bridge.Log();
    EXPECT_TRUE(m_Bridge.WaitForLog("retained write request on runnoch/Setpoint/Dat/set ignored"))
        << m_Bridge.Log();
    EXPECT_EQ(Read("Level", kDat, password), "300");
    EXPECT_EQ(Read("Other", kDat, password), "0");
    EXPECT_EQ(Read("Setpoint", kDat, password), "55");

    // --watch restricts: nothing but the watched and writable attributes.
    for (const CMqttMessage& m : m_Watcher.Messages()) {
        SCOPED_TRACE(m.m_Topic);
        EXPECT_TRUE(m.m_Topic == "runnoch/status" || m.m_Topic == "runnoch/Level/Dat" ||
                    m.m_Topic == "runnoch/Setpoint/Dat" ||
                    m.m_Topic == "runnoch/" + kOddLevel + "/Dat" ||
                    (m.m_Topic.size() > 4 && m.m_Topic.substr(m.m_Topic.size() - 4) == "/set"));
    }
    EXPECT_EQ(m_Bridge.Terminate(), 0) << m_Bridge.Log();
}

TEST_F(MqttBridgeTest, RuntimeRestartGivesOfflineThenOnlineAndARepublish) {
    ASSERT_NO_FATAL_FAILURE(StartAll({"--watch", "Level.Dat"}));
    ASSERT_EQ(Write("Level", kDat, "5"), 0);
    ASSERT_GE(m_Watcher.WaitFor("runnoch/Level/Dat", "5", kWait), 0);

    const uint16_t port = m_Runnoch.Port();
    ASSERT_TRUE(m_Runnoch.Stop()) << m_Runnoch.Error();
    const int offline = m_Watcher.WaitFor("runnoch/status", "offline", kWait);
    ASSERT_GE(offline, 0) << m_Bridge.Log();

    // The restarted run-time starts from its configured value.
    ASSERT_TRUE(m_Runnoch.StartOnPort(port)) << m_Runnoch.Error();
    const int online = m_Watcher.WaitFor("runnoch/status", "online", kWait + 30, offline);
    ASSERT_GE(online, 0) << m_Bridge.Log();
    EXPECT_GE(m_Watcher.WaitFor("runnoch/Level/Dat", "0", kWait, offline), 0);
    // And it is bridged again.
    ASSERT_EQ(Write("Level", kDat, "6"), 0);
    EXPECT_GE(m_Watcher.WaitFor("runnoch/Level/Dat", "6", kWait, online), 0);
    EXPECT_EQ(m_Bridge.Terminate(), 0) << m_Bridge.Log();
}

TEST_F(MqttBridgeTest, BrokerRestartRepublishesAndTheNextChangeArrives) {
    ASSERT_NO_FATAL_FAILURE(StartAll({"--watch", "Level.Dat"}));
    ASSERT_EQ(Write("Level", kDat, "11"), 0);
    ASSERT_GE(m_Watcher.WaitFor("runnoch/Level/Dat", "11", kWait), 0);

    m_Watcher.Disconnect();
    ASSERT_TRUE(m_Broker.Restart()) << m_Broker.Error();
    // The broker forgot everything; the bridge publishes it again.
    CMqttTestClient fresh;
    ASSERT_TRUE(fresh.Connect(m_Broker.Port(), "runnoch/#")) << fresh.Error();
    EXPECT_GE(fresh.WaitFor("runnoch/status", "online", kWait + 30), 0) << m_Bridge.Log();
    EXPECT_GE(fresh.WaitFor("runnoch/Level/Dat", "11", kWait), 0) << m_Bridge.Log();
    ASSERT_EQ(Write("Level", kDat, "12"), 0);
    EXPECT_GE(fresh.WaitFor("runnoch/Level/Dat", "12", kWait), 0) << m_Bridge.Log();
    EXPECT_EQ(m_Bridge.Terminate(), 0) << m_Bridge.Log();
}

// SIGTERM while the broker is gone or coming back, at moments that meet the
// bridge's broker side in different states: the loss not yet noticed, the
// pause before trying again, after failed tries, and reconnecting to a
// restarted broker. The bridge must end by itself every time.
TEST_F(MqttBridgeTest, SigtermWhileTheBrokerIsGoneOrRestartingEndsTheBridge) {
    struct CCase {
        const char* m_What;
        int m_DelayMs;   // between the broker's end and SIGTERM
        bool m_Restart;  // the broker is started again before SIGTERM
    };
    const CCase cases[] = {{"at once", 0, false},
                           {"in the pause", 500, false},
                           {"after failed tries", 2500, false},
                           {"broker restarted", 0, true}};
    ASSERT_TRUE(m_Runnoch.Start()) << m_Runnoch.Error();
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.m_What);
        ASSERT_TRUE(m_Broker.Restart()) << m_Broker.Error();  // fresh, nothing retained
        CBridgeProcess bridge;
        ASSERT_TRUE(
            bridge.Start({"--port", std::to_string(m_Runnoch.Port()), "--broker",
                          "127.0.0.1:" + std::to_string(m_Broker.Port()), "--watch", "Level.Dat"}));
        {
            CMqttTestClient watcher;
            ASSERT_TRUE(watcher.Connect(m_Broker.Port(), "runnoch/#")) << watcher.Error();
            ASSERT_GE(watcher.WaitFor("runnoch/status", "online", kWait), 0) << bridge.Log();
        }
        m_Broker.Stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(c.m_DelayMs));
        if (c.m_Restart) {
            ASSERT_TRUE(m_Broker.Start(m_Broker.Port())) << m_Broker.Error();
        }
        EXPECT_EQ(bridge.Terminate(), 0) << "the bridge did not end on SIGTERM:\n" << bridge.Log();
    }
}

TEST_F(MqttBridgeTest, UnreachableRuntimeAtStartIsOffline) {
    CBridgeProcess bridge;
    ASSERT_TRUE(bridge.Start({"--port", std::to_string(test::FindFreePort()), "--broker",
                              "127.0.0.1:" + std::to_string(m_Broker.Port())}));
    CMqttTestClient watcher;
    ASSERT_TRUE(watcher.Connect(m_Broker.Port(), "runnoch/#")) << watcher.Error();
    EXPECT_GE(watcher.WaitFor("runnoch/status", "offline", kWait), 0) << bridge.Log();
    EXPECT_EQ(bridge.Terminate(), 0) << bridge.Log();
}

}  // namespace
}  // namespace rn
