#include "runtime/runnoch.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>

#include "core/files/config_reader.h"
#include "core/model/clock_source.h"
#include "core/system/vfsm_system.h"
#include "runtime/console.h"
#include "runtime/start_parameters.h"
#include "runtime/time_base_thread.h"

namespace rn {
namespace {

const char* const kUsage =
    "The program should be called with 1-3 arguments: \n"
    "            - full name (with path) of the configuration file. \n"
    "            \tIf it is the only argument it is assumed that data \n"
    "            \tand vfsm path equals the configuration path. \n"
    "            - path of the directory for SULOG.TXT and TRACE.TXT. \n"
    "            - path of the vfsm (*.IOD, *.STR) files \n"
    "            \t(all vfsm must be in one directory). \n"
    "            \tIf this argument is missing it is assumed that \n"
    "            \tvfsm path equals the configuration path.\n"
    "If the program is called without arguments it opens the last configuration.\n"
    "Exit program by pressing the key 'q'.\n\n\n";

// How long a stop request waits for the time base to end.
constexpr int kTimeBaseStopMs = 10000;

void Say(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

void SayLine(const std::string& text) { Say(text + "\n"); }

// Removes a pair of quotes around a typed name: the first double quote and
// the last character of what remains.
std::string StripQuotes(std::string text) {
    const size_t quote = text.find('"');
    if (quote == std::string::npos) return text;
    text.erase(quote, 1);
    if (!text.empty()) text.pop_back();
    return text;
}

// Waits for `key` (case-sensitive); a blank waits for any key. A stop signal
// ends every wait. At the end of input the wait for any key ends, while the
// wait for 'q' goes on: an unattended run-time keeps running until signalled.
void WaitForKey(const std::string& text, char key) {
    SayLine(text);
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (StopRequested()) return;
        if (ConsoleInputEnded()) {
            if (key == ' ') return;
            continue;
        }
        if (!KeyWaiting()) continue;
        if (key == ' ') return;
        const int c = ReadConsoleChar();
        if (c == key) return;
    }
}

void ConfirmConfiguration(CStartParameters& params) {
    if (params.ConfigName().empty()) {
        Say("Enter a Configuration file: ");
    } else {
        SayLine("Starting Configuration file = " + params.ConfigName());
        Say("\"Enter\" for Yes, otherwise type a new Configuration file: ");
    }
    std::string line;
    if (!ReadConsoleLine(line) || line.empty()) return;
    const std::string name = StripQuotes(line);
    params.SetConfigName(name);
    params.SetVFSMTypePath(DirectoryOf(name));
    params.SetDataFilePath(DirectoryOf(name));
}

void AskServerSettings(CStartParameters& params) {
    Say("Enter a RTDB TCPIP port number (default " + std::to_string(kDefaultServerPort) + "): ");
    std::string line;
    if (ReadConsoleLine(line) && !line.empty()) params.Port = std::atoi(line.c_str());
    if (StopRequested()) return;
    Say("Password: ");
    if (ReadConsoleSecret(line) && !line.empty()) params.Password = line;
}

void ReportIoUnits(CVfsmSystem& system) {
    CRtdb::Iterator it;
    for (CItem* unit = system.FirstOfType(kTypeUNIT, it); unit;
         unit = system.NextOfType(kTypeUNIT, it))
        SayLine("Found " + unit->GetName());
}

// Takes "--virtual-time" out of the arguments wherever it stands; true when
// it was there. The paths keep their positions among the other arguments.
bool TakeVirtualTimeOption(int& argc, char** argv) {
    bool found = false;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--virtual-time")
            found = true;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    return found;
}

}  // namespace

int RunnochMain(int argc, char** argv) {
    InstallConsoleSignals();
    CStartParameters params;
    const std::string closingText = "Click any key to terminate";
    // Virtual time: the clock starts at its fixed date and the time base
    // ticks only when a client advances it (pseudo-object "CLOCK").
    const bool virtualTime = TakeVirtualTimeOption(argc, argv);
    UseVirtualClock(virtualTime);

    if (argc > 4) {
        Say(kUsage);
        std::this_thread::sleep_for(std::chrono::milliseconds(2000));
        return 0;
    }
    if (argc == 1) {
        Say(kUsage);
        params.LoadRemembered();
    } else {
        params.SetConfigName(argv[1]);
        params.SetVFSMTypePath(argc > 3 ? std::string(argv[3]) : DirectoryOf(argv[1]));
        params.SetDataFilePath(argc > 2 ? std::string(argv[2]) : params.VFSMTypePath());
    }

    ConfirmConfiguration(params);

    CVfsmSystem system;
    if (!system.Create(params.VFSMTypePath(), params.DataFilePath(), params.ConfigName(),
                       false)) {
        SayLine("Cannot create RTDB: see SULOG file for details");
        SayLine("Terminating application!\n");
        params.PathMemory().ClearPaths();
        system.Close();
        WaitForKey(closingText, ' ');
        return 0;
    }
    SayLine("Application () created with " + std::to_string(system.ObjectCount()) + " objects");

    AskServerSettings(params);
    if (!system.StartServer(params.Port, params.Password)) {
        SayLine("Cannot start the RTDB Server (port " + std::to_string(params.Port) + ")");
        system.Close();
        WaitForKey(closingText, ' ');
        return 0;
    }
    SayLine("RTDB Server (port " + std::to_string(params.Port) + ") started");

    // The time base thread ticks every 100 ms until the stop request; it is
    // stopped before the system is closed, so no tick can walk the lists
    // that teardown empties.
    CTimeBaseThread timeBase;
    try {
        if (!virtualTime) timeBase.Start([&system] { system.Tick(); }, std::chrono::milliseconds(100));
    } catch (const std::system_error&) {
        SayLine("Cannot create TimeBaseTick thread");
        system.Close();
        WaitForKey(closingText, ' ');
        return 0;
    }
    SayLine(virtualTime ? "Virtual time: the time base ticks when a client advances CLOCK.Val"
                        : "TimeBaseTick thread created");

    ReportIoUnits(system);
    SayLine("Exit program by pressing the key 'q' and Enter.\n\n");
    WaitForKey("", 'q');

    // A tick waits for the database mutex; every change that holds it is
    // bounded, so the time base ends within a tick or two. Should it not,
    // the mutex is stuck and closing the system would hang as well: the
    // program ends without it rather than ignore the stop request.
    if (!timeBase.Stop(std::chrono::milliseconds(kTimeBaseStopMs))) {
        SayLine("The time base does not stop: ending without closing the application");
        std::_Exit(1);
    }
    system.Close();
    return 0;
}

}  // namespace rn
