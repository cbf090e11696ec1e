/*
 * Keeps the historian's samples in an SQLite file: `series` gives each name an id, and `sample`
 * holds one row per change with its time, a store-wide sequence number, the text value, the value
 * as a number when it parses as one, and a quality. Open and OpenForReading both go through
 * OpenFile, which sets the connection up, makes or checks the schema and loads the next sequence
 * number. Every query runs through Prepare, which keeps each prepared statement for the store's
 * life; the CStatement it returns resets that statement when it goes out of scope. Append writes a
 * batch in one transaction, while Scan, Raw, ValueAt and After read rows back, and
 * DropSeriesOlderThan and Shrink trim the file.
 */
#include "history/hist_store.h"

#include "core/model/attributes.h"

#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace rn::hist {

namespace {

// The key (series, t, seq) of a WITHOUT ROWID table stores each series' rows in time order, so a
// time range of one name is a walk along the key; seq orders rows with the same time, and the
// index on seq serves reading by sequence. INSERT OR IGNORE leaves the schema of an existing file
// as it is.
constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT);
CREATE TABLE IF NOT EXISTS series(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);
CREATE TABLE IF NOT EXISTS sample(
  series INTEGER NOT NULL,
  t INTEGER NOT NULL,
  seq INTEGER NOT NULL,
  value TEXT,
  num REAL,
  quality INTEGER NOT NULL,
  PRIMARY KEY (series, t, seq)) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS sample_seq ON sample(seq);
INSERT OR IGNORE INTO meta(key, value) VALUES ('schema', '1');
)";

}  // namespace

// Any code other than the three named ones reads as "unreachable".
const char* QualityText(int quality) {
    switch (quality) {
        case QualityGood: return "good";
        case QualityUnknown: return "unknown";
        case QualityUndefined: return "undefined";
        default: return "unreachable";
    }
}

// Only kAttrVal is judged; every other attribute is good. The value is compared as text, so for
// kTypeDI "2" is unknown but "2.0" is good.
int QualityOfValue(int type, int32_t attribute, const std::string& value) {
    if (attribute != kAttrVal) return QualityGood;
    switch (type) {
        case kTypeDI:
            return value == "2" ? QualityUnknown : QualityGood;
        case kTypeNO: case kTypeNI: case kTypePAR: case kTypeSTR: case kTypeDAT: case kTypeUDC:
            return value == "1" ? QualityUndefined : QualityGood;
        case kTypeSWIP:
            return value == "5" ? QualityUndefined : QualityGood;
        default:
            return QualityGood;
    }
}

// A leading space is refused because strtod would skip it. The number may be followed by a space
// and then anything, so "12.5 m" gives 12.5, while "12.5m" is refused. Overflow such as "1e999"
// gives infinity and is refused.
bool NumberOfValue(const std::string& value, double& number) {
    if (value.empty() || value.front() == ' ') return false;
    const char* begin = value.c_str();
    char* end = nullptr;
    const double parsed = std::strtod(begin, &end);
    if (end == begin || (*end != '\0' && *end != ' ') || !std::isfinite(parsed)) return false;
    // strtod takes hexadecimal and "inf"; the run-time writes neither.
    for (const char* c = begin; c < end; ++c)
        if (*c == 'x' || *c == 'X' || *c == 'n' || *c == 'N') return false;
    number = parsed;
    return true;
}

// Every cached statement is finalized before the close, since SQLite will not close a connection
// that still has open statements.
CStore::~CStore() {
    for (auto& [sql, statement] : m_Statements) sqlite3_finalize(statement);
    if (m_Db) sqlite3_close(m_Db);
}

// Runs every statement in `sql`. The error text comes from sqlite3_exec when it gives one, and
// from the connection otherwise.
bool CStore::Exec(const char* sql, std::string& error) {
    char* message = nullptr;
    if (sqlite3_exec(m_Db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    error = message ? message : sqlite3_errmsg(m_Db);
    sqlite3_free(message);
    return false;
}

// The statement stays cached in the store. Resetting it here ends its read, and clearing its
// bindings lets the next Prepare of the same text start from a fresh state.
CStore::CStatement::~CStatement() {
    if (m_Statement) {
        sqlite3_reset(m_Statement);
        sqlite3_clear_bindings(m_Statement);
    }
}

// The same SQL always gets the same statement back, so one caller must not hold two CStatements of
// one text at once. A failed prepare is not cached, yields an empty CStatement that callers test,
// and leaves its reason in sqlite3_errmsg.
CStore::CStatement CStore::Prepare(const char* sql) {
    const auto it = m_Statements.find(sql);
    if (it != m_Statements.end()) return CStatement(it->second);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(m_Db, sql, -1, &statement, nullptr) != SQLITE_OK) return CStatement(nullptr);
    m_Statements[sql] = statement;
    return CStatement(statement);
}

// Without `create`, the file must already exist and be writable.
bool CStore::Open(const std::string& path, bool create, std::string& error) {
    return OpenFile(path, create ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READWRITE,
                    create, error);
}

bool CStore::OpenForReading(const std::string& path, std::string& error) {
    return OpenFile(path, SQLITE_OPEN_READONLY, false, error);
}

// NOMUTEX means SQLite does not serialize calls on this connection, so only one thread may use a
// CStore at a time.
bool CStore::OpenFile(const std::string& path, int flags, bool create, std::string& error) {
    if (sqlite3_open_v2(path.c_str(), &m_Db, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        error = "cannot open " + path + ": " + (m_Db ? sqlite3_errmsg(m_Db) : "out of memory");
        return false;
    }
    // Another process (a query, the page server) may hold the file a moment.
    sqlite3_busy_timeout(m_Db, 5000);
    std::string why;
    // auto_vacuum only takes effect before the first table exists: freed
    // pages can then be given back (Shrink).
    // A store that exists is only read and checked: the writer made it.
    if (create && (!Exec("PRAGMA auto_vacuum=INCREMENTAL", why) || !Exec("PRAGMA journal_mode=WAL", why) ||
                   !Exec(kSchema, why))) {
        error = path + ": " + why;
        return false;
    }
    // Writable connections only: in WAL mode NORMAL syncs at checkpoints rather than at every
    // commit.
    if ((flags & SQLITE_OPEN_READONLY) == 0 && !Exec("PRAGMA synchronous=NORMAL", why)) {
        error = path + ": " + why;
        return false;
    }
    // Fails both when there is no meta table (the prepare fails) and when it has no schema row.
    std::string schema;
    if (!GetMeta("schema", schema)) {
        // Not a database, or a database without the store's tables.
        const int code = sqlite3_errcode(m_Db);
        error = path + " is not a store of this historian";
        // The SQLite message is added only for a real error code; a meta table without the schema
        // row leaves DONE, so the message stays plain.
        if (code != SQLITE_OK && code != SQLITE_ROW && code != SQLITE_DONE) error += std::string(": ") + sqlite3_errmsg(m_Db);
        return false;
    }
    if (schema != "1") {
        error = path + " is not a store of this historian (schema " + schema + ")";
        return false;
    }
    // A reader that stays (a page server) keeps the pages of the days it
    // shows in its own cache instead of reading them from the file again
    // for each query: a day of one attribute at one change a second is
    // some 600 pages (2.4 MB), more than the default cache of 2 MB holds.
    if ((flags & SQLITE_OPEN_READONLY) != 0) Exec("PRAGMA cache_size=-65536", why);
    // The id is made once: on later opens GetMeta finds it, and read-only opens never make one.
    std::string id;
    if (create && !GetMeta("store", id)) {
        // Names this file towards a database server that receives its rows.
        std::random_device random;
        char text[33];
        // Four 32-bit draws, each printed as 8 hex digits, give 32 digits, which fill the 33 chars
        // together with the terminator.
        std::snprintf(text, sizeof text, "%08x%08x%08x%08x", random(), random(), random(), random());
        SetMeta("store", text);
    }
    // On an empty table MAX gives NULL, which reads as 0, so numbering starts at 1.
    auto last = Prepare("SELECT MAX(seq) FROM sample");
    if (last && sqlite3_step(last) == SQLITE_ROW) m_NextSeq = sqlite3_column_int64(last, 0) + 1;
    return true;
}

bool CStore::GetMeta(const std::string& key, std::string& value) {
    auto s = Prepare("SELECT value FROM meta WHERE key = ?1");
    if (!s) return false;
    sqlite3_bind_text(s, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(s) != SQLITE_ROW) return false;
    const auto* text = sqlite3_column_text(s, 0);
    // A NULL value reads as an empty string.
    value = text ? reinterpret_cast<const char*>(text) : "";
    return true;
}

bool CStore::SetMeta(const std::string& key, const std::string& value) {
    auto s = Prepare("INSERT OR REPLACE INTO meta(key, value) VALUES (?1, ?2)");
    if (!s) return false;
    sqlite3_bind_text(s, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 2, value.c_str(), -1, SQLITE_TRANSIENT);
    return sqlite3_step(s) == SQLITE_DONE;
}

// Returns -1 for a name not in the store when `create` is false, and on any failure. Ids found or
// made are cached by name.
int64_t CStore::SeriesId(const std::string& name, bool create) {
    const auto it = m_SeriesIds.find(name);
    if (it != m_SeriesIds.end()) return it->second;
    auto find = Prepare("SELECT id FROM series WHERE name = ?1");
    if (!find) return -1;
    sqlite3_bind_text(find, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    int64_t id = -1;
    if (sqlite3_step(find) == SQLITE_ROW) {
        id = sqlite3_column_int64(find, 0);
    } else if (create) {
        auto add = Prepare("INSERT INTO series(name) VALUES (?1)");
        if (!add) return -1;
        sqlite3_bind_text(add, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(add) != SQLITE_DONE) return -1;
        id = sqlite3_last_insert_rowid(m_Db);
    }
    // A name not (yet) in the store is looked up again next time.
    if (id >= 0) m_SeriesIds[name] = id;
    return id;
}

// BEGIN IMMEDIATE takes the write lock at the start, so a busy wait happens here and not midway
// through the batch. On any failure the whole batch is rolled back and the sequence counter is
// restored.
bool CStore::Append(std::vector<CSample>& samples, std::string& error) {
    if (samples.empty()) return true;
    if (!Exec("BEGIN IMMEDIATE", error)) return false;
    const int64_t firstSeq = m_NextSeq;
    auto fail = [&](const std::string& why) {
        error = why + ": " + sqlite3_errmsg(m_Db);
        std::string ignored;
        Exec("ROLLBACK", ignored);
        m_NextSeq = firstSeq;
        // Ids of series made in the rolled-back transaction are gone.
        m_SeriesIds.clear();
        return false;
    };
    for (CSample& sample : samples) {
        const int64_t series = SeriesId(sample.m_Name, true);
        if (series < 0) return fail("cannot add the series " + sample.m_Name);
        auto s = Prepare(
            "INSERT INTO sample(series, t, seq, value, num, quality) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
        if (!s) return fail("cannot store");
        // The sequence is written into the sample, so after success the caller holds each stored
        // row's seq.
        sample.m_Seq = m_NextSeq++;
        sqlite3_bind_int64(s, 1, series);
        sqlite3_bind_int64(s, 2, sample.m_TimeMs);
        sqlite3_bind_int64(s, 3, sample.m_Seq);
        double number = 0;
        if (sample.m_HasValue) {
            // SQLITE_STATIC is sufficient because the sample's text outlives the step below.
            // Without a value, both value and num stay NULL, and num also stays NULL for a text
            // that is not a number.
            sqlite3_bind_text(s, 4, sample.m_Value.data(), static_cast<int>(sample.m_Value.size()),
                              SQLITE_STATIC);
            if (NumberOfValue(sample.m_Value, number)) sqlite3_bind_double(s, 5, number);
        }
        sqlite3_bind_int(s, 6, sample.m_Quality);
        if (sqlite3_step(s) != SQLITE_DONE) return fail("cannot store " + sample.m_Name);
    }
    if (!Exec("COMMIT", error)) return fail("cannot commit");
    return true;
}

// Ascending ids; empty when the statement cannot be prepared.
std::vector<int64_t> CStore::SeriesIds() {
    std::vector<int64_t> ids;
    auto s = Prepare("SELECT id FROM series ORDER BY id");
    while (s && sqlite3_step(s) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(s, 0));
    return ids;
}

// Only rows with seq up to maxSeq are deleted, so rows added after that number survive even when
// older than the cutoff. Returns 0 both on failure and when nothing matched.
int64_t CStore::DropSeriesOlderThan(int64_t series, int64_t cutoffMs, int64_t maxSeq) {
    auto s = Prepare("DELETE FROM sample WHERE series = ?1 AND t < ?2 AND seq <= ?3");
    if (!s) return 0;
    sqlite3_bind_int64(s, 1, series);
    sqlite3_bind_int64(s, 2, cutoffMs);
    sqlite3_bind_int64(s, 3, maxSeq);
    if (sqlite3_step(s) != SQLITE_DONE) return 0;
    return sqlite3_changes(m_Db);
}

bool CStore::OldestTime(int64_t& timeMs) {
    // The oldest row of each series is the first of its range in the key.
    auto s = Prepare(
        "SELECT MIN((SELECT t FROM sample WHERE series = series.id ORDER BY t LIMIT 1)) FROM series");
    // False when there are no series, or when none has a row, since MIN over NULLs is NULL.
    if (!s || sqlite3_step(s) != SQLITE_ROW || sqlite3_column_type(s, 0) == SQLITE_NULL) return false;
    timeMs = sqlite3_column_int64(s, 0);
    return true;
}

int64_t CStore::UsedBytes() {
    auto pragma = [&](const char* sql) -> int64_t {
        auto s = Prepare(sql);
        return s && sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : 0;
    };
    const int64_t pages = pragma("PRAGMA page_count") - pragma("PRAGMA freelist_count");
    return pages * pragma("PRAGMA page_size");
}

// The incremental vacuum hands free pages back, which works only because auto_vacuum was set when
// the file was made. The checkpoint then copies the WAL into the file and cuts it to zero length.
// Errors are ignored.
void CStore::Shrink() {
    std::string ignored;
    Exec("PRAGMA incremental_vacuum", ignored);
    Exec("PRAGMA wal_checkpoint(TRUNCATE)", ignored);
}

namespace {

// The columns "t, value, quality, seq" of the row `s` stands on.
void ReadRow(sqlite3_stmt* s, CRowView& out) {
    out.m_TimeMs = sqlite3_column_int64(s, 0);
    out.m_HasValue = sqlite3_column_type(s, 1) != SQLITE_NULL;
    // The text points into SQLite's memory and stays valid only until the next step or reset. The
    // byte count is taken after the text, so it gives the size of the text form, and a NULL reads
    // as an empty text with m_HasValue false.
    const auto* text = sqlite3_column_text(s, 1);
    out.m_Value = text ? reinterpret_cast<const char*>(text) : "";
    out.m_ValueSize = static_cast<std::size_t>(sqlite3_column_bytes(s, 1));
    out.m_Quality = sqlite3_column_int(s, 2);
    out.m_Seq = sqlite3_column_int64(s, 3);
}

// The copy owns its text; m_Name is left for the caller to set.
void ReadRow(sqlite3_stmt* s, CSample& out) {
    CRowView row;
    ReadRow(s, row);
    out.m_TimeMs = row.m_TimeMs;
    out.m_HasValue = row.m_HasValue;
    out.m_Value.assign(row.m_Value, row.m_ValueSize);
    out.m_Quality = row.m_Quality;
    out.m_Seq = row.m_Seq;
}

}  // namespace

// An unknown name is not an error: the call returns true with no rows. The range is [fromMs, toMs)
// in time, then seq, order. The view handed to `each` is reused and its text is valid only during
// the call.
bool CStore::Scan(const std::string& name, int64_t fromMs, int64_t toMs,
                  const std::function<void(const CRowView&)>& each, std::string& error) {
    const int64_t series = SeriesId(name, false);
    if (series < 0) return true;
    auto s = Prepare(
        "SELECT t, value, quality, seq FROM sample WHERE series = ?1 AND t >= ?2 AND t < ?3 "
        "ORDER BY t, seq");
    if (!s) {
        error = sqlite3_errmsg(m_Db);
        return false;
    }
    sqlite3_bind_int64(s, 1, series);
    sqlite3_bind_int64(s, 2, fromMs);
    sqlite3_bind_int64(s, 3, toMs);
    int rc = 0;
    CRowView row;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        ReadRow(s, row);
        each(row);
    }
    if (rc != SQLITE_DONE) {
        error = sqlite3_errmsg(m_Db);
        return false;
    }
    return true;
}

// Appends to `out` without clearing it.
bool CStore::Raw(const std::string& name, int64_t fromMs, int64_t toMs, std::vector<CSample>& out,
                 std::string& error) {
    const int64_t series = SeriesId(name, false);
    if (series < 0) return true;
    // Counting the rows first costs a walk over the index, far less than
    // growing the vector step by step (moving every row and touching twice
    // the memory) for a day's 86,400 rows.
    auto count = Prepare("SELECT count(*) FROM sample WHERE series = ?1 AND t >= ?2 AND t < ?3");
    if (count) {
        sqlite3_bind_int64(count, 1, series);
        sqlite3_bind_int64(count, 2, fromMs);
        sqlite3_bind_int64(count, 3, toMs);
        if (sqlite3_step(count) == SQLITE_ROW)
            out.reserve(out.size() + static_cast<std::size_t>(sqlite3_column_int64(count, 0)));
    }
    return Scan(name, fromMs, toMs, [&](const CRowView& row) {
        CSample& sample = out.emplace_back();
        sample.m_Name = name;
        sample.m_TimeMs = row.m_TimeMs;
        sample.m_HasValue = row.m_HasValue;
        sample.m_Value.assign(row.m_Value, row.m_ValueSize);
        sample.m_Quality = row.m_Quality;
        sample.m_Seq = row.m_Seq;
    }, error);
}

// The last row at or before `timeMs`; among rows with the same time, the one with the highest seq
// wins. False for an unknown name, for no such row, or on a failure.
bool CStore::ValueAt(const std::string& name, int64_t timeMs, CSample& out) {
    const int64_t series = SeriesId(name, false);
    if (series < 0) return false;
    auto s = Prepare(
        "SELECT t, value, quality, seq FROM sample WHERE series = ?1 AND t <= ?2 "
        "ORDER BY t DESC, seq DESC LIMIT 1");
    if (!s) return false;
    sqlite3_bind_int64(s, 1, series);
    sqlite3_bind_int64(s, 2, timeMs);
    if (sqlite3_step(s) != SQLITE_ROW) return false;
    out.m_Name = name;
    ReadRow(s, out);
    return true;
}

std::vector<std::string> CStore::Names() {
    std::vector<std::string> names;
    auto s = Prepare("SELECT name FROM series ORDER BY name");
    while (s && sqlite3_step(s) == SQLITE_ROW)
        names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    return names;
}

// Once OldestTime has found a row, MAX is not NULL.
bool CStore::TimeRange(int64_t& first, int64_t& last) {
    if (!OldestTime(first)) return false;
    auto s = Prepare(
        "SELECT MAX((SELECT t FROM sample WHERE series = series.id ORDER BY t DESC LIMIT 1)) "
        "FROM series");
    if (!s || sqlite3_step(s) != SQLITE_ROW) return false;
    last = sqlite3_column_int64(s, 0);
    return true;
}

// Rows with seq above `afterSeq`, in seq order and at most `limit` of them, appended to `out`.
// Passing the last seq received continues from there. On false, the rows read so far stay in
// `out`.
bool CStore::After(int64_t afterSeq, int limit, std::vector<CSample>& out) {
    auto s = Prepare(
        "SELECT sample.t, sample.value, sample.quality, sample.seq, series.name "
        "FROM sample JOIN series ON series.id = sample.series "
        "WHERE sample.seq > ?1 ORDER BY sample.seq LIMIT ?2");
    if (!s) return false;
    sqlite3_bind_int64(s, 1, afterSeq);
    sqlite3_bind_int(s, 2, limit);
    int rc = 0;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        CSample& sample = out.emplace_back();
        ReadRow(s, sample);
        sample.m_Name = reinterpret_cast<const char*>(sqlite3_column_text(s, 4));
    }
    return rc == SQLITE_DONE;
}

}  // namespace rn::hist
