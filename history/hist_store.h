// The historian's store: one SQLite file in WAL mode. Its schema is an
// interface that other tools read (README, section "History"):
//
//   meta(key TEXT PRIMARY KEY, value TEXT)      "schema" = "1", ...
//   series(id INTEGER PRIMARY KEY, name TEXT UNIQUE)   "Tank.Val"
//   sample(series, t, seq, value, num, quality) WITHOUT ROWID,
//          PRIMARY KEY (series, t, seq)
//     t        milliseconds since 1970-01-01 UTC (when the change arrived)
//     seq      increasing with every stored row: the order of storing
//     value    the protocol's value text; NULL in a gap row
//     num      the value as a number when it reads as one ("12.5", "1 HIGH"
//              -> 1), else NULL
//     quality  0 good, 1 unknown, 2 undefined, 3 unreachable (no data from
//              that time on: the run-time could not be reached or the
//              historian was not running)
//   index sample_seq ON sample(seq)
//
// The rows of one attribute lie together in time order, so reading a day of
// one attribute reads that day's pages only.
//
// A CStore is used by one thread at a time (the writer's thread, or the
// program's thread for queries); several CStore objects, in this and other
// processes, may use one file at once (WAL: readers never wait for the
// writer).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace rn::hist {

enum Quality : int { QualityGood = 0, QualityUnknown = 1, QualityUndefined = 2, QualityUnreachable = 3 };
// "good", "unknown", "undefined", "unreachable".
const char* QualityText(int quality);
// The quality a value carries, from the object's type code and the
// attribute: a digital input's .Val 2 (UNKNOWN) is unknown; the .Val 1
// (UNDEF) of data objects, numeric inputs and outputs, parameters, strings
// and up/down counters, and a switchpoint's .Val 5 (UNDEF), are undefined;
// anything else is good.
int QualityOfValue(int type, int32_t attribute, const std::string& value);
// The value as a number: the whole text, or its first word when a word
// follows ("1 HIGH" -> 1). False when it does not start with a number.
bool NumberOfValue(const std::string& value, double& number);

struct CSample {
    std::string m_Name;  // "Tank.Val"
    int64_t m_TimeMs = 0;
    std::string m_Value;
    bool m_HasValue = true;  // false in a gap row
    int m_Quality = QualityGood;
    int64_t m_Seq = 0;  // filled in when stored
};

// One row as read from the store, handed to a callback: its texts point
// into the store's own memory and are valid only during that call.
struct CRowView {
    int64_t m_TimeMs = 0;
    const char* m_Value = "";  // the value's text; empty in a gap row
    std::size_t m_ValueSize = 0;
    bool m_HasValue = true;  // false in a gap row
    int m_Quality = QualityGood;
    int64_t m_Seq = 0;
};

class CStore {
public:
    CStore() = default;
    ~CStore();
    CStore(const CStore&) = delete;
    CStore& operator=(const CStore&) = delete;

    // Opens (and with `create` creates) the file and its tables. False, with
    // the reason in `error`, when it cannot be opened or is not a store.
    bool Open(const std::string& path, bool create, std::string& error);
    // Opens a store that exists for reading only (a page server, a report):
    // nothing is ever written to the file, and the writer of the same file
    // goes on undisturbed (WAL). Its page cache may grow to 64 MiB.
    bool OpenForReading(const std::string& path, std::string& error);

    // Stores the samples in one transaction, giving each its m_Seq. False
    // (nothing stored) on a failure, reason in `error`.
    bool Append(std::vector<CSample>& samples, std::string& error);

    // Retention. Deletes the rows of one attribute older than `cutoffMs`
    // whose seq is at most `maxSeq`, one attribute per transaction, so that
    // `between` (called after each) can store what waits. Returns the number
    // of rows deleted.
    template <typename F>
    int64_t DropOlderThan(int64_t cutoffMs, int64_t maxSeq, F&& between);
    // The time of the oldest row; false when the store is empty.
    bool OldestTime(int64_t& timeMs);
    // Bytes the file's used pages take (free pages not counted).
    int64_t UsedBytes();
    // Gives freed pages back to the file system: the file shrinks.
    void Shrink();

    // Reading. Rows of `name` with from <= t < to, in time order, handed
    // to `each` one by one as they are read (nothing is copied).
    bool Scan(const std::string& name, int64_t fromMs, int64_t toMs,
              const std::function<void(const CRowView&)>& each, std::string& error);
    // The same rows appended to `out`.
    bool Raw(const std::string& name, int64_t fromMs, int64_t toMs, std::vector<CSample>& out,
             std::string& error);
    // The row in force at `timeMs` (the last one with t <= timeMs); false
    // when there is none.
    bool ValueAt(const std::string& name, int64_t timeMs, CSample& out);
    // Whether the store has rows (or had rows) of `name`.
    bool HasSeries(const std::string& name) { return SeriesId(name, false) >= 0; }
    // Every name in the store; first and last time of all rows.
    std::vector<std::string> Names();
    bool TimeRange(int64_t& first, int64_t& last);
    // Rows with seq > `afterSeq` in seq order, at most `limit`.
    bool After(int64_t afterSeq, int limit, std::vector<CSample>& out);
    int64_t LastSeq() const { return m_NextSeq - 1; }

    bool GetMeta(const std::string& key, std::string& value);
    bool SetMeta(const std::string& key, const std::string& value);

    sqlite3* Handle() { return m_Db; }

private:
    // A prepared statement, reset when it goes out of scope, so that no
    // statement keeps a read transaction open (it would stop the WAL file
    // from being checkpointed and truncated).
    class CStatement {
    public:
        explicit CStatement(sqlite3_stmt* statement) : m_Statement(statement) {}
        ~CStatement();
        CStatement(CStatement&& other) noexcept : m_Statement(other.m_Statement) { other.m_Statement = nullptr; }
        CStatement(const CStatement&) = delete;
        CStatement& operator=(const CStatement&) = delete;
        operator sqlite3_stmt*() const { return m_Statement; }

    private:
        sqlite3_stmt* m_Statement;
    };

    bool OpenFile(const std::string& path, int flags, bool create, std::string& error);
    bool Exec(const char* sql, std::string& error);
    CStatement Prepare(const char* sql);
    int64_t SeriesId(const std::string& name, bool create);
    int64_t DropSeriesOlderThan(int64_t series, int64_t cutoffMs, int64_t maxSeq);
    std::vector<int64_t> SeriesIds();

    sqlite3* m_Db = nullptr;
    int64_t m_NextSeq = 1;
    std::map<std::string, int64_t> m_SeriesIds;
    std::map<std::string, sqlite3_stmt*> m_Statements;
};

template <typename F>
int64_t CStore::DropOlderThan(int64_t cutoffMs, int64_t maxSeq, F&& between) {
    int64_t dropped = 0;
    for (const int64_t series : SeriesIds()) {
        dropped += DropSeriesOlderThan(series, cutoffMs, maxSeq);
        between();
    }
    return dropped;
}

}  // namespace rn::hist
