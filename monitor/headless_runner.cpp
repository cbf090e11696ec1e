#include "monitor/headless_runner.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <unistd.h>
#include <ostream>
#include <utility>

#include "monitor/command_file.h"
#include "monitor/rtdb_requests.h"
#include "monitor/testing_half.h"
#include "net/debug_output.h"
#include "net/rtdb_client.h"
#include "tools/client_options.h"

namespace rn {

const char* const kGlimmerkUsage =
    "Usage: Glimmerk [--host HOST] [--port PORT]\n"
    "       Glimmerk --run FILE [--host HOST] [--port PORT] [--password TEXT]\n"
    "                [--continue] [--delay MS] [--event-timeout MS]\n"
    "       Glimmerk --help\n"
    "\n"
    "Without --run, opens the monitor window (host and port prefilled).\n"
    "\n"
    "Plays a command file (.tqc) or a list of command files (.tql) against a\n"
    "running RTDB server, without a window, as the RUN button of the monitor\n"
    "does, and prints each executed command with its outcome. Failed commands\n"
    "are also written to \"Error.log\" in the configuration directory of the\n"
    "server's application.\n"
    "\n"
    "  --run FILE          the command or list file (names in a list file are\n"
    "                      relative to the configuration directory)\n"
    "  --host HOST         server host (default localhost)\n"
    "  --port PORT         server port (default 59091)\n"
    "  --password TEXT     the server's password\n"
    "  --continue          go on after a failed command (RUN Cont.); without\n"
    "                      it the run stops at the first failure (RUN)\n"
    "  --delay MS          time between two commands (default 100)\n"
    "  --event-timeout MS  how long an e command waits (default 10000)\n"
    "\n"
    "Exit codes: 0 every command good, 1 a command failed, 2 no connection,\n"
    "log-in refused, file unreadable or not a command file.\n";

namespace {

// Lines for a person reading a CI log; the step timer as a deadline that the
// run loop waits for.
class CRunnerDisplay : public CTesterDisplay {
public:
    CRunnerDisplay(std::ostream& out, std::ostream& err, std::string file)
        : m_Out(out), m_Err(err), m_File(std::move(file)) {}

    void ShowStatus(const std::string&) override {}
    void ShowResponse(const std::string&) override {}
    void ShowDelay(const std::string&) override {}
    void ShowCycles(const std::string& text) override {
        if (text.find(" of ") != std::string::npos && text != m_Cycles && text != "1 of 1") {
            m_Cycles = text;
            m_Out << "cycle " << text << '\n';
        }
    }
    void ShowCommandList(const std::vector<std::string>&) override {}
    void SelectCommand(int) override {}
    void ShowCommandFile(const std::string& path) override {
        if (!path.empty()) m_Out << "command file " << path << '\n';
    }
    void ShowListFile(const std::string& path) override {
        if (!path.empty()) m_Out << "list file " << path << '\n';
    }
    void ShowStatusIcon(bool) override {}
    void ShowTestButtons(bool) override {}
    void ClearEventCount() override {}
    void ShowMessage(const std::string& text) override { m_Err << "Glimmerk: " << text << '\n'; }
    std::optional<std::string> ChooseFile(const std::string&) override {
        return std::exchange(m_File, std::string());
    }
    void StartStepTimer(int milliseconds) override {
        m_Period = std::chrono::milliseconds(milliseconds);
        m_Due = std::chrono::steady_clock::now() + m_Period;
        m_TimerOn = true;
    }
    void StopStepTimer() override { m_TimerOn = false; }
    void CommandDone(int index, const std::string& line, bool good, const std::string& detail) override {
        m_Out << (good ? "ok     " : "FAILED ") << "line " << index << ": " << line;
        if (!detail.empty()) m_Out << "  (" << detail << ")";
        m_Out << '\n';
        m_Out.flush();
    }

    bool m_TimerOn = false;
    std::chrono::steady_clock::time_point m_Due;
    std::chrono::milliseconds m_Period{100};

private:
    std::ostream& m_Out;
    std::ostream& m_Err;
    std::string m_File;
    std::string m_Cycles;
};

// Events of the client's event thread, handed to the run loop.
struct CEventQueue {
    std::mutex m_Mutex;  // guards everything below
    std::condition_variable m_Changed;
    std::deque<std::pair<std::string, std::string>> m_Events;
    std::string m_Disconnected;  // the callback's text once the session ended
};

}  // namespace

bool ParseRunnerOptions(int argc, char** argv, CRunnerOptions& options, bool& help, std::string& error) {
    help = false;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) {
                error = arg + " needs a value";
                return false;
            }
            into = argv[++i];
            return true;
        };
        std::string text;
        if (arg == "--help" || arg == "-h") {
            help = true;
        } else if (arg == "--continue") {
            options.m_Continue = true;
        } else if (arg == "--run") {
            if (!value(options.m_File)) return false;
        } else if (arg == "--host") {
            if (!value(options.m_Host)) return false;
        } else if (arg == "--password") {
            if (!value(options.m_Password)) return false;
        } else if (arg == "--port") {
            if (!value(text)) return false;
            uint16_t port = 0;
            if (!client::ParsePort(text, port)) {
                error = client::kPortError;
                return false;
            }
            options.m_Port = port;
        } else if (arg == "--delay" || arg == "--event-timeout") {
            if (!value(text)) return false;
            if (!client::IsMilliseconds(text)) {
                error = arg + " takes a number of milliseconds";
                return false;
            }
            (arg == "--delay" ? options.m_Delay : options.m_EventTimeout) = text;
        } else {
            error = "unknown argument " + arg;
            return false;
        }
    }
    return true;
}

namespace {

// The file first: a wrong name should not wait for a server. True when the
// file can be played (a list file's command files are checked as they come).
bool CheckRunFile(const std::string& file, std::ostream& err) {
    namespace fs = std::filesystem;
    if (file.ends_with("tqc")) {
        CCommandFileText text;
        const CommandFileStatus status = ReadCommandFile(file, text);
        if (status == CommandFileStatus::kCannotOpen) {
            err << "Glimmerk: Cannot open file " << file << '\n';
            return false;
        }
        if (status == CommandFileStatus::kNotTqc) {
            err << "Glimmerk: The file is not a TQC file: " << file << '\n';
            return false;
        }
        return true;
    }
    if (file.ends_with("tql")) {
        if (!fs::is_regular_file(file) || access(file.c_str(), R_OK) != 0) {
            err << "Glimmerk: Cannot open file " << file << '\n';
            return false;
        }
        return true;
    }
    err << "Glimmerk: Cannot file " << file << " (a command file ends in .tqc, a list file in .tql)\n";
    return false;
}

// Events and the end of the session, from the client's event thread to the
// run loop.
void QueueEvents(CRtdbClient& client, CEventQueue& queue) {
    client.SetCallback([&queue](int32_t code, const std::string& name, const std::string& value, void*) {
        if (code != rtdb::Event && code != rtdb::Closed) return;
        {
            std::lock_guard<std::mutex> lock(queue.m_Mutex);
            if (code == rtdb::Event)
                queue.m_Events.emplace_back(name, value);
            else
                queue.m_Disconnected = value;
        }
        queue.m_Changed.notify_one();
    });
}

// Connects, logs in when a password is given and reads the configuration
// path. False (the session closed) with the reason on `err`.
bool OpenSession(CRtdbClient& client, const CRunnerOptions& options, std::string& configPath,
                 std::ostream& err) {
    if (!client.Connect(options.m_Host, static_cast<uint16_t>(options.m_Port))) {
        err << "Glimmerk: Cannot connect to RTDB at " << options.m_Host << ":" << options.m_Port << '\n';
        return false;
    }
    if (!options.m_Password.empty()) {
        const int32_t result = client.Login(options.m_Password);
        if (result != rtdb::ResultOk) {
            err << "Glimmerk: Poke error: " << rtdb::ResultText(result) << "\nGlimmerk: Wrong password\n";
            client.Disconnect(false);
            return false;
        }
    }
    const int32_t result = client.Get("IL", 0, configPath);
    if (result != rtdb::ResultOk || configPath.empty()) {
        err << "Glimmerk: Request error: " << rtdb::ResultText(result) << '\n';
        client.Disconnect(false);
        return false;
    }
    return true;
}

// Hands events to the testing half and ticks its step timer until it rests.
// Returns the server's text when it ended the session meanwhile, else "".
std::string PlayUntilRest(CTestingHalf& half, CRunnerDisplay& display, CEventQueue& queue) {
    std::string lostSession;
    while (!half.AtRest()) {
        std::deque<std::pair<std::string, std::string>> events;
        {
            std::unique_lock<std::mutex> lock(queue.m_Mutex);
            auto ready = [&] { return !queue.m_Events.empty() || !queue.m_Disconnected.empty(); };
            if (display.m_TimerOn)
                queue.m_Changed.wait_until(lock, display.m_Due, ready);
            else
                queue.m_Changed.wait_for(lock, std::chrono::seconds(1), ready);
            events.swap(queue.m_Events);
            lostSession = queue.m_Disconnected;
        }
        for (const auto& [name, value] : events) half.OnEvent(name, value);
        if (DebugOutputEnabled())
            DebugOutput("Glimmerk state " + half.Fsm().StateText() + " " + half.Fsm().InputText() + "\n");
        if (!lostSession.empty()) break;
        if (display.m_TimerOn && std::chrono::steady_clock::now() >= display.m_Due) {
            display.m_Due += display.m_Period;
            half.StepTimerTick();
        }
    }
    return lostSession;
}

// "N commands, M failed", the files that could not be opened and where the
// failures are written.
void PrintSummary(const CCommandTester& tester, std::ostream& out) {
    const int commands = tester.CommandCount();
    const int failures = tester.FailureCount();
    out << commands << " command" << (commands == 1 ? "" : "s") << ", " << failures << " failed";
    for (const std::string& unopened : tester.UnopenedFiles()) out << "; cannot open " << unopened;
    if (failures > 0) out << "; see " << tester.ErrorFilePath();
    out << '\n';
}

}  // namespace

int RunHeadless(const CRunnerOptions& options, std::ostream& out, std::ostream& err) {
    const std::string file = std::filesystem::absolute(options.m_File).string();
    if (!CheckRunFile(file, err)) return 2;

    CRtdbClient client;
    CClientRequests requests(client);
    CRunnerDisplay display(out, err, file);
    CTestingHalf half(requests, display, options.m_TypeDirectory);
    half.Tester().SetSettleMilliseconds(options.m_SettleMilliseconds);
    if (!half.Start()) {
        err << "Glimmerk: Cannot start Glent FSM (type files in " << options.m_TypeDirectory << ")\n";
        return 2;
    }
    CEventQueue queue;
    QueueEvents(client, queue);
    std::string configPath;
    if (!OpenSession(client, options, configPath, err)) return 2;
    out << "connected to " << options.m_Host << ":" << options.m_Port << ", configuration " << configPath << '\n';
    half.Connected(configPath);
    half.SetDelayDefault(options.m_Delay);
    half.SetEventTimeout(options.m_EventTimeout);

    half.LoadOrTerminate();
    if (half.Fsm().StateName() != "Ready") {
        client.Disconnect(true);
        return 2;
    }
    // No ResetCounts here: a file of a list that could not be opened while
    // loading is already a failure of this run.
    out << (options.m_Continue ? "RUN Cont." : "RUN") << '\n';
    if (options.m_Continue)
        half.RunContinue();
    else
        half.Run();

    const std::string lostSession = PlayUntilRest(half, display, queue);
    if (!lostSession.empty()) {
        err << "Glimmerk: the server ended the session (" << lostSession << ")\n";
        half.Disconnected();
        return 2;
    }
    // The summary while the error file's directory is still known.
    PrintSummary(half.Tester(), out);
    const int failures = half.Tester().FailureCount();
    client.Disconnect(true);
    half.Disconnected();
    return failures > 0 ? 1 : 0;
}

}  // namespace rn
