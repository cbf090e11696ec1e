// CHistorySource: runnoch-web's trends from a runnoch-historian store
// (--history-db). The store is opened for reading only; the historian may
// write it at the same time. Trends of any window the store holds, reduced
// for drawing (ReduceTrend), and their CSV.
//
// Threads: every method may be called from any thread (the HTTP workers);
// one mutex guards the store, held for one query. A day of one attribute
// at one change a second takes some tens of milliseconds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "history/hist_query.h"
#include "history/hist_store.h"
#include "net/thread_annotations.h"

namespace rn::web {

class CHistorySource {
public:
    // The most rows one CSV export reads; a longer one is refused with a
    // word on how to get it (runnoch-historian query).
    static constexpr std::size_t kMaxCsvRows = 2'000'000;

    // False with the reason when the file is missing or is not a store.
    bool Open(const std::string& path, std::string& error);

    enum class Outcome { Ok, Unknown, Failed, TooLarge };
    // The points of `name` ("Tank.Val") with fromMs <= t < toMs, preceded by
    // the row in force at fromMs when there is one, reduced to `buckets`
    // slices (ReduceTrend). `rows` is the number of rows read.
    Outcome Trend(const std::string& name, int64_t fromMs, int64_t toMs, int buckets,
                  std::vector<hist::CTrendPoint>& points, std::size_t& rows, std::string& error);
    // The rows of `names` in the window (each with the row in force at its
    // start) as the page's CSV: "time,NAME..." and one line per change,
    // every column holding its value then. Names without history are left
    // out. Unknown is never the outcome.
    Outcome Csv(const std::vector<std::string>& names, int64_t fromMs, int64_t toMs, std::string& csv,
                std::string& error);

private:
    // The rows of one name for the window, the one in force first.
    bool ReadLocked(const std::string& name, int64_t fromMs, int64_t toMs, std::vector<hist::CSample>& rows,
                    std::string& error) RN_REQUIRES(m_Mutex);

    CMutex m_Mutex;
    hist::CStore m_Store RN_GUARDED_BY(m_Mutex);
    std::string m_Path;
};

}  // namespace rn::web
