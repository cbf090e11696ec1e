#include "runtime/runnoch.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/files/config_reader.h"
#include "core/model/clock_source.h"
#include "core/system/vfsm_system.h"
#include "io/modbus_io.h"
#include "io/modbus_server.h"
#include "runtime/console.h"
#include "runtime/runnoch_options.h"
#include "runtime/service_manager.h"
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

// A failure line: under the journal it carries the error priority.
void SayError(const std::string& text) {
    SayLine(JournalPrefix(stdout, kPriorityError) + text);
}

// A line on standard error, for the command line and the password file.
void Complain(int priority, const std::string& text) {
    std::fprintf(stderr, "%sRunnoch: %s\n", JournalPrefix(stderr, priority).c_str(), text.c_str());
    std::fflush(stderr);
}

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
void WaitForKey(const std::string& text, char key, const std::function<void()>& idle = {}) {
    SayLine(text);
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (StopRequested()) return;
        if (idle) idle();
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

// A setting given by an option (or the password by the environment) is not
// asked for.
void AskServerSettings(CStartParameters& params, bool askPort, bool askPassword) {
    std::string line;
    if (askPort) {
        Say("Enter a RTDB TCPIP port number (default " + std::to_string(kDefaultServerPort) + "): ");
        if (ReadConsoleLine(line) && !line.empty()) params.Port = std::atoi(line.c_str());
    }
    if (StopRequested() || !askPassword) return;
    Say("Password: ");
    if (ReadConsoleSecret(line) && !line.empty()) params.Password = line;
}

void ReportIoUnits(CVfsmSystem& system) {
    CRtdb::Iterator it;
    for (CItem* unit = system.FirstOfType(kTypeUNIT, it); unit;
         unit = system.NextOfType(kTypeUNIT, it))
        SayLine("Found " + unit->GetName());
}

bool ReadTextFile(const std::string& name, std::string& text) {
    std::ifstream in(name, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
    return true;
}

// Starts the Modbus TCP server of the options, if asked for. A map with a
// wrong line, or one that names what the RTDB lacks, leaves the server off;
// the run-time goes on without it.
bool StartModbusServer(const CRunnochOptions& options, CRtdb& rtdb, CModbusMap& map,
                       std::unique_ptr<CRtdbModbusValues>& values, CModbusServer& server) {
    if (options.m_ModbusServer.empty()) return true;
    CModbusServerSettings settings;
    std::string error;
    ParseModbusListen(options.m_ModbusServer, settings, error);
    if (!options.m_ModbusAllow.empty()) ParseModbusAllowList(options.m_ModbusAllow, settings, error);
    settings.MaxConnections = options.m_ModbusMaxConnections;
    std::vector<std::string> errors;
    std::string text;
    if (!ReadTextFile(options.m_ModbusMap, text)) {
        errors.push_back("cannot read the file");
    } else if (map.Parse(text, errors)) {
        CheckModbusMap(map, rtdb, errors);
    }
    for (const std::string& line : errors) SayError("Modbus map " + options.m_ModbusMap + ": " + line);
    if (errors.empty()) {
        values = std::make_unique<CRtdbModbusValues>(rtdb, map);
        if (server.Start(settings, map, *values, error)) {
            SayLine("Modbus server on " + settings.Address + ":" + std::to_string(server.Port()) +
                    " started (" + std::to_string(map.Entries().size()) + " map entries)");
            if (options.m_ModbusAllow.empty() && settings.Address.rfind("127.", 0) != 0)
                SayLine("Modbus server: only peers on this machine are let in until "
                        "--modbus-allow names others");
            return true;
        }
        SayError("Modbus server: " + error);
    }
    SayError("The Modbus server is not started");
    return false;
}

// The application's name for the service manager's status line.
std::string ApplicationName(const std::string& configName) {
    const size_t slash = configName.find_last_of("/\\");
    return slash == std::string::npos ? configName : configName.substr(slash + 1);
}

}  // namespace

int RunnochMain(int argc, char** argv,
                const std::function<void(CTimeBaseThread&)>& prepareTimeBase) {
    CRunnochOptions options;
    std::string error;
    if (!ParseRunnochOptions(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
        Complain(kPriorityError, error);
        std::fputs(RunnochOptionsUsage().c_str(), stderr);
        return kExitUsage;
    }
    if (options.m_Help) {
        Say(RunnochOptionsUsage());
        return 0;
    }
    if (options.m_Version) {
        SayLine(std::string("Runnoch ") + RUNNOCH_VERSION);
        return 0;
    }
    const size_t argCount = options.m_Arguments.size();
    if (argCount > 3 && options.m_AnyOption) {
        Complain(kPriorityError, "at most three arguments follow the options");
        std::fputs(RunnochOptionsUsage().c_str(), stderr);
        return kExitUsage;
    }
    std::string password, warning;
    bool passwordGiven = false;
    if (!ReadRunnochPassword(options, password, passwordGiven, error, warning)) {
        Complain(kPriorityError, error);
        return kExitUsage;
    }
    if (!warning.empty()) Complain(kPriorityWarning, warning);

    // Virtual time: the clock starts at its fixed date and the time base
    // ticks only when a client advances it (pseudo-object "CLOCK").
    const bool virtualTime = options.m_VirtualTime;
    UseVirtualClock(virtualTime);

    InstallConsoleSignals();
    CServiceNotifier notifier;
    CStartParameters params;
    if (options.m_Port != 0) params.Port = options.m_Port;
    if (passwordGiven) params.Password = password;
    const bool prompting = !options.m_NoPrompt;
    const std::string closingText = "Click any key to terminate";
    // A failed start: the operator reads the reason before the window goes;
    // an unattended run tells its supervisor with the exit code.
    auto failedStart = [&](const std::string& reason) {
        notifier.Status(reason);
        if (!prompting) return kExitFailed;
        WaitForKey(closingText, ' ');
        return 0;
    };

    if (argCount > 3) {
        Say(kUsage);
        std::this_thread::sleep_for(std::chrono::milliseconds(2000));
        return 0;
    }
    const std::vector<std::string>& args = options.m_Arguments;
    if (argCount == 0) {
        if (prompting) Say(kUsage);
        params.LoadRemembered();
    } else {
        params.SetConfigName(args[0]);
        params.SetVFSMTypePath(argCount > 2 ? args[2] : DirectoryOf(args[0]));
        params.SetDataFilePath(argCount > 1 ? args[1] : params.VFSMTypePath());
    }

    if (prompting) ConfirmConfiguration(params);

    CVfsmSystem system;
    if (!options.m_RetainFile.empty()) system.SetRetainFile(options.m_RetainFile, options.m_Cold);
    if (!system.Create(params.VFSMTypePath(), params.DataFilePath(), params.ConfigName(),
                       false)) {
        SayError("Cannot create RTDB: see SULOG file for details");
        SayLine("Terminating application!\n");
        params.PathMemory().ClearPaths();
        system.Close();
        return failedStart("Cannot create RTDB: see SULOG file for details");
    }
    SayLine("Application () created with " + std::to_string(system.ObjectCount()) + " objects");

    if (prompting) AskServerSettings(params, options.m_Port == 0, !passwordGiven);
    if (!system.StartServer(params.Port, params.Password)) {
        const std::string reason =
            "Cannot start the RTDB Server (port " + std::to_string(params.Port) + ")";
        SayError(reason);
        system.Close();
        return failedStart(reason);
    }
    SayLine("RTDB Server (port " + std::to_string(params.Port) + ") started");

    // The time base thread ticks every 100 ms until the stop request; it is
    // stopped before the system is closed, so no tick can walk the lists
    // that teardown empties. Each completed tick feeds the service manager's
    // watchdog, so a tick that never ends lets the supervisor restart us.
    CTimeBaseThread timeBase;
    if (prepareTimeBase) prepareTimeBase(timeBase);
    try {
        if (!virtualTime)
            timeBase.Start(
                [&system, &notifier] {
                    system.Tick();
                    notifier.TickCompleted();
                },
                std::chrono::milliseconds(100));
    } catch (const std::system_error&) {
        SayError("Cannot create TimeBaseTick thread");
        system.Close();
        return failedStart("Cannot create TimeBaseTick thread");
    }
    SayLine(virtualTime ? "Virtual time: the time base ticks when a client advances CLOCK.Val"
                        : "TimeBaseTick thread created");
    notifier.Ready("Application " + ApplicationName(params.ConfigName()) + ": " +
                   std::to_string(system.ObjectCount()) + " objects, RTDB server on port " +
                   std::to_string(params.Port));

    // Modbus TCP units get their handlers now, and lose them before the
    // objects go.
    CModbusIo modbusIo;
    modbusIo.Start(system.Rtdb());
    CModbusMap modbusMap;
    std::unique_ptr<CRtdbModbusValues> modbusValues;
    CModbusServer modbusServer;
    StartModbusServer(options, system.Rtdb(), modbusMap, modbusValues, modbusServer);

    ReportIoUnits(system);
    SayLine("Exit program by pressing the key 'q' and Enter.\n\n");
    // SIGHUP (systemctl reload): the application is loaded again and the
    // changes applied when none is refused; the report goes to the console
    // (the journal) and "SULOG.TXT".
    WaitForKey("", 'q', [&system] {
        if (!TakeReloadRequest()) return;
        const CReloadOutcome outcome = system.Reload(false, "signal SIGHUP");
        Say(outcome.m_Report);
    });
    notifier.Stopping("Stopping application " + ApplicationName(params.ConfigName()));
    modbusServer.Stop();

    // A tick waits for the database mutex; every change that holds it is
    // bounded, so the time base ends within a tick or two. Should it not,
    // the mutex is stuck and closing the system would hang as well: the
    // program ends without it rather than ignore the stop request.
    if (!timeBase.Stop(std::chrono::milliseconds(kTimeBaseStopMs))) {
        SayError("The time base does not stop: ending without closing the application");
        std::_Exit(1);
    }
    modbusIo.Stop();
    system.Close();
    return 0;
}

}  // namespace rn
