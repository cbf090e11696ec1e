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

#include <climits>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "history/hist_store.h"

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

// Writes times as FormatTime does, remembering the zone's offset over the
// hour of the last time written: rows in time order cost a look-up of the
// zone an hour instead of one a row. One object per thread.
class CTimeFormat {
public:
    static constexpr std::size_t kMaxSize = 48;
    // Writes the text into `out` (at least kMaxSize chars); returns its size.
    std::size_t Format(int64_t timeMs, char* out);

private:
    int64_t m_HourStart = INT64_MIN;  // seconds since 1970 of the hour known
    long m_Offset = 0;                // the zone's offset all that hour
    bool m_Steady = false;            // one offset from the hour's start to its end
};

// The rows of `query`: raw changes of each name in time order (all names
// merged by time), or with a step one row per step and name with the value
// in force. False, with the reason in `error`, on a failure of the store.
bool RunQuery(CStore& store, const CQuery& query, std::vector<CSample>& rows, std::string& error);
// The same rows handed to `each` in order, as they are read when the query
// names one attribute (the sample handed out is reused: copy what is kept).
bool RunQuery(CStore& store, const CQuery& query, const std::function<void(const CSample&)>& each,
              std::string& error);

// A point of a drawn trend: a row's time and its value as a number, NaN
// where the row has none (a gap, a quality other than good, a text).
struct CTrendPoint {
    int64_t m_TimeMs = 0;
    double m_Value = 0;
};
CTrendPoint TrendPointOf(const CSample& row);

// Fewer points for drawing a long window: [fromMs, toMs) is cut into
// `buckets` equal slices, and of the points in each slice the first, the
// last, the first of the lowest and of the highest value and the point after
// each of them, the first NaN and the first number after the last NaN are
// kept, in time order. Every point kept is one of `points` with its own time
// and value (nothing between two changes is invented), so each value is
// still held until the next point kept: a step's edge stays exact, a slice
// that held two levels keeps where the second began, and a spike keeps its
// start and its end. Points outside the window are kept as they are.
// `points` is in time order; nothing changes when it holds at most
// kTrendPointsPerBucket * `buckets` points.
constexpr int kTrendPointsPerBucket = 8;
std::vector<CTrendPoint> ReduceTrend(const std::vector<CTrendPoint>& points, int64_t fromMs, int64_t toMs,
                                     int buckets);

// Writes the rows: CSV with the header "time,name,value,quality" (a field
// with a comma, a quote or a line break is quoted; a text that is not a
// number and starts with =, +, - or @ gets a leading apostrophe, so that a
// spreadsheet does not run it as a formula), or columns separated by tabs.
void WriteRows(std::ostream& out, const std::vector<CSample>& rows, bool csv);
std::string CsvField(const std::string& text);

// WriteRows a row at a time: the header at construction, the rows gathered
// in a buffer and written in large pieces (and at Flush and destruction).
class CRowWriter {
public:
    CRowWriter(std::ostream& out, bool csv);
    ~CRowWriter() { Flush(); }
    CRowWriter(const CRowWriter&) = delete;
    CRowWriter& operator=(const CRowWriter&) = delete;

    void Write(const CSample& row);
    void Flush();

private:
    std::ostream& m_Out;
    const bool m_Csv;
    std::string m_Buffer;
    CTimeFormat m_Time;
};

}  // namespace rn::hist
