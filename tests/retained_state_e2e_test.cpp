// Retained state in the real Runnoch: a state machine's state, a timer the
// configuration marks as retained, counters and data survive a stop with
// "q", with SIGTERM and a SIGKILL (which loses at most the last second), and
// a run with --cold starts from the configured values.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/files/retain_file.h"
#include "tests/support/rtdb_test_client.h"
#include "tests/support/runnoch_process.h"

namespace rn {
namespace {

using test::CRtdbTestClient;
using test::CRunnochProcess;
using Clock = std::chrono::steady_clock;

// Attribute numbers for Get and Set: kRaw drives the input Go directly, kStN reads a state name,
// kVal writes a value and kDat reads the stored one.
constexpr int kVal = 1, kStN = 6, kDat = 17, kRaw = 32;

// Only T has a RETAIN entry, yet the test expects M, Pieces, Batches and Recipe to come back as
// well, so these are retained without an entry of their own.
const char* const kConfiguration =
    "H TARVENHOLT\n"
    "DI 10 10 Go\n  Invert = 0\n"
    "DO 30 10 Lamp\n  Invert = 0\n"
    "TI 40 10 T\n  Clock = \"sec\"\n  Const = 600\n"
    "VFSM 20 10 M\n  Type = Waiter\n  Go = Go\n  Timer = T\n  Lamp = Lamp\n"
    "UDC 50 10 Pieces\n  Unit = pcs\n"
    "CNT 50 20 Batches\n  Const = 100\n"
    "DAT 50 30 Recipe\n  Format = string\n"
    "RETAIN 0 0 Retained\n  Object = T\n"
    "END\n";
// Written into the run directory before each start, so that the VFSM type Waiter can be loaded;
// S_Idle and S_Waiting are the Idle and Waiting that kStN reads.
const char* const kWaiterIod =
    "B\n1 Go 5 Start_input\n2 Timer 3 Timer\n3 Lamp 6 Lamp\n\n"
    "I\n1 Go_HIGH 1 1 0\n2 Timer_OVER 2 4 0\n\n"
    "O\n1 Timer_START 2 3\n2 Timer_STOP 2 2\n3 Lamp_ON 3 1\n\n"
    "S\n1 S_Idle\n2 S_Waiting\n3 S_Done\n";
const char* const kWaiterStr = "S1N2V1\nS2E1N3V2\nS3E2E3\n";

// A failed Get returns "<result N>" instead of an empty string, so an assertion message shows the
// result code.
std::string Read(CRtdbTestClient& client, const std::string& name, int attribute) {
    std::string value;
    const int32_t result = client.Get(name, attribute, value);
    return result == 0 ? value : "<result " + std::to_string(result) + ">";
}

// The record of `name` in the retained-state file, "" while there is none.
std::string RecordOf(const std::string& file, const std::string& name) {
    std::vector<CRetainRecord> records;
    std::string error;
    // A file that cannot be read gives "", the same as a missing record, so the polling loop
    // before a SIGKILL keeps waiting until the first write.
    if (!ReadRetainFile(file, "app.tqd", records, error)) return "";
    for (const CRetainRecord& r : records) {
        if (r.Name != name) continue;
        // Joins keyword, name and fields with single spaces, for example "UDC Pieces 3 6 3 0".
        std::string text = r.Keyword + " " + r.Name;
        for (const std::string& f : r.Fields) text += " " + f;
        return text;
    }
    return "";
}

enum class How { Quit, Terminate, Kill };

TEST(RetainedStateInRunnoch, StateSurvivesQuitTerminateAndKill) {
    struct Case {
        const char* name;
        How how;
    } cases[] = {{"q", How::Quit}, {"SIGTERM", How::Terminate}, {"SIGKILL", How::Kill}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case builds its own process and retained-state file path, so one case's stop does
        // not carry into the next.
        CRunnochProcess runnoch(kConfiguration);
        std::ofstream(runnoch.Directory() + "Waiter.iod") << kWaiterIod;
        std::ofstream(runnoch.Directory() + "Waiter.str") << kWaiterStr;
        const std::string file = runnoch.Directory() + "app.ret";
        runnoch.SetOptions({"--retain", file});
        ASSERT_TRUE(runnoch.Start()) << runnoch.Error();
        {
            CRtdbTestClient client;
            ASSERT_TRUE(client.Connect(runnoch.Port()));
            ASSERT_EQ(client.Set("Go", kRaw, "1"), 0);
            EXPECT_EQ(Read(client, "M", kStN), "Waiting");
            // Three writes of 2 to Val leave 3 in Dat, which the record and the read after the
            // restart both check.
            for (int i = 0; i < 3; ++i) ASSERT_EQ(client.Set("Pieces", kVal, "2"), 0);
            ASSERT_EQ(client.Set("Batches", kVal, "3"), 0);
            ASSERT_EQ(client.Set("Recipe", kDat, "white 40%"), 0);
            EXPECT_EQ(Read(client, "T", kStN), "RUN");
            client.Close();
        }
        if (c.how == How::Kill) {
            // Written within a second of the last change: wait for it (with
            // a generous limit), then the crash.
            const auto deadline = Clock::now() + std::chrono::seconds(10);
            // Killing before the Recipe record is written would lose it, so the loop waits up to
            // 10 seconds for the hex-encoded value.
            while (RecordOf(file, "Recipe") != "DAT Recipe 3 8 " + HexField("white 40%") &&
                   Clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            runnoch.KillNow();
        } else {
            ASSERT_TRUE(c.how == How::Quit ? runnoch.Stop() : runnoch.StopWithSignal(SIGTERM))
                << runnoch.Error();
        }
        // Checked while the process is stopped: this is what the ended run wrote.
        EXPECT_EQ(RecordOf(file, "Pieces"), "UDC Pieces 3 6 3 0");
        EXPECT_EQ(RecordOf(file, "M"), "VFSM M " + HexField("Waiting") + " 2");

        // The options still have --retain without --cold, so this start restores from the file.
        ASSERT_TRUE(runnoch.Start()) << runnoch.Error();
        CRtdbTestClient client;
        ASSERT_TRUE(client.Connect(runnoch.Port()));
        EXPECT_EQ(Read(client, "M", kStN), "Waiting");
        EXPECT_EQ(Read(client, "T", kStN), "RUN");
        EXPECT_EQ(Read(client, "Pieces", kDat), "3");
        // The timer and the counter come back running, not just with their values.
        EXPECT_EQ(Read(client, "Batches", kStN), "RUN");
        EXPECT_EQ(Read(client, "Recipe", kDat), "white 40%");
        client.Close();
        const std::string sulog = runnoch.ReadFile("SULOG.TXT");
        EXPECT_NE(sulog.find("Retained state restored from"), std::string::npos) << sulog;
        EXPECT_TRUE(runnoch.Stop()) << runnoch.Error();

        // Once cold: the configured values, and the file follows them.
        runnoch.SetOptions({"--retain", file, "--cold"});
        ASSERT_TRUE(runnoch.Start()) << runnoch.Error();
        ASSERT_TRUE(client.Connect(runnoch.Port()));
        EXPECT_EQ(Read(client, "M", kStN), "Idle");
        EXPECT_EQ(Read(client, "Pieces", kDat), "0");
        client.Close();
        EXPECT_TRUE(runnoch.Stop()) << runnoch.Error();
        // The last field follows the state's number in Waiter.iod: 2 for Waiting above, 1 for Idle
        // here.
        EXPECT_EQ(RecordOf(file, "M"), "VFSM M " + HexField("Idle") + " 1");
    }
}

}  // namespace
}  // namespace rn
