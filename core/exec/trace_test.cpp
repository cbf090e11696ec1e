/*
 * Tests of the trace service through test objects. A fixed clock makes every timestamp
 * predictable, so each test can open TRACE.TXT in a fresh temporary directory, post changes
 * through objects' trace records, close the file and compare its bytes with a header plus lines
 * built by Entry. A post reaches the file only when three things hold: the service is installed in
 * Services().Trace, the object's trace flag is set (loop reports excepted) and the file is open.
 * The cases cover entry layout, the trace flag, the size limit, refused opens, the IL pseudo
 * object and concurrent posting.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/exec/trace_service.h"
#include "core/model/attributes.h"
#include "core/model/item.h"
#include "core/model/rtdb.h"
#include "core/model/services.h"
#include "core/model/trace_record.h"

namespace rn {
namespace {

// Every change and every header carries 9 March 2024, 10:05:07.
void FixedClock(struct tm& t) {
    // The service calls this for the header's date and for each entry's time. The fields follow
    // struct tm, where tm_mon counts from 0 and tm_year from 1900, and must agree with kHeader and
    // with the "10:05:07" prefix that Entry writes.
    t = {};
    t.tm_hour = 10;
    t.tm_min = 5;
    t.tm_sec = 7;
    t.tm_mday = 9;
    t.tm_mon = 2;
    t.tm_year = 124;
}

// Open writes this at the top of a file it starts. Every expected text begins with it, except when
// the size limit has pushed it out.
const std::string kHeader =
    "VFSM System Trace File\n----------------------\n(Date: 09-Mar-24 10:05:07)\n";

// An object with state names for 0 and 1 and, when asked, a data text.
class CTestItem : public CItem {
public:
    // The type is set after the base constructor, which takes only the name. The type chooses the
    // keyword Entry expects, such as "DI" for kTypeDI.
    CTestItem(const std::string& name, int type, bool withData = false)
        : CItem(name), m_WithData(withData) {
        m_Type = type;
    }
    bool GetStateName(int32_t value, std::string& out) override {
        // Values other than 0 and 1 go to the base class. In the cases below (-42, 123456, 4095)
        // that gives no state tail.
        if (value != 0 && value != 1) return CItem::GetStateName(value, out);
        out = value ? "On" : "Off";
        return true;
    }
    bool FormatData(std::string& out, uint32_t word0, uint32_t word1) override {
        // Only objects built with withData produce the "word0/word1" text, so TraceData(1, 5, 9)
        // yields the tail "\tOn\t5/9".
        if (!m_WithData) return CItem::FormatData(out, word0, word1);
        out = std::to_string(word0) + "/" + std::to_string(word1);
        return true;
    }

private:
    bool m_WithData;
};

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Builds one expected line: the fixed time, the keyword left-justified in four columns, a tab, and
// the name padded to 24 columns but never cut. Then come a tab, the value right-aligned in four
// columns, and the tail. Example: Entry("DI", "Door", 1, "\tOn") gives "10:05:07 DI  \tDoor", 20
// spaces, then "\t   1\tOn\n". A value such as 123456 is wider than four columns and is written
// whole.
std::string Entry(const char* type, const std::string& name, int value, const std::string& tail) {
    char head[64];
    std::snprintf(head, sizeof head, "10:05:07 %-4s\t", type);
    std::string padded = name;
    if (padded.size() < 24) padded.resize(24, ' ');
    char number[16];
    std::snprintf(number, sizeof number, "\t%4d", value);
    return head + padded + number + tail + "\n";
}

class TraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so each test gets a directory of its own and no
        // earlier file can leak into a comparison.
        std::string pattern = (std::filesystem::path(::testing::TempDir()) / "trace_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_Dir = pattern;
        m_File = m_Dir / "TRACE.TXT";
        m_Service.SetClock(FixedClock);
        // Items post through Services().Trace, so installing the service here is what lets every
        // test write.
        Services().Trace = &m_Service;
    }
    void TearDown() override {
        // Objects of a test are deleted at its end: the file is closed first.
        m_Service.CloseFile();
        Services().Trace = nullptr;
        std::filesystem::remove_all(m_Dir);
    }

    std::filesystem::path m_Dir;
    std::filesystem::path m_File;
    CTraceService m_Service;
};

TEST_F(TraceTest, EntriesAreFormattedByteForByte) {
    enum How { kSet, kData, kForced };
    struct Case {
        const char* what;
        int type;
        const char* name;
        How how;
        int value;
        std::string expected;
    };
    const std::string longName = "A_name_longer_than_24_characters";
    const Case cases[] = {
        {"door opens", kTypeDI, "Door", kSet, 1, Entry("DI", "Door", 1, "\tOn")},
        {"value without state name", kTypeNI, "Level", kSet, -42, Entry("NI", "Level", -42, "")},
        {"wide value", kTypeCNT, "Count", kSet, 123456, Entry("CNT", "Count", 123456, "")},
        {"large change is no loop report", kTypeCNT, "Big", kSet, 5000, Entry("CNT", "Big", 5000, "")},
        {"long name is not cut", kTypeDO, longName.c_str(), kSet, 0, Entry("DO", longName, 0, "\tOff")},
        {"four-letter keyword", kTypeVFSM, "Pump", kSet, 7, Entry("VFSM", "Pump", 7, "")},
        {"data text", kTypeDAT, "Speed", kData, 1, Entry("DAT", "Speed", 1, "\tOn\t5/9")},
        {"endless loop report", kTypeVFSM, "Loop", kForced, 1 + 4095,
         Entry("VFSM", "Loop", 1, "\tOn") + "\t***Infinite loop detected***\n"},
        {"forced at the loop limit", kTypeVFSM, "Edge", kForced, 4095, Entry("VFSM", "Edge", 4095, "")},
    };
    // Each case calls Open with limit 0 again, and its expected text holds only kHeader and that
    // case's entry, so Open starts the file over each time.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTestItem item(c.name, c.type, c.how == kData);
        ASSERT_TRUE(m_Service.Open(m_File.string(), 0));
        ASSERT_TRUE(m_Service.IsOpen());
        if (c.how != kForced) item.SetTrace(true);  // a loop report needs no flag
        switch (c.how) {
            case kSet: item.SetValue(c.value); break;
            // Words 5 and 9 are formatted only by the data object of this case.
            case kData: item.TraceRecord()->TraceData(c.value, 5, 9); break;
            // Values above 4095 are loop reports: the entry shows the value minus 4095 and is
            // followed by the report line. Exactly 4095 is an ordinary entry.
            case kForced: item.TraceRecord()->TraceForced(c.value); break;
        }
        EXPECT_TRUE(m_Service.CloseFile());
        EXPECT_FALSE(m_Service.IsOpen());
        // After CloseFile the file is expected to end with a blank line, hence the trailing "\n\n"
        // on every expected text.
        EXPECT_EQ(ReadFile(m_File), kHeader + c.expected + "\n\n");
    }
}

TEST_F(TraceTest, OnlyObjectsWithTraceFlagArePosted) {
    CTestItem traced("Traced", kTypeDI), quiet("Quiet", kTypeDI);
    traced.SetTrace(true);
    ASSERT_TRUE(m_Service.Open(m_File.string(), 0));
    // Quiet has no trace flag, so neither this change nor its data text below is written.
    quiet.SetValue(1);
    traced.SetValue(1);
    quiet.TraceRecord()->TraceData(0, 1, 2);
    // Once the flag is cleared, Traced's change back to 0 is not posted.
    traced.SetTrace(false);
    traced.SetValue(0);
    m_Service.CloseFile();
    EXPECT_EQ(ReadFile(m_File), kHeader + Entry("DI", "Traced", 1, "\tOn") + "\n\n");
}

TEST_F(TraceTest, SizeLimitKeepsTheLastEntries) {
    struct Case {
        const char* what;
        int limit;
        int changes;
        std::vector<int> loops;  // changes posted as endless-loop reports
        bool header;
        std::vector<int> kept;
    };
    // The limit counts entries. Once more are posted than it allows, the header goes and only the
    // last `limit` entries stay; at or under the limit nothing is dropped. A loop report is one
    // entry together with its extra line, kept or dropped as a unit. Limit 0 keeps everything:
    // limit 3 with five changes keeps 3, 4 and 5 without a header.
    const Case cases[] = {
        {"limit 3, five changes", 3, 5, {}, false, {3, 4, 5}},
        {"limit 3, three changes", 3, 3, {}, true, {1, 2, 3}},
        {"limit 3, two changes", 3, 2, {}, true, {1, 2}},
        {"limit 1", 1, 4, {}, false, {4}},
        {"no limit", 0, 5, {}, true, {1, 2, 3, 4, 5}},
        {"loop report kept whole", 2, 4, {3}, false, {3, 4}},
        {"loop report dropped whole", 2, 4, {2}, false, {3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTestItem item("Counter", kTypeCNT);
        item.SetTrace(true);
        ASSERT_TRUE(m_Service.Open(m_File.string(), c.limit));
        auto isLoop = [&c](int i) {
            for (int l : c.loops)
                if (l == i) return true;
            return false;
        };
        for (int i = 1; i <= c.changes; ++i) {
            if (isLoop(i))
                item.TraceRecord()->TraceForced(i + 4095);
            else
                item.SetValue(i);
        }
        m_Service.CloseFile();
        std::string expected = c.header ? kHeader : "";
        for (int i : c.kept)
            expected += Entry("CNT", "Counter", i, i == 1 ? "\tOn" : "") +
                        (isLoop(i) ? "\t***Infinite loop detected***\n" : "");
        EXPECT_EQ(ReadFile(m_File), expected + "\n\n");
    }
}

TEST_F(TraceTest, OpenFileRefusals) {
    CTestItem item("Door", kTypeDI);
    item.SetTrace(true);

    // OpenFile reopens the name last given to Open, and before any Open there is none.
    EXPECT_FALSE(m_Service.OpenFile()) << "no file name yet";
    EXPECT_FALSE(m_Service.IsOpen());

    // The missing directory makes the open fail, and the service stays closed.
    EXPECT_FALSE(m_Service.Open((m_Dir / "missing" / "TRACE.TXT").string(), 0));
    EXPECT_FALSE(m_Service.IsOpen());
    item.SetValue(1);  // dropped
    // After Sync the dropped change is still absent from the file opened below, as the final
    // comparison shows.
    m_Service.Sync();

    ASSERT_TRUE(m_Service.Open(m_File.string(), 0));
    item.SetValue(0);
    // Already open: true, and the file is neither truncated nor given a header.
    EXPECT_TRUE(m_Service.OpenFile());
    item.SetValue(1);
    m_Service.CloseFile();
    // Closing an already closed file still returns true.
    EXPECT_TRUE(m_Service.CloseFile()) << "closing a closed file";
    EXPECT_EQ(ReadFile(m_File),
              kHeader + Entry("DI", "Door", 0, "\tOff") + Entry("DI", "Door", 1, "\tOn") + "\n\n");
}

TEST_F(TraceTest, PseudoObjectClosesAndReopens) {
    CRtdb rtdb;
    std::unique_ptr<CItem> object = std::make_unique<CTestItem>("Door", kTypeDI);
    CItem* door = object.get();
    ASSERT_TRUE(rtdb.Register("Door", object));
    door->SetTrace(true);
    ASSERT_TRUE(m_Service.Open(m_File.string(), 0));

    door->SetValue(1);
    // Writing "2" to the Trc attribute of pseudo object IL closes the file, which by then holds
    // the header and the first entry.
    EXPECT_EQ(rtdb.SetPseudo("IL", kAttrTrc, "2"), kRtdbOk);
    EXPECT_FALSE(m_Service.IsOpen());
    EXPECT_EQ(ReadFile(m_File), kHeader + Entry("DI", "Door", 1, "\tOn") + "\n\n");

    door->SetValue(0);  // lost: the file is closed
    // "1" opens it again. The final text holds a single entry, so the reopen started the file over
    // with a new header and the earlier Door 1 entry is gone.
    EXPECT_EQ(rtdb.SetPseudo("IL", kAttrTrc, "1"), kRtdbOk);
    EXPECT_TRUE(m_Service.IsOpen());
    door->SetValue(1);
    rtdb.SetPseudo("IL", kAttrTrc, "2");
    EXPECT_EQ(ReadFile(m_File), kHeader + Entry("DI", "Door", 1, "\tOn") + "\n\n");
    rtdb.DestroyAll();
}

TEST_F(TraceTest, PseudoObjectTraceState) {
    CRtdb rtdb;
    std::unique_ptr<CItem> object = std::make_unique<CTestItem>("Door", kTypeDI);
    CItem* door = object.get();
    ASSERT_TRUE(rtdb.Register("Door", object));
    ASSERT_TRUE(m_Service.Open(m_File.string(), 0));

    struct Step {
        const char* what;
        const char* command;  // written to IL.Trc first, when not null
        bool traceDoor;
        const char* state;
    };
    // The steps run in order, each on the state the previous step left. IL.Trc reads back 1 for an
    // open file with a traced object, 2 for a closed file, 3 for an open file without traced
    // objects, and 4 after command 3 reset the trace flags. The fifth step shows that the reset
    // cleared Door's flag. An unknown command 7 is still accepted with kRtdbOk and changes
    // nothing.
    const Step steps[] = {
        {"open, no trace", nullptr, false, "3"},
        {"open, one trace", nullptr, true, "1"},
        {"closed, one trace", "2", true, "2"},
        {"reset all traces", "3", false, "4"},
        {"reopened, no trace", "1", false, "3"},
        {"unknown command changes nothing", "7", true, "1"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.traceDoor) door->SetTrace(true);
        if (s.command) {
            EXPECT_EQ(rtdb.SetPseudo("IL", kAttrTrc, s.command), kRtdbOk);
        }
        std::string out;
        EXPECT_EQ(rtdb.GetPseudo("IL", kAttrTrc, out), kRtdbOk);
        EXPECT_EQ(out, s.state);
    }
    m_Service.CloseFile();
    rtdb.DestroyAll();
}

// Without a trace service, changes and loop reports go nowhere: the open
// file of a service that is not installed gets nothing, and nothing fails.
TEST_F(TraceTest, NoServiceNoPost) {
    ASSERT_TRUE(m_Service.Open(m_File.string(), 0));
    Services().Trace = nullptr;
    CTestItem item("Door", kTypeDI);
    item.SetTrace(true);
    item.SetValue(1);
    // With the service installed this would be a loop report for value 1.
    item.TraceRecord()->TraceForced(4096);
    Services().Trace = &m_Service;
    m_Service.CloseFile();
    EXPECT_EQ(ReadFile(m_File).find("Door"), std::string::npos) << ReadFile(m_File);
    // The same steps with the service installed do write (the check above
    // would see them).
    ASSERT_TRUE(m_Service.Open(m_File.string(), 0));
    item.SetValue(0);
    m_Service.CloseFile();
    EXPECT_NE(ReadFile(m_File).find("Door"), std::string::npos);
}

// Several threads post through the same object and objects of their own while
// another thread opens and closes the file over and over: no entry may be
// torn or mixed, and the service must stay usable.
TEST_F(TraceTest, ConcurrentPostingWhileOpeningAndClosing) {
    constexpr int kThreads = 4;
    constexpr int kPosts = 2000;
    CTestItem shared("Shared", kTypeNI);
    std::vector<std::unique_ptr<CTestItem>> own;
    for (int t = 0; t < kThreads; ++t) {
        own.push_back(std::make_unique<CTestItem>("Own" + std::to_string(t), kTypeNI));
        own.back()->SetTrace(true);
    }
    shared.SetTrace(true);
    ASSERT_TRUE(m_Service.Open(m_File.string(), 0));

    std::atomic<bool> stop{false};
    // Each close and reopen must succeed. Posts that arrive while the file is closed may be lost,
    // so this phase checks only that nothing fails and nothing is torn.
    std::thread toggler([this, &stop] {
        while (!stop.load()) {
            EXPECT_TRUE(m_Service.CloseFile());
            EXPECT_FALSE(m_Service.IsOpen());
            EXPECT_TRUE(m_Service.OpenFile());
            EXPECT_TRUE(m_Service.IsOpen());
        }
    });
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&shared, &own, t] {
            for (int i = 0; i < kPosts; ++i) {
                // TraceValue posts through the record directly, without SetValue. The values t *
                // 10000 + i are distinct across threads because i stays below 10000.
                shared.TraceRecord()->TraceValue(t * 10000 + i);
                own[t]->TraceRecord()->TraceData(i, t, i);
            }
        });
    }
    for (std::thread& p : posters) p.join();
    stop.store(true);
    toggler.join();

    // A last round, with the file open throughout: every message arrives once
    // (the queue holds more than all of them).
    ASSERT_TRUE(m_Service.OpenFile());
    // Sync lets the first phase's queue drain, so LostCount is read after that phase can no longer
    // add to it.
    m_Service.Sync();
    const long long lostBefore = m_Service.LostCount();
    // Closing and reopening starts the file over, so only the last round's entries are parsed
    // below.
    ASSERT_TRUE(m_Service.CloseFile());
    ASSERT_TRUE(m_Service.OpenFile());
    posters.clear();
    constexpr int kLastPosts = 500;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&shared, t] {
            for (int i = 0; i < kLastPosts; ++i) shared.TraceRecord()->TraceValue(t * 10000 + i);
        });
    }
    for (std::thread& p : posters) p.join();
    m_Service.CloseFile();
    // The last round, with the file open throughout, loses nothing.
    EXPECT_EQ(m_Service.LostCount(), lostBefore);

    const std::string text = ReadFile(m_File);
    ASSERT_EQ(text.compare(0, kHeader.size(), kHeader), 0);
    ASSERT_GE(text.size(), kHeader.size() + 2);
    EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
    // Everything between the header and the closing blank line must be Shared's entries.
    std::istringstream lines(text.substr(kHeader.size(), text.size() - kHeader.size() - 2));
    std::set<int> seen;
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        char name[32] = {};
        int value = -1;
        // Each blank in the format matches any run of white space, so " \t" skips the name's
        // padding and the tab. The whole line is then compared with Entry to catch torn or mixed
        // bytes.
        ASSERT_EQ(std::sscanf(line.c_str(), "10:05:07 NI  \t%31s \t%d", name, &value), 2) << line;
        EXPECT_STREQ(name, "Shared");
        // Only values 0 and 1 (thread 0, posts 0 and 1) carry state names.
        const char* state = value == 0 ? "\tOff" : value == 1 ? "\tOn" : "";
        EXPECT_EQ(line + "\n", Entry("NI", "Shared", value, state));
        // A failed insert means the same value was written twice.
        EXPECT_TRUE(seen.insert(value).second) << "twice: " << value;
    }
    // The count plus the presence of every value proves each of the 2000 posts arrived exactly
    // once.
    EXPECT_EQ(count, kThreads * kLastPosts);
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kLastPosts; ++i) EXPECT_EQ(seen.count(t * 10000 + i), 1u) << t << " " << i;
}

}  // namespace
}  // namespace rn
