// How runnoch-mqtt names things on the broker, and its command line. Pure
// functions without a broker or a run-time, so they can be tested alone.
//
// Topics:
//   PREFIX/status              "online" or "offline" (retained)
//   PREFIX/Object/Attr         the attribute's value text (retained)
//   PREFIX/Object/Attr/set     a value to write (only for --writable)
// Attr is the attribute's code text without its dot ("Val", "Dat"). Object
// is the object's name with the characters that cannot stand in one topic
// level escaped: "/" as %2F, "+" as %2B, "#" as %23, and the escape
// character "%" itself as %25. Nothing else is changed, so a name without
// these characters is its own topic level, and every escaped level has
// exactly one name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client/attribute_ref.h"

namespace rn::mqtt {

// An object's name as one topic level, and back. UnescapeTopicLevel refuses
// (false) a level with a wildcard, a "/", or a "%" not followed by one of
// the four escapes.
std::string EscapeTopicLevel(std::string_view name);
bool UnescapeTopicLevel(std::string_view level, std::string& name);

// One attribute of one object ("Motor.Val"); shared with the other client
// programs.
using client::CAttributeRef;
using client::ParseAttributeRef;


// Topic names under one prefix.
class CTopicMap {
public:
    explicit CTopicMap(std::string prefix) : m_Prefix(std::move(prefix)) {}

    std::string StatusTopic() const { return m_Prefix + "/status"; }
    std::string ValueTopic(const CAttributeRef& ref) const;
    // The subscription that takes every write request: PREFIX/+/+/set.
    std::string SetFilter() const { return m_Prefix + "/+/+/set"; }
    // The attribute a topic PREFIX/Object/Attr/set asks to write; false for
    // any other topic or a level that does not unescape.
    bool ParseSetTopic(std::string_view topic, CAttributeRef& out) const;

private:
    std::string m_Prefix;
};

// A prefix is one or more topic levels without wildcards, not empty, not
// starting with "$" (reserved by brokers) and without empty levels.
bool IsValidPrefix(std::string_view prefix);

// The command line of runnoch-mqtt.
struct CBridgeOptions {
    std::string m_Host = "localhost";
    uint16_t m_Port = 59091;
    std::string m_Password;
    std::string m_BrokerHost = "localhost";
    uint16_t m_BrokerPort = 1883;
    std::string m_BrokerUser;
    std::string m_BrokerPassword;
    std::string m_Prefix = "runnoch";
    std::vector<CAttributeRef> m_Watch;     // empty: .Val of every object
    std::vector<CAttributeRef> m_Writable;  // also watched
    std::string m_ClientId;                 // filled in by ParseBridgeOptions

    // The client id when none is given: unique for a prefix and a run-time.
    std::string DefaultClientId() const;
};

enum class ParseOutcome { Run, Help, Error };

// Reads argv. The run-time password may also come from the environment
// variable RUNNOCH_PASSWORD and the broker's from RUNNOCH_MQTT_PASSWORD (a
// command line can be read by every user of the machine); the command line
// wins. On Error, `error` says what is wrong.
ParseOutcome ParseBridgeOptions(int argc, const char* const* argv, CBridgeOptions& out,
                                std::string& error);

// The text of --help.
std::string BridgeUsage();

}  // namespace rn::mqtt
