/*
 * Tests the alarm object C_AL against a real RTDB, loaded from a configuration written into a
 * fresh temporary directory. The tests cover every command from every state, state names and
 * change times, the "AL" list pseudo-object and its acknowledgement, composed texts, category
 * masks, the alarm log file and concurrent use. SetUp forces UTC, installs a fixed alarm clock,
 * opens the start-up log and points Services at the fixture's log, RTDB and text list. TearDown
 * undoes these steps in reverse, so each test starts from an empty list and a closed alarm log.
 * Load writes the header, the objects and END, loads the file, registers extra items and links
 * all.
 */
#include "core/objects/alarm.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "core/files/startup_log.h"
#include "core/model/rtdb.h"
#include "core/model/services.h"
#include "core/system/config_loader.h"
#include "core/objects/test_items.h"

namespace rn {
namespace {

namespace fs = std::filesystem;

// Atomic because the alarm code reads TestClock from the writer threads in the concurrent test.
std::atomic<std::time_t> g_Now{1236262053};  // 05-Mar-09 14:07:33 UTC
std::time_t TestClock() { return g_Now.load(); }
// How FormatAlarmTime shows g_Now's start value under TZ=UTC; tests that compare with it must
// leave g_Now unchanged.
const char kStamp[] = "05-Mar-09 14:07:33";

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// An application of its own per test: a configuration file in a temporary
// directory, loaded into a real RTDB, with the start-up log beside it.
class AlarmTest : public ::testing::Test {
protected:
    void SetUp() override {
        // TZ=UTC together with tzset makes local-time formatting match kStamp on any host.
        setenv("TZ", "UTC", 1);
        tzset();
        // Reset for each test, because StateNamesAndTimes advances the clock.
        g_Now = 1236262053;
        SetAlarmClock(&TestClock);
        // mkdtemp replaces the XXXXXX in place, so pattern then holds the path of the created
        // directory.
        char pattern[] = "/tmp/alarm_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_Dir = std::string(pattern) + "/";
        ASSERT_TRUE(m_Log.Open(m_Dir + "SULOG.TXT", "plant.tqd"));
        Services().Log = &m_Log;
        Services().Rtdb = &m_Rtdb;
        Services().AlarmTexts = &m_Texts;
    }
    void TearDown() override {
        // Alarms are destroyed first, while Services still points at these members; AlarmLogLines
        // shows that this also writes the closing block of the alarm log.
        m_Rtdb.DestroyAll();
        m_Texts.Clear();
        Services() = CServices();
        m_Log.Close();
        SetAlarmClock(nullptr);
        fs::remove_all(m_Dir);
    }

    // Loads a configuration made of `objects`, adds `extra`, links all.
    void Load(const std::string& objects, std::vector<std::unique_ptr<CItem>> extra = {}) {
        m_Config = m_Dir + "plant.tqd";
        // The temporary ofstream is flushed and closed at the end of this statement, before
        // LoadConfiguration reads the file.
        std::ofstream(m_Config) << "H TARVENHOLT\n" << objects << "END\n";
        ASSERT_TRUE(LoadConfiguration(m_Rtdb, m_Config));
        // Extra items are registered after loading but before LinkAll, so that alarm texts can
        // link to them, as Tank1 in ComposedTexts.
        for (auto& item : extra) {
            // The name is read first, because Register receives the unique_ptr itself and may take
            // it over.
            const std::string name = item->GetName();
            ASSERT_TRUE(m_Rtdb.Register(name, item));
        }
        m_Rtdb.LinkAll();
    }
    // Null when the name is missing or names no alarm, as for the rejected T_Default.
    C_AL* Alarm(const std::string& name) { return dynamic_cast<C_AL*>(m_Rtdb.Find(name)); }
    std::string Attr(const std::string& name, int code) {
        std::string out;
        // A non-OK status fails the test without stopping it, naming the object and the attribute
        // code; whatever was written is still returned.
        EXPECT_EQ(m_Rtdb.GetAttribute(name, code, out), kRtdbOk) << name << " code " << code;
        return out;
    }
    std::string LogText() { return ReadFile(m_Dir + "SULOG.TXT"); }
    std::string AlarmLog() { return ReadFile(m_Dir + "AlarmLog.txt"); }

    std::string m_Dir;
    std::string m_Config;
    CStartupLog m_Log;
    CRtdb m_Rtdb;
    CAlarmTextList m_Texts;
};

std::string AlarmRecord(const std::string& name, const std::string& text = "Tank full",
                        const std::string& cat = "0") {
    // One "AL 0 0" object, with its Text and Cat entries indented by four blanks.
    return "AL 0 0 " + name + "\n    Text = " + text + "\n    Cat = " + cat + "\n";
}

// ------------------------------------------------------------ state table

struct CommandCase {
    // A state name as GetStateName gives it, compared only up to its first blank, because "COMING
    // " carries a trailing blank.
    const char* from;
    std::vector<int32_t> reach;  // commands that bring a new alarm to `from`
    int32_t after[5];            // new state after command 1..5
};

TEST_F(AlarmTest, EveryCommandFromEveryState) {
    using A = C_AL;
    // Each row reaches its state from NONE. For example, GOING is reached by 1, 4, 2: Coming gives
    // COMING, Acknowledge turns it into ACK, and Going from ACK gives GOING.
    const CommandCase cases[] = {
        {"NONE", {}, {A::kComing, A::kNone, A::kStaying, A::kNone, A::kNone}},
        {"COMING", {1}, {A::kComing, A::kComGo, A::kComing, A::kAcknowledge, A::kComing}},
        {"GOING", {1, 4, 2}, {A::kComing, A::kGoing, A::kGoing, A::kNone, A::kGoing}},
        {"STAYING", {3}, {A::kStaying, A::kStaying, A::kStaying, A::kNone, A::kStaying}},
        {"ACK", {1, 4}, {A::kAcknowledge, A::kGoing, A::kAcknowledge, A::kAcknowledge, A::kNone}},
        {"COM_GO", {1, 2}, {A::kComing, A::kComGo, A::kComGo, A::kGoing, A::kComGo}},
    };
    std::string objects;
    // Thirty alarms, one per state and command, named like A_COMING3, so each case starts on an
    // untouched alarm.
    for (const CommandCase& c : cases)
        for (int command = 1; command <= 5; ++command)
            objects += AlarmRecord(std::string("A_") + c.from + std::to_string(command));
    Load(objects);
    for (const CommandCase& c : cases) {
        for (int command = 1; command <= 5; ++command) {
            const std::string name = std::string("A_") + c.from + std::to_string(command);
            SCOPED_TRACE(name);
            C_AL* alarm = Alarm(name);
            ASSERT_NE(alarm, nullptr);
            for (int32_t step : c.reach) alarm->SetValue(step);
            std::string before;
            alarm->GetStateName(alarm->GetValue(), before);
            // find returns npos for a name without a blank, and substr then keeps the whole name.
            ASSERT_EQ(before.substr(0, before.find(' ')), c.from);
            alarm->SetValue(command);
            const int32_t state = alarm->GetValue();
            EXPECT_EQ(state, c.after[command - 1]);
            // An alarm is in the list exactly while it awaits acknowledgement.
            const auto names = C_AL::ListNames();
            const bool listed = std::find(names.begin(), names.end(), name) != names.end();
            const bool awaiting = state == A::kComing || state == A::kGoing ||
                                  state == A::kStaying || state == A::kComGo;
            EXPECT_EQ(listed, awaiting);
            // Leave the list empty for the next case.
            while (alarm->GetValue() != A::kNone && alarm->GetValue() != A::kAcknowledge)
                alarm->SetValue(4);
            // From ACK only command 5 leads to NONE. COMING takes 4 to ACK and then 5, while
            // COM_GO takes 4 to GOING and 4 again to NONE inside the loop above.
            if (alarm->GetValue() == A::kAcknowledge) alarm->SetValue(5);
            EXPECT_TRUE(C_AL::ListNames().empty());
        }
    }
}

TEST_F(AlarmTest, StateNamesAndTimes) {
    Load(AlarmRecord("A1"));
    C_AL* alarm = Alarm("A1");
    const struct {
        int32_t value;
        const char* name;
    } names[] = {{0, "NONE"}, {1, "COMING "}, {2, "GOING"}, {3, "STAYING"},
                 {4, "ACK"},  {5, "COM_GO"},  {6, "invalid"}, {-1, "invalid"}};
    // Values outside 0..5, here 6 and -1, give "invalid".
    for (const auto& n : names) {
        std::string out;
        alarm->GetStateName(n.value, out);
        EXPECT_EQ(out, n.name) << n.value;
    }
    // Coming records the current clock as the alarm's .Tim.
    g_Now = 1236262053 + 60;  // 14:08:33
    alarm->SetValue(C_AL::kCmdComing);
    EXPECT_EQ(Attr("A1", kAttrTim), "05-Mar-09 14:08:33");
    g_Now += 60;  // Going only records the time gone
    alarm->SetValue(C_AL::kCmdGoing);
    EXPECT_EQ(Attr("A1", kAttrTim), "05-Mar-09 14:08:33");
    g_Now += 60;  // Acknowledge in COM_GO takes the time gone as last change
    alarm->SetValue(C_AL::kCmdAcknowledge);
    // Acknowledge in COM_GO leads to GOING, as in the state table.
    EXPECT_EQ(alarm->GetValue(), C_AL::kGoing);
    EXPECT_EQ(Attr("A1", kAttrTim), "05-Mar-09 14:09:33");
    EXPECT_EQ(Attr("A1", kAttrStN), "GOING");
    EXPECT_EQ(Attr("A1", kAttrVal), "2");
    // .AIL joins state name, time, category and composed text with newlines.
    EXPECT_EQ(Attr("A1", kAttrAIL), "GOING\n05-Mar-09 14:09:33\n0\nTank full ");
}

// ------------------------------------------------------------ "AL"

TEST_F(AlarmTest, ListObjectShowsHeadAndAcknowledgesIt) {
    // The quoted category "7" of A2 is read as the number 7.
    Load(AlarmRecord("A1", "First") + AlarmRecord("A2", "Second", "\"7\""));
    // Empty list: every attribute an empty text, .Lst from the pseudo-object.
    for (int code : {kAttrVal, kAttrTxt, kAttrTyp, kAttrFrm}) EXPECT_EQ(Attr("AL", code), "");
    // .Lst lists every object name, the pseudo-object AL included, one per line.
    EXPECT_EQ(Attr("AL", kAttrLst), "A1\nA2\nAL\n");
    // Acknowledging through an empty list still reports success.
    EXPECT_EQ(m_Rtdb.SetAttribute("AL", kAttrAck, "x"), kRtdbOk);

    Alarm("A1")->SetValue(C_AL::kCmdComing);
    Alarm("A2")->SetValue(C_AL::kCmdStaying);
    // The alarm changed last stands at the head, so A2 comes before A1.
    EXPECT_EQ(C_AL::ListNames(), (std::vector<std::string>{"A2", "A1"}));
    EXPECT_EQ(Attr("AL", kAttrTyp), "A2");
    EXPECT_EQ(Attr("AL", kAttrTxt), "Second ");
    EXPECT_EQ(Attr("AL", kAttrCat), "7");
    EXPECT_EQ(Attr("AL", kAttrStN), "STAYING");
    EXPECT_EQ(Attr("AL", kAttrCnR), "3");

    // Ack on AL acknowledges the head alarm. STAYING with Acknowledge goes to NONE, so A2 leaves
    // the list and A1, with value 1 (COMING), becomes the head.
    EXPECT_EQ(m_Rtdb.SetAttribute("AL", kAttrAck, ""), kRtdbOk);
    EXPECT_EQ(Alarm("A2")->GetValue(), C_AL::kNone);
    EXPECT_EQ(Attr("AL", kAttrTyp), "A1");
    EXPECT_EQ(Attr("AL", kAttrVal), "1");

    // A going alarm moves to the head again after its acknowledgement.
    Alarm("A2")->SetValue(C_AL::kCmdComing);
    // COMING with Going becomes COM_GO, and the order stays A2, A1: Going alone does not move an
    // alarm to the head.
    Alarm("A1")->SetValue(C_AL::kCmdGoing);
    EXPECT_EQ(C_AL::ListNames(), (std::vector<std::string>{"A2", "A1"}));
    // COM_GO with Acknowledge becomes GOING, which awaits acknowledgement again and moves A1 to
    // the head.
    Alarm("A1")->SetValue(C_AL::kCmdAcknowledge);
    EXPECT_EQ(C_AL::ListNames(), (std::vector<std::string>{"A1", "A2"}));
    // The text form "AL.Ack" takes the same path. GOING with Acknowledge ends in NONE, so A1
    // leaves the list.
    EXPECT_TRUE(m_Rtdb.SetAttributeText("AL.Ack", ""));
    EXPECT_EQ(Alarm("A1")->GetValue(), C_AL::kNone);
    EXPECT_EQ(C_AL::ListNames(), (std::vector<std::string>{"A2"}));
}

TEST_F(AlarmTest, ConfigurationObjectNamedAlKeepsTheListWorking) {
    std::vector<std::unique_ptr<CItem>> extra;
    extra.push_back(std::make_unique<CTestData>("AL", kTypeDAT, kDtLong));
    Load(AlarmRecord("A1"), std::move(extra));
    // The configuration object named AL draws error 26, the first error of the run, yet the alarm
    // list keeps its own list object.
    EXPECT_NE(LogText().find(CStartupLog::FormatLine('E', 1, 26, "", "AL")), std::string::npos);
    Alarm("A1")->SetValue(C_AL::kCmdComing);
    EXPECT_EQ(C_AL::ListNames(), (std::vector<std::string>{"A1"}));
    ASSERT_NE(C_AL::ListObject(), nullptr);
    std::string out;
    EXPECT_TRUE(C_AL::ListObject()->GetAttribute(kAttrTyp, out));
    EXPECT_EQ(out, "A1");
}

// ------------------------------------------------------------ texts

TEST_F(AlarmTest, ComposedTexts) {
    const struct {
        const char* name;
        const char* text;
        const char* beforeComing;
        const char* afterComing;
    } cases[] = {
        {"T_Plain", "Pump  \"failed\"", "Pump failed ", "Pump failed "},
        {"T_Var", "Level %Tank1 too high", "Level Tank1too high ", "Level 42mtoo high "},
        {"T_Missing", "Level %Nope too high", "Level Nopetoo high ", "Level <Nope> too high "},
        {"T_Resource", "IDS_PUMP failed", "<IDS_PUMP>failed ", "<IDS_PUMP>failed "},
        {"T_Percent", "50% done", "50done ", "50<> done "},
        {"T_Lone", "% IDS_", "<IDS_>", "<> <IDS_>"},
    };
    std::string objects;
    for (const auto& c : cases) objects += AlarmRecord(c.name, c.text);
    // T_Default has neither Text nor Cat but an unknown entry, and is rejected with error 21.
    objects += "AL 0 0 T_Default\n    Nothing = here\n";
    // T_NoAttr has no Text entry; it gets the default text and warning 25.
    objects += "AL 0 0 T_NoAttr\n    // none\n    Cat = 1\n";
    std::vector<std::unique_ptr<CItem>> extra;
    auto tank = std::make_unique<CTestData>("Tank1", kTypeDAT, kDtLong, "m");
    CTestData* tank1 = tank.get();
    extra.push_back(std::move(tank));
    Load(objects, std::move(extra));
    // The value is set after loading, so only the text composed at Coming shows 42.
    tank1->ChangeLong(42);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Before the first Coming the text is the one composed at load time.
        EXPECT_EQ(Attr(c.name, kAttrTxt), c.beforeComing);
        Alarm(c.name)->SetValue(C_AL::kCmdComing);
        EXPECT_EQ(Attr(c.name, kAttrTxt), c.afterComing);
    }
    EXPECT_EQ(Alarm("T_Default"), nullptr);  // error 21: not accepted
    EXPECT_EQ(Attr("T_NoAttr", kAttrTxt), "No Alarm Text");
    const std::string log = LogText();
    // Warnings are numbered in the order they arise. Each warning 27 comes while a text is read,
    // and each warning 28 only at LinkAll, so the 28s carry the highest numbers; errors keep their
    // own count.
    for (const std::string& line :
         {CStartupLog::FormatLine('W', 1, 27, "IDS_PUMP", "T_Resource"),
          CStartupLog::FormatLine('E', 1, 21, "Nothing", "T_Default"),
          CStartupLog::FormatLine('W', 2, 27, "IDS_", "T_Lone"),
          CStartupLog::FormatLine('W', 5, 25, "Text", "T_NoAttr"),
          CStartupLog::FormatLine('W', 6, 28, "", "T_Lone"),
          CStartupLog::FormatLine('W', 7, 28, "Nope", "T_Missing"),
          CStartupLog::FormatLine('W', 8, 28, "", "T_Percent")})
        EXPECT_NE(log.find(line), std::string::npos) << line << "in\n" << log;
}

// ------------------------------------------------------------ mask and log

TEST_F(AlarmTest, CategoryMaskSelectsLogClasses) {
    const struct {
        int mask;  // -100: no "AL_CatKeyPar"
        // Masks 9 and -1 select the same classes as a missing parameter, and mask 0 silences all
        // three categories.
        int classes[3];  // of categories 1, 2, 4
    } cases[] = {
        {-100, {1, 2, 4}}, {7, {1, 2, 4}}, {2, {0, 2, 0}}, {5, {1, 0, 4}},
        {0, {0, 0, 0}},    {9, {1, 2, 4}}, {-1, {1, 2, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        std::vector<std::unique_ptr<CItem>> extra;
        if (c.mask != -100) {
            auto par = std::make_unique<CTestData>("AL_CatKeyPar", kTypePAR, kDtInt);
            par->ChangeLong(c.mask);
            extra.push_back(std::move(par));
        }
        // The categories " 2" and "+4" are read as 2 and 4. Category 3 is no log class, so C3 logs
        // nothing under any mask.
        Load(AlarmRecord("C1", "x", "1") + AlarmRecord("C2", "x", " 2") +
                 AlarmRecord("C4", "x", "+4") + AlarmRecord("C3", "x", "3"),
             std::move(extra));
        EXPECT_EQ(Alarm("C1")->LogClass(), c.classes[0]);
        EXPECT_EQ(Alarm("C2")->LogClass(), c.classes[1]);
        EXPECT_EQ(Alarm("C4")->LogClass(), c.classes[2]);
        EXPECT_EQ(Alarm("C3")->LogClass(), 0);
        // Destroyed inside the loop, so that the next Load can register the same names again.
        m_Rtdb.DestroyAll();
    }
}

TEST_F(AlarmTest, AlarmLogLines) {
    std::vector<std::unique_ptr<CItem>> extra;
    auto par = std::make_unique<CTestData>("AL_CatKeyPar", kTypePAR, kDtInt);
    // Mask 3 leaves I1 (category 4) and N1 (category 0) without log lines.
    par->ChangeLong(3);  // ERROR and WARNING only
    extra.push_back(std::move(par));
    auto tank = std::make_unique<CTestData>("Tank1", kTypeDAT, kDtLong, "m");
    tank->ChangeLong(7);
    extra.push_back(std::move(tank));
    Load(AlarmRecord("E1", "Level %Tank1 high", "1") + AlarmRecord("W1", "Door open", "2") +
             AlarmRecord("I1", "Info", "4") + AlarmRecord("N1", "Never", "0"),
         std::move(extra));
    for (const char* name : {"E1", "W1", "I1", "N1"}) Alarm(name)->SetValue(C_AL::kCmdComing);
    Alarm("E1")->SetValue(C_AL::kCmdComing);  // no change, no line
    Alarm("W1")->SetValue(C_AL::kCmdGoing);
    Alarm("W1")->SetValue(C_AL::kCmdAcknowledge);
    Alarm("E1")->SetValue(C_AL::kCmdAcknowledge);
    Alarm("E1")->SetValue(C_AL::kCmdCancel);
    Alarm("W1")->SetValue(C_AL::kCmdAcknowledge);
    Alarm("W1")->SetValue(C_AL::kCmdStaying);
    const std::string d = kStamp;
    // Coming and Staying lines carry the alarm's class label and composed text. Every other change
    // is an INFO line with the state name only. "COMING  " has two blanks because the state name
    // ends in one.
    const std::string lines =
        "\n" + m_Config + " started at: " + d + "\n\n" +
        "ERROR   " + d + " - E1 - COMING  - Level 7mhigh \n" +
        "WARNING " + d + " - W1 - COMING  - Door open \n" +
        "INFO    " + d + " - W1 - COM_GO\n" +
        "INFO    " + d + " - W1 - GOING\n" +
        "INFO    " + d + " - E1 - ACK\n" +
        "INFO    " + d + " - E1 - NONE\n" +
        "INFO    " + d + " - W1 - NONE\n" +
        "WARNING " + d + " - W1 - STAYING - Door open \n";
    EXPECT_EQ(AlarmLog(), lines);
    m_Rtdb.DestroyAll();
    // Destroying the alarms closes the log and appends the closing block.
    EXPECT_EQ(AlarmLog(), lines + "\nTerminated at: " + d + "\n\n");
    // A second run appends a block of its own.
    Load(AlarmRecord("E1", "Again", "1"));
    Alarm("E1")->SetValue(C_AL::kCmdStaying);
    m_Rtdb.DestroyAll();
    EXPECT_EQ(AlarmLog(), lines + "\nTerminated at: " + d + "\n\n" + "\n" + m_Config +
                              " started at: " + d + "\n\n" + "ERROR   " + d +
                              " - E1 - STAYING - Again \n" + "\nTerminated at: " + d + "\n\n");
}

TEST_F(AlarmTest, UnwritableLogSilencesTheLogOnly) {
    // With a directory in its place the log cannot be opened.
    fs::create_directory(m_Dir + "AlarmLog.txt");  // a directory cannot be opened for append
    Load(AlarmRecord("E1", "x", "1"));
    EXPECT_FALSE(CAlarmLog::IsOpen());
    Alarm("E1")->SetValue(C_AL::kCmdComing);
    // The state still changes; only the log lines are lost.
    EXPECT_EQ(Alarm("E1")->GetValue(), C_AL::kComing);
}

// Several threads change alarms while others read "AL": the list stays a
// list and the log holds whole lines only.
TEST_F(AlarmTest, ConcurrentChangesKeepListAndLogWhole) {
    constexpr int kThreads = 4;
    constexpr int kAlarmsPerThread = 3;
    constexpr int kRounds = 200;
    std::string objects;
    for (int t = 0; t < kThreads; ++t)
        for (int a = 0; a < kAlarmsPerThread; ++a)
            objects += AlarmRecord("X" + std::to_string(t) + "_" + std::to_string(a),
                                   "Motor " + std::to_string(t) + " overheated", "1");
    Load(objects);
    std::atomic<bool> done{false};
    // The reader keeps reading the list while the writers change it, to race list reads against
    // list changes.
    std::thread reader([&] {
        std::string out;
        while (!done.load()) {
            m_Rtdb.GetAttribute("AL", kAttrAIL, out);
            m_Rtdb.GetAttribute("AL", kAttrTyp, out);
            C_AL::ListNames();
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                for (int a = 0; a < kAlarmsPerThread; ++a) {
                    C_AL* alarm = Alarm("X" + std::to_string(t) + "_" + std::to_string(a));
                    // Each alarm is in NONE or GOING when its own thread sends Coming: ACK only
                    // arises from COMING, which lasts just until that thread's Going. So every
                    // Coming is a change and logs one line, which the count below relies on.
                    alarm->SetValue(C_AL::kCmdComing);
                    alarm->SetValue(C_AL::kCmdGoing);
                }
                // Acknowledge through "AL" as a client would: whichever is at the head.
                m_Rtdb.SetAttribute("AL", kAttrAck, "");
                for (int a = 0; a < kAlarmsPerThread; ++a)
                    Alarm("X" + std::to_string(t) + "_" + std::to_string(a))->SetValue(4);
            }
        });
    }
    for (auto& w : writers) w.join();
    done = true;
    reader.join();
    // Acknowledging the head repeatedly drains alarms left in GOING, since GOING with Acknowledge
    // ends in NONE.
    for (int t = 0; t < kThreads; ++t)
        for (int a = 0; a < kAlarmsPerThread; ++a)
            while (Alarm("X" + std::to_string(t) + "_" + std::to_string(a))->GetValue() != 0)
                m_Rtdb.SetAttribute("AL", kAttrAck, "");
    EXPECT_TRUE(C_AL::ListNames().empty());

    // All alarms have category 1, so every Coming line is an ERROR line with its text; all other
    // changes are INFO lines with a state name.
    const std::regex line("(ERROR   " + std::string(kStamp) +
                          " - X\\d_\\d - COMING  - Motor \\d overheated )|"
                          "(INFO    " + std::string(kStamp) + " - X\\d_\\d - (COM_GO|GOING|NONE|ACK))");
    std::istringstream in(AlarmLog());
    std::string text;
    int logged = 0, coming = 0;
    for (int n = 0; std::getline(in, text); ++n) {
        // The start block is three lines: an empty one, the "started at" line and another empty
        // one.
        if (n < 3) continue;  // the start block
        ASSERT_TRUE(std::regex_match(text, line)) << "line " << n << ": " << text;
        ++logged;
        if (text.find("COMING") != std::string::npos) ++coming;
    }
    EXPECT_EQ(coming, kThreads * kAlarmsPerThread * kRounds);
    EXPECT_GT(logged, coming);  // every Coming is followed by further changes
}

}  // namespace
}  // namespace rn
