/*
 * Checks the historian's rule parser, its deadband decision, and the history query's time and row
 * formatting with table-driven cases. The HistConfig tests parse whole texts and probe PolicyFor
 * and NamedAttributes. The HistQuery tests compare ParseTime, FormatTime, CTimeFormat, CsvField
 * and the row writers against each other and against fixed epoch milliseconds. CZone changes the
 * process's TZ for a scope, so anything that reads local time while it lives sees that zone.
 */
#include "historian/hist_config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>

#include "historian/historian.h"
#include "history/hist_query.h"

namespace rn::hist {
namespace {

// The text mixes a comment, a blank line, a CRLF line, a rule with no settings, and a last line
// with blanks around it and no newline.
TEST(HistConfig, GoodLinesAndTheLastMatchingRuleWins) {
    CHistConfig config;
    std::string error;
    ASSERT_TRUE(config.Parse("# the plant\n"
                             "\n"
                             "*.Val deadband=0.5 max-interval=10m\n"
                             "Tank*.Val deadband=2% min-interval=1.5 max-interval=1h\r\n"
                             "Debug*.Val off\n"
                             "Pump1.LiL\n"
                             "   *.Dat   min-interval=2s   ",
                             error))
        << error;
    // Tank3.Val matches both *.Val and Tank*.Val; the later policy wins whole, so the earlier
    // deadband of 0.5 does not carry over, and 1h gives 3600.
    const CPolicy tank = config.PolicyFor("Tank3.Val", true);
    EXPECT_TRUE(tank.m_Store);
    EXPECT_TRUE(tank.m_Percent);
    EXPECT_DOUBLE_EQ(tank.m_Deadband, 2);
    EXPECT_DOUBLE_EQ(tank.m_MinInterval, 1.5);
    EXPECT_DOUBLE_EQ(tank.m_MaxInterval, 3600);
    const CPolicy other = config.PolicyFor("Motor.Val", true);
    EXPECT_FALSE(other.m_Percent);
    EXPECT_DOUBLE_EQ(other.m_Deadband, 0.5);
    // 10m is 600 seconds.
    EXPECT_DOUBLE_EQ(other.m_MaxInterval, 600);
    EXPECT_FALSE(config.PolicyFor("Debug7.Val", true).m_Store);
    EXPECT_DOUBLE_EQ(config.PolicyFor("X.Dat", true).m_MinInterval, 2);
    // No rule: the default decides.
    EXPECT_TRUE(config.PolicyFor("Pump1.LiL", false).m_Store);
    EXPECT_FALSE(config.PolicyFor("Pump1.LiH", false).m_Store);
    // Val, Dat and LiL come from the literal attribute parts of the patterns; Debug*.Val is off
    // and skipped, but Val is already there from *.Val.
    EXPECT_EQ(config.NamedAttributes(),
              (std::set<int32_t>{rtdb::AttributeCodeOfText("Val"), rtdb::AttributeCodeOfText("Dat"),
                                 rtdb::AttributeCodeOfText("LiL")}));
}

// Negative numbers, an empty value, nan and a first token holding '=' are all refused, and line
// numbers count blank and comment lines.
TEST(HistConfig, WrongLinesNameTheirLine) {
    const struct {
        const char* m_Text;
        const char* m_Error;
    } cases[] = {
        {"*.Val deadband=abc", "line 1: deadband takes a number"},
        {"# c\n*.Val\n*.Val deadband=-1", "line 3: deadband takes a number"},
        {"*.Val min-interval=5x", "line 1: min-interval takes seconds"},
        {"*.Val max-interval=", "line 1: max-interval takes seconds"},
        {"*.Val speed=3", "line 1: unknown setting \"speed\""},
        {"*.Val deadband=1 deadband=2", "line 1: deadband is given twice"},
        {"*.Val off deadband=1", "line 1: \"off\" stands alone"},
        {"\n\n*.Val fast", "line 3: expected deadband="},
        {"deadband=1", "line 1: a rule starts with a pattern"},
        {"*.Val min-interval=10 max-interval=5", "line 1: max-interval is shorter"},
        {"*.Val deadband=nan", "line 1: deadband takes a number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_Text);
        CHistConfig config;
        std::string ignored;
        // Each case first loads "*.Dat off", so a failed parse must leave that rule in force.
        ASSERT_TRUE(config.Parse("*.Dat off", ignored));
        std::string error;
        EXPECT_FALSE(config.Parse(c.m_Text, error));
        // rfind at position 0 checks only that the message starts with the expected text.
        EXPECT_EQ(error.rfind(c.m_Error, 0), 0u) << error;
        // A failed parse leaves the rules as they were.
        EXPECT_FALSE(config.PolicyFor("A.Dat", true).m_Store);
    }
}

// Absolute deadband 1 and 10% deadband; a change equal to the band is held back (10.0 to 9.0), and
// 10% of 200 is 20, so 219 is held back and 221 is stored.
TEST(HistConfig, DeadbandDecisions) {
    CPolicy absolute;
    absolute.m_Deadband = 1.0;
    CPolicy percent;
    percent.m_Deadband = 10;
    percent.m_Percent = true;
    const struct {
        const CPolicy* m_Policy;
        const char* m_Last;
        const char* m_Now;
        bool m_Stored;
    } cases[] = {
        {&absolute, "10.0", "10.4", false}, {&absolute, "10.0", "11.2", true},
        {&absolute, "10.0", "9.0", false},  {&absolute, "10.0", "8.9", true},
        {&percent, "200", "219", false},    {&percent, "200", "221", true},
        {&absolute, "run", "stop", true},   {&absolute, "1 HIGH", "0 LOW", false},
        {&absolute, "10", "10", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.m_Last) + " -> " + c.m_Now);
        // The bool says whether there is a last stored value; in every case of the table there is.
        EXPECT_EQ(CHistorian::Differs(*c.m_Policy, true, c.m_Last, QualityGood, c.m_Now, QualityGood),
                  c.m_Stored);
    }
    // A change of quality is always stored, so is the first value.
    EXPECT_TRUE(CHistorian::Differs(absolute, true, "1 HIGH", QualityGood, "2 UNKNOWN", QualityUnknown));
    EXPECT_TRUE(CHistorian::Differs(absolute, false, "", QualityUnreachable, "5", QualityGood));
}

// now is fixed so relative times are exact: -10m is 600 000 ms earlier. Offsets convert to UTC, so
// 04:00+01:00 and 02:00-01:00 both equal 03:00Z.
TEST(HistQuery, TimesInAndOut) {
    const int64_t now = 1'800'000'000'000;
    const struct {
        const char* m_Text;
        int64_t m_Ms;
    } cases[] = {
        {"-10m", now - 600'000}, {"-2h", now - 7'200'000}, {"-7d", now - 604'800'000},
        {"now", now}, {"2026-03-01T03:00:00Z", 1'772'334'000'000},
        {"2026-03-01T03:00:00.250Z", 1'772'334'000'250}, {"2026-03-01T04:00+01:00", 1'772'334'000'000},
        {"2026-03-01 02:00:00-01:00", 1'772'334'000'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_Text);
        int64_t ms = 0;
        ASSERT_TRUE(ParseTime(c.m_Text, now, ms));
        EXPECT_EQ(ms, c.m_Ms);
    }
    // Refused: a bare sign, a number without a unit, an unknown unit, month 13, hour 25, a
    // one-digit offset and trailing text after the date.
    for (const char* wrong : {"", "-", "-5", "-5y", "yesterday", "2026-13-01", "2026-03-01T25:00",
                              "2026-03-01T03:00+1", "2026-03-01X"}) {
        int64_t ms = 0;
        EXPECT_FALSE(ParseTime(wrong, now, ms)) << wrong;
    }
    // Local time without a zone, and back.
    int64_t local = 0;
    // Without a zone the time is local; only the first 23 characters are compared, leaving out
    // whatever FormatTime writes after the milliseconds.
    ASSERT_TRUE(ParseTime("2026-07-04T12:34:56.789", now, local));
    EXPECT_EQ(FormatTime(local).substr(0, 23), "2026-07-04T12:34:56.789");
    int64_t again = 0;
    ASSERT_TRUE(ParseTime(FormatTime(local), now, again));
    EXPECT_EQ(again, local);
    // Fields with commas or quotes are quoted with inner quotes doubled; a leading = or @ gets an
    // apostrophe, and the @ case is then quoted for its commas. A leading '-' is left alone.
    EXPECT_EQ(CsvField("a,b"), "\"a,b\"");
    EXPECT_EQ(CsvField("say \"hi\""), "\"say \"\"hi\"\"\"");
    EXPECT_EQ(CsvField("1 HIGH"), "1 HIGH");
    EXPECT_EQ(CsvField("-12.5"), "-12.5");
    EXPECT_EQ(CsvField("=HYPERLINK(1)"), "'=HYPERLINK(1)");
    EXPECT_EQ(CsvField("@SUM(A1,A2)"), "\"'@SUM(A1,A2)\"");
}

// Sets TZ for the life of the object (and puts back the one before).
class CZone {
public:
    // Remembers whether TZ was set so the destructor can restore or unset it; tzset makes the C
    // library read TZ again.
    explicit CZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) m_Old = old, m_Had = true;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~CZone() {
        if (m_Had)
            ::setenv("TZ", m_Old.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::string m_Old;
    // False when TZ was unset before, so the destructor removes it rather than setting it to an
    // empty value.
    bool m_Had = false;
};

TEST(HistQuery, TimesWrittenRowByRowReadAsFormatTimeAcrossChangesOfTheZone) {
    // Summer time starts and ends, half-hour and 45-minute offsets, a
    // half-hour change of summer time, leap seconds counted by the zone.
    const char* zones[] = {"UTC", "Europe/Berlin", "America/St_Johns", "Asia/Kathmandu",
                           "Australia/Lord_Howe", "right/Europe/Berlin", "EST5EDT"};
    // Four days around each of 2026's changes here (Europe in March and
    // October, Lord Howe in April and October, North America in March and
    // November), before 1970, and a leap second (2016-12-31T23:59:60Z).
    const int64_t starts[] = {1'774'569'600'000, 1'792'713'600'000, 1'775'174'400'000, 1'790'899'200'000,
                              1'772'755'200'000, 1'793'318'400'000, -86'400'123, 1'483'056'000'000};
    for (const char* zone : zones) {
        CZone set(zone);
        // One CTimeFormat serves all start times of a zone, so the state it keeps between rows is
        // also tested across large jumps in time.
        CTimeFormat format;
        for (const int64_t start : starts) {
            // Rows in time order, 7 min 13.457 s apart, over four days, then
            // the same times backwards (the hour known changes each row).
            std::vector<int64_t> times;
            // Steps of 433 457 ms over four days give 798 rows for each start, 1596 with the
            // backward pass.
            for (int64_t t = start; t < start + 4 * 86'400'000; t += 433'457) times.push_back(t);
            for (int64_t i = static_cast<int64_t>(times.size()) - 1; i >= 0; --i) times.push_back(times[i]);
            for (const int64_t t : times) {
                char text[CTimeFormat::kMaxSize];
                // Format fills the buffer and returns the length used, from which the string is
                // built.
                const std::string written(text, format.Format(t, text));
                ASSERT_EQ(written, FormatTime(t)) << zone << " at " << t;
            }
        }
    }
}

TEST(HistQuery, RowsWrittenInPiecesAsTheWholeList) {
    std::vector<CSample> rows;
    const char* values[] = {"12.5", "a,b", "say \"hi\"", "=1+1", "-3", "tab\there", "two\nlines", "", "1 HIGH"};
    // More than the writer's buffer holds, so that it writes in pieces.
    for (int i = 0; i < 5000; ++i) {
        CSample row;
        row.m_Name = i % 3 ? "Tank.Val" : "A long name, with a comma.Val";
        row.m_TimeMs = 1'772'334'000'000 + i * 250;
        row.m_Value = values[i % std::size(values)];
        row.m_HasValue = i % 11 != 0;
        row.m_Quality = i % 4;
        rows.push_back(row);
    }
    for (const bool csv : {true, false}) {
        SCOPED_TRACE(csv ? "csv" : "text");
        // Only CSV starts with a header line.
        std::string expected = csv ? "time,name,value,quality\n" : "";
        for (const CSample& row : rows) {
            if (csv) {
                expected += FormatTime(row.m_TimeMs) + ',' + CsvField(row.m_Name) + ',' + CsvField(row.m_Value) + ',' +
                            QualityText(row.m_Quality) + '\n';
            } else {
                std::string value = row.m_Value;
                // Text output turns newlines and tabs inside values into spaces so each row stays
                // one line of tab-separated fields; names are written as they are.
                for (char& c : value)
                    if (c == '\n' || c == '\t') c = ' ';
                expected += FormatTime(row.m_TimeMs) + '\t' + row.m_Name + '\t' + value + '\t' +
                            QualityText(row.m_Quality) + '\n';
            }
        }
        std::ostringstream whole;
        WriteRows(whole, rows, csv);
        EXPECT_EQ(whole.str(), expected);
        std::ostringstream one;
        {
            // The writer lives in its own block so that its destructor has run, and written
            // whatever it still held, before one.str() is compared.
            CRowWriter writer(one, csv);
            for (const CSample& row : rows) writer.Write(row);
        }
        EXPECT_EQ(one.str(), expected);
    }
}

}  // namespace
}  // namespace rn::hist
