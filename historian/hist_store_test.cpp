// The store and its writer on a real SQLite file in a temporary directory.
#include "history/hist_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "history/hist_query.h"
#include "historian/hist_writer.h"
#include "historian/historian.h"
#include "tests/support/temp_dir.h"

namespace rn::hist {
namespace {

// Milliseconds in a day; the tests build their data in whole days back from now.
constexpr int64_t kDayMs = 86'400'000;

// Leaves m_HasValue at its default; the tests clear it themselves for gap rows.
CSample Sample(const std::string& name, int64_t t, const std::string& value, int quality = QualityGood) {
    CSample s;
    s.m_Name = name;
    s.m_TimeMs = t;
    s.m_Value = value;
    s.m_Quality = quality;
    return s;
}

// In WAL mode, committed rows can still sit in the "-wal" file, so both files are counted. The
// error_code overload does not throw when the "-wal" file is missing.
int64_t FileBytes(const std::string& path) {
    std::error_code ec;
    int64_t bytes = static_cast<int64_t>(std::filesystem::file_size(path, ec));
    bytes += static_cast<int64_t>(std::filesystem::file_size(path + "-wal", ec));
    return bytes;
}

TEST(HistStore, RowsComeBackInTimeOrderAndStepsCarryTheValueInForce) {
    ::rn::testing::TempDir dir;
    CStore store;
    std::string error;
    // True opens the store for writing; the readers further down pass false.
    ASSERT_TRUE(store.Open(dir.Path("h.db"), true, error)) << error;
    std::vector<CSample> rows{Sample("T.Val", 1000, "1"), Sample("U.Val", 1500, "a,b"),
                              Sample("T.Val", 2000, "5"), Sample("T.Val", 2000, "6"),
                              Sample("T.Val", 4000, "", QualityUnreachable)};
    rows.back().m_HasValue = false;
    ASSERT_TRUE(store.Append(rows, error)) << error;
    // On a fresh store, Append writes sequence numbers back into the vector, and the fifth row
    // gets 5.
    EXPECT_EQ(rows.back().m_Seq, 5);

    CQuery raw;
    raw.m_Names = {"T.Val", "U.Val"};
    std::vector<CSample> out;
    ASSERT_TRUE(RunQuery(store, raw, out, error)) << error;
    // Both names come out merged by time: T 1000, U 1500, T 2000 "5", T 2000 "6", then the T gap
    // at 4000.
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out[1].m_Name, "U.Val");
    EXPECT_EQ(out[2].m_Value, "5");  // same time: in the order stored
    EXPECT_EQ(out[3].m_Value, "6");
    EXPECT_FALSE(out[4].m_HasValue);

    CQuery steps;
    steps.m_Names = {"T.Val"};
    steps.m_HasFrom = true;
    steps.m_FromMs = 500;
    steps.m_HasTo = true;
    steps.m_ToMs = 4500;
    steps.m_StepSeconds = 1;
    // Step times are 500, 1500, 2500, 3500 and 4500. The one at 500 has no value in force and
    // yields no row, so four rows remain. At 2000 the later stored "6" wins, and the gap at 4000
    // carries to 4500.
    ASSERT_TRUE(RunQuery(store, steps, out, error)) << error;
    // 500: nothing yet; 1500: 1; 2500, 3500: 6; 4500: the gap.
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].m_TimeMs, 1500);
    EXPECT_EQ(out[0].m_Value, "1");
    EXPECT_EQ(out[1].m_Value, "6");
    EXPECT_EQ(out[2].m_Value, "6");
    EXPECT_EQ(out[3].m_Quality, QualityUnreachable);

    // Another process's view of the same file (WAL) sees everything, and a
    // file that is not a store is refused.
    CStore reader;
    ASSERT_TRUE(reader.Open(dir.Path("h.db"), false, error)) << error;
    // Each name is listed once, although T.Val has four rows.
    EXPECT_EQ(reader.Names(), (std::vector<std::string>{"T.Val", "U.Val"}));
    dir.Write("not.db", "hello, this is not a database file at all............................");
    CStore wrong;
    // Open refuses a file that is not an SQLite database.
    EXPECT_FALSE(wrong.Open(dir.Path("not.db"), false, error));
}

TEST(HistStore, RetentionDropsOldDaysAndTheFileShrinksWhileWritesGoOn) {
    ::rn::testing::TempDir dir;
    const std::string path = dir.Path("h.db");
    CStore store;
    std::string error;
    ASSERT_TRUE(store.Open(path, true, error)) << error;
    // Real wall-clock time is needed because CWriter computes its age cutoff from the system
    // clock.
    const int64_t now = WallClockMs();
    // Ten days of 20 attributes, a row a minute, the newest day today.
    for (int day = 9; day >= 0; --day) {
        std::vector<CSample> rows;
        for (int64_t t = now - (day + 1) * kDayMs; t < now - day * kDayMs; t += 60'000)
            for (int a = 0; a < 20; ++a)
                rows.push_back(Sample("A" + std::to_string(a) + ".Val", t,
                                      std::to_string(t % 100000) + ".25 some text"));
        ASSERT_TRUE(store.Append(rows, error)) << error;
    }
    // Compacted first, so `before` and `after` are compared on the same footing.
    store.Shrink();
    const int64_t before = FileBytes(path);

    CRetention retention;
    retention.m_MaxAgeDays = 3;
    CWriter writer(store, retention);
    // Retention's first pass starts at once on the writer thread while the Add calls below go on.
    writer.Start();
    // Writes go on meanwhile.
    for (int i = 0; i < 50; ++i) writer.Add(Sample("New.Val", now + i, std::to_string(i)));
    // Stop makes the loop flush before and after retention, so all 50 rows are stored by the time
    // it returns.
    writer.Stop();
    EXPECT_EQ(writer.Stored(), 50u);

    CStore reader;
    ASSERT_TRUE(reader.Open(path, false, error)) << error;
    int64_t oldest = 0;
    ASSERT_TRUE(reader.OldestTime(oldest));
    EXPECT_GE(oldest, now - 3 * kDayMs - 60'000);
    std::vector<CSample> recent;
    ASSERT_TRUE(reader.Raw("A0.Val", now - 2 * kDayMs, now, recent, error));
    // Days 0 and 1 lie inside the window: 2 × 1440 rows of A0.Val, all kept by a three-day limit.
    EXPECT_EQ(recent.size(), 2u * 1440);
    std::vector<CSample> fresh;
    ASSERT_TRUE(reader.Raw("New.Val", 0, now + 100, fresh, error));
    EXPECT_EQ(fresh.size(), 50u);
    const int64_t after = FileBytes(path);
    // About 3 of the 10 days survive, and Shrink runs after the drop, so the file must fall below
    // 60% of its earlier size.
    EXPECT_LT(after, before * 6 / 10) << before << " -> " << after;
}

TEST(HistStore, SizeLimitDropsTheOldestDays) {
    ::rn::testing::TempDir dir;
    const std::string path = dir.Path("h.db");
    CStore store;
    std::string error;
    ASSERT_TRUE(store.Open(path, true, error)) << error;
    const int64_t now = WallClockMs();
    for (int day = 5; day >= 0; --day) {
        std::vector<CSample> rows;
        // A row every 10 s gives 8640 rows per day over six days.
        for (int64_t t = now - (day + 1) * kDayMs; t < now - day * kDayMs; t += 10'000)
            rows.push_back(Sample("A.Val", t, "12345.678 and some text to fill the page"));
        ASSERT_TRUE(store.Append(rows, error)) << error;
    }
    const int64_t used = store.UsedBytes();
    CRetention retention;
    // Half of the used bytes forces the size loop to drop several oldest days.
    retention.m_MaxBytes = used / 2;
    CWriter writer(store, retention);
    writer.Start();
    writer.Stop();
    // UsedBytes is the measure the size loop compares with m_MaxBytes.
    EXPECT_LE(store.UsedBytes(), used / 2);
    int64_t oldest = 0;
    ASSERT_TRUE(store.OldestTime(oldest));
    // Whole days went, the newest stayed.
    std::vector<CSample> today;
    ASSERT_TRUE(store.Raw("A.Val", now - kDayMs, now, today, error));
    // All 8640 of today's rows stay, showing that only whole older days went.
    EXPECT_EQ(today.size(), 8640u);
    EXPECT_GT(oldest, now - 6 * kDayMs);
}

TEST(HistStore, RowsHandedOutOneByOneAreTheRowsOfTheList) {
    ::rn::testing::TempDir dir;
    CStore store;
    std::string error;
    ASSERT_TRUE(store.Open(dir.Path("h.db"), true, error)) << error;
    // Changes on and between step times, two at one time, a gap.
    std::vector<CSample> rows{Sample("T.Val", 1000, "1"), Sample("T.Val", 2000, "2"), Sample("T.Val", 2000, "3"),
                              Sample("U.Val", 2500, "u"), Sample("T.Val", 3999, "4"),
                              Sample("T.Val", 6000, "", QualityUnreachable), Sample("T.Val", 9000, "9")};
    rows[5].m_HasValue = false;
    ASSERT_TRUE(store.Append(rows, error)) << error;

    struct Case {
        const char* m_What;
        std::vector<std::string> m_Names;
        bool m_HasFrom;
        int64_t m_From;
        bool m_HasTo;
        int64_t m_To;
        double m_Step;
        std::vector<std::string> m_Values;  // "" for a gap
    };
    // Worked case "steps on change times": steps 0, 2000, 4000, 6000, 8000, 10000. The step at 0
    // has no value yet and no row; 2000 gets "3" (the later of two), 4000 gets "4" (from 3999),
    // 6000 and 8000 are the gap, and 10000 gets "9".
    const Case cases[] = {
        {"raw, whole store", {"T.Val"}, false, 0, false, 0, 0, {"1", "2", "3", "4", "", "9"}},
        {"raw, window, end included", {"T.Val"}, true, 2000, true, 6000, 0, {"2", "3", "4", ""}},
        {"raw, two names", {"U.Val", "T.Val"}, true, 1500, true, 3000, 0, {"2", "3", "u"}},
        {"raw, unknown name", {"X.Val"}, false, 0, false, 0, 0, {}},
        {"steps on change times", {"T.Val"}, true, 0, true, 10000, 2, {"3", "4", "", "", "9"}},
        {"steps from before the first", {"T.Val"}, true, -500, true, 4000, 1.5, {"1", "3", "4"}},
        {"steps after a value in force", {"T.Val"}, true, 4000, true, 8000, 1, {"4", "4", "", "", ""}},
        {"steps, two names", {"T.Val", "U.Val"}, true, 2000, true, 3000, 1, {"3", "3", "u"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_What);
        CQuery q;
        q.m_Names = c.m_Names;
        q.m_HasFrom = c.m_HasFrom;
        q.m_FromMs = c.m_From;
        q.m_HasTo = c.m_HasTo;
        q.m_ToMs = c.m_To;
        q.m_StepSeconds = c.m_Step;
        std::vector<CSample> list;
        ASSERT_TRUE(RunQuery(store, q, list, error)) << error;
        std::vector<CSample> handed;
        // The callback form of RunQuery must hand out exactly the rows of the list form, compared
        // field by field down to m_Seq.
        ASSERT_TRUE(RunQuery(store, q, [&handed](const CSample& row) { handed.push_back(row); }, error)) << error;
        std::vector<std::string> values;
        for (const CSample& row : list) values.push_back(row.m_HasValue ? row.m_Value : "");
        EXPECT_EQ(values, c.m_Values);
        ASSERT_EQ(handed.size(), list.size());
        for (std::size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(handed[i].m_Name, list[i].m_Name);
            EXPECT_EQ(handed[i].m_TimeMs, list[i].m_TimeMs);
            EXPECT_EQ(handed[i].m_Value, list[i].m_Value);
            EXPECT_EQ(handed[i].m_HasValue, list[i].m_HasValue);
            EXPECT_EQ(handed[i].m_Quality, list[i].m_Quality);
            EXPECT_EQ(handed[i].m_Seq, list[i].m_Seq);
        }
        // Steps fall on from, from + step, ... up to the end.
        if (c.m_Step > 0 && c.m_Names.size() == 1 && !list.empty()) {
            // For example, 4000 − (−500) = 4500 is a multiple of 1500, and 10000 − 0 is a multiple
            // of 2000.
            EXPECT_EQ((list.back().m_TimeMs - c.m_From) % static_cast<int64_t>(c.m_Step * 1000), 0);
        }
    }
}

}  // namespace
}  // namespace rn::hist
