/*
 * Runs one runnoch-cli command against a run-time and turns its outcome into an exit code: 0 done,
 * 1 refused (for forced, some object is forced), 2 usage or connection trouble. RunCommandLine
 * parses the arguments into CCliOptions and hands them to RunCli. RunCli parses the NAME.ATTR
 * targets, connects a CRtdbClient, logs in when a password is known and dispatches to one command
 * function. Watch differs from the rest: the client's event thread feeds a CWatch through the
 * callback set before Connect, while the calling thread blocks in CWatch::Wait until the count is
 * reached, the stop flag is set or the connection is lost.
 */
#include "tools/cli_commands.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <istream>
#include <iterator>
#include <fstream>
#include <map>
#include <mutex>
#include <ostream>

#include "core/files/audit_line.h"
#include "core/model/attributes.h"
#include "client/rtdb_client.h"
#include "net/rtdb_protocol.h"
#include "client/client_options.h"

namespace rn::cli {

namespace {

// Prefix of every error line written to err, so messages can be told apart from printed values.
constexpr const char* kProgram = "runnoch-cli: ";
// Exit code for a request's result: the server's (and the log-in's)
// refusals are 1; a connection that failed or broke is 2.
int ExitFor(int32_t result) {
    // Example: ResultReceiveTimeout gives kExitUsage (2), and ResultOk gives kExitOk. Any other
    // code, including one the switch does not list, counts as a refusal (kExitRefused, 1).
    switch (result) {
        case rtdb::ResultOk:
            return kExitOk;
        case rtdb::ResultNotConnected:
        case rtdb::ResultMessageCorrupted:
        case rtdb::ResultReceiveTimeout:
            return kExitUsage;
        default:
            return kExitRefused;
    }
}

void ReportResult(std::ostream& err, const std::string& what, int32_t result) {
    // When the protocol has no text for a code, the raw number is printed after "error" so the
    // message is never empty.
    const std::string_view text = rtdb::ResultText(result);
    err << kProgram << what << ": "
        << (text.empty() ? "error " + std::to_string(result) : std::string(text)) << '\n';
}

// A value as received, ended by one line feed unless it already ends with
// one (a list does).
void PrintValue(std::ostream& out, const std::string& value) {
    out << value;
    // An empty value still prints as an empty line, so each target of a get keeps exactly one
    // line.
    if (value.empty() || value.back() != '\n') out << '\n';
}

// One NAME.ATTR from the command line; m_Attribute stays 0 when the text has no dot.
struct CTarget {
    std::string m_Text;  // as the user wrote it
    std::string m_Name;
    int32_t m_Attribute = 0;
};

// Stops at the first text that does not split. Targets before it are already pushed, but the
// caller gives up with kExitUsage anyway.
bool ParseTargets(const std::vector<std::string>& texts, std::vector<CTarget>& targets,
                  std::ostream& err) {
    for (const std::string& text : texts) {
        CTarget t;
        t.m_Text = text;
        if (!SplitQualifiedName(text, t.m_Name, t.m_Attribute)) {
            err << kProgram << text << ": unknown attribute\n";
            return false;
        }
        targets.push_back(t);
    }
    return true;
}

int Get(CRtdbClient& client, const std::vector<CTarget>& targets, std::ostream& out,
        std::ostream& err) {
    // Keeps the worst exit seen through std::max. Example: a refusal (1) and then a timeout (2)
    // end with 2, and the remaining values are still printed.
    int exit = kExitOk;
    for (const CTarget& t : targets) {
        std::string value;
        const int32_t result = client.Get(t.m_Name, t.m_Attribute, value);
        if (result == rtdb::ResultOk) {
            PrintValue(out, value);
        } else {
            ReportResult(err, t.m_Text, result);
            exit = std::max(exit, ExitFor(result));
            // Once the connection is gone every later Get would fail the same way, so the rest of
            // the targets are skipped.
            if (!client.IsConnected()) break;
        }
    }
    return exit;
}

int Set(CRtdbClient& client, const CTarget& target, std::string value, std::istream& in,
        std::ostream& err) {
    // "-" takes all of standard input as the value. Only one trailing line feed is dropped, so
    // "a\n\n" is stored as "a\n".
    if (value == "-") {
        value.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // What a shell pipe adds at the end is not part of the value.
        if (!value.empty() && value.back() == '\n') value.pop_back();
    }
    // Set takes the value before the attribute code, the reverse of Get's argument order.
    const int32_t result = client.Set(target.m_Name, value, target.m_Attribute);
    if (result != rtdb::ResultOk) ReportResult(err, target.m_Text, result);
    return ExitFor(result);
}

// Events arrive on the client's event thread; the calling thread waits here
// until enough have been printed, a signal asks to stop, or the server goes.
class CWatch {
public:
    // count comes from --count. A negative count never reaches 0 in OnMessage, so watching then
    // ends only on stop or loss.
    CWatch(std::ostream& out, long count) : m_Out(out), m_Left(count) {}

    // Runs on the client's event thread. The mutex guards m_Left and m_Lost, which Wait reads on
    // the calling thread. Events that arrive after the count is used up are dropped unprinted.
    void OnMessage(int32_t code, const std::string& name, const std::string& value) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (code == rtdb::Event && m_Left != 0) {
            m_Out << name << ' ' << value;
            if (value.empty() || value.back() != '\n') m_Out << '\n';
            m_Out.flush();
            // Only a positive count counts down, so -1 stays -1.
            if (m_Left > 0) --m_Left;
            // Nobody reads any more (a closed pipe): watching is over.
            if (!m_Out) m_Left = 0;
        } else if (code == rtdb::Closed) {
            m_Lost = value;
        }
        // Notifies on every message, even an ignored one; Wait re-checks its conditions itself.
        m_Changed.notify_all();
    }
    // Waits until the count is reached or `stop` is set (true), or the
    // connection is lost (false, with the client's report in `lost`).
    bool Wait(const std::atomic<bool>& stop, std::string& lost) {
        // Loss is checked before the count, so a connection that closes right after the last
        // wanted event still reports false.
        std::unique_lock<std::mutex> lock(m_Mutex);
        for (;;) {
            if (!m_Lost.empty()) {
                lost = m_Lost;
                return false;
            }
            // Example: with --count 2, the second printed event sets m_Left to 0 and Wait returns
            // true at its next check, at most 100 ms later.
            if (m_Left == 0 || stop.load()) return true;
            // A signal handler cannot notify; the flag is looked at often.
            m_Changed.wait_for(lock, std::chrono::milliseconds(100));
        }
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::ostream& m_Out;
    // Also set to 0 when out fails, which ends Wait as though the count were reached.
    long m_Left;  // -1: no limit
    std::string m_Lost;
};

// Subscribes every target first. The first refusal disconnects and returns its exit code. The
// value Subscribe fills in is not printed; only later events are.
int Watch(CRtdbClient& client, CWatch& watch, const std::vector<CTarget>& targets,
          std::ostream& err, const std::atomic<bool>& stop) {
    for (const CTarget& t : targets) {
        std::string value;
        const int32_t result = client.Subscribe(t.m_Name, t.m_Attribute, value);
        if (result != rtdb::ResultOk) {
            ReportResult(err, t.m_Text, result);
            client.Disconnect(true);
            return ExitFor(result);
        }
    }
    std::string lost;
    // A lost connection exits with 2 without disconnecting here; RunCli's Disconnect(false)
    // follows.
    if (!watch.Wait(stop, lost)) {
        err << kProgram << "connection lost (" << lost << ")\n";
        return kExitUsage;
    }
    client.Disconnect(true);
    return kExitOk;
}

// With no argument, every type keyword is listed and then "IL". With "IL", only that line is
// printed, with no request. Any other argument is listed as a single keyword. The first failing
// keyword ends the listing with its exit code.
int List(CRtdbClient& client, const std::vector<std::string>& args, std::ostream& out,
         std::ostream& err) {
    std::vector<std::string> keywords;
    if (args.empty()) {
        keywords = client::TypeKeywords();
    } else if (args[0] == "IL") {
        out << "IL\n";
        return kExitOk;
    } else {
        keywords.push_back(args[0]);
    }
    for (const std::string& keyword : keywords) {
        std::string names;
        // The kAttrLst attribute of a type keyword returns the names of its objects, which
        // SplitNameList breaks into single names.
        const int32_t result = client.Get(keyword, kAttrLst, names);
        if (result != rtdb::ResultOk) {
            ReportResult(err, keyword, result);
            return ExitFor(result);
        }
        for (const std::string& name : client::SplitNameList(names)) out << keyword << ": " << name << '\n';
    }
    if (args.empty()) out << "IL\n";
    return kExitOk;
}

// Who forced an object, as the audit trail tells it.
struct CForce {
    std::string m_Time;   // of the FORCE ON that began the force
    std::string m_Who;
    std::string m_ValueTime;  // of a later FORCE VALUE, if any
    std::string m_ValueWho;
};

// Follows the FORCE lines of one audit file: the forces still on at its end
// are in `forces`. False when the file cannot be read.
bool ReadForces(const std::string& fileName, std::map<std::string, CForce>& forces) {
    std::ifstream in(fileName, std::ios::binary);
    if (!in) return false;
    std::string text;
    CAuditLine line;
    while (std::getline(in, text)) {
        if (!ParseAuditLine(text, line) || line.m_Result != "done") continue;
        if (line.m_Event == "FORCE ON") {
            forces[line.m_Object] = CForce{line.m_Time, line.m_Who, {}, {}};
        } else if (line.m_Event == "FORCE VALUE") {
            CForce& force = forces[line.m_Object];
            force.m_ValueTime = line.m_Time;
            force.m_ValueWho = line.m_Who;
        } else if (line.m_Event == "FORCE OFF") {
            forces.erase(line.m_Object);
        }
    }
    return true;
}

// Lists the objects in service mode with their service values and, from the
// audit file (and its older file) when given, who forced them and when.
int Forced(CRtdbClient& client, const std::vector<std::string>& args, std::ostream& out,
           std::ostream& err) {
    std::map<std::string, CForce> forces;
    if (!args.empty()) {
        // The older file is read first, so lines of the current file override it. An unreadable
        // older file is ignored silently. An unreadable current file only prints a message, and
        // the listing still goes on.
        ReadForces(AuditOldFileName(args[0]), forces);
        if (!ReadForces(args[0], forces)) err << kProgram << args[0] << ": cannot read\n";
    }
    int count = 0;
    // Walks every object of every type keyword; a failed list request ends with kExitUsage.
    for (const std::string& keyword : client::TypeKeywords()) {
        std::string names;
        const int32_t listed = client.Get(keyword, kAttrLst, names);
        if (listed != rtdb::ResultOk) {
            ReportResult(err, keyword, listed);
            return kExitUsage;
        }
        for (const std::string& name : client::SplitNameList(names)) {
            std::string mode, value;
            // Objects without a service mode answer 3.
            if (name.empty() || client.Get(name, kAttrSvM, mode) != rtdb::ResultOk ||
                std::atoi(mode.c_str()) <= 0)
                continue;
            // Reached only for an object whose SvM parsed as a positive number. A connection lost
            // by now ends the command with 2 instead of listing stale results.
            if (!client.IsConnected()) return kExitUsage;
            client.Get(name, kAttrSvV, value);
            std::string line = name + "\tforced \"";
            // The forced value is escaped the way the audit file writes values, so tabs or line
            // breaks in it cannot split the output line.
            AuditEscape(value, line);
            line += "\"\t";
            const auto force = forces.find(name);
            // An empty m_Time means ReadForces saw a FORCE VALUE but no FORCE ON for this object.
            if (force == forces.end() || force->second.m_Time.empty()) {
                line += "not in the audit file";
            } else {
                line += "since " + force->second.m_Time + " by " + force->second.m_Who;
                if (!force->second.m_ValueTime.empty())
                    line += ", value set " + force->second.m_ValueTime + " by " + force->second.m_ValueWho;
            }
            out << line << '\n';
            ++count;
        }
    }
    // A connection lost during a later object's SvM request is caught only here, after the loop.
    if (!client.IsConnected()) return kExitUsage;
    if (count == 0) out << "no object is forced\n";
    // Finding forced objects is reported as exit 1, the same code as a refusal.
    return count == 0 ? kExitOk : kExitRefused;
}

// Asks for a reload and prints the report.
int Reload(CRtdbClient& client, bool dryRun, std::ostream& out, std::ostream& err) {
    std::string report;
    const int32_t result = client.Reload(dryRun, report);
    // The report is printed both when the reload was applied and when it was refused.
    if (result == rtdb::ResultOk || result == rtdb::ResultReloadRefused) {
        out << report;
        // A report that begins with "not done:" means the request could not be carried out, so it
        // exits with 2 whatever the result code was.
        if (report.compare(0, 9, "not done:") == 0) return kExitUsage;
        return result == rtdb::ResultOk ? kExitOk : kExitRefused;
    }
    if (result == rtdb::ResultUnknownRequest)
        err << kProgram << "reload: the run-time does not know the request (an older version?)\n";
    else
        ReportResult(err, "reload", result);
    return kExitUsage;
}

}  // namespace

const char* UsageText() {
    return "Usage: runnoch-cli [--host H] [--port P] [--password PW] COMMAND\n"
           "\n"
           "Commands:\n"
           "  get NAME.ATTR...              print each value, one per line (get IL: the\n"
           "                                configuration file)\n"
           "  set NAME.ATTR VALUE           write a value; VALUE - reads it from standard\n"
           "                                input (one final line feed is dropped)\n"
           "  watch NAME.ATTR... [--count N]\n"
           "                                print \"NAME.ATTR VALUE\" for each change until\n"
           "                                SIGINT/SIGTERM or N changes\n"
           "  ls [KEYWORD]                  list the objects as \"KEYWORD: name\"\n"
           "  forced [AUDIT.TXT]            list the objects in service mode with their\n"
           "                                forced values and, from the audit file, who\n"
           "                                forced them; exit 0 none, 1 some are forced\n"
           "  reload [--dry-run]            load the configuration and type files again and\n"
           "                                apply the changes (--dry-run: only compare);\n"
           "                                prints the report; exit 0 applied (applicable),\n"
           "                                1 refused and nothing applied, 2 could not ask\n"
           "\n"
           "ATTR is an attribute's code text with or without its dot: Val, SvM, ..., Ter.\n"
           "Options: --host (default localhost), --port (default 59091), --password\n"
           "(default: the environment variable RUNNOCH_PASSWORD), --help.\n"
           "Exit codes: 0 done, 1 the server refused, 2 usage or connection error.\n"
           "\n"
           "The same over the run-time's DDE service: runnoch-cli --dde --help.\n";
}

// Splits at the last dot. Example: "DI1.Val" gives name "DI1" and the code of "Val", and "a.b.Val"
// gives name "a.b". Text with no dot is a name with attribute 0. An unknown attribute text
// (negative code), an empty name or an empty text gives false.
bool SplitQualifiedName(const std::string& text, std::string& name, int32_t& attribute) {
    const std::size_t dot = text.rfind('.');
    if (dot == std::string::npos) {
        name = text;
        attribute = 0;
        return !text.empty();
    }
    attribute = rtdb::AttributeCodeOfText(text.substr(dot + 1));
    if (attribute < 0) return false;
    name = text.substr(0, dot);
    // "DI1..Val": the attribute was written with its own dot.
    if (!name.empty() && name.back() == '.') name.pop_back();
    return !name.empty();
}

// An argument that does not start with "--" is positional, including "-" and anything after "--".
// Options may be repeated; the last value wins. A value option takes the next argument even when
// it starts with "--".
bool ParseCommandLine(const std::vector<std::string>& args, CCliOptions& options,
                      std::string& error) {
    std::vector<std::string> positional;
    bool optionsEnded = false;
    bool passwordGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (optionsEnded || a.size() < 2 || a.compare(0, 2, "--") != 0) {
            positional.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        // --help returns at once, before any command or option check.
        if (a == "--help") {
            options.m_Help = true;
            return true;
        }
        if (a == "--dry-run") {
            options.m_DryRun = true;
            continue;
        }
        if (a != "--host" && a != "--port" && a != "--password" && a != "--count") {
            error = "unknown option " + a;
            return false;
        }
        if (i + 1 >= args.size()) {
            error = a + " needs a value";
            return false;
        }
        const std::string& v = args[++i];
        if (a == "--host") {
            options.m_Host = v;
        } else if (a == "--port") {
            if (!client::ParsePort(v, options.m_Port)) {
                error = client::kPortError;
                return false;
            }
        } else if (a == "--password") {
            options.m_Password = v;
            passwordGiven = true;
        } else if (!client::ParseCount(v, options.m_Count)) {
            error = "--count takes a positive number";
            return false;
        }
    }
    // The environment variable is read only when --password was not given, so an explicit empty
    // --password overrides it.
    if (!passwordGiven) {
        if (const char* env = std::getenv("RUNNOCH_PASSWORD")) options.m_Password = env;
    }
    if (positional.empty()) {
        error = "no command";
        return false;
    }
    options.m_Command = positional.front();
    options.m_Arguments.assign(positional.begin() + 1, positional.end());
    const std::size_t n = options.m_Arguments.size();
    const std::string& c = options.m_Command;
    if (c == "get" || c == "watch") {
        if (n == 0) error = c + " needs at least one NAME.ATTR";
    } else if (c == "set") {
        if (n != 2) error = "set needs NAME.ATTR and VALUE";
    } else if (c == "ls") {
        if (n > 1) error = "ls takes at most one KEYWORD";
    } else if (c == "forced") {
        if (n > 1) error = "forced takes at most one audit file";
    } else if (c == "reload") {
        if (n > 0) error = "reload takes no argument";
    } else {
        error = "unknown command " + c;
    }
    // An m_Count of 0 or more is taken as --count having been given, so it is refused with any
    // other command. These checks run only when the command itself passed.
    if (error.empty() && options.m_Count >= 0 && c != "watch") error = "--count goes with watch";
    if (error.empty() && options.m_DryRun && c != "reload") error = "--dry-run goes with reload";
    return error.empty();
}

// Targets are parsed before connecting, so a bad NAME.ATTR exits with 2 and never opens a
// connection. For set, only the first argument is a target; the second is the value.
int RunCli(const CCliOptions& options, std::istream& in, std::ostream& out, std::ostream& err,
           const std::atomic<bool>& stop) {
    std::vector<CTarget> targets;
    if (options.m_Command != "ls" && options.m_Command != "forced" && options.m_Command != "reload") {
        const std::size_t names = options.m_Command == "set" ? 1 : options.m_Arguments.size();
        if (!ParseTargets({options.m_Arguments.begin(), options.m_Arguments.begin() + names},
                          targets, err))
            return kExitUsage;
    }

    // Created and registered for every command before Connect, so no event can arrive before the
    // callback exists. Only Watch waits on it.
    CWatch watch(out, options.m_Count);
    CRtdbClient client;
    client.SetCallback([&watch](int32_t code, const std::string& name, const std::string& value,
                                void*) { watch.OnMessage(code, name, value); });
    if (!client.Connect(options.m_Host, options.m_Port)) {
        err << kProgram << "Cannot connect to RTDB at " << options.m_Host << ':' << options.m_Port
            << '\n';
        return kExitUsage;
    }
    // An empty password skips the log-in entirely.
    if (!options.m_Password.empty()) {
        const int32_t result = client.Login(options.m_Password);
        if (result != rtdb::ResultOk) {
            ReportResult(err, "log-in", result);
            // A reload that could not be asked for is not a refused reload.
            return options.m_Command == "reload" ? kExitUsage : ExitFor(result);
        }
    }

    int exit = kExitOk;
    if (options.m_Command == "get") {
        exit = Get(client, targets, out, err);
    } else if (options.m_Command == "set") {
        exit = Set(client, targets.front(), options.m_Arguments[1], in, err);
    } else if (options.m_Command == "watch") {
        exit = Watch(client, watch, targets, err, stop);
    } else if (options.m_Command == "forced") {
        exit = Forced(client, options.m_Arguments, out, err);
    } else if (options.m_Command == "reload") {
        exit = Reload(client, options.m_DryRun, out, err);
    } else {
        exit = List(client, options.m_Arguments, out, err);
    }
    out.flush();
    client.Disconnect(false);
    return exit;
}

// Parse errors print the message followed by the full usage text, and exit with 2.
int RunCommandLine(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                   std::ostream& err, const std::atomic<bool>& stop) {
    CCliOptions options;
    std::string error;
    if (!ParseCommandLine(args, options, error)) {
        err << kProgram << error << "\n\n" << UsageText();
        return kExitUsage;
    }
    if (options.m_Help) {
        out << UsageText();
        return kExitOk;
    }
    return RunCli(options, in, out, err, stop);
}

}  // namespace rn::cli
