// Reading the store back: times as the user writes them, and the rows of
// `runnoch-historian query` as text or CSV.
//
// Times: ISO 8601 in local time unless a zone is given ("2026-03-01",
// "2026-03-01T03:00", "2026-03-01 03:00:00.250", "...Z", "...+01:00"), or
// relative to now ("-10m", "-2h", "-7d", "-30s"), or "now". Shown as ISO 8601
// in local time with milliseconds and the offset
// ("2026-03-01T03:00:00.000+01:00").
//
// Plain functions; any thread (each with its own CStore).
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "historian/hist_store.h"

namespace rn::hist {

// False for a text that is none of the forms above.
bool ParseTime(std::string_view text, int64_t nowMs, int64_t& timeMs);
std::string FormatTime(int64_t timeMs);

struct CQuery {
    std::vector<std::string> m_Names;  // "Tank.Val"
    bool m_HasFrom = false;
    int64_t m_FromMs = 0;
    bool m_HasTo = false;
    int64_t m_ToMs = 0;
    double m_StepSeconds = 0;  // 0: raw changes
    bool m_Csv = false;
};

// The rows of `query`: raw changes of each name in time order (all names
// merged by time), or with a step one row per step and name with the value
// in force. False, with the reason in `error`, on a failure of the store.
bool RunQuery(CStore& store, const CQuery& query, std::vector<CSample>& rows, std::string& error);

// Writes the rows: CSV with the header "time,name,value,quality" (a field
// with a comma, a quote or a line break is quoted; a text that is not a
// number and starts with =, +, - or @ gets a leading apostrophe, so that a
// spreadsheet does not run it as a formula), or columns separated by tabs.
void WriteRows(std::ostream& out, const std::vector<CSample>& rows, bool csv);
std::string CsvField(const std::string& text);

}  // namespace rn::hist
