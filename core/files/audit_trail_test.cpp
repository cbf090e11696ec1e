// The audit trail's writer: lines appended across runs, rotation that keeps
// one older file and never splits a line, and a file that cannot be written
// (a full disk) reported once while the callers go on, with the lines lost
// meanwhile counted once writing works again.
#include "core/files/audit_trail.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/model/services.h"
#include "tests/support/temp_dir.h"

namespace rn {
namespace {

using testing::TempDir;

struct CMessage {
    char m_Severity;
    int m_Number;
    std::string m_First;
    std::string m_Second;
};

class CRecordingLog : public CMessageSink {
public:
    void Log(char severity, int number, const std::string& first, const std::string& second) override {
        std::lock_guard lock(m_Mutex);
        m_Messages.push_back({severity, number, first, second});
    }
    std::vector<CMessage> Messages() {
        std::lock_guard lock(m_Mutex);
        return m_Messages;
    }

private:
    std::mutex m_Mutex;
    std::vector<CMessage> m_Messages;
};

CAuditLine Write(const std::string& object, const std::string& value) {
    CAuditLine line;
    line.m_Event = "SET";
    line.m_Who = "TCP 127.0.0.1:5000 session 1";
    line.m_Object = object;
    line.m_Attribute = ".Dat";
    line.m_Before = CAuditValue::Of("0");
    line.m_Written = CAuditValue::Of(value);
    line.m_Result = "done";
    return line;
}

// The parsed lines of a file; fails the test on a line that does not parse.
std::vector<CAuditLine> Lines(const std::string& path) {
    std::vector<CAuditLine> lines;
    std::istringstream in(TempDir::ReadFile(path));
    std::string text;
    while (std::getline(in, text)) {
        CAuditLine line;
        EXPECT_TRUE(ParseAuditLine(text, line)) << text;
        lines.push_back(line);
    }
    return lines;
}

TEST(AuditTrail, AppendsAcrossRunsBetweenStartAndStop) {
    TempDir dir;
    const std::string file = dir.Path("AUDIT.TXT");
    // A line cut off by an earlier crash.
    dir.Write("AUDIT.TXT", "2026-01-01 00:00:00.000\tSET\tcut off");
    CAuditTrail trail;
    ASSERT_TRUE(trail.Open(file, 0, "/plant/app.tqd"));
    trail.Post(Write("D1", "line one\nline two"));
    trail.Sync();
    // Written, not only queued: another process reads it now.
    const std::string text = TempDir::ReadFile(file);
    EXPECT_NE(text.find("\"line one\\nline two\""), std::string::npos);
    trail.Close();

    ASSERT_TRUE(trail.Open(file, 0, "/plant/app.tqd"));
    trail.Post(Write("D2", "2"));
    trail.Close();

    std::istringstream in(TempDir::ReadFile(file));
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, "2026-01-01 00:00:00.000\tSET\tcut off");
    std::vector<std::string> events;
    std::string text2;
    while (std::getline(in, text2)) {
        CAuditLine line;
        ASSERT_TRUE(ParseAuditLine(text2, line)) << text2;
        events.push_back(line.m_Event + " " + line.m_Object);
        if (line.m_Event == "START") {
            EXPECT_EQ(line.m_Note, "/plant/app.tqd");
        }
        if (line.m_Object == "D1") {
            EXPECT_EQ(line.m_Written.m_Text, "line one\nline two");
        }
    }
    EXPECT_EQ(events, (std::vector<std::string>{"START ", "SET D1", "STOP ", "START ", "SET D2", "STOP "}));
}

TEST(AuditTrail, RotationKeepsOneOlderFileAndWholeLines) {
    TempDir dir;
    const std::string file = dir.Path("AUDIT.TXT");
    const long long limit = 1024;
    CAuditTrail trail;
    ASSERT_TRUE(trail.Open(file, limit, "app.tqd"));
    constexpr int kWrites = 60;  // about 90 bytes each: several rotations
    for (int i = 0; i < kWrites; ++i) trail.Post(Write("D" + std::to_string(i), std::to_string(i)));
    trail.Sync();

    EXPECT_LE(std::filesystem::file_size(file), static_cast<std::uintmax_t>(limit));
    EXPECT_LE(std::filesystem::file_size(dir.Path("AUDIT.OLD.TXT")), static_cast<std::uintmax_t>(limit));
    // The older file ends where the current one begins: together they hold
    // the last writes without a gap.
    std::vector<CAuditLine> lines = Lines(dir.Path("AUDIT.OLD.TXT"));
    for (const CAuditLine& line : Lines(file)) lines.push_back(line);
    ASSERT_GT(lines.size(), 10u);
    int expected = kWrites - static_cast<int>(lines.size());
    for (const CAuditLine& line : lines) EXPECT_EQ(line.m_Object, "D" + std::to_string(expected++));
    EXPECT_EQ(expected, kWrites);
    EXPECT_FALSE(std::filesystem::exists(dir.Path("AUDIT.OLD.OLD.TXT")));
}

TEST(AuditTrail, AFullDiskIsReportedOnceAndLostLinesAreCounted) {
    if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    TempDir dir;
    const std::string file = dir.Path("AUDIT.TXT");
    std::filesystem::create_symlink("/dev/full", file);
    CRecordingLog log;
    CAuditTrail trail;
    trail.SetLog(&log);
    ASSERT_TRUE(trail.Open(file, 0, "app.tqd"));

    // Posting never waits for the disk; beyond the queue's limit records are
    // dropped and counted.
    const auto start = std::chrono::steady_clock::now();
    long long posted = 0;
    while (trail.LostCount() < 500 && posted < 10 * static_cast<long long>(CAuditTrail::kQueueLimit)) {
        trail.Post(Write("D", "1"));
        ++posted;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    for (int i = 0; i < 3; ++i) trail.Sync();  // each Sync is one more try
    EXPECT_TRUE(trail.Failing());
    EXPECT_EQ(trail.LostCount(), 500);

    std::vector<CMessage> messages = log.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].m_Severity, 'E');
    EXPECT_EQ(messages[0].m_Number, CAuditTrail::kMessageNotWritten);
    EXPECT_EQ(messages[0].m_First, "No space left on device");
    EXPECT_EQ(messages[0].m_Second, file);

    // Space again: the waiting lines are written, then how many were lost.
    std::filesystem::remove(file);
    trail.Sync();
    trail.Sync();
    EXPECT_FALSE(trail.Failing());
    trail.Close();
    const std::vector<CAuditLine> lines = Lines(file);
    int sets = 0;
    std::string lost;
    for (const CAuditLine& line : lines) {
        if (line.m_Event == "SET") ++sets;
        if (line.m_Event == "LOST") lost = line.m_Note;
    }
    EXPECT_EQ(sets, posted - trail.LostCount());
    EXPECT_EQ(lost, std::to_string(trail.LostCount()) + " lines lost");
    EXPECT_EQ(log.Messages().size(), 1u);
}

// Before the first Open and after Close, posts are dropped: the file the
// trail had holds only what came while it was open.
TEST(AuditTrail, NothingIsRecordedWhileClosed) {
    TempDir dir;
    CAuditTrail trail;
    trail.Post(Write("Before", "1"));
    trail.Sync();
    EXPECT_FALSE(std::filesystem::exists(dir.Path("AUDIT.TXT")));
    ASSERT_TRUE(trail.Open(dir.Path("AUDIT.TXT"), 0, "plant.tqd"));
    trail.Post(Write("During", "2"));
    trail.Close();
    trail.Post(Write("After", "3"));
    trail.Sync();
    trail.Close();
    const std::string text = dir.Read("AUDIT.TXT");
    EXPECT_EQ(text.find("Before"), std::string::npos) << text;
    EXPECT_NE(text.find("During"), std::string::npos) << text;
    EXPECT_EQ(text.find("After"), std::string::npos) << text;
}

}  // namespace
}  // namespace rn
