// "AUDIT.TXT" of the real Runnoch: the writes of two TCP clients and of
// runnoch-cli --dde with their peers, old and new values and results; a
// refused write and a refused log-in; the user a session says it acts for;
// forces as FORCE lines and `runnoch-cli forced` with its exit codes; a
// value with a line feed kept on one line; a line that survives a SIGKILL
// one second after its write; and a data directory that cannot be written,
// which the run-time reports once and otherwise ignores.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/files/audit_line.h"
#include "tests/support/rtdb_test_client.h"
#include "tests/support/run_program.h"
#include "tests/support/runnoch_process.h"

namespace rn {
namespace {

using test::CRtdbTestClient;
using test::CRunnochProcess;
using testing::ProgramResult;

constexpr int32_t kVal = 1, kSvM = 2, kSvV = 3, kDat = 17;

const char* const kObjects =
    "DI x y Lamp\n"
    "DO x y Motor\n"
    "DAT 1 = D1\n  Format = int\n  Unit = -\n"
    "DAT 1 = Note\n  Format = string\n  Unit = -\n";

std::string Configuration(const std::string& extra = std::string()) {
    return std::string("H TARVENHOLT\n") + kObjects + extra + "END\n";
}

std::string CliBinary() {
    if (const char* v = std::getenv("RUNNOCH_CLI"); v && *v) return v;
    return RUNNOCH_CLI_DEFAULT;
}

std::vector<CAuditLine> AuditLines(const CRunnochProcess& runnoch) {
    std::vector<CAuditLine> lines;
    std::istringstream in(runnoch.ReadFile("AUDIT.TXT"));
    std::string text;
    while (std::getline(in, text)) {
        CAuditLine line;
        EXPECT_TRUE(ParseAuditLine(text, line)) << "not an audit line: " << text;
        lines.push_back(line);
    }
    return lines;
}

using LinePredicate = std::function<bool(const CAuditLine&)>;

// The first line that matches, waiting up to 5 seconds for it to be written.
bool FindLine(const CRunnochProcess& runnoch, const LinePredicate& match, CAuditLine& found) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        for (const CAuditLine& line : AuditLines(runnoch))
            if (match(line)) {
                found = line;
                return true;
            }
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

LinePredicate Write(const std::string& event, const std::string& object, const std::string& written) {
    return [=](const CAuditLine& l) {
        return l.m_Event == event && l.m_Object == object && l.m_Written.m_Text == written;
    };
}

// "TCP 127.0.0.1:<local port of the client> session <n>" starts the client's
// lines.
std::string TcpPrefix(CRtdbTestClient& client) {
    CSocketAddress local;
    client.RequestSocket().GetSockName(local);
    return "TCP 127.0.0.1:" + std::to_string(local.Port()) + " session ";
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// One Runnoch with a password for the tests that only add lines.
class AuditTrailTest : public ::testing::Test {
protected:
    static constexpr const char* kPassword = "secret-pw";

    static void SetUpTestSuite() {
        s_Runnoch = new CRunnochProcess(Configuration());
        ASSERT_TRUE(s_Runnoch->Start(kPassword)) << s_Runnoch->Error();
    }
    static void TearDownTestSuite() {
        EXPECT_TRUE(s_Runnoch->Stop()) << s_Runnoch->Error();
        delete s_Runnoch;
        s_Runnoch = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(s_Runnoch && s_Runnoch->Running()); }

    static ProgramResult Cli(std::vector<std::string> args) {
        args.insert(args.begin(), {"--port", std::to_string(s_Runnoch->Port()), "--password", kPassword});
        return testing::RunProgram(CliBinary(), args, s_Runnoch->Directory(), "", 20);
    }
    static ProgramResult DdeCli(const std::vector<std::string>& args) {
        std::vector<std::string> all{"--dde"};
        all.insert(all.end(), args.begin(), args.end());
        return testing::RunProgram(CliBinary(), all, s_Runnoch->Directory(), "", 20);
    }
    static void LogIn(CRtdbTestClient& client) {
        ASSERT_TRUE(client.Connect(s_Runnoch->Port()));
        ASSERT_EQ(client.Login(kPassword), rtdb::Done);
    }

    static CRunnochProcess* s_Runnoch;
};
CRunnochProcess* AuditTrailTest::s_Runnoch = nullptr;

TEST_F(AuditTrailTest, EveryClientsWritesWithPeerValuesAndResults) {
    CRtdbTestClient a;
    LogIn(a);
    const std::string aWho = TcpPrefix(a);
    ASSERT_EQ(a.Set("D1", kDat, "5"), 0);
    EXPECT_EQ(a.Set("Lamp", kVal, "1"), 3);    // an input's value is not written from outside
    EXPECT_EQ(a.Set("NoSuch", kVal, "1"), 2);
    ProgramResult b = Cli({"set", "D1.Dat", "7"});
    ASSERT_EQ(b.ExitCode, 0) << b.Output;
    CRtdbTestClient guesser;
    ASSERT_TRUE(guesser.Connect(s_Runnoch->Port()));
    const std::string guesserWho = TcpPrefix(guesser);
    EXPECT_EQ(guesser.Login("a-wrong-guess"), rtdb::Closed);
    ProgramResult dde = DdeCli({"set", "D1.Dat", "9"});
    ASSERT_EQ(dde.ExitCode, 0) << dde.Output;
    a.Close();

    CAuditLine line;
    ASSERT_TRUE(FindLine(*s_Runnoch, Write("SET", "D1", "5"), line));
    EXPECT_TRUE(StartsWith(line.m_Who, aWho)) << line.m_Who;
    EXPECT_EQ(line.m_Attribute, ".Dat");
    EXPECT_EQ(line.m_Result, "done");
    const std::string aSession = line.m_Who;

    ASSERT_TRUE(FindLine(*s_Runnoch, Write("SET", "Lamp", "1"), line));
    EXPECT_EQ(line.m_Who, aSession);
    EXPECT_EQ(line.m_Attribute, ".Val");
    EXPECT_TRUE(line.m_Before.m_Present);
    EXPECT_EQ(line.m_Result, "refused 3 wrong attribute");
    ASSERT_TRUE(FindLine(*s_Runnoch, Write("SET", "NoSuch", "1"), line));
    EXPECT_FALSE(line.m_Before.m_Present);
    EXPECT_EQ(line.m_Result, "refused 2 unknown object");

    // runnoch-cli: another session, the value a wrote before.
    ASSERT_TRUE(FindLine(*s_Runnoch, Write("SET", "D1", "7"), line));
    EXPECT_TRUE(std::regex_match(line.m_Who, std::regex("TCP 127\\.0\\.0\\.1:[0-9]+ session [0-9]+")))
        << line.m_Who;
    EXPECT_NE(line.m_Who, aSession);
    EXPECT_EQ(line.m_Before.m_Text, "5");
    EXPECT_EQ(line.m_Result, "done");
    const std::string bSession = line.m_Who;

    // runnoch-cli --dde: the client's process id as the socket tells it.
    ASSERT_TRUE(FindLine(*s_Runnoch, Write("SET", "D1", "9"), line));
    EXPECT_TRUE(std::regex_match(line.m_Who, std::regex("DDE pid [1-9][0-9]* conversation [0-9]+")))
        << line.m_Who;
    EXPECT_EQ(line.m_Attribute, ".Dat");
    EXPECT_EQ(line.m_Before.m_Text, "7");
    EXPECT_EQ(line.m_Result, "done");

    // Log-ins, accepted and refused, and the ends of the sessions.
    for (const std::string& who : {aSession, bSession}) {
        SCOPED_TRACE(who);
        EXPECT_TRUE(FindLine(*s_Runnoch, [&](const CAuditLine& l) { return l.m_Event == "CONNECT" && l.m_Who == who; }, line));
        EXPECT_TRUE(FindLine(*s_Runnoch, [&](const CAuditLine& l) { return l.m_Event == "LOGIN" && l.m_Who == who; }, line));
        EXPECT_EQ(line.m_Result, "done");
        EXPECT_TRUE(FindLine(*s_Runnoch, [&](const CAuditLine& l) { return l.m_Event == "DISCONNECT" && l.m_Who == who; }, line));
    }
    ASSERT_TRUE(FindLine(*s_Runnoch, [&](const CAuditLine& l) {
        return l.m_Event == "LOGIN" && StartsWith(l.m_Who, guesserWho);
    }, line));
    EXPECT_EQ(line.m_Result, "refused wrong password");

    // No password, right or wrong, is ever written.
    const std::string text = s_Runnoch->ReadFile("AUDIT.TXT");
    EXPECT_EQ(text.find(kPassword), std::string::npos);
    EXPECT_EQ(text.find("a-wrong-guess"), std::string::npos);
}

TEST_F(AuditTrailTest, ForcesAreFORCELinesAndForcedListsThem) {
    CRtdbTestClient a;
    LogIn(a);
    ASSERT_EQ(a.Set("Motor", kSvM, "1"), 0);
    ASSERT_EQ(a.Set("Motor", kSvV, "1"), 0);
    ASSERT_EQ(Cli({"set", "Lamp.SvM", "1"}).ExitCode, 0);
    std::string lampValue;
    ASSERT_EQ(a.Get("Lamp", kSvV, lampValue), 0);
    CAuditLine line;
    ASSERT_TRUE(FindLine(*s_Runnoch, Write("FORCE ON", "Lamp", "1"), line));
    ASSERT_TRUE(FindLine(*s_Runnoch, Write("FORCE ON", "Motor", "1"), line));
    const std::string aSession = line.m_Who;
    EXPECT_EQ(line.m_Attribute, ".SvM");
    EXPECT_EQ(line.m_Before.m_Text, "0");
    EXPECT_EQ(line.m_Forced.m_Text, "0");  // the service value when forcing began
    ASSERT_TRUE(FindLine(*s_Runnoch, Write("FORCE VALUE", "Motor", "1"), line));
    EXPECT_EQ(line.m_Forced.m_Text, "1");
    const std::string valueTime = line.m_Time;

    const std::string audit = s_Runnoch->Directory() + "AUDIT.TXT";
    ProgramResult forced = Cli({"forced", audit});
    EXPECT_EQ(forced.ExitCode, 1) << forced.Output;
    std::istringstream listed(forced.Output);
    std::string lamp, motor, more;
    std::getline(listed, lamp);
    std::getline(listed, motor);
    EXPECT_FALSE(std::getline(listed, more)) << forced.Output;
    EXPECT_TRUE(std::regex_match(lamp, std::regex("Lamp\tforced \"" + lampValue +
                                                  "\"\tsince [-0-9]+ [0-9:.]+ by TCP 127\\.0\\.0\\.1:[0-9]+ session [0-9]+")))
        << lamp;
    EXPECT_TRUE(StartsWith(motor, "Motor\tforced \"1\"\tsince ")) << motor;
    EXPECT_NE(motor.find(" by " + aSession + ", value set " + valueTime + " by " + aSession), std::string::npos)
        << motor;

    // Without the audit file the objects are still listed.
    forced = Cli({"forced"});
    EXPECT_EQ(forced.ExitCode, 1);
    EXPECT_NE(forced.Output.find("Motor\tforced \"1\"\tnot in the audit file"), std::string::npos) << forced.Output;

    ASSERT_EQ(a.Set("Motor", kSvM, "0"), 0);
    ASSERT_EQ(a.Set("Lamp", kSvM, "0"), 0);
    ASSERT_TRUE(FindLine(*s_Runnoch, Write("FORCE OFF", "Motor", "0"), line));
    EXPECT_EQ(line.m_Forced.m_Text, "1");  // the value that was forced until now
    ASSERT_TRUE(FindLine(*s_Runnoch, Write("FORCE OFF", "Lamp", "0"), line));
    forced = Cli({"forced", audit});
    EXPECT_EQ(forced.ExitCode, 0) << forced.Output;
    EXPECT_EQ(forced.Output, "no object is forced\n");

    // `grep FORCE` tells the whole story of the forces, in order.
    std::vector<std::string> story;
    for (const CAuditLine& l : AuditLines(*s_Runnoch))
        if (StartsWith(l.m_Event, "FORCE")) story.push_back(l.m_Event + " " + l.m_Object);
    EXPECT_EQ(story, (std::vector<std::string>{"FORCE ON Motor", "FORCE VALUE Motor", "FORCE ON Lamp",
                                               "FORCE OFF Motor", "FORCE OFF Lamp"}));
}

TEST_F(AuditTrailTest, ValuesStayOnOneLineAndReadBack) {
    CRtdbTestClient a;
    LogIn(a);
    const std::string awkward = "first line\nsecond\tcolumn \"quoted\" back\\slash\r\x01 end";
    const std::string longValue(2000, 'L');
    ASSERT_EQ(a.Set("Note", kDat, awkward), 0);
    ASSERT_EQ(a.Set("Note", kDat, longValue), 0);
    CAuditLine line;
    ASSERT_TRUE(FindLine(*s_Runnoch, Write("SET", "Note", awkward), line));
    ASSERT_TRUE(FindLine(*s_Runnoch, [](const CAuditLine& l) { return l.m_Object == "Note" && l.m_Written.Cut(); }, line));
    EXPECT_EQ(line.m_Written.m_Length, longValue.size());
    EXPECT_EQ(line.m_Written.m_Text, std::string(kAuditValueLimit, 'L'));
    EXPECT_EQ(line.m_Before.m_Text, awkward);
    // Every line of the file is one whole audit line.
    const std::string text = s_Runnoch->ReadFile("AUDIT.TXT");
    const auto lines = AuditLines(*s_Runnoch);
    EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')), lines.size());
}

// ActFor: the name a session states is added to its "who", bounded and
// checked by the run-time; a refused name, an empty one, and a client that
// never states one leave the session named alone.
TEST_F(AuditTrailTest, ActForNamesTheUserWithTheSessionAndNothingElse) {
    struct CCase {
        const char* m_Label;
        std::string m_First;   // stated first and accepted ("" none)
        bool m_State;          // whether the client sends ActFor at all
        std::string m_Name;    // then stated
        int32_t m_Result;      // ActFor's answer
        std::string m_For;     // the " for ..." part expected in the write's line
    };
    const std::string longest(rtdb::kMaxActForLength - 6, 'n');
    const std::vector<CCase> cases = {
        {"a name", "", true, "opcua:alice", 0, " for opcua:alice"},
        {"the longest name", "", true, "opcua:" + longest, 0, " for opcua:" + longest},
        {"quotes, backslash, UTF-8", "", true, "web:J\xc3\xbcrgen \"J\\\"", 0, " for web:J\xc3\xbcrgen \"J\\\""},
        {"a name too long", "opcua:first", true, "opcua:" + longest + "x", rtdb::ResultTooLargeData, ""},
        {"a tab", "opcua:first", true, "opcua:eve\tSET\tforged", rtdb::ResultWrongAttribute, ""},
        {"a line feed", "opcua:first", true, "opcua:eve\n2030-01-01 00:00:00.000\tSTOP\tsystem", rtdb::ResultWrongAttribute, ""},
        {"a carriage return", "", true, "opcua:eve\r", rtdb::ResultWrongAttribute, ""},
        {"DEL", "", true, std::string("opcua:eve\x7f"), rtdb::ResultWrongAttribute, ""},
        {"nobody, after a name", "opcua:first", true, "", 0, ""},
        {"an older client that never states one", "", false, "", 0, ""},
    };
    int value = 1000;
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.m_Label);
        CRtdbTestClient client;
        LogIn(client);
        const std::string prefix = TcpPrefix(client);
        rtdb::CMessage reply;
        if (!c.m_First.empty()) {
            ASSERT_TRUE(client.Request(rtdb::ActFor, "", 0, c.m_First, reply));
            ASSERT_EQ(reply.m_Header.m_Result, 0);
        }
        if (c.m_State) {
            ASSERT_TRUE(client.Request(rtdb::ActFor, "", 0, c.m_Name, reply));
            EXPECT_EQ(reply.m_Header.m_Code, rtdb::ActFor);
            EXPECT_EQ(reply.m_Header.m_Result, c.m_Result);
            EXPECT_EQ(reply.m_Header.m_Length, static_cast<int32_t>(rtdb::kMinMessageLength));
        }
        const std::string written = std::to_string(++value);
        ASSERT_EQ(client.Set("D1", kDat, written), 0);
        client.Close();

        CAuditLine line;
        ASSERT_TRUE(FindLine(*s_Runnoch, Write("SET", "D1", written), line));
        ASSERT_TRUE(StartsWith(line.m_Who, prefix)) << line.m_Who;
        const std::string rest = line.m_Who.substr(prefix.size());
        const std::size_t digits = rest.find_first_not_of("0123456789");
        ASSERT_NE(digits, 0u) << line.m_Who;
        EXPECT_EQ(digits == std::string::npos ? std::string() : rest.substr(digits), c.m_For) << line.m_Who;
    }
    // Whatever was stated, every line of the file is still one whole audit
    // line of nine fields, and no refused name reached the file.
    const std::string text = s_Runnoch->ReadFile("AUDIT.TXT");
    EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')), AuditLines(*s_Runnoch).size());
    EXPECT_EQ(text.find("opcua:eve"), std::string::npos);
    EXPECT_EQ(text.find("forged"), std::string::npos);
}

// A Runnoch of its own for each of the tests below.
TEST(AuditTrailRun, ALineSurvivesASigkillOneSecondAfterItsWrite) {
    CRunnochProcess runnoch(Configuration());
    ASSERT_TRUE(runnoch.Start()) << runnoch.Error();
    CRtdbTestClient client;
    ASSERT_TRUE(client.Connect(runnoch.Port()));
    ASSERT_EQ(client.Set("D1", kDat, "42"), 0);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    runnoch.KillNow();
    bool found = false;
    for (const CAuditLine& line : AuditLines(runnoch))
        found = found || (line.m_Event == "SET" && line.m_Object == "D1" && line.m_Written.m_Text == "42");
    EXPECT_TRUE(found) << runnoch.ReadFile("AUDIT.TXT");
}

// Makes `directory` unwritable: by its mode, or for root (whom modes do not
// stop) with the immutable flag. False when neither works here.
bool MakeReadOnly(const std::string& directory, bool on) {
    if (::geteuid() != 0) return ::chmod(directory.c_str(), on ? 0555 : 0755) == 0 || !on;
    const ProgramResult chattr = testing::RunProgram("/usr/bin/chattr", {on ? "+i" : "-i", directory}, "/", "", 10);
    if (chattr.ExitCode != 0) return false;
    if (!on) return true;
    const std::string probe = directory + "/probe";
    if (FILE* f = std::fopen(probe.c_str(), "w")) {
        std::fclose(f);
        std::remove(probe.c_str());
        testing::RunProgram("/usr/bin/chattr", {"-i", directory}, "/", "", 10);
        return false;
    }
    return true;
}

int CountOf(const std::string& text, const std::string& what) {
    int count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

TEST(AuditTrailRun, AnUnwritableAuditFileIsReportedOnceAndTheRunTimeGoesOn) {
    // How the audit file is made unwritable.
    enum class CFault {
        ReadOnlyDirectory,  // the directory is made immutable: no rotation
        FullDisk,           // AUDIT.TXT is /dev/full: no write
    };
    struct Case {
        const char* m_What;
        CFault m_Fault;
        const char* m_Message;
    };
    const Case cases[] = {
        {"a data directory that becomes read-only (the file cannot be rotated)", CFault::ReadOnlyDirectory,
         "Audit file not rotated:"},
        {"a full disk", CFault::FullDisk, "Audit file not written: No space left on device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_What);
        const bool fullDisk = c.m_Fault == CFault::FullDisk;
        if (fullDisk && ::access("/dev/full", W_OK) != 0) continue;
        // Rotation at 1 KiB: a dozen writes need it.
        CRunnochProcess runnoch(Configuration(
            "PAR 1 = _AuditFileSizePar\n  Cat = PP\n  Unit = -\n  InitValue = 1\n  Format = int\n"));
        if (fullDisk) std::filesystem::create_symlink("/dev/full", runnoch.Directory() + "AUDIT.TXT");
        ASSERT_TRUE(runnoch.Start()) << runnoch.Error();
        std::string directory = runnoch.Directory();
        directory.pop_back();
        if (!fullDisk && !MakeReadOnly(directory, true)) {
            // Root without the right to set the immutable flag.
            std::cerr << "not run here: " << directory << " cannot be made read-only\n";
            continue;
        }
        CRtdbTestClient client;
        ASSERT_TRUE(client.Connect(runnoch.Port()));
        // Every write is answered as before; a wait for the disk would show
        // as a reply missing its 5-second time-out.
        for (int i = 0; i < 200; ++i) ASSERT_EQ(client.Set("D1", kDat, std::to_string(i)), 0) << i;
        std::string sulog;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (CountOf(sulog = runnoch.ReadFile("SULOG.TXT"), c.m_Message) == 0 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (int i = 0; i < 50; ++i) ASSERT_EQ(client.Set("D1", kDat, std::to_string(i)), 0) << i;
        std::string value;
        EXPECT_EQ(client.Get("D1", kDat, value), 0);
        EXPECT_EQ(value, "49");
        client.Close();
        if (!fullDisk) MakeReadOnly(directory, false);
        EXPECT_TRUE(runnoch.Stop()) << runnoch.Error();
        sulog = runnoch.ReadFile("SULOG.TXT");
        EXPECT_EQ(CountOf(sulog, c.m_Message), 1) << sulog;
        if (!fullDisk) {
            // Nothing was lost: the file went on beyond its size (and may
            // have been rotated once the directory was writable again).
            int sets = 0;
            for (const char* name : {"AUDIT.OLD.TXT", "AUDIT.TXT"}) {
                std::istringstream in(runnoch.ReadFile(name));
                std::string text;
                CAuditLine line;
                while (std::getline(in, text)) sets += ParseAuditLine(text, line) && line.m_Event == "SET";
            }
            EXPECT_GE(sets, 250);
        }
    }
}

}  // namespace
}  // namespace rn
