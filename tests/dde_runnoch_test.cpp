// The DDE service of the real Runnoch program: values as the RTDB protocol
// reads them, pokes, the topic check, advise loops under bursts and with a
// client that stops reading, the socket's place and modes, a second run-time,
// another user, hostile peers, and runnoch-cli --dde.
//
// Each test process has a runtime directory of its own (XDG_RUNTIME_DIR, see
// tests/support/private_runtime_dir.cc), so the service "VS" of one test
// never meets another test's.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "dde/dde_client.h"
#include "dde/dde_directory.h"
#include "tests/support/rtdb_test_client.h"
#include "tests/support/run_program.h"
#include "tests/support/runnoch_process.h"

namespace rn {
namespace {

using dde::CDdeClient;
using dde::CMessage;
using dde::MessageType;
using Status = CDdeClient::Status;
using test::CRtdbTestClient;
using test::CRunnochProcess;
namespace fs = std::filesystem;

// Attribute numbers passed to the RTDB test client's Get and Set; the cases below pair the item
// suffixes .Val and .Dat with kVal and kDat, and the stopped-client test reads kCnR of timer T as
// its tick count.
constexpr int kVal = 1, kCnR = 10, kDat = 17;

// Two digital objects (Lamp as input, Motor as output), an int data object D1 and a timer T; the
// tests expect Lamp.Val to read "2" and D1.Dat to start at "0".
const char* const kConfiguration =
    "H TARVENHOLT\n"
    "DI x y Lamp\n"
    "DO x y Motor\n"
    "DAT 1 = D1\n  Format = int\n  Unit = -\n"
    "TI 1 = T\n  Clock = \"100ms\"\n  Const = 1000000\n"
    "END\n";

// A non-empty RUNNOCH_CLI in the environment wins; an unset or empty one falls back to the
// compile-time default path.
std::string CliBinary() {
    if (const char* v = std::getenv("RUNNOCH_CLI"); v && *v) return v;
    return RUNNOCH_CLI_DEFAULT;
}

std::string ServiceDir() {
    std::string dir = dde::ServiceDirectory();
    // Drops the final character of the path dde::ServiceDirectory returns; lstat, mkdir, symlink
    // and opendir then work on this shortened path as the service directory itself.
    dir.pop_back();
    return dir;
}

// Waits for `condition` up to `seconds`.
template <class F>
bool WaitFor(F condition, int seconds = 10) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The condition is tested before the deadline, so one that already holds returns true at once;
    // otherwise it is polled every 20 ms and false comes only after `seconds` have passed.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Start is not run from SetUp, so a test can prepare the service directory before the run-time
// exists; gtest builds a new fixture, and so a new run-time, for every test.
class DdeRunnochTest : public ::testing::Test {
protected:
    // Order matters: the run-time must be up before the TCP client can reach its port and the DDE
    // client can find service "VS" with topic "IL".
    void Start() {
        ASSERT_TRUE(m_Runnoch.Start()) << m_Runnoch.Error();
        ASSERT_TRUE(m_Tcp.Connect(m_Runnoch.Port()));
        ASSERT_EQ(m_Dde.Connect("VS", "IL"), Status::Ok) << m_Dde.Error();
    }
    // The clients are closed before the run-time stops; Stop is skipped when a test already
    // stopped the run-time itself.
    void TearDown() override {
        m_Dde.Close();
        m_Tcp.Close();
        if (m_Runnoch.Running()) {
            EXPECT_TRUE(m_Runnoch.Stop()) << m_Runnoch.Error();
        }
    }
    // The failure is non-fatal, so on an error the returned text stays empty and the caller's
    // comparison fails with the object's name attached.
    std::string TcpGet(const std::string& name, int attribute) {
        std::string value;
        EXPECT_EQ(m_Tcp.Get(name, attribute, value), 0) << name;
        return value;
    }

    CRunnochProcess m_Runnoch{kConfiguration};
    CRtdbTestClient m_Tcp;
    CDdeClient m_Dde;
};

TEST_F(DdeRunnochTest, RequestsAnswerTheTextOfTheProtocolsGetWithItsNul) {
    Start();
    // Gives D1.Dat a value other than its start value, so the D1.Dat case compares a written value
    // rather than the initial one.
    ASSERT_EQ(m_Tcp.Set("D1", kDat, "17"), 0);
    const struct {
        const char* m_Item;
        const char* m_Object;
        int m_Attribute;
    } cases[] = {{"Lamp.Val", "Lamp", kVal},
                 {"Motor.Val", "Motor", kVal},
                 {"D1.Dat", "D1", kDat},
                 {"D1.Val", "D1", kVal}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_Item);
        std::string value, raw;
        ASSERT_EQ(m_Dde.Request(c.m_Item, value, &raw), Status::Ok) << m_Dde.Error();
        EXPECT_EQ(value, TcpGet(c.m_Object, c.m_Attribute));
        // The raw DDE payload is the protocol text followed by exactly one NUL byte, e.g. "17"
        // arrives as the three bytes '1', '7', '\0'.
        EXPECT_EQ(raw, value + std::string(1, '\0'));
    }
    std::string value;
    EXPECT_EQ(m_Dde.Request("NoSuchObject.Val", value), Status::Refused);
}

TEST_F(DdeRunnochTest, PokesAreWrittenOrAnsweredZero) {
    Start();
    const struct {
        const char* m_Name;
        const char* m_Item;
        const char* m_Value;
        Status m_Answer;
        const char* m_Object;
        int m_Attribute;
        const char* m_After;
    } cases[] = {
        {"writable data value", "D1.Dat", "42", Status::Ok, "D1", kDat, "42"},
        {"read-only value of a digital input", "Lamp.Val", "1", Status::Refused, "Lamp", kVal, "2"},
        {"no such object", "Nope.Val", "1", Status::Refused, "Lamp", kVal, "2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_Name);
        EXPECT_EQ(m_Dde.Poke(c.m_Item, c.m_Value), c.m_Answer) << m_Dde.Error();
        // Each case checks the object afterwards through TCP: D1.Dat now reads "42", while after
        // the two refused pokes Lamp.Val still reads "2".
        EXPECT_EQ(TcpGet(c.m_Object, c.m_Attribute), c.m_After);
    }
}

TEST_F(DdeRunnochTest, OnlyServiceVSWithTopicILIsServed) {
    Start();
    CDdeClient other;
    // A wrong or empty topic reaches the server and is refused by it; a wrong service name has
    // nobody serving it and gives NoService instead.
    EXPECT_EQ(other.Connect("VS", "XX"), Status::Refused);
    EXPECT_EQ(other.Connect("VS", ""), Status::Refused);
    EXPECT_EQ(other.Connect("VT", "IL"), Status::NoService);
    // The refused clients did not disturb the served one.
    std::string value;
    EXPECT_EQ(m_Dde.Request("Lamp.Val", value), Status::Ok);
}

TEST_F(DdeRunnochTest, ABurstOfChangesEndsWithTheLastValueAtTheClient) {
    Start();
    ASSERT_EQ(m_Dde.AdviseStart("D1.Dat"), Status::Ok);
    constexpr int kChanges = 300;
    // Each Set is answered before the next is sent, so the 300 values enter the run-time strictly
    // in the order 1 to 300.
    for (int i = 1; i <= kChanges; ++i) ASSERT_EQ(m_Tcp.Set("D1", kDat, std::to_string(i)), 0);
    std::string item, value;
    int advises = 0;
    // Advises may merge while earlier ones are still being sent, so the loop waits for the final
    // value "300" rather than counting 300 advises.
    while (value != std::to_string(kChanges)) {
        ASSERT_EQ(m_Dde.ReceiveAdvise(item, value, 10000), Status::Ok)
            << "last value seen: " << value << " after " << advises << " advises";
        EXPECT_EQ(item, "D1.Dat");
        ++advises;
    }
    EXPECT_LE(advises, kChanges);
    // Nothing older follows the last value. An advise carries the value at
    // its sending time, so a change that was queued while the one before it
    // was being sent may bring the last value once more: never another one.
    int again = 0;
    // A 300 ms window for stragglers: at most one repeat of "300" may follow, and any other value
    // fails the check.
    while (m_Dde.ReceiveAdvise(item, value, 300) == Status::Ok) {
        EXPECT_EQ(value, std::to_string(kChanges)) << item;
        ASSERT_LE(++again, 1) << "the last value came more than twice";
    }

    // After an advise stop no further data comes.
    ASSERT_EQ(m_Dde.AdviseStop("D1.Dat"), Status::Ok);
    // Once the advise loop is stopped, a change of D1.Dat must produce no advise within 300 ms.
    ASSERT_EQ(m_Tcp.Set("D1", kDat, "1"), 0);
    EXPECT_EQ(m_Dde.ReceiveAdvise(item, value, 300), Status::Timeout);
}

TEST_F(DdeRunnochTest, SocketAndDirectoryAreTheUsersAloneAndTheSocketGoesAtTheEnd) {
    Start();
    const std::string socket = dde::SocketPath("VS");
    struct stat st {};
    ASSERT_EQ(::lstat(ServiceDir().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Only the permission bits are compared: the directory must be 0700 and the socket 0600, both
    // owned by the effective user.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    ASSERT_EQ(::lstat(socket.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());

    // The DDE client is closed first so that only the run-time's own ending can remove the socket
    // file.
    m_Dde.Close();
    ASSERT_TRUE(m_Runnoch.Stop());
    EXPECT_FALSE(fs::exists(socket));
}

// A socket left behind by a run-time that crashed: nobody listens on it.
void MakeStaleSocket(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying at most sizeof sun_path - 1 bytes into a zeroed address keeps the path
    // NUL-terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // Binding creates the socket file; closing without listen leaves a path on which any connect
    // fails.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

TEST_F(DdeRunnochTest, AStaleSocketIsReplaced) {
    // mkdir must succeed, so the directory did not exist yet; it is made with the mode the service
    // expects, so only the stale socket is out of place.
    ASSERT_EQ(::mkdir(ServiceDir().c_str(), 0700), 0);
    MakeStaleSocket(dde::SocketPath("VS"));
    Start();
    std::string value;
    EXPECT_EQ(m_Dde.Request("Lamp.Val", value), Status::Ok);
    // Replacing the stale socket must go unlogged: the startup log may not contain "DDE" at all.
    EXPECT_EQ(m_Runnoch.ReadFile("SULOG.TXT").find("DDE"), std::string::npos);
}

// Each case leaves the service path in a different unsafe shape; the run-time must still start and
// answer TCP, serve no DDE, and log "DDE service not started: " together with the case's reason.
TEST(DdeDirectoryTest, AnUnsafeDirectoryMeansNoDdeAndTheRunTimeGoesOn) {
    const struct {
        const char* m_Name;
        const char* m_Reason;
        void (*m_Prepare)(const std::string& dir);
    } cases[] = {
        {"directory open to others", "has mode 0755, not 0700",
         [](const std::string& dir) { ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0); }},
        {"symbolic link to a directory", "is not a directory",
         [](const std::string& dir) {
             // The link target has the correct mode 0700, so the reason "is not a directory" can
             // only come from the path being a link.
             const std::string target = dir + "-elsewhere";
             ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
             ASSERT_EQ(::symlink(target.c_str(), dir.c_str()), 0);
         }},
        {"a file in its place", "is not a directory",
         [](const std::string& dir) { std::ofstream(dir) << "x"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_Name);
        const std::string dir = ServiceDir();
        std::error_code ec;
        // Clears what the previous case left; the error_code form ignores a path that does not
        // exist, and remove_all removes a symbolic link, not its target.
        fs::remove_all(dir, ec);
        fs::remove_all(dir + "-elsewhere", ec);
        c.m_Prepare(dir);
        CRunnochProcess runnoch(kConfiguration);
        ASSERT_TRUE(runnoch.Start()) << runnoch.Error();
        CRtdbTestClient tcp;
        ASSERT_TRUE(tcp.Connect(runnoch.Port()));
        std::string value;
        EXPECT_EQ(tcp.Get("Lamp", kVal, value), 0);
        CDdeClient dde;
        // Any status but Ok is accepted, since no service socket was set up for the client to
        // reach.
        EXPECT_NE(dde.Connect("VS", "IL"), Status::Ok);
        const std::string log = runnoch.ReadFile("SULOG.TXT");
        EXPECT_NE(log.find("DDE service not started: "), std::string::npos) << log;
        EXPECT_NE(log.find(c.m_Reason), std::string::npos) << log;
        tcp.Close();
        EXPECT_TRUE(runnoch.Stop());
    }
}

TEST_F(DdeRunnochTest, ASecondRunTimeServesTcpWhileTheFirstKeepsTheService) {
    Start();
    struct stat before {};
    // The socket's inode is recorded so the test can prove later that the second run-time neither
    // replaced nor removed it.
    ASSERT_EQ(::lstat(dde::SocketPath("VS").c_str(), &before), 0);
    {
        CRunnochProcess second(kConfiguration);
        ASSERT_TRUE(second.Start()) << second.Error();
        CRtdbTestClient tcp;
        ASSERT_TRUE(tcp.Connect(second.Port()));
        std::string value;
        EXPECT_EQ(tcp.Get("Lamp", kVal, value), 0);
        const std::string log = second.ReadFile("SULOG.TXT");
        EXPECT_NE(
            log.find("DDE service not started: service \"VS\" is held by another running program"),
            std::string::npos)
            << log;
        ASSERT_EQ(m_Dde.Poke("D1.Dat", "5"), Status::Ok);
        // The TCP client here belongs to the first run-time, so the value "5" shows that the poke
        // went to the service holder.
        EXPECT_EQ(TcpGet("D1", kDat), "5");  // the first run-time took the poke
        tcp.Close();
        EXPECT_TRUE(second.Stop());
    }
    // The second one's end left the first one's socket alone.
    struct stat after {};
    ASSERT_EQ(::lstat(dde::SocketPath("VS").c_str(), &after), 0);
    // The same inode after the second run-time stopped means its end left the first one's socket
    // in place.
    EXPECT_EQ(before.st_ino, after.st_ino);
    CDdeClient again;
    ASSERT_EQ(again.Connect("VS", "IL"), Status::Ok);
    std::string value;
    EXPECT_EQ(again.Request("D1.Dat", value), Status::Ok);
    EXPECT_EQ(value, "5");
}

TEST_F(DdeRunnochTest, AProcessOfAnotherUserCannotReadOrWrite) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
    // The runtime directory itself lets others pass, so that only the
    // service's own directory and socket keep them out.
    ASSERT_EQ(::chmod(std::getenv("XDG_RUNTIME_DIR"), 0755), 0);
    Start();
    const std::string socket = dde::SocketPath("VS");
    // The child drops its supplementary groups, then the group, then the user, to 65534; after
    // setuid it could no longer change its group.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(10);
        CDdeClient client;
        if (client.Open(socket) == Status::Ok) ::_exit(1);  // reached the socket
        if (::open(socket.c_str(), O_RDWR) >= 0) ::_exit(2);
        // If opendir fails, errno still holds its error, so exit 0 means the directory refused the
        // child with EACCES and 4 means some other refusal.
        if (::opendir(ServiceDir().c_str()) != nullptr) ::_exit(3);
        ::_exit(errno == EACCES ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: connected, 2: opened the socket, 3: listed the "
                                         "directory, 4: refused for another reason, 10: no setuid";
    std::string value;
    EXPECT_EQ(m_Dde.Request("Lamp.Val", value), Status::Ok);
}

// An encoding failure is reported through EXPECT, and whatever the frame holds is still returned.
std::vector<uint8_t> Frame(const CMessage& message) {
    std::vector<uint8_t> frame;
    EXPECT_TRUE(dde::Encode(message, frame));
    return frame;
}

CMessage Message(MessageType type, const std::string& text1 = "", const std::string& text2 = "",
                 const std::string& data = "") {
    CMessage m;
    m.m_Type = type;
    m.m_Text1 = text1;
    m.m_Text2 = text2;
    m.m_Data = data;
    return m;
}

// Joins frames so that a connect and a following message go out in a single SendRaw call.
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(DdeRunnochTest, HostilePeersEndOnlyTheirOwnConversation) {
    Start();
    // Holds its connection open and never says a word, all along.
    CDdeClient silent;
    // This silent client stays connected through every case, so the server must keep serving
    // others while one conversation sits idle.
    ASSERT_EQ(silent.Open(dde::SocketPath("VS")), Status::Ok);

    const std::vector<uint8_t> connect = Frame(Message(MessageType::Connect, "VS", "IL"));
    const std::vector<uint8_t> request = Frame(Message(MessageType::Request, "Lamp.Val"));
    std::vector<uint8_t> truncated = request;
    // Dropping the last three bytes leaves a frame whose announced length exceeds what is sent.
    truncated.resize(truncated.size() - 3);
    std::vector<uint8_t> noNul =
        Frame(Message(MessageType::Poke, "D1.Dat", "", std::string("1\0", 2)));
    // Per the line's own comment, the final byte of the encoded poke is the data's NUL, so
    // overwriting it leaves data "11" with no terminator.
    noNul.back() = '1';  // data "11" without its NUL
    const std::string garbage = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";

    const struct {
        const char* m_Name;
        std::vector<uint8_t> m_Bytes;
        bool m_HangUp;  // the client goes away itself
    } cases[] = {
        {"garbage", std::vector<uint8_t>(garbage.begin(), garbage.end()), false},
        {"length of 4 GiB", {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, false},
        {"empty body", {0, 0, 0, 0}, false},
        {"request before connect", request, false},
        {"second connect", connect + connect, false},
        {"server message from a client",
         connect + Frame(Message(MessageType::AdviseData, "Lamp.Val")), false},
        {"poke data without its NUL", connect + noNul, false},
        {"truncated message, then hang-up", connect + truncated, true},
        {"hang-up in the length", {0, 0}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_Name);
        CDdeClient hostile;
        ASSERT_EQ(hostile.Open(dde::SocketPath("VS")), Status::Ok);
        ASSERT_TRUE(hostile.SendRaw(c.m_Bytes.data(), c.m_Bytes.size()));
        // A hang-up case closes from the client side; every other case requires the server to
        // close the conversation within 5 seconds.
        if (c.m_HangUp)
            hostile.Close();
        else
            EXPECT_TRUE(hostile.WaitClosed(5000)) << "the server kept the conversation";
        std::string value;
        // After each hostile case the fixture's client must still get Lamp.Val with its usual
        // value "2".
        EXPECT_EQ(m_Dde.Request("Lamp.Val", value), Status::Ok) << m_Dde.Error();
        EXPECT_EQ(value, "2");
    }
    // The TCP side was not touched either.
    EXPECT_EQ(TcpGet("Lamp", kVal), "2");
}

// Runs runnoch-cli --dde with `args`; output is standard output and error.
testing::ProgramResult Cli(const std::vector<std::string>& args) {
    // "--dde" always comes first, then the test's arguments.
    std::vector<std::string> all = {"--dde"};
    all.insert(all.end(), args.begin(), args.end());
    return testing::RunProgram(CliBinary(), all, "/", "", 20);
}

// The cases share one run-time and run in order: "set writes" makes D1.Dat 5, which the next get
// and the watch case then expect. Exit code 0 means success, 1 an item that could not be read or
// written, 2 a usage or connection error; only the start of the output is compared.
TEST_F(DdeRunnochTest, CommandLineClientGetsSetsAndWatches) {
    Start();
    const struct {
        const char* m_Name;
        std::vector<std::string> m_Args;
        int m_Exit;
        const char* m_Output;  // the start of the output
    } cases[] = {
        {"get prints one value per line", {"get", "Lamp.Val", "D1.Dat"}, 0, "2\n0\n"},
        {"set writes", {"set", "D1.Dat", "5"}, 0, ""},
        {"the write is seen", {"get", "D1.Dat"}, 0, "5\n"},
        {"set of a read-only attribute",
         {"set", "Lamp.Val", "1"},
         1,
         "runnoch-cli: Lamp.Val was not written"},
        {"get of an unknown item prints no empty line",
         {"get", "Nope.Val"},
         1,
         "runnoch-cli: no data for Nope.Val"},
        {"watch prints the values and ends after N",
         {"watch", "Lamp.Val", "D1.Dat", "--count", "2"},
         0,
         "Lamp.Val 2\nD1.Dat 5\n"},
        {"a topic the server refuses",
         {"--topic", "XX", "get", "Lamp.Val"},
         2,
         "runnoch-cli: service \"VS\" refused the topic \"XX\""},
        {"no such service",
         {"--service", "Other", "get", "Lamp.Val"},
         2,
         "runnoch-cli: cannot reach "},
        {"no command", {}, 2, "runnoch-cli: no command given"},
        {"set without a value", {"set", "D1.Dat"}, 2, "runnoch-cli: set needs an item and a value"},
        {"a count of zero", {"watch", "D1.Dat", "--count", "0"}, 2, "runnoch-cli: --count needs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_Name);
        const testing::ProgramResult r = Cli(c.m_Args);
        EXPECT_EQ(r.ExitCode, c.m_Exit) << r.Output;
        EXPECT_TRUE(r.Output.starts_with(c.m_Output)) << r.Output;
    }
    // The same "get" without --dde also ends with exit code 2.
    const testing::ProgramResult other = testing::RunProgram(CliBinary(), {"get"}, "/", "", 20);
    EXPECT_EQ(other.ExitCode, 2);
}

TEST_F(DdeRunnochTest, WatchEndsOnSigtermWithExitZero) {
    Start();
    // The watch never ends on its own, so it must be stopped by SIGTERM; the test requires that it
    // did not time out, exited with 0, and printed Lamp.Val's first value.
    const testing::ProgramResult r =
        testing::RunProgram(CliBinary(), {"--dde", "watch", "Lamp.Val"}, "/", "", 20, 1000);
    EXPECT_FALSE(r.TimedOut);
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_TRUE(r.Output.starts_with("Lamp.Val 2\n")) << r.Output;
}

// runnoch-cli --dde watch as a child whose standard output the test reads.
class CWatchProcess {
public:
    // If pipe2 fails, no child is started and both m_Pid and m_Output stay -1, which the
    // destructor and ReadUntil rely on.
    explicit CWatchProcess(const std::vector<std::string>& items) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        std::vector<std::string> args = {CliBinary(), "--dde", "watch"};
        args.insert(args.end(), items.begin(), items.end());
        m_Pid = ::fork();
        if (m_Pid == 0) {
            ::dup2(out[1], 1);
            std::vector<char*> argv;
            // execv takes argv[0] as a path and does not search PATH, so CliBinary must name the
            // file; exit code 127 reports a failed exec.
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        // The parent closed the write end, so read reports end of file once the child exits; dup2
        // gave the child a descriptor 1 without close-on-exec, so its output outlives the exec.
        m_Output = out[0];
    }
    // Kills and reaps a child that Terminate has not already collected.
    ~CWatchProcess() {
        if (m_Pid > 0) {
            ::kill(m_Pid, SIGKILL);
            ::waitpid(m_Pid, nullptr, 0);
        }
        if (m_Output >= 0) ::close(m_Output);
    }
    // Reads lines into m_Last (item -> its last value) until `done` holds;
    // false after `seconds`.
    template <class F>
    bool ReadUntil(F done, int seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!done()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // The wait shrinks with each pass; an empty poll, whether from timeout or
            // interruption, just loops back to the deadline check.
            if (left.count() <= 0) return false;
            pollfd fd{m_Output, POLLIN, 0};
            if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[65536];
            const ssize_t n = ::read(m_Output, buffer, sizeof buffer);
            // End of file or a read error ends the wait with false, even before the deadline.
            if (n <= 0) return false;
            m_Partial.append(buffer, static_cast<std::size_t>(n));
            // A line cut across reads stays in m_Partial until its newline arrives, possibly in a
            // later call.
            for (std::size_t end; (end = m_Partial.find('\n')) != std::string::npos;) {
                const std::string line = m_Partial.substr(0, end);
                m_Partial.erase(0, end + 1);
                // Splits at the first space only, e.g. "D1.Dat 5" sets m_Last["D1.Dat"] to "5"; a
                // line without a space stores its whole text with an empty value.
                const std::size_t blank = line.find(' ');
                m_Last[line.substr(0, blank)] =
                    blank == std::string::npos ? "" : line.substr(blank + 1);
                ++m_Lines;
            }
        }
        return true;
    }
    // Exit code after SIGTERM, or -1.
    int Terminate() {
        ::kill(m_Pid, SIGTERM);
        // Only a normal exit gives its code; a child ended by a signal gives -1. m_Pid is reset so
        // the destructor does not kill again.
        int status = 0;
        const pid_t pid = ::waitpid(m_Pid, &status, 0);
        m_Pid = -1;
        return pid > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    pid_t Pid() const { return m_Pid; }

    std::map<std::string, std::string> m_Last;
    long m_Lines = 0;

private:
    pid_t m_Pid = -1;
    int m_Output = -1;
    std::string m_Partial;
};

// A timer T and `count` string data objects named S0 to S{count-1}.
std::string ManyTexts(int count) {
    std::string config = "H TARVENHOLT\nTI 1 = T\n  Clock = \"100ms\"\n  Const = 1000000\n";
    for (int i = 0; i < count; ++i)
        config += "DAT 1 = S" + std::to_string(i) + "\n  Format = string\n  Unit = -\n";
    return config + "END\n";
}

// A watch client that stops reading (SIGSTOP) while more than a thousand
// items change, again and again with long texts: the changes go on at full
// pace, the time base ticks, TCP requests are answered, another DDE client
// gets its last values, and once the stopped client reads again it ends up
// with the last value of every item.
TEST(DdeStoppedClientTest, AClientThatStopsReadingHoldsUpNobody) {
    // 1200 items and 3 rounds make 3600 changes, each 1500 characters long, while the watch client
    // is stopped.
    constexpr int kItems = 1200;
    constexpr int kRounds = 3;
    CRunnochProcess runnoch(ManyTexts(kItems));
    ASSERT_TRUE(runnoch.Start()) << runnoch.Error();
    CRtdbTestClient tcp;
    ASSERT_TRUE(tcp.Connect(runnoch.Port()));
    ASSERT_EQ(tcp.Set("T", kVal, "3"), 0);  // the timer counts on every tick

    std::vector<std::string> items;
    for (int i = 0; i < kItems; ++i) items.push_back("S" + std::to_string(i) + ".Dat");
    // The watch first prints one line per item, so 1200 lines mean it holds every start value
    // before it is stopped.
    CWatchProcess stopped(items);
    ASSERT_TRUE(stopped.ReadUntil([&] { return stopped.m_Lines >= kItems; }, 30))
        << "the watch printed " << stopped.m_Lines << " of its first values";
    // SIGSTOP freezes the watch while its connection stays open, so its socket fills up unread.
    ASSERT_EQ(::kill(stopped.Pid(), SIGSTOP), 0);

    CDdeClient other;
    ASSERT_EQ(other.Connect("VS", "IL"), Status::Ok) << other.Error();
    ASSERT_EQ(other.AdviseStart(items.front()), Status::Ok);
    ASSERT_EQ(other.AdviseStart(items.back()), Status::Ok);

    std::string ticks;
    ASSERT_EQ(tcp.Get("T", kCnR, ticks), 0);
    // Each round and item gets its own text, e.g. round 2, item 7 gives 1500 'c' characters
    // followed by "7".
    auto text = [](int round, int i) {
        return std::string(1500, char('a' + round)) + std::to_string(i);
    };
    // Every Set is answered before the next one, so the run-time takes all 3600 changes even with
    // a stopped reader.
    for (int round = 1; round <= kRounds; ++round)
        for (int i = 0; i < kItems; ++i)
            ASSERT_EQ(tcp.Set("S" + std::to_string(i), kDat, text(round, i)), 0)
                << "round " << round << ", item " << i;

    // The time base kept ticking.
    EXPECT_TRUE(WaitFor([&] {
        // The tick counter must move past the value read before the writes, showing the time base
        // kept running.
        std::string now;
        return tcp.Get("T", kCnR, now) == 0 && std::atoi(now.c_str()) > std::atoi(ticks.c_str());
    }));
    // The other client gets the last values.
    std::map<std::string, std::string> last;
    std::string item, value;
    // The other client reads until both the first and the last item carry their round-3 texts,
    // with at most 15 s between advises.
    while (last[items.front()] != text(kRounds, 0) ||
           last[items.back()] != text(kRounds, kItems - 1)) {
        ASSERT_EQ(other.ReceiveAdvise(item, value, 15000), Status::Ok) << other.Error();
        last[item] = value;
    }

    // Reading again, the stopped client ends up with every item's last value.
    ASSERT_EQ(::kill(stopped.Pid(), SIGCONT), 0);
    // After SIGCONT the watch gets 60 s to reach every item's round-3 text.
    const bool allLast = stopped.ReadUntil(
        [&] {
            for (int i = 0; i < kItems; ++i)
                if (stopped.m_Last[items[i]] != text(kRounds, i)) return false;
            return true;
        },
        60);
    // 1200 start lines plus 3600 changes would give 4800 lines if every change were delivered;
    // fewer lines show that missed changes were merged.
    EXPECT_TRUE(allLast) << "lines read: " << stopped.m_Lines;
    // Far more than the run-time keeps for one client changed while it was
    // stopped: what it missed was merged, not queued.
    EXPECT_LT(stopped.m_Lines, long{kItems} * (kRounds + 1));
    // Terminate also reaps the child, so the destructor no longer kills it.
    EXPECT_EQ(stopped.Terminate(), 0);
    tcp.Close();
    EXPECT_TRUE(runnoch.Stop());
}

}  // namespace
}  // namespace rn
