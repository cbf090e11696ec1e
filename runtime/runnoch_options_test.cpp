/*
 * Checks that the Modbus options are accepted or refused together. Each case runs through
 * ParseRunnochOptions on fresh options, and its exact error line is compared. The test then
 * verifies the stored fields of one accepted command line.
 */
#include "runtime/runnoch_options.h"

#include <gtest/gtest.h>

namespace rn {
namespace {

TEST(RunnochModbusOptions, AreCheckedTogether) {
    struct Case {
        std::vector<std::string> args;
        const char* error;  // empty: accepted
    };
    // The cases cover both value forms, port 0 for a free port, each missing partner option and
    // single bad values. A trailing comma in the allow list yields an empty entry, which is
    // refused.
    const Case cases[] = {
        {{"--modbus-server", "127.0.0.1:1502", "--modbus-map", "p.map", "app.tqd"}, ""},
        {{"--modbus-server=1502", "--modbus-map=p.map", "--modbus-allow", "10.0.0.0/8,192.168.1.7",
          "--modbus-max-connections", "3"}, ""},
        {{"--modbus-server", "0.0.0.0:0", "--modbus-map", "p.map"}, ""},
        {{"--modbus-server", "127.0.0.1:1502"}, "--modbus-server needs --modbus-map"},
        {{"--modbus-map", "p.map"}, "--modbus-map needs --modbus-server"},
        {{"--modbus-allow", "127.0.0.1"}, "--modbus-allow needs --modbus-server"},
        {{"--modbus-server", "plc:502", "--modbus-map", "p.map"},
         "--modbus-server: \"plc\" is not an IPv4 address"},
        {{"--modbus-server", "127.0.0.1:70000", "--modbus-map", "p.map"},
         "--modbus-server: the port \"70000\" is not a number from 0 to 65535"},
        {{"--modbus-server", "502", "--modbus-map", "p.map", "--modbus-allow", "10.0.0.0/33"},
         "--modbus-allow: \"10.0.0.0/33\" is not an IPv4 address or A.B.C.D/N"},
        {{"--modbus-server", "502", "--modbus-map", "p.map", "--modbus-allow", "10.0.0.1,"},
         "--modbus-allow: \"\" is not an IPv4 address or A.B.C.D/N"},
        {{"--modbus-server", "502", "--modbus-map", "p.map", "--modbus-max-connections", "0"},
         "--modbus-max-connections takes a number from 1 to 256, not \"0\""},
    };
    for (const Case& c : cases) {
        CRunnochOptions options;
        std::string error;
        const bool ok = ParseRunnochOptions(c.args, options, error);
        // An empty expected error means success; the first argument in the failure message
        // identifies which case broke.
        EXPECT_EQ(ok, std::string(c.error).empty()) << c.args[0] << " " << error;
        EXPECT_EQ(error, c.error) << c.args[0];
    }
    CRunnochOptions options;
    std::string error;
    ASSERT_TRUE(ParseRunnochOptions({"--modbus-server", "1502", "--modbus-map", "p.map",
                                     "--modbus-max-connections", "3", "app.tqd"},
                                    options, error));
    EXPECT_EQ(options.m_ModbusServer, "1502");
    EXPECT_EQ(options.m_ModbusMap, "p.map");
    EXPECT_EQ(options.m_ModbusMaxConnections, 3);
    // The positional "app.tqd" after the options lands in m_Arguments rather than being taken as
    // an option value.
    EXPECT_EQ(options.m_Arguments, std::vector<std::string>{"app.tqd"});
}

}  // namespace
}  // namespace rn
