// The run time-out of the sample application "conveyor" and its stored
// parameter, served by the real Runnoch program: a timer on the one-second
// clock started by a state machine's output action reaches OVER and the
// machine reacts; a stored parameter written by a client survives a restart
// and a crash in the middle of a write, and its file has the documented
// layout byte for byte.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/files/reg_file.h"
#include "tests/support/attribute_wait.h"
#include "tests/support/paths.h"
#include "tests/support/rtdb_test_client.h"
#include "tests/support/runnoch_process.h"

namespace rn {
namespace {

using test::CRtdbTestClient;
using test::CRunnochProcess;
using test::ReadAttribute;
using test::WaitForAttribute;
using Clock = std::chrono::steady_clock;

// Attribute codes as they travel in the protocol.
constexpr int kVal = 1, kStN = 6, kCnC = 9, kCnR = 10, kDat = 17, kRaw = 32;

std::string ConveyorDirectory() {
    return (std::filesystem::path(rn::testing::SourceDir()) / "examples" / "conveyor").string();
}

// Parameter files that a run of the example in the source tree may have left
// there (and that the copy took along): the tests start without stored values.
void RemoveStoredParameters(const CRunnochProcess& runnoch) {
    for (const char* name : {".RTDB.par", ".RTDB_ADMIN.par", ".RTDB_USERS.par"})
        std::filesystem::remove(runnoch.Directory() + name);
}

// ------------------------------------------------------ expected file bytes

void Put32(std::string& bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The name hash of the parameter file, over the characters as signed bytes.
uint32_t Hash(const std::string& name) {
    uint32_t h = 0;
    for (const char c : name) {
        const uint32_t g = h & 0xF0000000u;
        if (g != 0) h ^= g >> 24;
        h &= ~g;
        h = (h << 4) + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
    }
    return h;
}

// A parameter file holding the given texts (type 1) in this order, built
// from the layout: count, capacity 256, index of 256 bytes, records.
std::string ParameterFileBytes(const std::vector<std::pair<std::string, std::string>>& values) {
    std::string index, records;
    for (const auto& [name, text] : values) {
        const uint32_t n = static_cast<uint32_t>(name.size() + 1);
        const uint32_t d = static_cast<uint32_t>(text.size() + 1);
        const uint32_t size = ((n + d + 11) / 16 + 1) * 16;
        Put32(index, Hash(name));
        Put32(index, size);
        std::string record;
        Put32(record, n);
        Put32(record, d);
        Put32(record, 1);
        record += name;
        record.push_back('\0');
        record += text;
        record.push_back('\0');
        record.resize(size, '\0');
        records += record;
    }
    index.resize(256, '\0');
    std::string bytes;
    Put32(bytes, static_cast<uint32_t>(values.size()));
    Put32(bytes, 256);
    return bytes + index + records;
}

TEST(ParameterFileBytes, HashOfKnownNames) {
    // Worked by hand from the hash: "a" = 0x61; "ab" = 0x61 * 16 + 0x62.
    EXPECT_EQ(Hash("a"), 0x61u);
    EXPECT_EQ(Hash("ab"), 0x672u);
    EXPECT_EQ(Hash("RunTimeout"), CRegFile::NameHash("RunTimeout"));
    EXPECT_EQ(ParameterFileBytes({}).size(), 264u);
    EXPECT_EQ(ParameterFileBytes({{"RunTimeout", "17"}}).size(), 264u + 32u);
}

// ------------------------------------------------ a timer of constant 2

// A machine that starts a timer of the one-second clock with constant 2 when
// its input "Go" goes HIGH, and on the timer's OVER lights a lamp and stops
// the timer (so its register shows on which tick OVER came).
const char* const kTimerConfiguration =
    "H TARVENHOLT\n"
    "DI 10 10 Go\n"
    "  Invert = 0\n"
    "DO 30 10 Lamp\n"
    "  Invert = 0\n"
    "TI 40 10 T\n"
    "  Clock = \"sec\"\n"
    "  Const = 2\n"
    "VFSM 20 10 M\n"
    "  Type = Waiter\n"
    "  Go = Go\n"
    "  Timer = T\n"
    "  Lamp = Lamp\n"
    "END\n";

const char* const kWaiterIod =
    "B\n"
    "1 Go 5 Start_input\n"
    "2 Timer 3 Timer\n"
    "3 Lamp 6 Lamp\n"
    "\n"
    "I\n"
    "1 Go_HIGH 1 1 0\n"
    "2 Timer_OVER 2 4 0\n"
    "\n"
    "O\n"
    "1 Timer_START 2 3\n"
    "2 Timer_STOP 2 2\n"
    "3 Lamp_ON 3 1\n"
    "\n"
    "S\n"
    "1 S_Idle\n"
    "2 S_Waiting\n"
    "3 S_Done\n";

const char* const kWaiterStr =
    "S1N2V1\n"
    "S2E1N3V2\n"
    "S3E2E3\n";

TEST(TimerInRunningSystem, ConstantTwoReachesOverOnSecondTickAndMachineReacts) {
    CRunnochProcess runnoch(kTimerConfiguration);
    std::ofstream(runnoch.Directory() + "Waiter.iod") << kWaiterIod;
    std::ofstream(runnoch.Directory() + "Waiter.str") << kWaiterStr;
    ASSERT_TRUE(runnoch.Start()) << runnoch.Error();
    CRtdbTestClient client;
    ASSERT_TRUE(client.Connect(runnoch.Port()));

    EXPECT_EQ(ReadAttribute(client, "M", kStN), "Idle");
    EXPECT_EQ(ReadAttribute(client, "T", kVal), "1");
    EXPECT_EQ(ReadAttribute(client, "T", kCnC), "2");
    ASSERT_EQ(client.Set("Go", kRaw, "1"), 0);
    // The write is processed completely before its reply: the entry action
    // has started the timer.
    EXPECT_EQ(ReadAttribute(client, "M", kStN), "Waiting");
    EXPECT_EQ(ReadAttribute(client, "T", kStN), "RUN");

    EXPECT_EQ(WaitForAttribute(client, "M", kStN, "Done"), "Done");
    EXPECT_EQ(ReadAttribute(client, "Lamp", kVal), "1");
    // Stopped by the machine at once, in OVER: OVERSTOP with the register of
    // the tick that gave OVER.
    EXPECT_EQ(ReadAttribute(client, "T", kStN), "OSTOP");
    EXPECT_EQ(ReadAttribute(client, "T", kVal), "5");
    EXPECT_EQ(ReadAttribute(client, "T", kCnR), "2");
    client.Close();
    EXPECT_TRUE(runnoch.Stop()) << runnoch.Error();
    EXPECT_EQ(runnoch.ReadFile("SULOG.TXT").find("\nE"), std::string::npos)
        << runnoch.ReadFile("SULOG.TXT");
}

// ------------------------------------------------------- the conveyor

class ConveyorTimeoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_Runnoch = std::make_unique<CRunnochProcess>(ConveyorDirectory(), "conveyor.tqd");
        RemoveStoredParameters(*m_Runnoch);
        ASSERT_TRUE(m_Runnoch->Start()) << m_Runnoch->Error();
        ASSERT_TRUE(m_Client.Connect(m_Runnoch->Port()));
    }
    void TearDown() override {
        m_Client.Close();
        if (m_Runnoch && m_Runnoch->Running()) {
            EXPECT_TRUE(m_Runnoch->Stop()) << m_Runnoch->Error();
        }
    }
    // Reports a digital input's contact: the stop button and the light
    // barrier are inverted, so contact 1 reads LOW there.
    void Contact(const std::string& input, const char* contact) {
        ASSERT_EQ(m_Client.Set(input, kRaw, contact), 0) << input;
    }
    void Restart() {
        m_Client.Close();
        ASSERT_TRUE(m_Runnoch->Stop()) << m_Runnoch->Error();
        ASSERT_TRUE(m_Runnoch->Start()) << m_Runnoch->Error();
        ASSERT_TRUE(m_Client.Connect(m_Runnoch->Port()));
    }

    std::unique_ptr<CRunnochProcess> m_Runnoch;
    CRtdbTestClient m_Client;
};

TEST_F(ConveyorTimeoutTest, BeltStopsItselfWhenNoArticleArrives) {
    EXPECT_EQ(ReadAttribute(m_Client, "RunTimer", kCnC), "30");
    ASSERT_EQ(m_Client.Set("RunTimeout", kDat, "2"), 0);
    EXPECT_EQ(ReadAttribute(m_Client, "RunTimer", kCnC), "2")
        << "the timer reloads a changed time-out";
    EXPECT_EQ(ReadAttribute(m_Client, "RunTimeout", kStN), "DEF")
        << "the reload acknowledges the change";

    Contact("StopButton", "1");
    Contact("LightBarrier", "1");
    Contact("StartButton", "1");
    Contact("StartButton", "0");
    EXPECT_EQ(ReadAttribute(m_Client, "BeltControl", kStN), "Running");
    EXPECT_EQ(ReadAttribute(m_Client, "RunTimer", kStN), "RUN");
    EXPECT_EQ(ReadAttribute(m_Client, "LampControl", kStN), "Warning");

    // An article at the light barrier: the belt is full and the timer reset.
    Contact("LightBarrier", "0");
    EXPECT_EQ(ReadAttribute(m_Client, "BeltControl", kStN), "Full");
    EXPECT_EQ(ReadAttribute(m_Client, "RunTimer", kStN), "RESET");
    EXPECT_EQ(ReadAttribute(m_Client, "RunTimer", kCnR), "0");
    // Taken away: running again, with the time-out counted from 0.
    Contact("LightBarrier", "1");
    EXPECT_EQ(ReadAttribute(m_Client, "BeltControl", kStN), "Running");
    EXPECT_EQ(ReadAttribute(m_Client, "RunTimer", kStN), "RUN");

    EXPECT_EQ(WaitForAttribute(m_Client, "BeltControl", kStN, "TimedOut"), "TimedOut");
    EXPECT_EQ(ReadAttribute(m_Client, "Motor", kVal), "0");
    EXPECT_EQ(ReadAttribute(m_Client, "RunTimer", kStN), "RESET")
        << "leaving Running resets the timer";
    EXPECT_EQ(ReadAttribute(m_Client, "LampControl", kStN), "Dark");
    EXPECT_EQ(ReadAttribute(m_Client, "WarningLamp", kVal), "0");

    // Start again from TimedOut.
    Contact("StartButton", "1");
    Contact("StartButton", "0");
    EXPECT_EQ(ReadAttribute(m_Client, "BeltControl", kStN), "Running");
    EXPECT_EQ(ReadAttribute(m_Client, "Motor", kVal), "1");
    Contact("StopButton", "0");
    EXPECT_EQ(ReadAttribute(m_Client, "BeltControl", kStN), "Stopped");
    EXPECT_EQ(ReadAttribute(m_Client, "RunTimer", kStN), "RESET");
}

TEST_F(ConveyorTimeoutTest, StoredTimeOutSurvivesARestartInTheDocumentedFileFormat) {
    EXPECT_EQ(ReadAttribute(m_Client, "RunTimeout", kStN), "INIT");
    ASSERT_EQ(m_Client.Set("RunTimeout", kDat, "17"), 0);
    EXPECT_EQ(ReadAttribute(m_Client, "RunTimeout", kDat), "17");
    EXPECT_EQ(ReadAttribute(m_Client, "RunTimer", kCnC), "17");
    ASSERT_NO_FATAL_FAILURE(Restart());

    const std::string expected = ParameterFileBytes({{"RunTimeout", "17"}});
    EXPECT_EQ(m_Runnoch->ReadFile(".RTDB.par"), expected);
    EXPECT_EQ(m_Runnoch->ReadFile(".RTDB_ADMIN.par"), ParameterFileBytes({}));
    EXPECT_EQ(m_Runnoch->ReadFile(".RTDB_USERS.par"), ParameterFileBytes({}));
    EXPECT_EQ(ReadAttribute(m_Client, "RunTimeout", kDat), "17");
    EXPECT_EQ(ReadAttribute(m_Client, "RunTimeout", kStN), "INIT");
    EXPECT_EQ(ReadAttribute(m_Client, "RunTimer", kCnC), "17");

    // The file holds the value as the parameter holds it: a number beyond the
    // 16-bit "int" saturates, and a text that is no number changes nothing.
    ASSERT_EQ(m_Client.Set("RunTimeout", kDat, "100000"), 0);
    EXPECT_EQ(ReadAttribute(m_Client, "RunTimeout", kDat), "32767");
    EXPECT_EQ(m_Runnoch->ReadFile(".RTDB.par"), ParameterFileBytes({{"RunTimeout", "32767"}}));
    // A shorter text overwrites the record in place, leaving no old bytes.
    ASSERT_EQ(m_Client.Set("RunTimeout", kDat, "-32768"), 0);
    ASSERT_EQ(m_Client.Set("RunTimeout", kDat, "5"), 0);
    ASSERT_EQ(m_Client.Set("RunTimeout", kDat, "five"), 0);
    EXPECT_EQ(ReadAttribute(m_Client, "RunTimeout", kDat), "5");
    ASSERT_NO_FATAL_FAILURE(Restart());
    EXPECT_EQ(m_Runnoch->ReadFile(".RTDB.par"), ParameterFileBytes({{"RunTimeout", "5"}}));
    EXPECT_EQ(ReadAttribute(m_Client, "RunTimeout", kDat), "5");
    EXPECT_EQ(ReadAttribute(m_Client, "RunTimer", kCnC), "5");
}

// Writes the time-out in a loop and records the value the parameter holds
// after the last confirmed write and the one it will hold after the write
// that is under way.
struct WriteLog {
    std::mutex Mutex;
    std::string Confirmed;
    std::string InFlight;
    std::atomic<int> Count{0};
};

// The text written by write i of a round; empty when it is not a number (the
// parameter then keeps its value). Texts of changing lengths, so records grow
// and keep their size; all numbers are in the range of the parameter's 16-bit
// "int", so the text written is the text the parameter formats and stores.
std::string ValueOf(int round, int i, bool& number) {
    number = true;
    switch (i % 5) {
        case 0: return std::to_string(round + 1);
        case 1: return std::to_string((round + 1) * 1000 + i % 1000);
        case 2: return std::to_string(-(i % 30000));
        case 3: return std::to_string(30000 + i % 2767);
        default: number = false; return "not a number";
    }
}

TEST(ConveyorParameterCrash, StoredValueSurvivesAKillAtAnyMomentOfAWrite) {
    CRunnochProcess runnoch(ConveyorDirectory(), "conveyor.tqd");
    RemoveStoredParameters(runnoch);
    const std::string file = runnoch.Directory() + ".RTDB.par";
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> pause(0, 250);
    std::string stored;  // the value the previous round left in the file
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(runnoch.Start()) << runnoch.Error();
        CRtdbTestClient client;
        ASSERT_TRUE(client.Connect(runnoch.Port()));
        if (!stored.empty()) {
            EXPECT_EQ(ReadAttribute(client, "RunTimeout", kDat), stored) << "read back at start";
            EXPECT_EQ(ReadAttribute(client, "RunTimer", kCnC), stored);
        }

        WriteLog log;
        std::thread writer([&] {
            std::string holds = stored.empty() ? "30" : stored;
            for (int i = 0;; ++i) {
                bool number = true;
                const std::string text = ValueOf(round, i, number);
                if (number) holds = text;
                {
                    std::lock_guard lock(log.Mutex);
                    log.InFlight = holds;
                }
                if (client.Set("RunTimeout", kDat, text) != 0) return;  // killed
                std::lock_guard lock(log.Mutex);
                log.Confirmed = holds;
                ++log.Count;
            }
        });
        // Some writes are confirmed, then the kill comes at a random moment.
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (log.Count < 5 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
        runnoch.KillNow();
        writer.join();
        ASSERT_GE(log.Count, 5) << "too few writes were confirmed";

        CRegFile reg;
        ASSERT_EQ(reg.Open(file), 0) << "the parameter file must open after a kill";
        ASSERT_EQ(reg.ReadString("RunTimeout", stored), 0);
        EXPECT_TRUE(stored == log.Confirmed || stored == log.InFlight)
            << "stored " << stored << ", confirmed " << log.Confirmed << ", in flight "
            << log.InFlight << " after " << log.Count << " writes";
        uint32_t type = 0, length = 0;
        EXPECT_EQ(reg.ReadValue("RunTimeout", type, nullptr, length), 34);
        EXPECT_EQ(type, CRegFile::kTypeText);
        EXPECT_EQ(length, stored.size() + 1);
        // Nothing but the one value and the documented layout around it.
        char name[64];
        char data[64];
        uint32_t nameLength = sizeof name, dataLength = sizeof data;
        EXPECT_EQ(reg.EnumValue(1, name, nameLength, type, data, dataLength), 2);
        const std::string bytes = runnoch.ReadFile(".RTDB.par");
        ASSERT_GE(bytes.size(), 264u);
        EXPECT_EQ(bytes.substr(0, 8), std::string("\x01\0\0\0\0\x01\0\0", 8));
    }
}

}  // namespace
}  // namespace rn
