// runnoch-historian's command lines:
//   runnoch-historian [--host H] [--port P] [--password-file F] --db FILE
//                     [--config HIST.conf] [--retain-days N] [--max-size MB]
//                     [--postgres CONNINFO] [--source NAME]
//   runnoch-historian query --db FILE NAME.ATTR... [--from T] [--to T]
//                     [--csv] [--step S]
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "history/hist_query.h"
#include "historian/hist_writer.h"

namespace rn::hist {

struct CRunOptions {
    std::string m_Host = "localhost";
    uint16_t m_Port = 59091;
    std::string m_PasswordFile;
    std::string m_Db;
    std::string m_Config;
    CRetention m_Retention;
    std::string m_Postgres;  // connection string; empty: SQLite only
    std::string m_Source;    // the rows' source in PostgreSQL; default host:port
    bool m_Query = false;
    CQuery m_QueryArgs;
};

enum class ParseOutcome { Run, Help, Error };

ParseOutcome ParseOptions(int argc, const char* const* argv, int64_t nowMs, CRunOptions& out,
                          std::string& error);
std::string Usage();

// The run-time password: the first line of `file`, else RUNNOCH_PASSWORD,
// else empty. False (reason in `error`) when the file cannot be read.
bool ReadPassword(const std::string& file, std::string& password, std::string& error);

}  // namespace rn::hist
