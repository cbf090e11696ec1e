// Runnoch as a service: its options, the password that never shows, starts
// that never wait for an operator, and the notify protocol a supervisor
// follows (readiness, watchdog, stopping) on a datagram socket the test owns.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/paths.h"
#include "tests/support/rtdb_test_client.h"
#include "tests/support/temp_dir.h"

namespace rn {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using testing::TempDir;

// One run of the real program with standard output and standard error kept
// apart, extra environment variables, and standard input a pipe the test
// writes to and keeps open until it closes it (as a terminal would be).
class CServiceRun {
public:
    CServiceRun(const std::string& dir, const std::vector<std::string>& args,
                const std::vector<std::string>& env, bool journalOnStdout = false,
                const std::string& programPath = std::string()) {
        int in[2], out[2], err[2];
        if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return;
        std::string journal;
        if (journalOnStdout) {
            struct stat info {};
            fstat(out[1], &info);
            journal = "JOURNAL_STREAM=" + std::to_string(info.st_dev) + ":" +
                      std::to_string(info.st_ino);
        }
        const std::string program =
            programPath.empty() ? testing::RunnochBinary() : programPath;
        m_Pid = fork();
        if (m_Pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            if (chdir(dir.c_str()) != 0) _exit(127);
            unsetenv("NOTIFY_SOCKET");
            unsetenv("JOURNAL_STREAM");
            unsetenv("RUNNOCH_PASSWORD");
            for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
            if (!journal.empty()) putenv(journal.data());
            // The watchdog is meant for this very process.
            const std::string pid = "WATCHDOG_PID=" + std::to_string(getpid());
            putenv(const_cast<char*>(pid.c_str()));
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        close(err[1]);
        m_In = in[1];
        m_Out = out[0];
        m_Err = err[0];
    }
    ~CServiceRun() {
        if (m_Pid > 0) {
            kill(m_Pid, SIGKILL);
            waitpid(m_Pid, nullptr, 0);
        }
        for (int fd : {m_In, m_Out, m_Err})
            if (fd >= 0) close(fd);
    }

    pid_t Pid() const { return m_Pid; }
    void Type(const std::string& text) {
        if (m_In >= 0 && write(m_In, text.data(), text.size()) < 0) {
        }
    }
    void CloseInput() {
        if (m_In >= 0) close(m_In);
        m_In = -1;
    }
    // Waits until standard output holds `text`; false after `seconds`.
    bool WaitForOutput(const std::string& text, int seconds = 15) {
        const auto until = Clock::now() + std::chrono::seconds(seconds);
        while (m_StdOut.find(text) == std::string::npos) {
            if (Clock::now() >= until || (m_Out < 0 && m_Err < 0)) return false;
            Pump(100);
        }
        return true;
    }
    // Waits for the end; the exit code, or -1 when it had to be killed.
    int WaitForExit(int seconds = 15) {
        const auto until = Clock::now() + std::chrono::seconds(seconds);
        while (Clock::now() < until) {
            Pump(50);
            int status = 0;
            if (waitpid(m_Pid, &status, WNOHANG) == m_Pid) {
                m_Pid = -1;
                while (m_Out >= 0 || m_Err >= 0) Pump(100);
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
        }
        return -1;
    }
    const std::string& StdOut() const { return m_StdOut; }
    const std::string& StdErr() const { return m_StdErr; }

private:
    void Pump(int ms) {
        pollfd fds[2] = {{m_Out, POLLIN, 0}, {m_Err, POLLIN, 0}};
        if (poll(fds, 2, ms) <= 0) return;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            int& fd = i == 0 ? m_Out : m_Err;
            if (n > 0) {
                (i == 0 ? m_StdOut : m_StdErr).append(buffer, static_cast<size_t>(n));
            } else {
                close(fd);
                fd = -1;
            }
        }
    }

    pid_t m_Pid = -1;
    int m_In = -1, m_Out = -1, m_Err = -1;
    std::string m_StdOut, m_StdErr;
};

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A port that something listens on for the test's lifetime.
class CBusyPort {
public:
    CBusyPort() {
        m_Fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t len = sizeof addr;
        if (bind(m_Fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            listen(m_Fd, 1) == 0 &&
            getsockname(m_Fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            m_Port = ntohs(addr.sin_port);
    }
    ~CBusyPort() { close(m_Fd); }
    int Port() const { return m_Port; }

private:
    int m_Fd = -1;
    int m_Port = 0;
};

constexpr const char* kSecret = "s3cret-Tank-7";

// Command lines that end by themselves: what they print where, and their
// exit code. Standard input stays open throughout, so a run that waited for
// an operator would time out instead.
TEST(RunnochOptions, CommandLinesThatEndByThemselves) {
    CBusyPort busy;
    ASSERT_NE(busy.Port(), 0);
    const std::string busyPort = std::to_string(busy.Port());
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        std::string out;      // on standard output ("" : nothing at all)
        std::string err;      // on standard error ("" : nothing at all)
        bool journal = false;  // standard output is "the journal"
    } cases[] = {
        {"help", {"--help"}, 0, "usage: Runnoch [OPTION]...", ""},
        {"version", {"--version"}, 0, "Runnoch 1.", ""},
        {"unknown option", {"--bogus", "app.tqd"}, 2, "", "unknown option --bogus\nusage: Runnoch"},
        {"port without value", {"--port"}, 2, "", "--port needs a value (N)"},
        {"port zero", {"--port", "0", "app.tqd"}, 2, "", "--port takes a number from 1 to 65535"},
        {"port too big", {"--port=65536", "app.tqd"}, 2, "", "--port takes a number"},
        {"port with letters", {"--port", "12ab", "app.tqd"}, 2, "", "not \"12ab\""},
        {"flag with a value", {"--no-prompt=yes", "app.tqd"}, 2, "", "--no-prompt takes no value"},
        {"password on the command line", {"--password", kSecret, "app.tqd"}, 2, "",
         "never given on the command line"},
        {"password file missing", {"--password-file", "nothing.txt", "app.tqd"}, 2, "",
         "cannot read the password file nothing.txt"},
        {"password file empty", {"--password-file", "empty.txt", "app.tqd"}, 2, "",
         "holds no password"},
        {"too many arguments", {"--no-prompt", "a", "b", "c", "d"}, 2, "",
         "at most three arguments"},
        {"unattended, configuration missing", {"--no-prompt", "missing.tqd"}, 1,
         "Cannot create RTDB: see SULOG file for details\n", ""},
        {"unattended, port busy", {"--no-prompt", "--port", busyPort, "app.tqd"}, 1,
         "\nCannot start the RTDB Server (port " + busyPort + ")\n", ""},
        {"unattended, port busy, journal", {"--no-prompt", "--port", busyPort, "app.tqd"}, 1,
         "\n<3>Cannot start the RTDB Server (port " + busyPort + ")\n", "", true},
    };
    TempDir dir;
    dir.Write("app.tqd", "H TARVENHOLT\nEND\n");
    dir.Write("empty.txt", "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CServiceRun run(dir.Dir(), c.args, {}, c.journal);
        EXPECT_EQ(run.WaitForExit(15), c.exitCode) << run.StdOut() << run.StdErr();
        if (c.out.empty())
            EXPECT_EQ(run.StdOut(), "");
        else
            EXPECT_TRUE(Contains(run.StdOut(), c.out)) << run.StdOut();
        if (c.err.empty())
            EXPECT_EQ(run.StdErr(), "");
        else
            EXPECT_TRUE(Contains(run.StdErr(), c.err)) << run.StdErr();
        // Nothing asks, nothing waits, the secret never shows.
        for (const char* never : {"Enter a", "Password:", "Click any key", kSecret})
            EXPECT_FALSE(Contains(run.StdOut() + run.StdErr(), never)) << never;
    }
}

// Command lines that run an application until 'q': which prompts remain,
// the port served and the password the server asks for.
TEST(RunnochOptions, CommandLinesThatRunTheApplication) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> env;
        std::string input;  // typed at the start
        std::vector<std::string> shown, hidden;
        std::string password;  // what the server must ask for ("" : nothing)
    } cases[] = {
        {"unattended", {"--no-prompt", "--port", "PORT", "app.tqd"}, {}, "", {}, {"Enter a",
         "Starting Configuration file", "Password:", "The program should be called"}, ""},
        {"unattended, remembered configuration", {"--no-prompt", "--port=PORT"}, {}, "", {},
         {"Enter a", "Starting Configuration file", "Password:", "The program should be called"},
         ""},
        {"port given, the other prompts asked", {"--port", "PORT", "app.tqd"}, {}, "\n\n",
         {"Starting Configuration file = app.tqd\n", "Password: "}, {"Enter a RTDB TCPIP port"},
         ""},
        {"password file", {"--password-file", "pw.txt", "--no-prompt", "--port", "PORT", "app.tqd"},
         {}, "", {}, {"Password:"}, kSecret},
        {"password from the environment", {"--no-prompt", "--port", "PORT", "app.tqd"},
         {std::string("RUNNOCH_PASSWORD=") + kSecret}, "", {}, {"Password:"}, kSecret},
        {"options ended by --", {"--port", "PORT", "--", "app.tqd"}, {}, "\n\n",
         {"Starting Configuration file = app.tqd\n"}, {}, ""},
    };
    TempDir dir;
    dir.Write("app.tqd", "H TARVENHOLT\nDI x y Lamp\nEND\n");
    dir.Write("pw.txt", std::string(kSecret) + "\nsecond line\n");
    chmod(dir.Path("pw.txt").c_str(), 0600);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string port = std::to_string(test::FindFreePort());
        std::vector<std::string> args = c.args;
        for (std::string& a : args) {
            if (a == "PORT") a = port;
            if (a == "--port=PORT") a = "--port=" + port;
        }
        CServiceRun run(dir.Dir(), args, c.env);
        run.Type(c.input);
        ASSERT_TRUE(run.WaitForOutput("RTDB Server (port " + port + ") started\n"))
            << run.StdOut() << run.StdErr();
        ASSERT_TRUE(run.WaitForOutput("Exit program by pressing the key 'q'"));
        for (const std::string& s : c.shown) EXPECT_TRUE(Contains(run.StdOut(), s)) << s;
        for (const std::string& h : c.hidden) EXPECT_FALSE(Contains(run.StdOut(), h)) << h;

        test::CRtdbTestClient client;
        ASSERT_TRUE(client.Connect(static_cast<uint16_t>(std::stoi(port))));
        std::string value;
        if (c.password.empty()) {
            EXPECT_EQ(client.Get("Lamp", 0, value), 0);
        } else {
            EXPECT_EQ(client.Login(c.password), rtdb::Done);
            EXPECT_EQ(client.Get("Lamp", 0, value), 0);
            test::CRtdbTestClient wrong;
            ASSERT_TRUE(wrong.Connect(static_cast<uint16_t>(std::stoi(port))));
            EXPECT_NE(wrong.Login("not-it"), rtdb::Done);
        }
        client.Close();

        run.Type("q\n");
        EXPECT_EQ(run.WaitForExit(15), 0) << run.StdOut() << run.StdErr();
        EXPECT_FALSE(Contains(run.StdOut() + run.StdErr(), kSecret));
        EXPECT_EQ(run.StdErr(), "");
    }
}

// The supervisor's end of the notify protocol: a datagram socket the test
// binds and hands to the program as NOTIFY_SOCKET.
class CNotifySocket {
public:
    explicit CNotifySocket(const std::string& path) : m_Path(path) {
        m_Fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        path.copy(addr.sun_path, sizeof addr.sun_path - 1);
        m_Bound = bind(m_Fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~CNotifySocket() { close(m_Fd); }
    bool Bound() const { return m_Bound; }
    // The next datagram, or "" after `ms`.
    std::string Receive(int ms) {
        pollfd fd{m_Fd, POLLIN, 0};
        if (poll(&fd, 1, ms) <= 0) return std::string();
        char buffer[4096];
        const ssize_t n = recv(m_Fd, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }

private:
    std::string m_Path;
    int m_Fd = -1;
    bool m_Bound = false;
};

bool CanConnect(int port) {
    test::CRtdbTestClient client;
    return client.Connect(static_cast<uint16_t>(port), false);
}

// READY=1 comes once the port accepts, with the status line; WATCHDOG=1
// comes at least every half watchdog period while ticks complete and stops
// when a tick hangs; STOPPING=1 comes at 'q'. The hanging tick comes from
// the test build of the program, which Runnoch itself cannot be made into.
TEST(RunnochNotify, ReadyWatchdogHangAndStopping) {
    TempDir dir;
    dir.Write("app.tqd", "H TARVENHOLT\nDI x y Lamp\nDO x y Motor\nEND\n");
    CNotifySocket supervisor(dir.Path("notify.sock"));
    ASSERT_TRUE(supervisor.Bound());
    const int port = test::FindFreePort();
    // Half a period is 1 s; the tick after 30 (3 s) hangs.
    CServiceRun run(dir.Dir(), {"--no-prompt", "--port", std::to_string(port), "app.tqd"},
                    {"NOTIFY_SOCKET=" + dir.Path("notify.sock"), "WATCHDOG_USEC=2000000",
                     "RUNNOCH_TEST_HANG_TICK=30"},
                    false, RUNNOCH_HANGING_TICK_BIN);

    // Readiness: the first datagram, and by then the port accepts.
    std::string ready;
    for (auto until = Clock::now() + std::chrono::seconds(15);
         Clock::now() < until && ready.empty();) {
        const std::string message = supervisor.Receive(100);
        if (Contains(message, "WATCHDOG=1")) ADD_FAILURE() << "watchdog before readiness";
        if (Contains(message, "READY=1")) ready = message;
    }
    ASSERT_FALSE(ready.empty()) << run.StdOut();
    EXPECT_TRUE(CanConnect(port));
    EXPECT_TRUE(Contains(ready, "STATUS=Application app.tqd: 2 objects, RTDB server on port " +
                                    std::to_string(port)))
        << ready;

    // Pings while ticks complete: no gap longer than half the period.
    auto last = Clock::now();
    int pings = 0;
    milliseconds longest{0};
    std::string message;
    while (!(message = supervisor.Receive(2500)).empty()) {
        EXPECT_EQ(message, "WATCHDOG=1");
        const auto now = Clock::now();
        longest = std::max(longest, std::chrono::duration_cast<milliseconds>(now - last));
        last = now;
        ++pings;
    }
    // The silence that ended the loop is the hung tick: 2.5 s without a ping.
    EXPECT_GE(pings, 3);
    EXPECT_LE(longest.count(), 1000) << pings << " pings";
    EXPECT_TRUE(CanConnect(port)) << "the server still serves while the tick hangs";

    run.Type("q\n");
    message = supervisor.Receive(5000);
    EXPECT_TRUE(Contains(message, "STOPPING=1\nSTATUS=Stopping application app.tqd")) << message;
    EXPECT_EQ(run.WaitForExit(15), 0) << run.StdOut() << run.StdErr();
}

// The plant program carries no switch that stops its own time base: the
// variable the test build obeys changes nothing in Runnoch.
TEST(RunnochNotify, RunnochIgnoresTheTestHangVariable) {
    TempDir dir;
    dir.Write("app.tqd", "H TARVENHOLT\nDI x y Lamp\nEND\n");
    CNotifySocket supervisor(dir.Path("notify.sock"));
    ASSERT_TRUE(supervisor.Bound());
    const int port = test::FindFreePort();
    // Half a period is 200 ms; a hang after the first tick would end the
    // pings at once.
    CServiceRun run(dir.Dir(), {"--no-prompt", "--port", std::to_string(port), "app.tqd"},
                    {"NOTIFY_SOCKET=" + dir.Path("notify.sock"), "WATCHDOG_USEC=400000",
                     "RUNNOCH_TEST_HANG_TICK=1"});
    bool ready = false;
    for (auto until = Clock::now() + std::chrono::seconds(15); Clock::now() < until && !ready;)
        ready = Contains(supervisor.Receive(100), "READY=1");
    ASSERT_TRUE(ready) << run.StdOut();
    // Ten pings in a row, each well within the time a hung tick would leave
    // silent; a hung time base sends none.
    for (int ping = 0; ping < 10; ++ping)
        ASSERT_EQ(supervisor.Receive(2500), "WATCHDOG=1") << "ping " << ping;
    run.Type("q\n");
    EXPECT_EQ(run.WaitForExit(15), 0) << run.StdOut() << run.StdErr();
}

// Without NOTIFY_SOCKET nothing is sent, even with a watchdog period set.
TEST(RunnochNotify, NothingWithoutNotifySocket) {
    TempDir dir;
    dir.Write("app.tqd", "H TARVENHOLT\nEND\n");
    CNotifySocket supervisor(dir.Path("notify.sock"));
    const int port = test::FindFreePort();
    CServiceRun run(dir.Dir(), {"--no-prompt", "--port", std::to_string(port), "app.tqd"},
                    {"WATCHDOG_USEC=200000"});
    ASSERT_TRUE(run.WaitForOutput("TimeBaseTick thread created"));
    EXPECT_EQ(supervisor.Receive(400), "");
    run.Type("q\n");
    EXPECT_EQ(run.WaitForExit(15), 0);
    EXPECT_EQ(supervisor.Receive(0), "");
}

}  // namespace
}  // namespace rn
