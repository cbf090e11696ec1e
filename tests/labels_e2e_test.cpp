// The sample application in examples/labels, run by the real Runnoch: a
// client writes a label text, the string object matches it and fills its
// output data objects.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "core/model/attributes.h"
#include "tests/support/paths.h"
#include "tests/support/rtdb_test_client.h"
#include "tests/support/runnoch_process.h"

namespace rn {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Reads `name`'s attribute until it holds `expected` or a short deadline
// passes; gives the last text read.
std::string WaitFor(test::CRtdbTestClient& client, const std::string& name, int attribute,
                    const std::string& expected) {
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    std::string value;
    for (;;) {
        if (client.Get(name, attribute, value) != 0) value = "<no answer>";
        if (value == expected || Clock::now() >= deadline) return value;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

TEST(LabelsE2E, LabelTextIsSplitIntoItsFields) {
    test::CRunnochProcess runnoch(
        (fs::path(testing::SourceDir()) / "examples" / "labels").string(), "labels.tqd");
    ASSERT_TRUE(runnoch.Start()) << runnoch.Error();
    test::CRtdbTestClient client;
    ASSERT_TRUE(client.Connect(runnoch.Port()));

    EXPECT_EQ(WaitFor(client, "LabelSplit", kAttrStN, "OFF"), "OFF");
    // Armed by the client: On once, Set after each result.
    ASSERT_EQ(client.Set("LabelSplit", kAttrVal, "2"), 0);
    EXPECT_EQ(WaitFor(client, "LabelSplit", kAttrStN, "INIT"), "INIT");

    struct Case {
        const char* text;
        const char* state;
        const char* lot;    // expected afterwards (unchanged on NOMATCH)
        const char* grade;
    };
    const Case kCases[] = {
        {"LOT-1234-A", "MATCH", "1234", "A"},
        {"LOT-017-D", "MATCH", "15", "D"},  // a leading zero reads as octal
        {"lot-99-b", "NOMATCH", "15", "D"},
        {"LOT-0x1F-C", "NOMATCH", "15", "D"},  // the pattern takes digits only
        {"LOT-42-Z", "MATCH", "42", "Z"},
    };
    bool first = true;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        if (!first) {
            ASSERT_EQ(client.Set("LabelSplit", kAttrVal, "3"), 0);
            EXPECT_EQ(WaitFor(client, "LabelSplit", kAttrStN, "DEF"), "DEF");
        }
        first = false;
        ASSERT_EQ(client.Set("LabelText", kAttrDat, c.text), 0);
        EXPECT_EQ(WaitFor(client, "LabelSplit", kAttrStN, c.state), c.state);
        EXPECT_EQ(WaitFor(client, "LotNumber", kAttrDat, c.lot), c.lot);
        EXPECT_EQ(WaitFor(client, "Grade", kAttrDat, c.grade), c.grade);
    }

    // Without Set, a new text is only acknowledged: the fields stay.
    ASSERT_EQ(client.Set("LabelText", kAttrDat, "LOT-7-Q"), 0);
    EXPECT_EQ(WaitFor(client, "LabelSplit", kAttrStN, "MATCH"), "MATCH");
    EXPECT_EQ(WaitFor(client, "LotNumber", kAttrDat, "42"), "42");
    EXPECT_EQ(WaitFor(client, "LabelText", kAttrStN, "DEF"), "DEF");

    client.Close();
    ASSERT_TRUE(runnoch.Stop()) << runnoch.Error();
    const std::string log = runnoch.ReadFile("SULOG.TXT");
    EXPECT_NE(log.find("Ok, there is no comment"), std::string::npos) << log;
}

}  // namespace
}  // namespace rn
