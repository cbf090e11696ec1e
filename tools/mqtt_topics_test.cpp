// runnoch-mqtt's topic names and command line, without a broker.
#include "tools/mqtt_topics.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace rn::mqtt {
namespace {

// Each case is checked both ways: escaping gives the expected level, and unescaping that level
// gives the name back. The name "%2F" shows the escape character is escaped too, becoming "%252F"
// rather than a '/'. "$SYS" passes unchanged, since '$' is refused only at the start of a prefix.
TEST(MqttTopicsTest, EscapingIsReversibleAndLeavesOrdinaryNamesAlone) {
    struct Case {
        const char* m_Name;
        const char* m_Level;
    } cases[] = {
        {"Motor", "Motor"},       {"Tank.Level", "Tank.Level"},
        {"a/b", "a%2Fb"},         {"p+q", "p%2Bq"},
        {"#1", "%231"},           {"100%", "100%25"},
        {"%2F", "%252F"},  // an escape-looking name stays itself
        {"/+#%", "%2F%2B%23%25"}, {"$SYS", "$SYS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_Name);
        EXPECT_EQ(EscapeTopicLevel(c.m_Name), c.m_Level);
        std::string back;
        ASSERT_TRUE(UnescapeTopicLevel(c.m_Level, back));
        EXPECT_EQ(back, c.m_Name);
    }
}

// Each level here is one EscapeTopicLevel never produces: a raw wildcard or '/', a '%' at the end
// or with too few characters after it, a lower-case code, and a well-formed but unlisted code such
// as "%41".
TEST(MqttTopicsTest, LevelsThatNoEscapedNameProducesAreRefused) {
    for (const char* level : {"a/b", "a+b", "a#", "50%", "%2", "%2f", "%41", "%"}) {
        SCOPED_TRACE(level);
        std::string name;
        EXPECT_FALSE(UnescapeTopicLevel(level, name));
    }
}

// The object is everything before the last dot, so object names may contain dots. Attribute text
// is matched case-sensitively and must be a known attribute, and "All" is refused too. The length
// pair places the object-name limit between 63 and 64 characters.
TEST(MqttTopicsTest, AttributeReferencesTakeTheLastDot) {
    CAttributeRef ref;
    ASSERT_TRUE(ParseAttributeRef("Motor.Val", ref));
    EXPECT_EQ(ref.m_Object, "Motor");
    EXPECT_EQ(ref.m_Attribute, 1);
    ASSERT_TRUE(ParseAttributeRef("Tank.Level.Dat", ref));
    EXPECT_EQ(ref.m_Object, "Tank.Level");
    EXPECT_EQ(ref.m_Attribute, 17);
    EXPECT_EQ(ref.QualifiedName(), "Tank.Level.Dat");
    for (const char* bad :
         {"Motor", "Motor.", ".Val", "Motor.val", "Motor.Value", "Motor.All", "Motor.Xyz"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ParseAttributeRef(bad, ref));
    }
    EXPECT_FALSE(ParseAttributeRef(std::string(64, 'x') + ".Val", ref))
        << "name too long for the protocol";
    EXPECT_TRUE(ParseAttributeRef(std::string(63, 'x') + ".Val", ref));
}

// Builds topics and parses them back under a two-level prefix. The bad list covers a value topic
// without /set, a missing attribute level, another or a longer prefix, an extra level, an unknown
// attribute, an empty object, an object that does not unescape, and a wrong last level.
TEST(MqttTopicsTest, ValueAndSetTopicsMatch) {
    const CTopicMap topics("plant/line1");
    EXPECT_EQ(topics.StatusTopic(), "plant/line1/status");
    EXPECT_EQ(topics.SetFilter(), "plant/line1/+/+/set");
    EXPECT_EQ(topics.ValueTopic({"Motor", 1}), "plant/line1/Motor/Val");
    EXPECT_EQ(topics.ValueTopic({"a/b", 17}), "plant/line1/a%2Fb/Dat");

    CAttributeRef ref;
    ASSERT_TRUE(topics.ParseSetTopic("plant/line1/a%2Fb/Dat/set", ref));
    EXPECT_EQ(ref, (CAttributeRef{"a/b", 17}));
    for (const char* bad :
         {"plant/line1/Motor/Val", "plant/line1/Motor/set", "plant/line2/Motor/Val/set",
          "plant/line1x/Motor/Val/set", "plant/line1/Motor/Val/set/more",
          "plant/line1/Motor/Vax/set", "plant/line1//Val/set", "plant/line1/50%/Val/set",
          "plant/line1/Motor/Val/get"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(topics.ParseSetTopic(bad, ref));
    }
}

TEST(MqttTopicsTest, Prefixes) {
    for (const char* good : {"runnoch", "plant/line1", "a.b"})
        EXPECT_TRUE(IsValidPrefix(good)) << good;
    for (const char* bad : {"", "a/+", "#", "a/#/b", "$SYS", "/a", "a/", "a//b"})
        EXPECT_FALSE(IsValidPrefix(bad)) << bad;
}

// Prepends a program name, since ParseBridgeOptions starts reading at argv[1].
ParseOutcome Parse(std::vector<const char*> args, CBridgeOptions& options, std::string& error) {
    args.insert(args.begin(), "runnoch-mqtt");
    return ParseBridgeOptions(static_cast<int>(args.size()), args.data(), options, error);
}

// Clears both password variables first, so the defaults do not depend on the environment the tests
// run in.
TEST(MqttTopicsTest, OptionDefaults) {
    ::unsetenv("RUNNOCH_PASSWORD");
    ::unsetenv("RUNNOCH_MQTT_PASSWORD");
    CBridgeOptions options;
    std::string error;
    ASSERT_EQ(Parse({}, options, error), ParseOutcome::Run);
    EXPECT_EQ(options.m_Host, "localhost");
    EXPECT_EQ(options.m_Port, 59091);
    EXPECT_EQ(options.m_Password, "");
    EXPECT_EQ(options.m_BrokerHost, "localhost");
    EXPECT_EQ(options.m_BrokerPort, 1883);
    EXPECT_EQ(options.m_Prefix, "runnoch");
    EXPECT_TRUE(options.m_Watch.empty());
    EXPECT_EQ(options.m_ClientId, "runnoch-mqtt/runnoch/localhost:59091");
}

// The same options and error are reused across calls; each call starts from fresh defaults because
// ParseBridgeOptions assigns a whole new CBridgeOptions.
TEST(MqttTopicsTest, OptionsAndTheirErrors) {
    CBridgeOptions options;
    std::string error;
    ASSERT_EQ(Parse({"--host", "plc7", "--port", "6000", "--broker", "hub:1999", "--prefix",
                     "site/plc7", "--watch", "Motor.Val", "--watch", "Tank.Level.Dat", "--writable",
                     "Setpoint.Dat", "--password", "pw"},
                    options, error),
              ParseOutcome::Run)
        << error;
    EXPECT_EQ(options.m_Host, "plc7");
    EXPECT_EQ(options.m_Port, 6000);
    EXPECT_EQ(options.m_BrokerHost, "hub");
    EXPECT_EQ(options.m_BrokerPort, 1999);
    EXPECT_EQ(options.m_Password, "pw");
    ASSERT_EQ(options.m_Watch.size(), 2u);
    EXPECT_EQ(options.m_Watch[1], (CAttributeRef{"Tank.Level", 17}));
    ASSERT_EQ(options.m_Writable.size(), 1u);
    // Two bridges of different run-times or prefixes never share a client id.
    EXPECT_EQ(options.m_ClientId, "runnoch-mqtt/site/plc7/plc7:6000");

    // The bracketed IPv6 form is accepted, and the brackets are dropped from the host.
    ASSERT_EQ(Parse({"--broker", "[::1]:1884", "--client-id", "mine"}, options, error),
              ParseOutcome::Run);
    EXPECT_EQ(options.m_BrokerHost, "::1");
    EXPECT_EQ(options.m_BrokerPort, 1884);
    EXPECT_EQ(options.m_ClientId, "mine");

    // --help returns Help before any value is looked for.
    EXPECT_EQ(Parse({"--help"}, options, error), ParseOutcome::Help);

    // Each error case is matched by a fragment of its message, so the test checks which option or
    // word is blamed rather than the exact wording.
    struct Case {
        std::vector<const char*> m_Args;
        const char* m_Says;
    } cases[] = {
        {{"--port", "0"}, "--port"},
        {{"--port", "65536"}, "--port"},
        {{"--port", "12x"}, "--port"},
        {{"--broker", "hub:"}, "--broker"},
        {{"--broker", ":1883"}, "--broker"},
        {{"--broker", "a:b:c"}, "--broker"},
        {{"--prefix", "a/#"}, "--prefix"},
        {{"--watch", "Motor"}, "--watch"},
        {{"--writable", "Motor.val"}, "--writable"},
        {{"--client-id", ""}, "--client-id"},
        {{"--watch"}, "missing value after --watch"},
        {{"--bogus", "1"}, "unknown option --bogus"},
        {{"stray"}, "unknown argument stray"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_Args[0]);
        EXPECT_EQ(Parse(c.m_Args, options, error), ParseOutcome::Error);
        EXPECT_NE(error.find(c.m_Says), std::string::npos) << error;
    }
}

// Environment values are used when no flag is given, and --password overrides RUNNOCH_PASSWORD.
// Both variables are removed at the end so later tests see neither.
TEST(MqttTopicsTest, PasswordsFromTheEnvironmentGiveWayToTheCommandLine) {
    ::setenv("RUNNOCH_PASSWORD", "from-env", 1);
    ::setenv("RUNNOCH_MQTT_PASSWORD", "broker-env", 1);
    CBridgeOptions options;
    std::string error;
    ASSERT_EQ(Parse({}, options, error), ParseOutcome::Run);
    EXPECT_EQ(options.m_Password, "from-env");
    EXPECT_EQ(options.m_BrokerPassword, "broker-env");
    ASSERT_EQ(Parse({"--password", "typed"}, options, error), ParseOutcome::Run);
    EXPECT_EQ(options.m_Password, "typed");
    ::unsetenv("RUNNOCH_PASSWORD");
    ::unsetenv("RUNNOCH_MQTT_PASSWORD");
}

}  // namespace
}  // namespace rn::mqtt
