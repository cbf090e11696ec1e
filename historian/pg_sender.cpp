/*
 * Runs a background thread that copies the rows of the local store to PostgreSQL, lowest seq
 * first. Start launches Loop. Loop opens the store, then connects; connecting creates the schema
 * under an advisory lock and reads the progress kept for this source and store. It then repeatedly
 * reads up to kBatchRows rows after m_SentSeq and sends them with SendBatch, the COPY and the
 * progress update sharing one transaction. Wake and Stop reach the thread through m_Mutex and
 * m_Wake, while the connection, store handle and partition cache belong to the thread alone.
 * Failures drop the connection and retry with a doubling back-off capped at kMaxBackoffSeconds.
 */
#include "historian/pg_sender.h"

#include <libpq-fe.h>

#include <chrono>
#include <cstdio>
#include <ctime>

namespace rn::hist {

namespace {

// Milliseconds in one UTC day; day partitions and their bounds are computed in these units.
constexpr int64_t kDayMs = 86'400'000;
// Serialises the creation of tables and partitions between historians.
constexpr const char* kLock = "SELECT pg_advisory_xact_lock(7346021)";

// Run in one transaction by Connect; IF NOT EXISTS lets it pass when another historian made the
// tables first, and because the parent is partitioned by t, every row needs its day partition from
// EnsurePartition before the COPY.
constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS runnoch_history (
  source text NOT NULL,
  name text NOT NULL,
  t timestamptz NOT NULL,
  seq bigint NOT NULL,
  value text,
  num double precision,
  quality smallint NOT NULL
) PARTITION BY RANGE (t);
CREATE INDEX IF NOT EXISTS runnoch_history_name_t ON runnoch_history (name, t);
CREATE INDEX IF NOT EXISTS runnoch_history_source_seq ON runnoch_history (source, seq);
CREATE TABLE IF NOT EXISTS runnoch_history_progress (
  source text NOT NULL,
  store text NOT NULL,
  last_seq bigint NOT NULL,
  PRIMARY KEY (source, store));
)";

// Goes to standard error, which is the program's log.
void Log(const std::string& text) { std::fprintf(stderr, "runnoch-historian: %s\n", text.c_str()); }

// Whole seconds only: the division truncates toward zero, so callers that need milliseconds pass a
// whole-second time and print the fraction themselves, as PgTime does.
std::string UtcDate(int64_t timeMs, const char* format) {
    const std::time_t seconds = static_cast<std::time_t>(timeMs / 1000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char text[40];
    std::strftime(text, sizeof text, format, &tm);
    return text;
}

}  // namespace

// Backslash, newline, carriage return and tab are escaped, so a\tb becomes a\\tb; since a literal
// backslash is doubled, no text can come out as \N and be read as NULL.
std::string CPgSender::CopyField(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += c; break;
        }
    }
    return out;
}

std::string CPgSender::PgTime(int64_t timeMs) {
    // Non-negative remainder also before 1970: -250 ms gives millis 750 and whole time -1000 ms,
    // printed as 23:59:59.750+00 of the day before the epoch.
    const int64_t millis = ((timeMs % 1000) + 1000) % 1000;
    char text[64];
    std::snprintf(text, sizeof text, "%s.%03d+00", UtcDate(timeMs - millis, "%Y-%m-%d %H:%M:%S").c_str(),
                  static_cast<int>(millis));
    return text;
}

CPgSender::CPgSender(std::string dbPath, std::string conninfo, std::string source)
    : m_DbPath(std::move(dbPath)), m_Conninfo(std::move(conninfo)), m_Source(std::move(source)) {}

// Stop(0) grants no drain time; after an earlier Stop the deadline already set is kept and the
// thread is already joined.
CPgSender::~CPgSender() { Stop(0); }

// Call once: assigning to a joinable std::thread terminates the program.
void CPgSender::Start() { m_Thread = std::thread([this] { Loop(); }); }

void CPgSender::Stop(int drainSeconds) {
    {
        CMutexLock lock(m_Mutex);
        // Only the first Stop sets the deadline, so the destructor's Stop(0) cannot shorten a
        // drain already granted.
        if (!m_Stop) m_StopBy = std::chrono::steady_clock::now() + std::chrono::seconds(drainSeconds);
        m_Stop = true;
        // Wakes both Pause and Loop's idle wait so the thread sees m_Stop at once.
        m_Wake.notify_all();
    }
    // Waits for Loop to finish, which can take up to drainSeconds plus a send or connection
    // attempt already under way.
    if (m_Thread.joinable()) m_Thread.join();
}

void CPgSender::Wake() {
    CMutexLock lock(m_Mutex);
    // Set under the mutex so a Wake during a send is not lost: Loop clears m_Woken only at the top
    // of a pass, and its idle wait is skipped while the flag is set.
    m_Woken = true;
    m_Wake.notify_all();
}

// Sleeps the full time unless Stop is called; a Wake does not shorten it, since only m_Stop or the
// timeout ends the loop. Returns whether stopping was requested.
bool CPgSender::Pause(int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    CMutexLock lock(m_Mutex);
    while (!m_Stop && lock.WaitUntil(m_Wake, until) != std::cv_status::timeout) {
    }
    return m_Stop;
}

// PQexec takes several statements separated by semicolons, which is how kSchema goes through in
// one call; the server's error text is kept in m_LastError for the log.
bool CPgSender::Exec(const std::string& sql) {
    PGresult* result = PQexec(m_Conn, sql.c_str());
    const ExecStatusType status = PQresultStatus(result);
    const bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    if (!ok) m_LastError = PQresultErrorMessage(result);
    PQclear(result);
    return ok;
}

void CPgSender::Disconnect() {
    if (m_Conn) PQfinish(m_Conn);
    m_Conn = nullptr;
    // The partition cache is tied to one connection, so after a reconnect each day is checked
    // again with CREATE TABLE IF NOT EXISTS.
    m_Partitions.clear();
}

bool CPgSender::Connect() {
    // PQconnectdb returns an object even when it fails, so Disconnect still runs to free it.
    m_Conn = PQconnectdb(m_Conninfo.c_str());
    if (PQstatus(m_Conn) != CONNECTION_OK) {
        m_LastError = PQerrorMessage(m_Conn);
        Disconnect();
        return false;
    }
    // "relation ... already exists, skipping" and the like are no news.
    PQsetNoticeProcessor(m_Conn, [](void*, const char*) {}, nullptr);
    // The advisory lock is transaction-scoped: two historians starting together wait for each
    // other instead of racing on CREATE, and COMMIT or ROLLBACK releases the lock.
    if (!Exec("BEGIN") || !Exec(kLock) || !Exec(kSchema) || !Exec("COMMIT")) {
        Exec("ROLLBACK");
        Disconnect();
        return false;
    }
    // Loop completes OpenStore before its first Connect, so m_StoreId is set here and the progress
    // row is keyed by source and store id.
    const std::string& store = m_StoreId;
    const char* params[] = {m_Source.c_str(), store.c_str()};
    PGresult* result = PQexecParams(
        m_Conn, "SELECT last_seq FROM runnoch_history_progress WHERE source = $1 AND store = $2", 2,
        nullptr, params, nullptr, nullptr, 0);
    const bool ok = PQresultStatus(result) == PGRES_TUPLES_OK;
    int64_t sent = 0;
    // No progress row means nothing from this source and store is on the server yet: m_SentSeq
    // becomes 0 and reading starts after seq 0.
    if (ok && PQntuples(result) == 1) sent = std::strtoll(PQgetvalue(result, 0, 0), nullptr, 10);
    if (!ok) m_LastError = PQresultErrorMessage(result);
    PQclear(result);
    if (!ok) {
        Disconnect();
        return false;
    }
    // The first place m_SentSeq leaves -1; main clamps -1 to 0 in the writer's forwarded-seq
    // callback until then.
    m_SentSeq = sent;
    return true;
}

bool CPgSender::EnsurePartition(int64_t dayStartMs) {
    // Most batches fall on one day, so the cache saves three round trips per row.
    if (m_Partitions.count(dayStartMs)) return true;
    // Names the partition runnoch_history_YYYYMMDD and covers that UTC midnight up to the next; a
    // range partition includes its lower bound and excludes its upper one.
    const std::string sql = "CREATE TABLE IF NOT EXISTS runnoch_history_" +
                            UtcDate(dayStartMs, "%Y%m%d") +
                            " PARTITION OF runnoch_history FOR VALUES FROM ('" +
                            UtcDate(dayStartMs, "%Y-%m-%d") + " 00:00:00+00') TO ('" +
                            UtcDate(dayStartMs + kDayMs, "%Y-%m-%d") + " 00:00:00+00')";
    // The same lock as the schema, so historians of other sources creating the same day do not
    // collide.
    if (!Exec("BEGIN") || !Exec(kLock) || !Exec(sql) || !Exec("COMMIT")) {
        Exec("ROLLBACK");
        return false;
    }
    // Recorded only after COMMIT; a failed attempt is tried again with the next batch.
    m_Partitions.insert(dayStartMs);
    return true;
}

bool CPgSender::SendBatch(const std::vector<CSample>& rows) {
    for (const CSample& row : rows) {
        // Floors to the UTC midnight at or before the row, also before 1970: -1 ms gives
        // -86400000.
        const int64_t day = row.m_TimeMs - (((row.m_TimeMs % kDayMs) + kDayMs) % kDayMs);
        // All partitions come before BEGIN because EnsurePartition commits transactions of its own
        // and cannot run inside the COPY's.
        if (!EnsurePartition(day)) return false;
    }
    // COPY text: tab-separated columns in the order of the COPY column list, one line per row.
    std::string data;
    data.reserve(rows.size() * 80);
    const std::string source = CopyField(m_Source);
    for (const CSample& row : rows) {
        data += source;
        data += '\t';
        data += CopyField(row.m_Name);
        data += '\t';
        data += PgTime(row.m_TimeMs);
        data += '\t';
        data += std::to_string(row.m_Seq);
        data += '\t';
        double number = 0;
        if (row.m_HasValue) {
            data += CopyField(row.m_Value);
            data += '\t';
            // num is filled only when the value parses as a number; %.17g keeps enough digits for
            // the double to round-trip, so 0.1 is written 0.10000000000000001.
            if (NumberOfValue(row.m_Value, number)) {
                char text[40];
                std::snprintf(text, sizeof text, "%.17g", number);
                data += text;
            } else {
                data += "\\N";
            }
        } else {
            // No value: both value and num are NULL.
            data += "\\N\t\\N";
        }
        data += '\t';
        data += std::to_string(row.m_Quality);
        data += '\n';
    }
    // Every failure after BEGIN rolls back, so neither the rows nor the progress of a partial
    // batch stay on the server.
    auto fail = [&] {
        Exec("ROLLBACK");
        return false;
    };
    if (!Exec("BEGIN")) return false;
    PGresult* copy = PQexec(
        m_Conn, "COPY runnoch_history (source, name, t, seq, value, num, quality) FROM STDIN");
    const bool copying = PQresultStatus(copy) == PGRES_COPY_IN;
    if (!copying) m_LastError = PQresultErrorMessage(copy);
    PQclear(copy);
    if (!copying) return fail();
    // The whole batch goes in one call; PQputCopyEnd with a null message ends the COPY normally.
    if (PQputCopyData(m_Conn, data.data(), static_cast<int>(data.size())) != 1 ||
        PQputCopyEnd(m_Conn, nullptr) != 1) {
        m_LastError = PQerrorMessage(m_Conn);
        return fail();
    }
    bool copied = true;
    // After the COPY ends, the server's verdict arrives as results, which must be read until null
    // before the connection takes another command.
    while (PGresult* result = PQgetResult(m_Conn)) {
        if (PQresultStatus(result) != PGRES_COMMAND_OK) {
            copied = false;
            m_LastError = PQresultErrorMessage(result);
        }
        PQclear(result);
    }
    if (!copied) return fail();
    const std::string& store = m_StoreId;
    // Progress is the last row's seq, written in the same transaction as the rows, so both or
    // neither reach the server and Connect resumes right after it.
    const std::string last = std::to_string(rows.back().m_Seq);
    const char* params[] = {m_Source.c_str(), store.c_str(), last.c_str()};
    PGresult* progress = PQexecParams(
        m_Conn,
        "INSERT INTO runnoch_history_progress (source, store, last_seq) VALUES ($1, $2, $3) "
        "ON CONFLICT (source, store) DO UPDATE SET last_seq = EXCLUDED.last_seq",
        3, nullptr, params, nullptr, nullptr, 0);
    const bool noted = PQresultStatus(progress) == PGRES_COMMAND_OK;
    if (!noted) m_LastError = PQresultErrorMessage(progress);
    PQclear(progress);
    if (!noted || !Exec("COMMIT")) return fail();
    // Set only after COMMIT; through the forwarded-seq callback the writer may then let rows up to
    // this seq leave the store.
    m_SentSeq = rows.back().m_Seq;
    m_SentRows += rows.size();
    return true;
}

bool CPgSender::OpenStore() {
    // A CStore of its own gives this thread a separate connection to the file.
    auto store = std::make_unique<CStore>();
    std::string error;
    if (!store->Open(m_DbPath, false, error)) {
        Log("PostgreSQL: " + error);
        return false;
    }
    // Without a store id no progress row can be keyed, so the store is refused and opening is
    // tried again.
    if (!store->GetMeta("store", m_StoreId) || m_StoreId.empty()) {
        Log("PostgreSQL: " + m_DbPath + " has no store id");
        return false;
    }
    m_Store = std::move(store);
    return true;
}

void CPgSender::Loop() {
    // Connect needs the store id, so nothing else happens until the store opens; a Stop during
    // this wait ends the thread with nothing sent.
    while (!OpenStore())
        if (Pause(1)) return;
    int backoff = 1;
    bool reported = false;  // the current outage is logged
    for (;;) {
        bool stop = false;
        std::chrono::steady_clock::time_point stopBy;
        {
            // Snapshot of the shared state; m_Woken is cleared here, so only Wake calls made after
            // this point skip the idle wait below.
            CMutexLock lock(m_Mutex);
            stop = m_Stop;
            stopBy = m_StopBy;
            m_Woken = false;
        }
        // At the end the rows still waiting may take until stopBy.
        if (stop && std::chrono::steady_clock::now() >= stopBy) break;
        if (!m_Conn) {
            if (!Connect()) {
                if (!reported) Log("PostgreSQL unreachable, rows wait in the store: " + m_LastError);
                reported = true;
                // While stopping, retries every 200 ms instead of backing off, so the remaining
                // drain time is used; the deadline check still ends the loop.
                if (stop) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                } else {
                    Pause(backoff);
                    // Back-off runs 1, 2, 4, 8, 10, 10 seconds and returns to 1 after a successful
                    // connect.
                    backoff = std::min(backoff * 2, kMaxBackoffSeconds);
                }
                continue;
            }
            Log("PostgreSQL connected; sending from row " + std::to_string(m_SentSeq.load() + 1));
            reported = false;
            backoff = 1;
        }
        std::vector<CSample> rows;
        // m_Store is null after a failed read and is reopened here on each pass until that
        // succeeds.
        if (!m_Store && !OpenStore()) {
            if (stop) break;
            Pause(1);
            continue;
        }
        // Reads up to kBatchRows rows after the last seq the server holds; on a read error the
        // handle is dropped and reopened on the next pass.
        if (!m_Store->After(m_SentSeq.load(), kBatchRows, rows)) {
            m_Store.reset();
            if (stop) break;
            Pause(1);
            continue;
        }
        // Nothing to send: while stopping, the drain is done; otherwise waits up to 1 s, ended
        // early by Wake or Stop.
        if (rows.empty()) {
            if (stop) break;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            CMutexLock lock(m_Mutex);
            while (!m_Stop && !m_Woken && lock.WaitUntil(m_Wake, until) != std::cv_status::timeout) {
            }
            continue;
        }
        // A failed batch was rolled back, and dropping the connection makes the next pass reread
        // the progress from the server.
        if (!SendBatch(rows)) {
            Log("PostgreSQL: sending failed, trying again: " + m_LastError);
            // Cleared so that if the server then proves unreachable, that outage is logged once
            // more.
            reported = false;
            Disconnect();
            if (!stop) {
                Pause(backoff);
                backoff = std::min(backoff * 2, kMaxBackoffSeconds);
            }
        }
    }
    Disconnect();
}

}  // namespace rn::hist
