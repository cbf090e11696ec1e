/*
 * Answers runnoch-web's trend and CSV queries from a historian store. Open records the path and
 * opens the store for reading. Trend and Csv read each name through ReadLocked while m_Mutex is
 * held. ReadLocked puts the sample in force just before the window ahead of the window's raw rows.
 * Trend releases the lock before it converts and reduces the rows. Csv keeps the lock across every
 * name so that it can enforce one total row limit, and it formats with the live model's
 * TrendCsvText.
 */
#include "web/history_source.h"

#include <cmath>

#include "web/live_model.h"

namespace rn::web {

bool CHistorySource::Open(const std::string& path, std::string& error) {
    CMutexLock lock(m_Mutex);
    m_Path = path;
    return m_Store.OpenForReading(path, error);
}

// The window is fromMs <= t < toMs, so asking for the value at fromMs - 1 gives the last row
// before it. For fromMs = 1000 that is the value at 999, so the trend starts with a known value.
// When there is no such row, the list starts at the first change inside the window. Errors carry
// the store's path.
bool CHistorySource::ReadLocked(const std::string& name, int64_t fromMs, int64_t toMs,
                                std::vector<hist::CSample>& rows, std::string& error) {
    rows.clear();
    hist::CSample inForce;
    if (m_Store.ValueAt(name, fromMs - 1, inForce)) rows.push_back(std::move(inForce));
    if (!m_Store.Raw(name, fromMs, toMs, rows, error)) {
        error = m_Path + ": " + error;
        return false;
    }
    return true;
}

CHistorySource::Outcome CHistorySource::Trend(const std::string& name, int64_t fromMs, int64_t toMs,
                                              int buckets, std::vector<hist::CTrendPoint>& points,
                                              std::size_t& rowCount, std::string& error) {
    std::vector<hist::CSample> rows;
    {
        CMutexLock lock(m_Mutex);
        // A name with no series gives Unknown before anything is read, so "no history" is told
        // apart from a failed read.
        if (!m_Store.HasSeries(name)) return Outcome::Unknown;
        if (!ReadLocked(name, fromMs, toMs, rows, error)) return Outcome::Failed;
    }
    // The count includes the row in force, when there is one.
    rowCount = rows.size();
    std::vector<hist::CTrendPoint> all;
    all.reserve(rows.size());
    for (const hist::CSample& row : rows) all.push_back(hist::TrendPointOf(row));
    points = hist::ReduceTrend(all, fromMs, toMs, buckets);
    return Outcome::Ok;
}

CHistorySource::Outcome CHistorySource::Csv(const std::vector<std::string>& names, int64_t fromMs,
                                            int64_t toMs, std::string& csv, std::string& error) {
    std::vector<std::string> shown;
    std::vector<std::vector<std::pair<double, double>>> columns;
    std::size_t total = 0;
    CMutexLock lock(m_Mutex);
    for (const std::string& name : names) {
        // Names without history are skipped silently, so Csv never returns Unknown.
        if (!m_Store.HasSeries(name)) continue;
        std::vector<hist::CSample> rows;
        if (!ReadLocked(name, fromMs, toMs, rows, error)) return Outcome::Failed;
        total += rows.size();
        // The limit counts the rows of all names together, each name's row in force included.
        // Going over it returns before any text is formatted, so no partial CSV comes back.
        if (total > kMaxCsvRows) {
            error = "the window holds more than " + std::to_string(kMaxCsvRows) +
                    " rows: export a shorter one, or use runnoch-historian query --csv";
            return Outcome::TooLarge;
        }
        shown.push_back(name);
        auto& column = columns.emplace_back();
        column.reserve(rows.size());
        for (const hist::CSample& row : rows) {
            const hist::CTrendPoint point = hist::TrendPointOf(row);
            column.emplace_back(static_cast<double>(point.m_TimeMs), point.m_Value);
        }
    }
    csv = TrendCsvText(shown, columns);
    return Outcome::Ok;
}

}  // namespace rn::web
