/*
 * Turns the historian's command line into a CRunOptions and reads the run-time password.
 * ParseOptions walks argv once, left to right. A leading "query" switches to query mode, which
 * accepts only --db, --csv, --from, --to, --step and NAME.ATTR operands; the other mode takes the
 * connection, retention and PostgreSQL options instead. Any bad argument stops parsing at once
 * with ParseOutcome::Error and a message in `error`. Usage is the help text, and ReadPassword
 * reads the file name that --password-file stores.
 */
#include "historian/hist_options.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdlib>
#include <fstream>

#include "historian/hist_config.h"
#include "net/rtdb_protocol.h"
#include "client/client_options.h"

namespace rn::hist {

std::string Usage() {
    return "Usage: runnoch-historian [--host H[:P]] [--port P] [--password-file F] --db FILE\n"
           "                         [--config HIST.conf] [--retain-days N] [--max-size MB]\n"
           "                         [--postgres CONNINFO] [--source NAME]\n"
           "       runnoch-historian query --db FILE NAME.ATTR... [--from T] [--to T]\n"
           "                         [--step S] [--csv]\n"
           "Stores every change of a run-time's attributes (.Val of every object and .Dat\n"
           "of every object with data, unless HIST.conf says otherwise) in an SQLite file,\n"
           "and with --postgres also in a PostgreSQL database.\n"
           "  --host H[:P]        the run-time's host (default localhost)\n"
           "  --port P            its RTDB port (default 59091)\n"
           "  --password-file F   the run-time's password on the first line of F\n"
           "                      (else the variable RUNNOCH_PASSWORD)\n"
           "  --db FILE           the SQLite store (created when missing)\n"
           "  --config FILE       rules: PATTERN [deadband=V|P%] [min-interval=S]\n"
           "                      [max-interval=S], or PATTERN off\n"
           "  --retain-days N     drop rows older than N days\n"
           "  --max-size MB       drop the oldest days while the store is larger\n"
           "  --postgres CONNINFO also send every row to this PostgreSQL database\n"
           "                      (a libpq connection string; keep its password in\n"
           "                      ~/.pgpass or PGPASSWORD, not on the command line)\n"
           "  --source NAME       the rows' source there (default HOST:PORT)\n"
           "query: the changes of NAME.ATTR (e.g. Tank.Val), or with --step S one row per\n"
           "S seconds (or 30s, 5m, 1h) with the value in force. Times T: ISO 8601 in local\n"
           "time unless a zone is given (2026-03-01T03:00, ...Z, ...+01:00), or relative\n"
           "to now (-10m, -2h, -7d). Default: the whole store. --csv: the columns\n"
           "time,name,value,quality.\n";
}

namespace {

// Accepts only text that from_chars reads whole as a double above zero. "3" and "0.5" pass; "",
// "0", "-1" and "3d" fail, the last because `end` stops short of the text's end. `value` may still
// be written when it returns false, as with "3d" or "-1".
bool PositiveNumber(std::string_view text, double& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && error == std::errc() && end == text.data() + text.size() && value > 0;
}

}  // namespace

ParseOutcome ParseOptions(int argc, const char* const* argv, int64_t nowMs, CRunOptions& out,
                          std::string& error) {
    // "query" counts only as the very first argument; parsing then starts after it, so it is not
    // taken for a NAME.ATTR operand.
    int i = 1;
    if (argc > 1 && std::string_view(argv[1]) == "query") {
        out.m_Query = true;
        i = 2;
    }
    // Takes the next argument as the option's value and moves `i` past it, so the loop does not
    // read it as an option. A value starting with '-' is kept as is, which lets "--from -2h" work.
    // An option given as the last argument fails with "... needs a value".
    auto value = [&](std::string_view option, std::string& into) {
        if (i + 1 >= argc) {
            error = std::string(option) + " needs a value";
            return false;
        }
        into = argv[++i];
        return true;
    };
    for (; i < argc; ++i) {
        const std::string_view arg = argv[i];
        std::string v;
        // Checked first for each argument, so "--db x --help" gives Help, while an error in an
        // earlier argument returns Error before --help is reached.
        if (arg == "--help" || arg == "-h") return ParseOutcome::Help;
        // --db is tested before the mode split, so both modes accept it.
        if (arg == "--db") {
            if (!value(arg, out.m_Db)) return ParseOutcome::Error;
        } else if (out.m_Query) {
            if (arg == "--csv") {
                out.m_QueryArgs.m_Csv = true;
            } else if (arg == "--from" || arg == "--to") {
                if (!value(arg, v)) return ParseOutcome::Error;
                const bool from = arg == "--from";
                // A repeated --from or --to overwrites the earlier value; the last one given wins.
                int64_t& target = from ? out.m_QueryArgs.m_FromMs : out.m_QueryArgs.m_ToMs;
                if (!ParseTime(v, nowMs, target)) {
                    error = std::string(arg) + " takes a time such as 2026-03-01T03:00, -2h or -7d, not \"" + v + "\"";
                    return ParseOutcome::Error;
                }
                (from ? out.m_QueryArgs.m_HasFrom : out.m_QueryArgs.m_HasTo) = true;
            } else if (arg == "--step") {
                if (!value(arg, v)) return ParseOutcome::Error;
                // Anything below one millisecond is refused. This rules out 0, which CQuery reads
                // as raw changes, as well as negative steps.
                if (!ParseDuration(v, out.m_QueryArgs.m_StepSeconds) || out.m_QueryArgs.m_StepSeconds < 0.001) {
                    error = "--step takes seconds (or 30s, 5m, 1h), not \"" + v + "\"";
                    return ParseOutcome::Error;
                }
            } else if (!arg.empty() && arg.front() != '-') {
                // The last dot splits the text, so "Area.Tank.Val" gives the attribute "Val". A
                // leading dot (".Val") has no name and is refused, as is any attribute text for
                // which AttributeCodeOfText gives zero or less.
                const std::size_t dot = arg.rfind('.');
                if (dot == std::string_view::npos || dot == 0 ||
                    rtdb::AttributeCodeOfText(arg.substr(dot + 1)) <= 0) {
                    error = "\"" + std::string(arg) + "\" is not NAME.ATTR (e.g. Tank.Val)";
                    return ParseOutcome::Error;
                }
                // Names are kept in command-line order, duplicates included.
                out.m_QueryArgs.m_Names.emplace_back(arg);
            } else {
                error = "unknown option " + std::string(arg);
                return ParseOutcome::Error;
            }
        } else if (arg == "--host") {
            if (!value(arg, v)) return ParseOutcome::Error;
            // ParseHostPort can set the port as well. A later --port therefore overrides "--host
            // H:P", and "--host H:P" overrides an earlier --port.
            if (!client::ParseHostPort(v, out.m_Host, out.m_Port)) {
                error = "--host takes HOST or HOST:PORT";
                return ParseOutcome::Error;
            }
        } else if (arg == "--port") {
            if (!value(arg, v)) return ParseOutcome::Error;
            if (!client::ParsePort(v, out.m_Port)) {
                error = client::kPortError;
                return ParseOutcome::Error;
            }
        } else if (arg == "--password-file") {
            if (!value(arg, out.m_PasswordFile)) return ParseOutcome::Error;
        } else if (arg == "--config") {
            if (!value(arg, out.m_Config)) return ParseOutcome::Error;
        } else if (arg == "--retain-days") {
            if (!value(arg, v)) return ParseOutcome::Error;
            // Stores the days as a double, so fractions such as 0.5 are allowed.
            if (!PositiveNumber(v, out.m_Retention.m_MaxAgeDays)) {
                error = "--retain-days takes a number of days above 0";
                return ParseOutcome::Error;
            }
        } else if (arg == "--max-size") {
            if (!value(arg, v)) return ParseOutcome::Error;
            double mb = 0;
            if (!PositiveNumber(v, mb)) {
                error = "--max-size takes a number of megabytes above 0";
                return ParseOutcome::Error;
            }
            // Megabytes are converted with 1024 * 1024, so "--max-size 1.5" gives 1572864 bytes;
            // any fraction of a byte is truncated.
            out.m_Retention.m_MaxBytes = static_cast<int64_t>(mb * 1024 * 1024);
        } else if (arg == "--postgres") {
            if (!value(arg, out.m_Postgres)) return ParseOutcome::Error;
        } else if (arg == "--source") {
            if (!value(arg, out.m_Source)) return ParseOutcome::Error;
        } else {
            error = "unknown option " + std::string(arg);
            return ParseOutcome::Error;
        }
    }
    // Checked after the loop, so --db may appear anywhere; both modes need it.
    if (out.m_Db.empty()) {
        error = "--db FILE is needed";
        return ParseOutcome::Error;
    }
    if (out.m_Query && out.m_QueryArgs.m_Names.empty()) {
        error = "query needs at least one NAME.ATTR";
        return ParseOutcome::Error;
    }
    // Built from the final host and port whatever their order, e.g. "localhost:59091" by default.
    // An explicit empty --source also falls back to this.
    if (out.m_Source.empty()) out.m_Source = out.m_Host + ":" + std::to_string(out.m_Port);
    return ParseOutcome::Run;
}

// Without a file name, it reads RUNNOCH_PASSWORD and cannot fail; if the variable is unset, it
// returns true with an empty password.
bool ReadPassword(const std::string& file, std::string& password, std::string& error) {
    password.clear();
    if (file.empty()) {
        if (const char* env = std::getenv("RUNNOCH_PASSWORD")) password = env;
        return true;
    }
    struct stat info {};
    std::ifstream in(file, std::ios::binary);
    // The file must open and stat must call it a regular file. stat follows symbolic links, so a
    // link to a regular file passes, while a directory or a device is refused.
    if (!in || ::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        error = "cannot read the password file " + file;
        return false;
    }
    // Only the text up to the first newline is read. An empty first line is an error even when
    // later lines hold text.
    std::getline(in, password);
    // Drops a trailing carriage return, so a file saved with CRLF line ends gives the same
    // password; other whitespace is kept.
    if (!password.empty() && password.back() == '\r') password.pop_back();
    if (password.empty()) {
        error = "the password file " + file + " holds no password on its first line";
        return false;
    }
    return true;
}

}  // namespace rn::hist
