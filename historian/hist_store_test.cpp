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

constexpr int64_t kDayMs = 86'400'000;

CSample Sample(const std::string& name, int64_t t, const std::string& value, int quality = QualityGood) {
    CSample s;
    s.m_Name = name;
    s.m_TimeMs = t;
    s.m_Value = value;
    s.m_Quality = quality;
    return s;
}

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
    ASSERT_TRUE(store.Open(dir.Path("h.db"), true, error)) << error;
    std::vector<CSample> rows{Sample("T.Val", 1000, "1"), Sample("U.Val", 1500, "a,b"),
                              Sample("T.Val", 2000, "5"), Sample("T.Val", 2000, "6"),
                              Sample("T.Val", 4000, "", QualityUnreachable)};
    rows.back().m_HasValue = false;
    ASSERT_TRUE(store.Append(rows, error)) << error;
    EXPECT_EQ(rows.back().m_Seq, 5);

    CQuery raw;
    raw.m_Names = {"T.Val", "U.Val"};
    std::vector<CSample> out;
    ASSERT_TRUE(RunQuery(store, raw, out, error)) << error;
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
    EXPECT_EQ(reader.Names(), (std::vector<std::string>{"T.Val", "U.Val"}));
    dir.Write("not.db", "hello, this is not a database file at all............................");
    CStore wrong;
    EXPECT_FALSE(wrong.Open(dir.Path("not.db"), false, error));
}

TEST(HistStore, RetentionDropsOldDaysAndTheFileShrinksWhileWritesGoOn) {
    ::rn::testing::TempDir dir;
    const std::string path = dir.Path("h.db");
    CStore store;
    std::string error;
    ASSERT_TRUE(store.Open(path, true, error)) << error;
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
    store.Shrink();
    const int64_t before = FileBytes(path);

    CRetention retention;
    retention.m_MaxAgeDays = 3;
    CWriter writer(store, retention);
    writer.Start();
    // Writes go on meanwhile.
    for (int i = 0; i < 50; ++i) writer.Add(Sample("New.Val", now + i, std::to_string(i)));
    writer.Stop();
    EXPECT_EQ(writer.Stored(), 50u);

    CStore reader;
    ASSERT_TRUE(reader.Open(path, false, error)) << error;
    int64_t oldest = 0;
    ASSERT_TRUE(reader.OldestTime(oldest));
    EXPECT_GE(oldest, now - 3 * kDayMs - 60'000);
    std::vector<CSample> recent;
    ASSERT_TRUE(reader.Raw("A0.Val", now - 2 * kDayMs, now, recent, error));
    EXPECT_EQ(recent.size(), 2u * 1440);
    std::vector<CSample> fresh;
    ASSERT_TRUE(reader.Raw("New.Val", 0, now + 100, fresh, error));
    EXPECT_EQ(fresh.size(), 50u);
    const int64_t after = FileBytes(path);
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
        for (int64_t t = now - (day + 1) * kDayMs; t < now - day * kDayMs; t += 10'000)
            rows.push_back(Sample("A.Val", t, "12345.678 and some text to fill the page"));
        ASSERT_TRUE(store.Append(rows, error)) << error;
    }
    const int64_t used = store.UsedBytes();
    CRetention retention;
    retention.m_MaxBytes = used / 2;
    CWriter writer(store, retention);
    writer.Start();
    writer.Stop();
    EXPECT_LE(store.UsedBytes(), used / 2);
    int64_t oldest = 0;
    ASSERT_TRUE(store.OldestTime(oldest));
    // Whole days went, the newest stayed.
    std::vector<CSample> today;
    ASSERT_TRUE(store.Raw("A.Val", now - kDayMs, now, today, error));
    EXPECT_EQ(today.size(), 8640u);
    EXPECT_GT(oldest, now - 6 * kDayMs);
}

}  // namespace
}  // namespace rn::hist
