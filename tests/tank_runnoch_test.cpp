// The tank application run by the real Runnoch: a client writes the level
// sensor's raw value, the switchpoints move, the state machine drives the
// pump and the alarm, the alarm list "AL" shows the alarm and takes its
// acknowledgement, and "AlarmLog.txt" beside the configuration holds one line
// per change, also when the program is ended by SIGTERM.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/model/attributes.h"
#include "tests/support/paths.h"
#include "tests/support/rtdb_test_client.h"
#include "tests/support/runnoch_process.h"

namespace rn {
namespace {

namespace fs = std::filesystem;
using test::CRtdbTestClient;
using test::CRunnochProcess;

std::string ExampleDir() {
    return (fs::path(testing::SourceDir()) / "examples" / "tank").string() + "/";
}

// Local time as the logs show it: "05-Mar-09 14:07:33".
const char kTimePattern[] = R"(\d\d-[A-Z][a-z][a-z]-\d\d \d\d:\d\d:\d\d)";

// Reads `name`.`code` until it equals `expected`; false after 5 s. `last`
// receives the last text read.
bool WaitForAttribute(CRtdbTestClient& client, const std::string& name, int code,
                      const std::string& expected, std::string& last) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        last.clear();
        if (client.Get(name, code, last) == 0 && last == expected) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

#define EXPECT_ATTRIBUTE(client, name, code, expected)                                  \
    do {                                                                                \
        std::string last_;                                                              \
        EXPECT_TRUE(WaitForAttribute(client, name, code, expected, last_))              \
            << name << " code " << code << ": \"" << last_ << "\", expected \"" << expected \
            << "\"";                                                                    \
    } while (0)

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Checks the alarm log block of one run: the start line, one line per entry
// of `expected` ("<label><TIME> - <message>", TIME standing for the time
// stamp) and, when `terminated`, the closing block. Lines are compared
// exactly except for their time stamps, which must have the log's shape.
void ExpectAlarmLog(const std::string& log, const std::string& config,
                    const std::vector<std::string>& expected, bool terminated) {
    std::vector<std::string> want = {"", config + " started at: TIME", ""};
    want.insert(want.end(), expected.begin(), expected.end());
    if (terminated) {
        want.push_back("");
        want.push_back("Terminated at: TIME");
        want.push_back("");
    }
    const std::vector<std::string> got = Lines(log);
    ASSERT_EQ(got.size(), want.size()) << log;
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("line " + std::to_string(i + 1) + ": " + got[i]);
        const size_t at = want[i].find("TIME");
        if (at == std::string::npos) {
            EXPECT_EQ(got[i], want[i]);
            continue;
        }
        ASSERT_GE(got[i].size(), want[i].size() - 4 + 18);
        EXPECT_EQ(got[i].substr(0, at), want[i].substr(0, at));
        EXPECT_TRUE(std::regex_match(got[i].substr(at, 18), std::regex(kTimePattern)))
            << got[i].substr(at, 18);
        EXPECT_EQ(got[i].substr(at + 18), want[i].substr(at + 4));
    }
}

// Raw values of the level sensor (0.06105 cm per step) and what they mean.
struct LevelStep {
    const char* raw;
    const char* band;      // LevelBand .StN
    const char* guard;     // LevelHigh .StN
    const char* state;     // TankControl .StN
    const char* pump;      // FillPump .Val
};

class TankRunnoch : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_Process.Start()) << m_Process.Error();
        ASSERT_TRUE(m_Client.Connect(m_Process.Port()));
    }
    void TearDown() override { m_Client.Close(); }

    void Step(const LevelStep& s) {
        SCOPED_TRACE(std::string("raw ") + s.raw);
        ASSERT_EQ(m_Client.Set("TankLevel", kAttrRaw, s.raw), 0);
        EXPECT_ATTRIBUTE(m_Client, "LevelBand", kAttrStN, s.band);
        EXPECT_ATTRIBUTE(m_Client, "LevelHigh", kAttrStN, s.guard);
        EXPECT_ATTRIBUTE(m_Client, "TankControl", kAttrStN, s.state);
        EXPECT_ATTRIBUTE(m_Client, "FillPump", kAttrVal, s.pump);
    }
    std::string Config() const { return m_Process.Directory() + "tank.tqd"; }

    CRunnochProcess m_Process{ExampleDir(), "tank.tqd"};
    CRtdbTestClient m_Client;
};

const LevelStep kLow = {"0", "LOW", "IN", "Filling", "1"};
const LevelStep kInBand = {"2000", "IN", "IN", "Filling", "1"};      // 122.1 cm
const LevelStep kAboveBand = {"3500", "HIGH", "IN", "Full", "0"};    // 213.7 cm
const LevelStep kOverflow = {"4000", "HIGH", "HIGH", "Overflow", "0"};  // 244.2 cm
const LevelStep kBackInBand = {"2000", "IN", "IN", "Full", "0"};

// The variable part comes last in the text, so no blank follows the value.
const char kAlarmText[] = "Tank level high: 244.2cm";

TEST_F(TankRunnoch, LevelDrivesPumpAndAlarmThroughTheList) {
    for (const LevelStep& s : {kLow, kInBand, kAboveBand}) Step(s);
    // Nothing is waiting for acknowledgement yet.
    EXPECT_ATTRIBUTE(m_Client, "HighLevelAlarm", kAttrStN, "NONE");
    EXPECT_ATTRIBUTE(m_Client, "AL", kAttrVal, "");

    Step(kOverflow);
    EXPECT_ATTRIBUTE(m_Client, "AL", kAttrVal, "1");
    EXPECT_ATTRIBUTE(m_Client, "AL", kAttrTyp, "HighLevelAlarm");
    EXPECT_ATTRIBUTE(m_Client, "AL", kAttrTxt, kAlarmText);
    std::string ail;
    ASSERT_EQ(m_Client.Get("AL", kAttrAIL, ail), 0);
    EXPECT_TRUE(std::regex_match(
        ail, std::regex(std::string("COMING \n") + kTimePattern + "\n1\n" + kAlarmText)))
        << ail;

    // The operator acknowledges the head of the list: it leaves the list.
    ASSERT_EQ(m_Client.Set("AL", kAttrAck, ""), 0);
    EXPECT_ATTRIBUTE(m_Client, "HighLevelAlarm", kAttrStN, "ACK");
    EXPECT_ATTRIBUTE(m_Client, "AL", kAttrVal, "");

    // The level falls: the alarm goes and waits for acknowledgement again.
    Step(kBackInBand);
    EXPECT_ATTRIBUTE(m_Client, "AL", kAttrVal, "2");
    EXPECT_ATTRIBUTE(m_Client, "AL", kAttrStN, "GOING");
    ASSERT_EQ(m_Client.Set("AL", kAttrAck, ""), 0);
    EXPECT_ATTRIBUTE(m_Client, "HighLevelAlarm", kAttrStN, "NONE");
    EXPECT_ATTRIBUTE(m_Client, "AL", kAttrVal, "");

    // The pump restarts once the level is below the band.
    Step(kLow);

    const std::vector<std::string> lines = {
        std::string("ERROR   TIME - HighLevelAlarm - COMING  - ") + kAlarmText,
        "INFO    TIME - HighLevelAlarm - ACK",
        "INFO    TIME - HighLevelAlarm - GOING",
        "INFO    TIME - HighLevelAlarm - NONE",
    };
    // Every line is flushed as it is written: the log is complete while the
    // program still runs.
    ExpectAlarmLog(m_Process.ReadFile("AlarmLog.txt"), Config(), lines, false);
    m_Client.Close();
    ASSERT_TRUE(m_Process.Stop()) << m_Process.Error();
    ExpectAlarmLog(m_Process.ReadFile("AlarmLog.txt"), Config(), lines, true);
}

TEST_F(TankRunnoch, AlarmLogIsCompleteAfterSigterm) {
    // Coming, then Going before any acknowledgement (COM_GO), Coming again,
    // acknowledged, and stopped while acknowledged.
    for (const LevelStep& s : {kLow, kOverflow, kBackInBand}) Step(s);
    EXPECT_ATTRIBUTE(m_Client, "HighLevelAlarm", kAttrStN, "COM_GO");
    Step(kOverflow);
    EXPECT_ATTRIBUTE(m_Client, "HighLevelAlarm", kAttrStN, "COMING ");
    ASSERT_EQ(m_Client.Set("AL", kAttrAck, ""), 0);
    EXPECT_ATTRIBUTE(m_Client, "HighLevelAlarm", kAttrStN, "ACK");
    m_Client.Close();

    ASSERT_TRUE(m_Process.StopWithSignal(SIGTERM)) << m_Process.Error();
    ExpectAlarmLog(m_Process.ReadFile("AlarmLog.txt"), Config(),
                   {std::string("ERROR   TIME - HighLevelAlarm - COMING  - ") + kAlarmText,
                    "INFO    TIME - HighLevelAlarm - COM_GO",
                    std::string("ERROR   TIME - HighLevelAlarm - COMING  - ") + kAlarmText,
                    "INFO    TIME - HighLevelAlarm - ACK"},
                   true);
    // The start-up log is closed as after "q".
    EXPECT_NE(m_Process.ReadFile("SULOG.TXT").find("\nOk, there is no comment\n"),
              std::string::npos);
}

}  // namespace
}  // namespace rn
