#include "runtime/runnoch.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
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

const char* const kCannotCreate = "Cannot create RTDB: see SULOG file for details";
const char* const kCannotCreateTimeBase = "Cannot create TimeBaseTick thread";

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
    settings.m_MaxConnections = options.m_ModbusMaxConnections;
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
            SayLine("Modbus server on " + settings.m_Address + ":" + std::to_string(server.Port()) +
                    " started (" + std::to_string(map.Entries().size()) + " map entries)");
            if (options.m_ModbusAllow.empty() && settings.m_Address.rfind("127.", 0) != 0)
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

// What the command line and the password file give.
struct CCommandLine {
    CRunnochOptions m_Options;
    std::string m_Password;
    bool m_PasswordGiven = false;
};

// Reads the options and the password file. Returns the exit code when the
// program ends here (a wrong command line, --help, --version), nothing when
// it goes on.
std::optional<int> ReadCommandLine(int argc, char** argv, CCommandLine& line) {
    CRunnochOptions& options = line.m_Options;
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
    if (options.m_Arguments.size() > 3 && options.m_AnyOption) {
        Complain(kPriorityError, "at most three arguments follow the options");
        std::fputs(RunnochOptionsUsage().c_str(), stderr);
        return kExitUsage;
    }
    std::string warning;
    if (!ReadRunnochPassword(options, line.m_Password, line.m_PasswordGiven, error, warning)) {
        Complain(kPriorityError, error);
        return kExitUsage;
    }
    if (!warning.empty()) Complain(kPriorityWarning, warning);
    return std::nullopt;
}

// A failed start: the operator reads the reason before the window goes; an
// unattended run tells its supervisor with the exit code.
int FailedStart(CServiceNotifier& notifier, bool prompting, const std::string& reason) {
    notifier.Status(reason);
    if (!prompting) return kExitFailed;
    WaitForKey("Click any key to terminate", ' ');
    return 0;
}

// Settles the configuration and the two paths from the arguments, the
// remembered ones or the operator's answer. Returns the exit code when the
// program ends here (too many plain arguments).
std::optional<int> ChooseApplication(const CCommandLine& line, CStartParameters& params) {
    const CRunnochOptions& options = line.m_Options;
    if (options.m_Port != 0) params.Port = options.m_Port;
    if (line.m_PasswordGiven) params.Password = line.m_Password;
    const std::vector<std::string>& args = options.m_Arguments;
    const size_t argCount = args.size();
    if (argCount > 3) {
        Say(kUsage);
        std::this_thread::sleep_for(std::chrono::milliseconds(2000));
        return 0;
    }
    const bool prompting = !options.m_NoPrompt;
    if (argCount == 0) {
        if (prompting) Say(kUsage);
        params.LoadRemembered();
    } else {
        params.SetConfigName(args[0]);
        params.SetVFSMTypePath(argCount > 2 ? args[2] : DirectoryOf(args[0]));
        params.SetDataFilePath(argCount > 1 ? args[1] : params.VFSMTypePath());
    }
    if (prompting) ConfirmConfiguration(params);
    return std::nullopt;
}

// Builds the RTDB and the state machines of the configuration; on failure
// the remembered paths are forgotten, so the next start asks again.
bool CreateApplication(const CRunnochOptions& options, CStartParameters& params, CVfsmSystem& system) {
    if (!options.m_RetainFile.empty()) system.SetRetainFile(options.m_RetainFile, options.m_Cold);
    if (!system.Create(params.VFSMTypePath(), params.DataFilePath(), params.ConfigName(), false)) {
        SayError(kCannotCreate);
        SayLine("Terminating application!\n");
        params.PathMemory().ClearPaths();
        system.Close();
        return false;
    }
    SayLine("Application () created with " + std::to_string(system.ObjectCount()) + " objects");
    return true;
}

// Asks for what the command line left open, then starts the RTDB server.
bool StartRtdbServer(const CCommandLine& line, CStartParameters& params, CVfsmSystem& system,
                     std::string& reason) {
    if (!line.m_Options.m_NoPrompt)
        AskServerSettings(params, line.m_Options.m_Port == 0, !line.m_PasswordGiven);
    if (!system.StartServer(params.Port, params.Password)) {
        reason = "Cannot start the RTDB Server (port " + std::to_string(params.Port) + ")";
        SayError(reason);
        system.Close();
        return false;
    }
    SayLine("RTDB Server (port " + std::to_string(params.Port) + ") started");
    return true;
}

// The time base thread ticks every 100 ms until the stop request; it is
// stopped before the system is closed, so no tick can walk the lists that
// teardown empties. Each completed tick feeds the service manager's
// watchdog, so a tick that never ends lets the supervisor restart us. Under
// virtual time it does not run: the time base ticks only when a client
// advances the pseudo-object "CLOCK".
bool StartTimeBase(CTimeBaseThread& timeBase, CVfsmSystem& system, CServiceNotifier& notifier,
                   bool virtualTime, const std::function<void(CTimeBaseThread&)>& prepareTimeBase) {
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
        SayError(kCannotCreateTimeBase);
        system.Close();
        return false;
    }
    SayLine(virtualTime ? "Virtual time: the time base ticks when a client advances CLOCK.Val"
                        : "TimeBaseTick thread created");
    return true;
}

// The Modbus side of the run-time: the handlers of the Modbus TCP units
// and the optional Modbus TCP server. Declared after the system, so its
// pieces go before the objects do.
struct CModbusSide {
    CModbusIo m_Io;
    CModbusMap m_Map;
    std::unique_ptr<CRtdbModbusValues> m_Values;
    CModbusServer m_Server;
};

void StartModbus(const CRunnochOptions& options, CVfsmSystem& system, CModbusSide& modbus) {
    modbus.m_Io.Start(system.Rtdb());
    StartModbusServer(options, system.Rtdb(), modbus.m_Map, modbus.m_Values, modbus.m_Server);
}

// Runs until 'q' or a stop signal. SIGHUP (systemctl reload): the
// application is loaded again and the changes applied when none is
// refused; the report goes to the console (the journal) and "SULOG.TXT".
void RunUntilStopped(CVfsmSystem& system) {
    SayLine("Exit program by pressing the key 'q' and Enter.\n\n");
    WaitForKey("", 'q', [&system] {
        if (!TakeReloadRequest()) return;
        const CReloadOutcome outcome = system.Reload(false, "signal SIGHUP");
        Say(outcome.m_Report);
    });
}

// Stops the Modbus server, the time base, the Modbus units and the system,
// in that order.
void Shut(CModbusSide& modbus, CTimeBaseThread& timeBase, CVfsmSystem& system) {
    modbus.m_Server.Stop();
    // A tick waits for the database mutex; every change that holds it is
    // bounded, so the time base ends within a tick or two. Should it not,
    // the mutex is stuck and closing the system would hang as well: the
    // program ends without it rather than ignore the stop request.
    if (!timeBase.Stop(std::chrono::milliseconds(kTimeBaseStopMs))) {
        SayError("The time base does not stop: ending without closing the application");
        std::_Exit(1);
    }
    modbus.m_Io.Stop();
    system.Close();
}

}  // namespace

int RunnochMain(int argc, char** argv,
                const std::function<void(CTimeBaseThread&)>& prepareTimeBase) {
    CCommandLine line;
    if (const std::optional<int> exitCode = ReadCommandLine(argc, argv, line)) return *exitCode;
    const CRunnochOptions& options = line.m_Options;
    const bool prompting = !options.m_NoPrompt;
    UseVirtualClock(options.m_VirtualTime);
    InstallConsoleSignals();
    CServiceNotifier notifier;
    CStartParameters params;
    if (const std::optional<int> exitCode = ChooseApplication(line, params)) return *exitCode;

    CVfsmSystem system;
    if (!CreateApplication(options, params, system)) return FailedStart(notifier, prompting, kCannotCreate);
    std::string reason;
    if (!StartRtdbServer(line, params, system, reason)) return FailedStart(notifier, prompting, reason);
    CTimeBaseThread timeBase;
    if (!StartTimeBase(timeBase, system, notifier, options.m_VirtualTime, prepareTimeBase))
        return FailedStart(notifier, prompting, kCannotCreateTimeBase);
    const std::string application = ApplicationName(params.ConfigName());
    notifier.Ready("Application " + application + ": " + std::to_string(system.ObjectCount()) +
                   " objects, RTDB server on port " + std::to_string(params.Port));

    CModbusSide modbus;
    StartModbus(options, system, modbus);
    ReportIoUnits(system);
    RunUntilStopped(system);
    notifier.Stopping("Stopping application " + application);
    Shut(modbus, timeBase, system);
    return 0;
}

}  // namespace rn
