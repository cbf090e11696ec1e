/*
 * Turns object names into single MQTT topic levels and back, builds and parses the bridge's value
 * and set topics, checks a prefix and reads the command line. Both escape directions read the one
 * kEscapes table, so the object level that ValueTopic writes unescapes to the same name in
 * ParseSetTopic. ParseBridgeOptions fills a local CBridgeOptions and assigns its output only on
 * success.
 */
#include "tools/mqtt_topics.h"

#include <cstdlib>
#include <tuple>

#include "net/rtdb_protocol.h"
#include "client/client_options.h"

namespace rn::mqtt {

namespace {

// Every code is three characters long, which UnescapeTopicLevel relies on when it takes substr(i,
// 3) and then skips two more.
struct CEscape {
    char m_Char;
    std::string_view m_Code;
};
// The escape character first: it is the only one that may appear in an
// escaped level.
constexpr CEscape kEscapes[] = {{'%', "%25"}, {'/', "%2F"}, {'+', "%2B"}, {'#', "%23"}};

}  // namespace

// Appends each character, or its code when the table lists it; e.g. "100%" becomes "100%25".
// Because '%' itself is escaped, every '%' in the output starts a code.
std::string EscapeTopicLevel(std::string_view name) {
    std::string level;
    level.reserve(name.size());
    for (const char c : name) {
        std::string_view code;
        for (const CEscape& escape : kEscapes)
            if (escape.m_Char == c) code = escape.m_Code;
        if (code.empty())
            level += c;
        else
            level += code;
    }
    return level;
}

// Copies plain characters and replaces each code with its character; '/', '+' and '#' never come
// out of EscapeTopicLevel, so they are refused here.
bool UnescapeTopicLevel(std::string_view level, std::string& name) {
    // On false, `name` holds only what was decoded so far and must not be used.
    name.clear();
    for (std::size_t i = 0; i < level.size(); ++i) {
        const char c = level[i];
        if (c == '/' || c == '+' || c == '#') return false;
        if (c != '%') {
            name += c;
            continue;
        }
        // substr clamps at the end, so a trailing "%" or "%2" gives a short code that matches no
        // entry. Matching is case-sensitive: "%2f" is refused, which keeps exactly one level per
        // name.
        const std::string_view code = level.substr(i, 3);
        bool known = false;
        for (const CEscape& escape : kEscapes) {
            if (escape.m_Code == code) {
                name += escape.m_Char;
                known = true;
            }
        }
        if (!known) return false;
        // Skips the code's other two characters; e.g. in "a%2Fb" i goes from 1 to 3, and the
        // loop's ++i lands on 'b'.
        i += 2;
    }
    return true;
}

// E.g. {"a/b", 17} under the prefix "plant/line1" gives "plant/line1/a%2Fb/Dat".
std::string CTopicMap::ValueTopic(const CAttributeRef& ref) const {
    // The code text without its dot.
    return m_Prefix + "/" + EscapeTopicLevel(ref.m_Object) + "/" +
           std::string(rtdb::AttributeCodeText(ref.m_Attribute).substr(1));
}

bool CTopicMap::ParseSetTopic(std::string_view topic, CAttributeRef& out) const {
    // Requires at least one character after PREFIX/, and the '/' check refuses a longer prefix
    // such as "plant/line1x".
    if (topic.size() <= m_Prefix.size() + 1 || topic.substr(0, m_Prefix.size()) != m_Prefix ||
        topic[m_Prefix.size()] != '/')
        return false;
    std::string_view rest = topic.substr(m_Prefix.size() + 1);  // Object/Attr/set
    const std::size_t first = rest.find('/');
    if (first == std::string_view::npos) return false;
    const std::size_t second = rest.find('/', first + 1);
    // Exactly one level may follow Attr and it must be "set": "…/Val/get" and "…/set/more" fail
    // here, and "Motor/set" has no second slash at all.
    if (second == std::string_view::npos || rest.substr(second) != "/set") return false;
    std::string object;
    // An empty object level, as in "plant/line1//Val/set", is refused even though it unescapes.
    if (!UnescapeTopicLevel(rest.substr(0, first), object) || object.empty()) return false;
    const int32_t attribute = rtdb::AttributeCodeOfText(rest.substr(first + 1, second - first - 1));
    // Only codes from 1 to rtdb::kMaxAttribute are accepted; the tests expect an unknown text such
    // as "Vax" to be refused.
    if (attribute < 1 || attribute > rtdb::kMaxAttribute) return false;
    out.m_Object = std::move(object);
    out.m_Attribute = attribute;
    return true;
}

// E.g. "a//b" fails the "//" search and "a/#/b" the character loop, while a single level such as
// "runnoch" passes.
bool IsValidPrefix(std::string_view prefix) {
    if (prefix.empty() || prefix.front() == '$' || prefix.front() == '/' || prefix.back() == '/')
        return false;
    if (prefix.find("//") != std::string_view::npos) return false;
    for (const char c : prefix)
        if (c == '+' || c == '#' || c == '\0') return false;
    return true;
}

std::string CBridgeOptions::DefaultClientId() const {
    return "runnoch-mqtt/" + m_Prefix + "/" + m_Host + ":" + std::to_string(m_Port);
}

ParseOutcome ParseBridgeOptions(int argc, const char* const* argv, CBridgeOptions& out,
                                std::string& error) {
    CBridgeOptions options;
    // Environment values are taken before argv is read, so --password overwrites RUNNOCH_PASSWORD;
    // the broker password has no flag.
    if (const char* password = std::getenv("RUNNOCH_PASSWORD")) options.m_Password = password;
    if (const char* password = std::getenv("RUNNOCH_MQTT_PASSWORD"))
        options.m_BrokerPassword = password;
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        if (flag == "--help" || flag == "-h") return ParseOutcome::Help;
        // Every option but --help takes a value. A last word with nothing after it is a missing
        // value if it starts with "--", otherwise an unknown argument; an unrecognised word with a
        // value after it reaches the final else instead.
        if (i + 1 >= argc) {
            error = std::string(flag.substr(0, 2) == "--" ? "missing value after "
                                                          : "unknown argument ") +
                    std::string(flag);
            return ParseOutcome::Error;
        }
        const std::string_view value = argv[++i];
        if (flag == "--host") {
            options.m_Host = std::string(value);
            if (options.m_Host.empty()) {
                error = "empty --host";
                return ParseOutcome::Error;
            }
        } else if (flag == "--port") {
            if (!client::ParsePort(value, options.m_Port)) {
                error = "--port needs a number from 1 to 65535, not \"" + std::string(value) + "\"";
                return ParseOutcome::Error;
            }
        } else if (flag == "--password") {
            options.m_Password = std::string(value);
        } else if (flag == "--broker") {
            if (!client::ParseHostPort(value, options.m_BrokerHost, options.m_BrokerPort)) {
                error = "--broker needs HOST or HOST:PORT, not \"" + std::string(value) + "\"";
                return ParseOutcome::Error;
            }
        } else if (flag == "--broker-user") {
            options.m_BrokerUser = std::string(value);
        } else if (flag == "--prefix") {
            if (!IsValidPrefix(value)) {
                error =
                    "--prefix must be topic levels without + or #, not empty and not starting with "
                    "$ or /: \"" +
                    std::string(value) + "\"";
                return ParseOutcome::Error;
            }
            options.m_Prefix = std::string(value);
        } else if (flag == "--watch" || flag == "--writable") {
            CAttributeRef ref;
            if (!ParseAttributeRef(value, ref)) {
                error = std::string(flag) +
                        " needs NAME.ATTR with an attribute such as Val or Dat, not \"" +
                        std::string(value) + "\"";
                return ParseOutcome::Error;
            }
            (flag == "--watch" ? options.m_Watch : options.m_Writable).push_back(ref);
        } else if (flag == "--client-id") {
            options.m_ClientId = std::string(value);
            if (options.m_ClientId.empty()) {
                error = "empty --client-id";
                return ParseOutcome::Error;
            }
        } else {
            error = "unknown option " + std::string(flag);
            return ParseOutcome::Error;
        }
    }
    // Done after the loop, so the default reflects the final prefix, host and port whatever order
    // they were given in.
    if (options.m_ClientId.empty()) options.m_ClientId = options.DefaultClientId();
    out = std::move(options);
    return ParseOutcome::Run;
}

std::string BridgeUsage() {
    return "usage: runnoch-mqtt [--host H] [--port P] [--password PW] [--broker HOST[:PORT]]\n"
           "                    [--prefix TOPIC] [--watch NAME.ATTR]... [--writable NAME.ATTR]...\n"
           "                    [--client-id ID] [--broker-user USER]\n"
           "\n"
           "Bridges one Runnoch run-time to an MQTT broker.\n"
           "\n"
           "  --host H            run-time host (default localhost)\n"
           "  --port P            run-time RTDB port (default 59091)\n"
           "  --password PW       run-time password (default none; or set RUNNOCH_PASSWORD)\n"
           "  --broker HOST[:PORT] MQTT broker (default localhost:1883)\n"
           "  --broker-user USER  broker user name (password in RUNNOCH_MQTT_PASSWORD)\n"
           "  --prefix TOPIC      first topic levels (default runnoch)\n"
           "  --watch NAME.ATTR   publish this attribute (repeatable; default: .Val of every "
           "object)\n"
           "  --writable NAME.ATTR accept writes to this attribute on PREFIX/NAME/ATTR/set "
           "(repeatable;\n"
           "                      also watched)\n"
           "  --client-id ID      MQTT client id (default runnoch-mqtt/PREFIX/HOST:PORT)\n"
           "  --help              this text\n"
           "\n"
           "Topics: PREFIX/status is \"online\" or \"offline\"; PREFIX/NAME/ATTR carries the "
           "value\n"
           "text (e.g. runnoch/Motor/Val), retained, QoS 1. In NAME, \"/\", \"+\", \"#\" and "
           "\"%\"\n"
           "are written %2F, %2B, %23 and %25. Retained /set messages are never executed.\n"
           "SIGINT and SIGTERM publish \"offline\" and end the bridge with exit code 0.\n";
}

}  // namespace rn::mqtt
