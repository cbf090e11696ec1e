// The runner's reports: the coverage read from the run-time and shown as
// summary lines and JSON, the JUnit XML, and the virtual clock's requests.
#include <gtest/gtest.h>

#include <map>

#include "monitor/coverage_report.h"
#include "monitor/junit_report.h"
#include "monitor/virtual_clock.h"

namespace rn {
namespace {

// Answers reads from a table and records writes; names in m_Refuse refuse.
class CTableRequests : public CRtdbRequests {
public:
    bool IsConnected() const override { return true; }
    int32_t Get(const std::string& name, int32_t attribute, std::string& value) override {
        // The refusal is checked before the lookup, so a refused name answers 3 even if a value is
        // stored for it. A missing key answers 2.
        if (name == m_Refuse) return 3;
        // Keys join the name and the attribute number, so "VFSM" at attribute 24 is "VFSM#24".
        auto it = m_Values.find(name + "#" + std::to_string(attribute));
        if (it == m_Values.end()) return 2;
        value = it->second;
        return 0;
    }
    int32_t Set(const std::string& name, const std::string& value, int32_t attribute) override {
        if (name == m_Refuse) return 3;
        // Writes are only recorded here, never stored, so a later Get does not see them.
        m_Writes.push_back(name + "#" + std::to_string(attribute) + "=" + value);
        return 0;
    }
    int32_t Subscribe(const std::string&, int32_t, std::string&) override { return 0; }
    int32_t Unsubscribe(const std::string&, int32_t) override { return 0; }

    std::map<std::string, std::string> m_Values;
    std::vector<std::string> m_Writes;
    std::string m_Refuse;
};

// Judging by the expected summary, S lines carry a state number, its name and a count, and T lines
// carry a from-state number, a to-state number and a count. A count of 0 marks a state or
// transition never reached.
const char* const kBeltReport =
    "TYPE\tBelt\nS\t1\tS_Stopped\t2\nS\t2\tS_Running\t1\nS\t3\tS_Full\t0\n"
    "T\t1\t2\t1\nT\t2\t1\t1\nT\t2\t3\t0\nT\t3\t1\t0\n";

TEST(CoverageReport, SummaryNamesWhatWasNeverReached) {
    CMachineCoverage belt;
    std::string why;
    ASSERT_TRUE(ParseCoverage("BeltControl", kBeltReport, belt, why)) << why;
    // States S_Stopped 2, S_Running 1 and S_Full 0 give 2 of 3. The transitions with count 0 are 2
    // to 3 and 3 to 1, which the summary names as S_Running -> S_Full and S_Full -> S_Stopped.
    EXPECT_EQ(belt.Summary(),
              "BeltControl (Belt): 2 of 3 states, 2 of 4 transitions; never taken: S_Running -> S_Full, "
              "S_Full -> S_Stopped; never in: S_Full");
    // Parsing into the same belt replaces its earlier content. When nothing was missed, the
    // summary has no "never" parts, and the self-transition 1 to 1 with count 3 counts as taken.
    ASSERT_TRUE(ParseCoverage("M", "TYPE\tT\nS\t1\tA\t1\nT\t1\t1\t3\n", belt, why));
    EXPECT_EQ(belt.Summary(), "M (T): 1 of 1 states, 1 of 1 transitions");

    struct Case {
        const char* name;
        const char* text;
    } broken[] = {
        {"unknown tag", "X\t1\n"},
        {"count not a number", "S\t1\tA\tmany\n"},
        {"missing field", "T\t1\t2\n"},
        {"extra field", "S\t1\tA\t1\t9\n"},
    };
    for (const Case& c : broken) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(ParseCoverage("M", c.text, belt, why));
        EXPECT_NE(why.find("line 1"), std::string::npos) << why;
    }
}

TEST(CoverageReport, ReadsEveryMachineAndWritesJson) {
    CTableRequests rtdb;
    // VFSM attribute 24 lists the machine names one per line. Each machine is then read from
    // "COVERAGE:" plus its name at the same attribute. The quoted name with a space exercises the
    // JSON escaping.
    rtdb.m_Values["VFSM#24"] = "BeltControl\nLamp \"A\"\n";
    rtdb.m_Values["COVERAGE:BeltControl#24"] = kBeltReport;
    rtdb.m_Values["COVERAGE:Lamp \"A\"#24"] = "TYPE\tLamp\nS\t1\tS_Dark\t1\n";
    std::vector<CMachineCoverage> machines;
    std::string why;
    ASSERT_TRUE(ReadCoverage(rtdb, machines, why)) << why;
    ASSERT_EQ(machines.size(), 2u);
    // Machines keep the VFSM order. Lamp has no T lines, so it gives 0 taken of 0 total with an
    // empty list, and the quotes in its name appear as \".
    EXPECT_EQ(CoverageJson(machines),
              "{\n  \"machines\": [\n"
              "    {\"name\": \"BeltControl\", \"type\": \"Belt\",\n"
              "     \"states\": {\"visited\": 2, \"total\": 3, \"list\": [{\"name\": \"S_Stopped\", \"count\": 2}, "
              "{\"name\": \"S_Running\", \"count\": 1}, {\"name\": \"S_Full\", \"count\": 0}]},\n"
              "     \"transitions\": {\"taken\": 2, \"total\": 4, \"list\": ["
              "{\"from\": \"S_Stopped\", \"to\": \"S_Running\", \"count\": 1}, "
              "{\"from\": \"S_Running\", \"to\": \"S_Stopped\", \"count\": 1}, "
              "{\"from\": \"S_Running\", \"to\": \"S_Full\", \"count\": 0}, "
              "{\"from\": \"S_Full\", \"to\": \"S_Stopped\", \"count\": 0}]}},\n"
              "    {\"name\": \"Lamp \\\"A\\\"\", \"type\": \"Lamp\",\n"
              "     \"states\": {\"visited\": 1, \"total\": 1, \"list\": [{\"name\": \"S_Dark\", \"count\": 1}]},\n"
              "     \"transitions\": {\"taken\": 0, \"total\": 0, \"list\": []}}\n  ]\n}\n");

    // Reset makes exactly one write: "0" to COVERAGE attribute 1.
    ASSERT_TRUE(ResetCoverage(rtdb, why));
    EXPECT_EQ(rtdb.m_Writes, (std::vector<std::string>{"COVERAGE#1=0"}));
    // A refused read of a single machine fails the whole ReadCoverage, and the message names that
    // machine.
    rtdb.m_Refuse = "COVERAGE:BeltControl";
    EXPECT_FALSE(ReadCoverage(rtdb, machines, why));
    EXPECT_NE(why.find("BeltControl"), std::string::npos) << why;
    rtdb.m_Refuse = "COVERAGE";
    EXPECT_FALSE(ResetCoverage(rtdb, why));
}

TEST(JUnitReport, SuitesCasesFailuresAndProperties) {
    CJUnitReport junit;
    // A suite is named by the last part of the file path, and the full path goes in its file
    // attribute.
    junit.StartSuite("/plant/a.tqc");
    junit.AddCase("line 1: tq g X.Val 1", 0.25, false, "");
    junit.StartSuite("/plant/b.tqc");
    // The failure text holds <, >, a double quote, & and a control character. In the expected XML
    // the first four become entities and the control character is gone.
    junit.AddCase("line 2: tq g Y.Val <1>", 0.5, true, "tq g Y.Val <1>: expected <1>, got \"0\" & \x01more");
    junit.StartSuite("/plant/a.tqc");  // a file met again continues its suite
    junit.AddCase("line 3: tq e X.Val 0", 1, false, "");
    // A property is added once but appears in every suite.
    junit.AddProperty("coverage M", "M (T): 1 of 1 states");
    EXPECT_EQ(junit.CaseCount(), 3);
    EXPECT_EQ(junit.FailureCount(), 1);
    // The times add up as 0.25 + 0.5 + 1 = 1.750 overall, and suite a gets 0.25 + 1 = 1.250. All
    // times are printed with three decimals.
    EXPECT_EQ(junit.Text(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<testsuites name=\"Glimmerk\" tests=\"3\" failures=\"1\" errors=\"0\" time=\"1.750\">\n"
              "  <testsuite name=\"a.tqc\" file=\"/plant/a.tqc\" tests=\"2\" failures=\"0\" errors=\"0\" "
              "skipped=\"0\" time=\"1.250\">\n"
              "    <properties>\n      <property name=\"coverage M\" value=\"M (T): 1 of 1 states\"/>\n"
              "    </properties>\n"
              "    <testcase classname=\"a.tqc\" name=\"line 1: tq g X.Val 1\" time=\"0.250\"/>\n"
              "    <testcase classname=\"a.tqc\" name=\"line 3: tq e X.Val 0\" time=\"1.000\"/>\n"
              "  </testsuite>\n"
              "  <testsuite name=\"b.tqc\" file=\"/plant/b.tqc\" tests=\"1\" failures=\"1\" errors=\"0\" "
              "skipped=\"0\" time=\"0.500\">\n"
              "    <properties>\n      <property name=\"coverage M\" value=\"M (T): 1 of 1 states\"/>\n"
              "    </properties>\n"
              "    <testcase classname=\"b.tqc\" name=\"line 2: tq g Y.Val &lt;1&gt;\" time=\"0.500\">\n"
              "      <failure message=\"tq g Y.Val &lt;1&gt;: expected &lt;1&gt;, got &quot;0&quot; &amp; more\" "
              "type=\"CommandFailed\">tq g Y.Val &lt;1&gt;: expected &lt;1&gt;, got &quot;0&quot; &amp; more"
              "</failure>\n    </testcase>\n"
              "  </testsuite>\n"
              "</testsuites>\n");
    std::string why;
    // An unwritable path makes Write return false with that path in the message.
    EXPECT_FALSE(junit.Write("/nonexistent-dir/junit.xml", why));
    EXPECT_NE(why.find("/nonexistent-dir/junit.xml"), std::string::npos);
}

TEST(VirtualClock, AdvancesInPiecesAndExplainsARefusal) {
    CTableRequests rtdb;
    // The clock is read from attribute 1 of CLOCK as milliseconds.
    rtdb.m_Values["CLOCK#1"] = "25000";
    CVirtualClock clock(rtdb);
    std::string why;
    // A 25000 ms advance goes out in pieces of at most 10000: +10000, +10000, +5000.
    ASSERT_TRUE(clock.Advance(25000, why)) << why;
    EXPECT_EQ(rtdb.m_Writes, (std::vector<std::string>{"CLOCK#1=+10000", "CLOCK#1=+10000", "CLOCK#1=+5000"}));
    EXPECT_EQ(clock.Now(), 25000);

    struct Case {
        const char* name;
        const char* value;  // null: the run-time refuses
        const char* why;
    } cases[] = {
        {"wall clock", nullptr, "wall clock"},
        {"not a number", "12:00", "not a number"},
        {"empty", "", "not a number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A null value makes CLOCK refuse the read, which must be explained as the wall clock.
        // Otherwise the refusal is cleared and a stored value that is not a number is read
        // instead.
        rtdb.m_Refuse = c.value ? "" : "CLOCK";
        if (c.value) rtdb.m_Values["CLOCK#1"] = c.value;
        int64_t now = 0;
        EXPECT_FALSE(clock.Read(now, why));
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
    // FormatSpan takes milliseconds: 3723400 is 1 h, 2 min and 3.4 s. Minutes and seconds are
    // zero-padded after a larger unit, and zero leading units are left out, so 250 gives "0.250
    // s".
    EXPECT_EQ(FormatSpan(3723400), "1 h 02 min 03.400 s");
    EXPECT_EQ(FormatSpan(61000), "1 min 01.000 s");
    EXPECT_EQ(FormatSpan(250), "0.250 s");
}

}  // namespace
}  // namespace rn
