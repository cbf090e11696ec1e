#include "monitor/headless_runner.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstdio>
#include <deque>
#include <fstream>
#include <filesystem>
#include <mutex>
#include <unistd.h>
#include <ostream>
#include <utility>

#include "monitor/command_file.h"
#include "monitor/coverage_report.h"
#include "monitor/junit_report.h"
#include "monitor/rtdb_requests.h"
#include "monitor/testing_half.h"
#include "monitor/virtual_clock.h"
#include "net/debug_output.h"
#include "client/rtdb_client.h"
#include "client/client_options.h"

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
    "  --virtual-time      drive the clock of a run-time started with\n"
    "                      --virtual-time: delays and t commands advance it,\n"
    "                      e commands advance it tick by tick until the value\n"
    "                      is there or the time-out has passed\n"
    "  --junit FILE        write a JUnit XML report\n"
    "  --coverage          print the states and transitions each state machine\n"
    "                      went through, against all its type defines\n"
    "  --coverage-json FILE  the same as JSON (implies --coverage)\n"
    "\n"
    "Exit codes: 0 every command good, 1 a command failed, 2 no connection,\n"
    "log-in refused, file unreadable or not a command file, --virtual-time\n"
    "against a run-time on the wall clock, a report that cannot be written.\n";

namespace {

// Lines for a person reading a CI log; the step timer as a deadline that the
// run loop waits for.
class CRunnerDisplay : public CTesterDisplay {
public:
    CRunnerDisplay(std::ostream& out, std::ostream& err, std::string file, CJUnitReport* junit)
        : m_Out(out), m_Err(err), m_File(std::move(file)), m_JUnit(junit) {}

    // A command may run from now on: the JUnit time of the next case counts
    // from the last mark.
    void Mark() { m_Mark = std::chrono::steady_clock::now(); }

    void ShowStatus(const std::string&) override {}
    void ShowResponse(const std::string&) override {}
    void ShowDelay(const std::string&) override {}
    void ShowCycles(const std::string& text) override {
        if (text.find(" of ") != std::string::npos && text != m_Cycles && text != "1 of 1") {
            m_Cycles = text;
            m_Out << "cycle " << text << '\n';
        }
        if (text.find(" of ") != std::string::npos) m_CycleText = text == "1 of 1" ? std::string() : text;
    }
    void ShowCommandList(const std::vector<std::string>&) override {}
    void SelectCommand(int) override {}
    void ShowCommandFile(const std::string& path) override {
        if (path.empty()) return;
        m_Out << "command file " << path << '\n';
        if (m_JUnit) m_JUnit->StartSuite(path);
    }
    void ShowListFile(const std::string& path) override {
        if (!path.empty()) m_Out << "list file " << path << '\n';
    }
    void ShowStatusIcon(bool) override {}
    void ShowTestButtons(bool) override {}
    void ClearEventCount() override {}
    void ShowMessage(const std::string& text) override {
        m_Err << "Glimmerk: " << text << '\n';
        // A file that cannot be opened fails the run without a command.
        if (m_JUnit && text.rfind("Cannot", 0) == 0) m_JUnit->AddCase(text, 0, true, text);
    }
    std::optional<std::string> ChooseFile(const std::string&) override {
        return std::exchange(m_File, std::string());
    }
    void StartStepTimer(int milliseconds) override {
        m_Period = std::chrono::milliseconds(milliseconds);
        m_Due = std::chrono::steady_clock::now() + m_Period;
        m_TimerOn = true;
        m_VirtualWaited = 0;
    }
    void StopStepTimer() override { m_TimerOn = false; }
    void CommandDone(int index, const std::string& line, bool good, const std::string& detail) override {
        m_Out << (good ? "ok     " : "FAILED ") << "line " << index << ": " << line;
        if (!detail.empty()) m_Out << "  (" << detail << ")";
        m_Out << '\n';
        m_Out.flush();
        AddJUnitCase(index, line, good, detail);
    }

    bool m_TimerOn = false;
    // Virtual time the current period of the step timer has run (e waits).
    int64_t m_VirtualWaited = 0;
    std::chrono::steady_clock::time_point m_Due;
    std::chrono::milliseconds m_Period{100};

private:
    // Checking commands are cases: g and e always, s and t when they failed.
    void AddJUnitCase(int index, const std::string& line, bool good, const std::string& detail) {
        const char kind = line.size() > 3 ? line[3] : ' ';  // "tq g ..."
        if (!m_JUnit || !(kind == 'g' || kind == 'e' || !good)) return;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_Mark).count();
        std::string name = "line " + std::to_string(index) + ": " + line;
        if (!m_CycleText.empty()) name = "cycle " + m_CycleText + ", " + name;
        m_JUnit->AddCase(name, seconds, !good, good ? std::string() : line + ": " + detail);
        Mark();
    }

    std::ostream& m_Out;
    std::ostream& m_Err;
    std::string m_File;
    std::string m_Cycles;
    std::string m_CycleText;  // "2 of 3" while a file runs more than once
    CJUnitReport* m_JUnit;    // null without --junit
    std::chrono::steady_clock::time_point m_Mark = std::chrono::steady_clock::now();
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
        } else if (arg == "--virtual-time") {
            options.m_VirtualTime = true;
        } else if (arg == "--coverage") {
            options.m_Coverage = true;
        } else if (arg == "--junit") {
            if (!value(options.m_JUnitFile)) return false;
        } else if (arg == "--coverage-json") {
            if (!value(options.m_CoverageJson)) return false;
            options.m_Coverage = true;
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

// What the run loop needs to drive a virtual clock (--virtual-time).
struct CVirtualRun {
    bool m_On = false;
    CVirtualClock& m_Clock;
    CClientRequests& m_Requests;
    std::string m_Why;          // why the clock failed
    bool m_ClockFailed = false;
};

// Advances the virtual clock for one period of the step timer: an e command
// reads its value after each tick until it is there or the period is over.
// False when the step timer is not due yet (the loop goes round again).
bool AdvanceVirtualPeriod(CTestingHalf& half, CRunnerDisplay& display, CVirtualRun& run) {
    CCommandTester& tester = half.Tester();
    const int64_t period = display.m_Period.count();
    if (tester.Waiting()) {
        if (!run.m_Clock.Advance(CVirtualClock::kTickMs, run.m_Why)) {
            run.m_ClockFailed = true;
            return false;
        }
        display.m_VirtualWaited += CVirtualClock::kTickMs;
        std::string value;
        if (run.m_Requests.Get(tester.AwaitObject(), tester.AwaitAttribute(), value) == rtdb::ResultOk) {
            half.OnEvent(tester.AwaitName(), value);
            if (!tester.Waiting()) return false;
        }
        if (display.m_VirtualWaited < period) return false;
    } else if (!run.m_Clock.Advance(period, run.m_Why)) {
        run.m_ClockFailed = true;
        return false;
    }
    return true;
}

// Hands events to the testing half and ticks its step timer until it rests.
// Returns the server's text when it ended the session meanwhile, else "".
std::string PlayUntilRest(CTestingHalf& half, CRunnerDisplay& display, CEventQueue& queue, CVirtualRun& run) {
    std::string lostSession;
    while (!half.AtRest()) {
        if (run.m_On && display.m_TimerOn) {
            // The plant's time passes only here. Events are not awaited: an
            // e command reads its value after each tick instead.
            {
                std::lock_guard<std::mutex> lock(queue.m_Mutex);
                queue.m_Events.clear();
                lostSession = queue.m_Disconnected;
            }
            if (!lostSession.empty()) break;
            const bool due = AdvanceVirtualPeriod(half, display, run);
            if (run.m_ClockFailed) break;
            if (!due) continue;
            display.Mark();
            half.StepTimerTick();
            continue;
        }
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
            display.Mark();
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

// The coverage, the JSON file and the JUnit report after the run; false
// when one of them could not be made.
bool WriteReports(const CRunnerOptions& options, CClientRequests& requests, CJUnitReport& junit,
                  int64_t virtualSpan, std::ostream& out, std::ostream& err) {
    bool good = true;
    std::string why;
    std::vector<CMachineCoverage> coverage;
    if (options.m_Coverage) {
        if (ReadCoverage(requests, coverage, why)) {
            out << "coverage:\n";
            for (const CMachineCoverage& machine : coverage) out << "  " << machine.Summary() << '\n';
        } else {
            err << "Glimmerk: --coverage: " << why << '\n';
            good = false;
        }
    }
    if (!options.m_CoverageJson.empty() && good) {
        std::ofstream json(options.m_CoverageJson, std::ios::binary | std::ios::trunc);
        json << CoverageJson(coverage);
        json.flush();
        if (!json) {
            err << "Glimmerk: cannot write " << options.m_CoverageJson << '\n';
            good = false;
        }
    }
    if (!options.m_JUnitFile.empty()) {
        if (options.m_VirtualTime) junit.AddProperty("virtual time ms", std::to_string(virtualSpan));
        for (const CMachineCoverage& machine : coverage)
            junit.AddProperty("coverage " + machine.m_Machine, machine.Summary());
        if (!junit.Write(options.m_JUnitFile, why)) {
            err << "Glimmerk: " << why << '\n';
            good = false;
        }
    }
    return good;
}

}  // namespace

int RunHeadless(const CRunnerOptions& options, std::ostream& out, std::ostream& err) {
    const std::string file = std::filesystem::absolute(options.m_File).string();
    if (!CheckRunFile(file, err)) return 2;

    CRtdbClient client;
    CClientRequests requests(client);
    CJUnitReport junit;
    CRunnerDisplay display(out, err, file, options.m_JUnitFile.empty() ? nullptr : &junit);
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

    // Virtual time: the run-time must have a clock to drive; an e command
    // reads its value after each tick, so it needs no time to settle.
    CVirtualClock clock(requests);
    CVirtualRun virtualRun{options.m_VirtualTime, clock, requests, {}, false};
    int64_t virtualStart = 0;
    if (options.m_VirtualTime) {
        if (!clock.Read(virtualStart, virtualRun.m_Why)) {
            err << "Glimmerk: --virtual-time: " << virtualRun.m_Why << '\n';
            client.Disconnect(true);
            return 2;
        }
        half.Tester().SetSettleMilliseconds(0);
    }
    if (std::string why; options.m_Coverage && !ResetCoverage(requests, why)) {
        err << "Glimmerk: --coverage: " << why << '\n';
        client.Disconnect(true);
        return 2;
    }
    const auto wallStart = std::chrono::steady_clock::now();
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
    display.Mark();
    if (options.m_Continue)
        half.RunContinue();
    else
        half.Run();

    const std::string lostSession = PlayUntilRest(half, display, queue, virtualRun);
    const double wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    if (!lostSession.empty()) {
        err << "Glimmerk: the server ended the session (" << lostSession << ")\n";
        half.Disconnected();
        return 2;
    }
    if (virtualRun.m_ClockFailed) {
        err << "Glimmerk: --virtual-time: " << virtualRun.m_Why << '\n';
        client.Disconnect(true);
        half.Disconnected();
        return 2;
    }
    int64_t virtualEnd = virtualStart;
    if (options.m_VirtualTime && !clock.Read(virtualEnd, virtualRun.m_Why)) virtualEnd = clock.Now();
    const bool reported = WriteReports(options, requests, junit, virtualEnd - virtualStart, out, err);
    // The summary while the error file's directory is still known.
    PrintSummary(half.Tester(), out);
    const int failures = half.Tester().FailureCount();
    client.Disconnect(true);
    half.Disconnected();
    if (options.m_VirtualTime) {
        out << "virtual time " << FormatSpan(virtualEnd - virtualStart) << '\n';
        // On a line of its own, so that two runs' outputs compare without it.
        char wall[64];
        std::snprintf(wall, sizeof wall, "wall time %.3f s\n", wallSeconds);
        out << wall;
    }
    if (failures > 0) return 1;
    return reported ? 0 : 2;
}

}  // namespace rn
