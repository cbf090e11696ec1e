/*
 * Parses the run-time's leading options through one table of rows. Each row pairs an option's
 * name, its value's name and its help line with a lambda that checks the value and stores it in
 * CRunnochOptions. ParseRunnochOptions walks the arguments and looks each name up in the table. It
 * takes the value from after '=' or from the next argument, hands it to the row, and after the
 * loop checks the Modbus options against each other. RunnochOptionsUsage builds the help text from
 * the same rows in table order, and ReadRunnochPassword fills in the password from a file or the
 * environment once the options are parsed.
 */
#include "runtime/runnoch_options.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "io/modbus_server.h"

namespace rn {
namespace {

using ApplyFn = bool (*)(CRunnochOptions& options, const std::string& value, std::string& error);

// A row of kRunnochOptions. m_Apply gets an empty value for a flag and returns false with `error`
// filled when it refuses the value.
struct COptionRow {
    const char* m_Name;   // "--port"
    const char* m_Value;  // the value's name in the usage; null for a flag
    const char* m_Help;   // the usage line; null keeps the row out of the usage
    ApplyFn m_Apply;
};

// Only one to five decimal digits get past the loop, so signs, blanks and "0x" are refused before
// atoi runs. The range test then turns away 0 and five-digit values such as 70000. Leading zeros
// pass: "00080" gives 80.
bool ParsePortNumber(const std::string& text, int& port) {
    if (text.empty() || text.size() > 5) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    port = std::atoi(text.c_str());
    return port >= 1 && port <= 65535;
}

// One row per option; the usage lists them in this order.
const COptionRow kRunnochOptions[] = {
    {"--port", "N", "RTDB server port, 1-65535 (the port prompt is not asked)",
     [](CRunnochOptions& o, const std::string& v, std::string& e) {
         if (ParsePortNumber(v, o.m_Port)) return true;
         e = "--port takes a number from 1 to 65535, not \"" + v + "\"";
         return false;
     }},
    {"--password-file", "FILE",
     "RTDB server password: the first line of FILE (else the\n"
     "                        environment's RUNNOCH_PASSWORD; either one answers the\n"
     "                        password prompt)",
     [](CRunnochOptions& o, const std::string& v, std::string& e) {
         o.m_PasswordFile = v;
         // The name is stored before the test; "--password-file=" arrives here as an empty value
         // and is refused.
         if (!v.empty()) return true;
         e = "--password-file takes a file name";
         return false;
     }},
    {"--no-prompt", nullptr,
     "ask no question: the configuration comes from the arguments\n"
     "                        or the remembered paths, the port and password from the\n"
     "                        options or the defaults; a failed start ends at once\n"
     "                        with exit code 1",
     [](CRunnochOptions& o, const std::string&, std::string&) {
         o.m_NoPrompt = true;
         return true;
     }},
    {"--virtual-time", nullptr,
     "run on virtual time: the clock starts at its fixed date and\n"
     "                        the time base ticks only when a client advances CLOCK.Val",
     [](CRunnochOptions& o, const std::string&, std::string&) {
         o.m_VirtualTime = true;
         return true;
     }},
    {"--modbus-server", "ADDR:PORT",
     "serve the RTDB to Modbus TCP peers on ADDR:PORT (PORT alone:\n"
     "                        127.0.0.1; port 0: a free one, named at start);\n"
     "                        needs --modbus-map",
     [](CRunnochOptions& o, const std::string& v, std::string& e) {
         // The local settings serve only to check the text, so a bad address fails while parsing.
         // The run-time keeps the string and parses it again when it starts the server.
         CModbusServerSettings settings;
         o.m_ModbusServer = v;
         return ParseModbusListen(v, settings, e);
     }},
    {"--modbus-map", "FILE", "the Modbus server's map: which attribute answers where",
     [](CRunnochOptions& o, const std::string& v, std::string& e) {
         o.m_ModbusMap = v;
         if (!v.empty()) return true;
         e = "--modbus-map takes a file name";
         return false;
     }},
    {"--modbus-allow", "LIST",
     "Modbus peers let in: A.B.C.D or A.B.C.D/N, comma-separated\n"
     "                        (default: loopback only)",
     [](CRunnochOptions& o, const std::string& v, std::string& e) {
         // As with --modbus-server, the list is only checked here; the settings it fills are
         // discarded.
         CModbusServerSettings settings;
         o.m_ModbusAllow = v;
         return ParseModbusAllowList(v, settings, e);
     }},
    {"--modbus-max-connections", "N", "most Modbus peers at once, 1-256 (default 8)",
     [](CRunnochOptions& o, const std::string& v, std::string& e) {
         // At most three digits keeps atoi far from overflow, and anything else becomes 0 so the
         // range test rejects it. "300" passes the digit test but fails at 256; "1000" fails as
         // too long.
         const bool digits = !v.empty() && v.size() <= 3 &&
                             v.find_first_not_of("0123456789") == std::string::npos;
         o.m_ModbusMaxConnections = digits ? std::atoi(v.c_str()) : 0;
         if (o.m_ModbusMaxConnections >= 1 && o.m_ModbusMaxConnections <= 256) return true;
         e = "--modbus-max-connections takes a number from 1 to 256, not \"" + v + "\"";
         return false;
     }},
    {"--retain", "FILE",
     "keep the values of counters, data objects, state machines\n"
     "                        and the objects RETAIN records name in FILE: taken back\n"
     "                        at start, written every second while they change and at exit",
     [](CRunnochOptions& o, const std::string& v, std::string& e) {
         o.m_RetainFile = v;
         if (!v.empty()) return true;
         e = "--retain takes a file name";
         return false;
     }},
    {"--cold", nullptr, "start cold: ignore what the --retain file holds, this once",
     [](CRunnochOptions& o, const std::string&, std::string&) {
         o.m_Cold = true;
         return true;
     }},
    {"--help", nullptr, "show this text and exit",
     [](CRunnochOptions& o, const std::string&, std::string&) {
         o.m_Help = true;
         return true;
     }},
    {"--version", nullptr, "show the version and exit",
     [](CRunnochOptions& o, const std::string&, std::string&) {
         o.m_Version = true;
         return true;
     }},
    // A password on the command line would be readable by every user.
    {"--password", nullptr, nullptr,
     [](CRunnochOptions&, const std::string&, std::string& e) {
         e = "a password is never given on the command line, where every user can read it: "
             "use --password-file FILE or RUNNOCH_PASSWORD";
         return false;
     }},
};

// Exact, linear match on the part before any '='; abbreviations are not recognised.
const COptionRow* FindOption(const std::string& name) {
    for (const COptionRow& row : kRunnochOptions)
        if (name == row.m_Name) return &row;
    return nullptr;
}

}  // namespace

bool ParseRunnochOptions(const std::vector<std::string>& args, CRunnochOptions& options,
                         std::string& error) {
    // Starts from the defaults so nothing from an earlier parse into the same object survives.
    options = CRunnochOptions();
    size_t i = 0;
    for (; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "--" counts toward m_AnyOption and is skipped, so a positional argument that
        // itself begins with "--" can follow it.
        if (arg == "--") {
            options.m_AnyOption = true;
            ++i;
            break;
        }
        // The first argument without a leading "--" ends the options; it and everything after it
        // are positional, even later ones that look like options.
        if (arg.rfind("--", 0) != 0) break;
        options.m_AnyOption = true;
        // For "--port=1502" name is "--port"; with no '=', substr takes the whole argument.
        const size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        const COptionRow* row = FindOption(name);
        if (!row) {
            error = "unknown option " + name;
            return false;
        }
        // A flag is applied before the '=' test, so "--cold=yes" ends with the takes-no-value
        // error.
        if (!row->m_Value) {
            if (!row->m_Apply(options, std::string(), error)) return false;
            if (equals != std::string::npos) {
                error = name + " takes no value";
                return false;
            }
            continue;
        }
        std::string value;
        // "--port 1502" consumes the next argument as the value, even one starting with "--"; with
        // nothing left the option lacks its value.
        if (equals != std::string::npos) {
            value = arg.substr(equals + 1);
        } else if (i + 1 < args.size()) {
            value = args[++i];
        } else {
            error = name + " needs a value (" + row->m_Value + ")";
            return false;
        }
        if (!row->m_Apply(options, value, error)) return false;
    }
    // i is the index of the first positional argument, or args.size() when every argument was an
    // option.
    options.m_Arguments.assign(args.begin() + static_cast<long>(i), args.end());
    // Checked after the loop, so the Modbus options may appear in any order.
    if (options.m_ModbusServer.empty() && !options.m_ModbusAllow.empty()) {
        error = "--modbus-allow needs --modbus-server";
        return false;
    }
    // Server and map require each other; the message names the one that is missing.
    if (options.m_ModbusServer.empty() != options.m_ModbusMap.empty()) {
        error = options.m_ModbusServer.empty() ? "--modbus-map needs --modbus-server"
                                               : "--modbus-server needs --modbus-map";
        return false;
    }
    return true;
}

std::string RunnochOptionsUsage() {
    std::string text =
        "usage: Runnoch [OPTION]... [configuration-file [data-dir [vfsm-type-dir]]]\n"
        "\n"
        "Runs a VFSM application: builds its RTDB, serves it on TCP/IP, ticks the 100 ms\n"
        "time base and writes SULOG.TXT and TRACE.TXT to the data directory. Without\n"
        "arguments the configuration of the last run is offered again. Without options\n"
        "the program asks for the configuration, the port and the password. It ends on\n"
        "'q' and Enter, SIGINT or SIGTERM.\n"
        "\n"
        "Options (before the arguments):\n";
    for (const COptionRow& row : kRunnochOptions) {
        if (!row.m_Help) continue;
        std::string head = std::string("  ") + row.m_Name;
        if (row.m_Value) head += std::string(" ") + row.m_Value;
        // Pads name and value to column 24, the indent the help strings' continuation lines also
        // use. A longer head such as "  --modbus-max-connections N" (28 characters) still gets two
        // spaces before its help.
        head.resize(std::max<size_t>(head.size() + 2, 24), ' ');
        text += head + row.m_Help + "\n";
    }
    text +=
        "\n"
        "Environment:\n"
        "  RUNNOCH_PASSWORD      the RTDB server password, when --password-file is not given\n"
        "  NOTIFY_SOCKET         set by systemd: readiness, watchdog and status are reported\n"
        "  RUNNOCH_DEBUG         non-empty: debug lines on standard error\n"
        "\n"
        "Exit codes: 0 at the end of a run (and, when prompting, after a failed start);\n"
        "1 after a failed start with --no-prompt; 2 for a wrong command line.\n";
    return text;
}

bool ReadRunnochPassword(const CRunnochOptions& options, std::string& password, bool& given,
                         std::string& error, std::string& warning) {
    // The outputs are cleared first, so a false return leaves no stale password or given flag.
    password.clear();
    given = false;
    warning.clear();
    // The environment is read only when no file was named. A set but empty RUNNOCH_PASSWORD still
    // counts as given, with an empty password.
    if (options.m_PasswordFile.empty()) {
        if (const char* env = std::getenv("RUNNOCH_PASSWORD")) {
            password = env;
            given = true;
        }
        return true;
    }
    const std::string& name = options.m_PasswordFile;
    std::ifstream in(name, std::ios::binary);
    struct stat info {};
    // Both the open and the stat must succeed. The file must then be regular, which turns away
    // directories and devices.
    if (!in || ::stat(name.c_str(), &info) != 0) {
        error = "cannot read the password file " + name;
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        error = "the password file " + name + " is not a regular file";
        return false;
    }
    // Only the first line is the password. A trailing '\r' from a CRLF file is dropped, and longer
    // lines are cut to 2047 characters.
    std::getline(in, password);
    if (!password.empty() && password.back() == '\r') password.pop_back();
    if (password.size() > 2047) password.resize(2047);
    // Tested after trimming, so a first line holding only '\r' is also refused.
    if (password.empty()) {
        error = "the password file " + name + " holds no password on its first line";
        return false;
    }
    // Only the world-read bit is tested; a file readable by its group gives no warning.
    if (info.st_mode & S_IROTH)
        warning = "the password file " + name + " can be read by every user (chmod o-r)";
    given = true;
    return true;
}

}  // namespace rn
