/*
 * Checks the shared command-line rules against one table of texts, where each row gives the
 * expected result of ParsePort, ParseCount and IsMilliseconds. It also checks how name lists are
 * split and the list of type keywords.
 */
#include "client/client_options.h"

#include <gtest/gtest.h>

namespace rn::client {
namespace {

TEST(ClientOptions, PortsCountsAndMilliseconds) {
    struct Case {
        const char* text;
        bool port;
        bool count;
        bool milliseconds;
    } const cases[] = {
        {"1", true, true, true},         {"65535", true, true, true},    {"0", false, false, true},
        {"65536", false, true, true},    {"", false, false, false},      {"-1", false, false, false},
        {"12a", false, false, false},    {" 80", false, false, false},   {"+80", false, false, false},
        {"000080", false, true, true},   {"999999999", false, true, true},
        {"1000000000", false, true, false}, {"99999999999999999999", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts at 7, so a successful parse must overwrite it with the text's number.
        uint16_t port = 7;
        EXPECT_EQ(ParsePort(c.text, port), c.port);
        // Compares as decimal text, so "65535" must leave port at exactly 65535.
        if (c.port) EXPECT_EQ(std::to_string(port), std::to_string(std::stoul(c.text)));
        long count = 0;
        EXPECT_EQ(ParseCount(c.text, count), c.count);
        EXPECT_EQ(IsMilliseconds(c.text), c.milliseconds);
    }
}

TEST(ClientOptions, NameListsAndTypeKeywords) {
    EXPECT_EQ(SplitNameList("A\nB\n"), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(SplitNameList("A\n\nB"), (std::vector<std::string>{"A", "B"})) << "a last name without its line feed";
    EXPECT_TRUE(SplitNameList("").empty());
    // One keyword per type code 1..19 in code order, so index 4 holds code 5, "DI".
    ASSERT_EQ(TypeKeywords().size(), 19u);
    EXPECT_EQ(TypeKeywords().front(), "VFSM");
    EXPECT_EQ(TypeKeywords()[4], "DI");
    EXPECT_EQ(TypeKeywords().back(), "TAB");
}

}  // namespace
}  // namespace rn::client
