// Retained state: the file refuses anything but a whole file of its own
// application; a system built with a retained-state file takes the values
// back (a machine in its state without its entry actions, counters, data,
// the objects a RETAIN record names), reports what no longer fits, starts
// cold when asked, and reports a file it cannot write once.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/exec/vfsm.h"
#include "core/files/retain_file.h"
#include "core/objects/counter.h"
#include "core/system/retained_state.h"
#include "core/system/vfsm_system.h"
#include "tests/support/temp_dir.h"

namespace rn {
namespace {

using testing::TempDir;

// Attribute codes that Get and Set pass to GetAttribute and SetAttribute.
constexpr int kVal = 1, kCnR = 10, kDat = 17, kRaw = 32;

// Counts overlapping hits, since each search restarts one byte after the last: "aa" occurs twice
// in "aaa".
size_t CountOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(RetainFile, RefusesEveryFileThatIsNotWholeAndOurs) {
    const std::vector<CRetainRecord> records = {
        {"CNT", "Count", {"3", "7", "10"}},
        {"DAT", "Text", {"2", "8", HexField("a b\n")}},
        {"VFSM", "Machine", {HexField("Timing"), "3"}},
    };
    // The records cover a counter, string data with a space and newline, and a machine, so hex
    // fields and multi-field records must round-trip.
    const std::string whole = FormatRetainFile("app.tqd", records);
    std::vector<CRetainRecord> read;
    std::string error;
    ASSERT_TRUE(ParseRetainFile(whole, "app.tqd", read, error)) << error;
    EXPECT_EQ(read, records);
    std::string text;
    ASSERT_TRUE(FromHexField(read[1].Fields[2], text));
    EXPECT_EQ(text, "a b\n");

    std::string flipped = whole;
    // The counter's '3' becomes '4' at the same length, so only the checksum can catch the change.
    flipped[flipped.find("3 7 10")] = '4';
    std::string extraLine = whole;
    // A well-formed record line is inserted just before END; again only the checksum notices.
    extraLine.insert(extraLine.find("END"), "CNT Other 1 0 0\n");
    struct Case {
        const char* name;
        std::string text;
        const char* error;
    } cases[] = {
        {"empty file", "", "empty file"},
        {"another kind of file", "H TARVENHOLT\nEND\n", "not a retained-state file"},
        {"another application", FormatRetainFile("other.tqd", records), "file of application other.tqd"},
        {"cut after the header", whole.substr(0, 20), "torn file: no end line"},
        {"cut inside a record", whole.substr(0, whole.find("Machine") + 3), "torn file: no end line"},
        {"cut inside the end line", whole.substr(0, whole.size() - 4), "torn file: no end line"},
        {"one byte changed", flipped, "torn file: checksum does not match"},
        {"a record too many", extraLine, "torn file: checksum does not match"},
        {"zero bytes at the end", whole + std::string(16, '\0'), "torn file: no end line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // read is filled first so that the check below proves a refused file leaves it empty.
        read = records;
        error.clear();
        EXPECT_FALSE(ParseRetainFile(c.text, "app.tqd", read, error));
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(read.empty());
    }
}

TEST(RetainFile, AtomicWriteLeavesTheOldFileWhenItFails) {
    TempDir dir;
    std::string error;
    ASSERT_TRUE(WriteFileAtomically(dir.Path("r.ret"), "first", error)) << error;
    EXPECT_EQ(dir.Read("r.ret"), "first");
    ASSERT_TRUE(WriteFileAtomically(dir.Path("r.ret"), "second", error));
    EXPECT_EQ(dir.Read("r.ret"), "second");
    // A successful write leaves no r.ret.tmp behind.
    EXPECT_FALSE(std::filesystem::exists(dir.Path("r.ret.tmp")));
    // The new file cannot be made: the old one stays as it was.
    std::filesystem::create_directory(dir.Path("r.ret.tmp"));
    EXPECT_FALSE(WriteFileAtomically(dir.Path("r.ret"), "third", error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(dir.Read("r.ret"), "second");
}

// A machine that starts its timer on entry to S_Timing: were the entry run
// again at a restart, the timer's register would start from 0.
const char* const kPassIod =
    "B\n1 Go 5 Go_input\n2 Timer 3 Hour_timer\n3 Lamp 6 Lamp\n\n"
    "I\n1 Go_HIGH 1 1 0\n2 Go_LOW 1 0 0\n3 Timer_OVER 2 4 0\n\n"
    "O\n1 Lamp_ON 3 1\n2 Lamp_OFF 3 0\n3 Timer_RESTART 2 4\n\n"
    "S\n1 S_Idle\n2 S_Passing\n3 S_Timing\n4 S_Done\n";
const char* const kPassStr = "S1E2N2V1\nS2N3V1\nS3E3N4V3\nS4E1N1V2\n";
// Besides the default-retained machine, counter, up/down counter and data objects, the RETAIN
// record marks HourTimer (a TI) and Lamp (a DO). Go is a DI and stays unretained.
const char* const kConfig =
    "H TARVENHOLT\n"
    "DI 1 1 Go\n  Invert = 0\n"
    "DO 1 2 Lamp\n  Invert = 0\n"
    "TI 1 3 HourTimer\n  Clock = \"sec\"\n  Const = 3600\n"
    "VFSM 1 4 Machine\n  Type = Pass\n  Go = Go\n  Timer = HourTimer\n  Lamp = Lamp\n"
    "CNT 1 5 Count\n  Const = 10\n"
    "UDC 1 6 Pieces\n  Unit = pcs\n"
    "DAT 1 7 Level\n  Format = float\n  Unit = m\n"
    "DAT 1 8 Batch\n  Format = string\n"
    "RETAIN 0 0 Retained\n  Object = HourTimer\n  Object = Lamp\n"
    "END\n";

class RetainedSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_Dir.Write("Pass.iod", kPassIod);
        m_Dir.Write("Pass.str", kPassStr);
    }
    void TearDown() override { m_System.Close(); }
    // Close first so every Create builds a fresh system; the retained file stays in the same
    // directory, which carries values from one run to the next.
    bool Create(const std::string& config = kConfig, bool cold = false) {
        m_System.Close();
        m_System.SetRetainFile(m_Dir.Path("app.ret"), cold);
        return m_System.Create(m_Dir.Dir(), m_Dir.Dir(), m_Dir.Write("app.tqd", config), false);
    }
    std::string Get(const std::string& name, int code) {
        std::string out;
        EXPECT_EQ(m_System.Rtdb().GetAttribute(name, code, out), kRtdbOk) << name << " " << code;
        return out;
    }
    void Set(const std::string& name, int code, const std::string& text) {
        EXPECT_EQ(m_System.Rtdb().SetAttribute(name, code, text), kRtdbOk) << name << " " << code;
    }
    // Brings every retained object away from its initial value.
    void Work() {
        Set("Go", kRaw, "1");  // Idle -> Passing -> Timing: the lamp off, the timer started
        for (int i = 0; i < 5; ++i) m_System.Tick();  // not a whole second yet
        m_System.Rtdb().Find("HourTimer")->SetValue(C_CNT::kCmdStop);
        Set("Count", kVal, "3");  // start
        // Two increments leave Count's register at 2, which the type-change test checks.
        m_System.Rtdb().Find("Count")->SetValue(C_CNT::kCmdIncCounter);
        m_System.Rtdb().Find("Count")->SetValue(C_CNT::kCmdIncCounter);
        for (int i = 0; i < 3; ++i) Set("Pieces", kVal, "2");
        Set("Level", kDat, "1.25");
        // A string with spaces and a slash exercises the hex-encoded text field.
        Set("Batch", kDat, "lot 7 / north");
        m_System.Rtdb().Find("HourTimer")->SetValue(C_CNT::kCmdStart);
        // Lamp ends at 1, after the machine's actions, so a restart must bring it back through
        // ApplyRetainedOutputs.
        m_System.Rtdb().Find("Lamp")->SetValue(1);
    }
    std::string Sulog() { return m_Dir.Read("SULOG.TXT"); }
    // Gathers every object's value and the counters' registers and data into one string, so a
    // whole restart is compared with one EXPECT_EQ.
    std::string Snapshot() {
        std::string s;
        for (const char* name : {"Machine", "HourTimer", "Count", "Pieces", "Level", "Batch", "Lamp"})
            s += std::string(name) + "=" + Get(name, kVal) + " ";
        s += "HourTimer.CnR=" + Get("HourTimer", kCnR) + " Count.CnR=" + Get("Count", kCnR);
        s += " Pieces=" + Get("Pieces", kDat) + " Level=" + Get("Level", kDat) + " Batch=" + Get("Batch", kDat);
        return s;
    }
    TempDir m_Dir;
    CVfsmSystem m_System;
};

TEST_F(RetainedSystemTest, ValuesSurviveARestartAndEntryActionsDoNotRunAgain) {
    ASSERT_TRUE(Create());
    Work();
    auto* timer = static_cast<C_CNT*>(m_System.Rtdb().Find("HourTimer"));
    // The running timer's register grows; a rerun of S_Timing's entry would bring it back to zero.
    for (int i = 0; i < 30; ++i) m_System.Tick();  // three seconds
    const int32_t timerRegister = timer->Register();
    EXPECT_GT(timerRegister, 0);
    EXPECT_EQ(static_cast<C_VFSM*>(m_System.Rtdb().Find("Machine"))->State(), 3);
    const std::string before = Snapshot();
    // Close stops the keeper, whose last write makes the file even if no periodic write happened.
    m_System.Close();
    ASSERT_TRUE(std::filesystem::exists(m_Dir.Path("app.ret")));

    ASSERT_TRUE(Create());
    EXPECT_EQ(Snapshot(), before);
    EXPECT_NE(Sulog().find("Retained state restored from " + m_Dir.Path("app.ret")), std::string::npos)
        << Sulog();
    EXPECT_EQ(static_cast<C_CNT*>(m_System.Rtdb().Find("HourTimer"))->Register(), timerRegister)
        << "S_Timing's entry (the timer's restart) did not run again";

    // --cold: everything as configured, the file written anew.
    ASSERT_TRUE(Create(kConfig, true));
    // With the file ignored, the machine is in its first state and the counters start from zero.
    EXPECT_EQ(Get("Machine", kVal), "1");
    EXPECT_EQ(Get("Pieces", kDat), "0");
    EXPECT_EQ(Get("HourTimer", kCnR), "0");
    EXPECT_NE(Sulog().find("Retained state ignored (cold start asked for):"), std::string::npos);
    // The cold run's keeper started with no written records, so its last write replaces the file
    // with the cold values, and the next normal start restores state 1.
    m_System.Close();
    ASSERT_TRUE(Create());
    EXPECT_EQ(Get("Machine", kVal), "1") << "the cold run's values were written";
}

TEST_F(RetainedSystemTest, ObjectsThatChangedTypeOrWentStartColdAndAreReported) {
    ASSERT_TRUE(Create());
    Work();
    m_System.Close();
    std::string changed = kConfig;
    // Pieces becomes a data object, Level goes, Batch takes another format.
    changed.replace(changed.find("UDC 1 6 Pieces"), 14, "DAT 1 6 Pieces");
    // The erased length is the whole Level block, so the Batch record after it stays intact.
    changed.erase(changed.find("DAT 1 7 Level"), std::string("DAT 1 7 Level\n  Format = float\n  Unit = m\n").size());
    // 15 is the length of "Format = string", so only Batch's format becomes long.
    changed.replace(changed.find("Format = string"), 15, "Format = long");
    ASSERT_TRUE(Create(changed));
    const std::string log = Sulog();
    EXPECT_NE(log.find("Retained object changed type, starts cold: Pieces"), std::string::npos) << log;
    EXPECT_NE(log.find("Retained object changed type, starts cold: Batch"), std::string::npos) << log;
    EXPECT_NE(log.find("Retained object no longer exists: Level"), std::string::npos) << log;
    // Batch's string record no longer fits a long data object, so it keeps its configured value.
    EXPECT_EQ(Get("Batch", kDat), "0");
    EXPECT_EQ(Get("Machine", kVal), "3") << "the rest is restored";
    // Count keeps its two increments although other records were refused.
    EXPECT_EQ(Get("Count", kCnR), "2");
}

TEST_F(RetainedSystemTest, ABadFileGivesOneLineAndAColdStart) {
    ASSERT_TRUE(Create());
    Work();
    m_System.Close();
    const std::string whole = m_Dir.Read("app.ret");
    struct Case {
        const char* name;
        std::string text;
        const char* reason;
    } cases[] = {
        {"truncated", whole.substr(0, whole.size() / 2), "torn file: no end line"},
        {"another application", FormatRetainFile("plant.tqd", {}), "file of application plant.tqd"},
        {"empty", "", "empty file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The bad text overwrites the good file before each Create, so every case is a fresh
        // refusal.
        m_Dir.Write("app.ret", c.text);
        ASSERT_TRUE(Create());
        const std::string log = Sulog();
        // One refusal line, with the machine and counter at their configured values.
        EXPECT_EQ(CountOf(log, "Retained state refused, cold start:"), 1u) << log;
        EXPECT_NE(log.find(c.reason), std::string::npos) << log;
        EXPECT_EQ(Get("Machine", kVal), "1");
        EXPECT_EQ(Get("Count", kCnR), "0");
        m_System.Close();
    }
}

TEST_F(RetainedSystemTest, AFileThatCannotBeWrittenIsReportedOnceAndTheRunGoesOn) {
    // The file's directory is a plain file (as root, a read-only directory
    // would still be written).
    m_Dir.Write("blocked", "not a directory");
    // The keeper's path runs through a plain file, so every write fails.
    m_System.SetRetainFile(m_Dir.Path("blocked/app.ret"), false);
    ASSERT_TRUE(m_System.Create(m_Dir.Dir(), m_Dir.Dir(), m_Dir.Write("app.tqd", kConfig), false));
    // Each round changes Pieces so the records differ, yet only the first failure is logged.
    for (int i = 0; i < 4; ++i) {
        Set("Pieces", kVal, "2");
        EXPECT_FALSE(m_System.Retain().WriteNow());
    }
    // The run goes on: Pieces still took every write.
    EXPECT_EQ(Get("Pieces", kDat), "4");
    EXPECT_EQ(CountOf(Sulog(), "Retained state not written:"), 1u) << Sulog();
    std::filesystem::remove(m_Dir.Path("blocked"));
    // A directory in place of the file lets the next write succeed, which logs one recovery line
    // and leaves a file ReadRetainFile accepts.
    std::filesystem::create_directory(m_Dir.Path("blocked"));
    EXPECT_TRUE(m_System.Retain().WriteNow());
    EXPECT_EQ(CountOf(Sulog(), "Retained state written again:"), 1u) << Sulog();
    std::vector<CRetainRecord> records;
    std::string error;
    EXPECT_TRUE(ReadRetainFile(m_Dir.Path("blocked/app.ret"), "app.tqd", records, error)) << error;
}

}  // namespace
}  // namespace rn
