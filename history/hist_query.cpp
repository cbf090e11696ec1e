/*
 * Parses and formats times, runs history queries against a CStore and writes their rows as
 * tab-separated text or CSV. RunQuery takes a window, filling an open end from the store's time
 * range. It then either scans the raw changes or, given a step, emits the value in force at each
 * step time; rows of several names are merged by time. CRowWriter formats each time with
 * CTimeFormat, which caches the local UTC offset per hour and falls back to FormatTime when the
 * offset is not steady. ReduceTrend thins dense points for plotting, keeping the first, last and
 * extreme points of each bucket.
 */
#include "history/hist_query.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

namespace rn::hist {

namespace {

// Reads exactly `digits` digits at `pos`.
bool Digits(std::string_view text, std::size_t& pos, int digits, int& value) {
    // Fails when the text is too short or a non-digit turns up; pos moves only on success.
    if (pos + digits > text.size()) return false;
    value = 0;
    for (int i = 0; i < digits; ++i) {
        const char c = text[pos + i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    pos += digits;
    return true;
}

bool ParseRelative(std::string_view text, int64_t nowMs, int64_t& timeMs) {
    // Form is -<count><unit>, so -15m gives nowMs - 900000; at least one digit is needed.
    if (text.size() < 3 || text.front() != '-') return false;
    int64_t unit = 0;
    switch (text.back()) {
        case 's': unit = 1000; break;
        case 'm': unit = 60000; break;
        case 'h': unit = 3600000; break;
        case 'd': unit = 86400000; break;
        default: return false;
    }
    const std::string_view number = text.substr(1, text.size() - 2);
    int64_t count = 0;
    // from_chars takes no sign and must use up the whole number; the cap of 1000000 keeps count *
    // unit at most 86400000000000, far from overflow.
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), count);
    if (error != std::errc() || end != number.data() + number.size() || count < 0 ||
        count > 1000000)
        return false;
    timeMs = nowMs - count * unit;
    return true;
}

}  // namespace

bool ParseTime(std::string_view text, int64_t nowMs, int64_t& timeMs) {
    if (text == "now") {
        timeMs = nowMs;
        return true;
    }
    // A leading '-' means relative time only, because absolute years are exactly four digits.
    if (!text.empty() && text.front() == '-') return ParseRelative(text, nowMs, timeMs);
    std::size_t pos = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millis = 0;
    // The date is YYYY-MM-DD; a time after 'T' or a space is optional, and seconds and a fraction
    // may follow only a minute.
    if (!Digits(text, pos, 4, year) || pos >= text.size() || text[pos++] != '-' ||
        !Digits(text, pos, 2, month) || pos >= text.size() || text[pos++] != '-' ||
        !Digits(text, pos, 2, day))
        return false;
    if (pos < text.size() && (text[pos] == 'T' || text[pos] == ' ')) {
        ++pos;
        if (!Digits(text, pos, 2, hour) || pos >= text.size() || text[pos++] != ':' ||
            !Digits(text, pos, 2, minute))
            return false;
        if (pos < text.size() && text[pos] == ':') {
            ++pos;
            if (!Digits(text, pos, 2, second)) return false;
            if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
                ++pos;
                // Milliseconds: up to three digits count, more are cut.
                int scale = 100;
                const std::size_t start = pos;
                while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
                    // .5 gives 500, .25 gives 250, .1239 gives 123: scale reaches 0 after the
                    // third digit, and later digits are read but not counted.
                    if (scale > 0) millis += (text[pos] - '0') * scale;
                    scale /= 10;
                    ++pos;
                }
                // A separator with no digits after it is rejected.
                if (pos == start) return false;
            }
        }
    }
    // Only ranges are checked here; second may be 60.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return false;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    int64_t seconds = 0;
    // No zone suffix: the fields are local time, and tm_isdst = -1 lets mktime decide whether
    // daylight saving applies.
    if (pos == text.size()) {
        tm.tm_isdst = -1;
        const std::time_t local = std::mktime(&tm);
        if (local == static_cast<std::time_t>(-1)) return false;
        seconds = local;
    } else {
        int offset = 0;
        // 'Z' must be the last character.
        if (text[pos] == 'Z' && pos + 1 == text.size()) {
            offset = 0;
        } else if (text[pos] == '+' || text[pos] == '-') {
            const int sign = text[pos++] == '-' ? -1 : 1;
            int oh = 0, om = 0;
            if (!Digits(text, pos, 2, oh)) return false;
            if (pos < text.size() && text[pos] == ':') ++pos;
            // The colon is optional (+0130 or +01:30), and the minutes may be left out (+01).
            if (pos < text.size() && !Digits(text, pos, 2, om)) return false;
            if (pos != text.size() || oh > 23 || om > 59) return false;
            offset = sign * (oh * 3600 + om * 60);
        } else {
            return false;
        }
        // The fields are read as UTC and the offset is taken off: 10:00+02:00 gives 08:00 UTC.
        seconds = static_cast<int64_t>(timegm(&tm)) - offset;
    }
    // Milliseconds are added to the floored seconds, so the fraction moves the time forward, also
    // before 1970.
    timeMs = seconds * 1000 + millis;
    return true;
}

std::string FormatTime(int64_t timeMs) {
    // Floored seconds with non-negative millis: -1 ms formats as second -1 with .999.
    const int64_t millis = ((timeMs % 1000) + 1000) % 1000;
    const std::time_t seconds = static_cast<std::time_t>((timeMs - millis) / 1000);
    std::tm tm{};
    localtime_r(&seconds, &tm);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
    // tm_gmtoff is the local offset at that instant, shown as ±HH:MM, so 19800 s gives +05:30.
    const long offset = tm.tm_gmtoff;
    const long absolute = offset < 0 ? -offset : offset;
    char text[64];
    std::snprintf(text, sizeof text, "%s.%03d%c%02ld:%02ld", date, static_cast<int>(millis),
                  offset < 0 ? '-' : '+', absolute / 3600, (absolute % 3600) / 60);
    return text;
}

namespace {

// Rounds toward minus infinity: FloorDiv(-1, 1000) is -1, where / gives 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

struct CCivil {
    int64_t m_Year;
    int m_Month, m_Day, m_Hour, m_Minute, m_Second;
};

// The calendar date and time of `seconds` since 1970 in UTC.
CCivil CivilOf(int64_t seconds) {
    // Counts days in a calendar that starts each year in March, so the leap day falls last; 719468
    // is the days from 0000-03-01 to 1970-01-01 and 146097 the days in 400 Gregorian years.
    // Seconds 0 give z 719468, era 4, doe 135080, yoe 369, doy 306, mp 10, so day 1, month 1, year
    // 1970.
    const int64_t days = FloorDiv(seconds, 86400);
    const int64_t inDay = seconds - days * 86400;
    const int64_t z = days + 719468;
    const int64_t era = FloorDiv(z, 146097);
    const int64_t doe = z - era * 146097;
    // The doe/1460, doe/36524 and doe/146096 terms take out the leap days of the 4-, 100- and
    // 400-year rules; doy counts from March 1.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // mp 0..9 are March to December and 10, 11 are January and February, which belong to the next
    // year, hence + (month <= 2).
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return {yoe + era * 400 + (month <= 2), month, day, static_cast<int>(inDay / 3600),
            static_cast<int>(inDay % 3600 / 60), static_cast<int>(inDay % 60)};
}

// Proves that the cached offset reproduces exactly what localtime_r reports for that instant.
bool SameFields(const CCivil& c, const std::tm& tm) {
    return c.m_Year == tm.tm_year + 1900LL && c.m_Month == tm.tm_mon + 1 && c.m_Day == tm.tm_mday &&
           c.m_Hour == tm.tm_hour && c.m_Minute == tm.tm_min && c.m_Second == tm.tm_sec;
}

// Exactly two digits, so value must be 0..99; the steady check keeps years at 1000..9999 and hours
// of offset below 100.
char* Two(char* out, int value) {
    out[0] = static_cast<char>('0' + value / 10);
    out[1] = static_cast<char>('0' + value % 10);
    return out + 2;
}

}  // namespace

std::size_t CTimeFormat::Format(int64_t timeMs, char* out) {
    // The cache key is the start of the UTC hour, so for output in time order localtime_r runs
    // about twice per hour of data.
    const int64_t seconds = FloorDiv(timeMs, 1000);
    const int64_t hour = FloorDiv(seconds, 3600) * 3600;
    if (hour != m_HourStart) {
        // The offset holds for the hour when its start and its end both have
        // it and local time there is UTC plus it (no leap seconds counted).
        m_HourStart = hour;
        std::tm start{}, end{};
        const std::time_t a = static_cast<std::time_t>(hour);
        const std::time_t b = static_cast<std::time_t>(hour + 3599);
        // Steady also demands a four-digit year at both ends, so the fast path writes 29
        // characters when the offset is under 100 hours.
        m_Steady = localtime_r(&a, &start) && localtime_r(&b, &end) && start.tm_gmtoff == end.tm_gmtoff &&
                   SameFields(CivilOf(hour + start.tm_gmtoff), start) &&
                   SameFields(CivilOf(hour + 3599 + end.tm_gmtoff), end) && start.tm_year + 1900 >= 1000 &&
                   end.tm_year + 1900 <= 9999;
        m_Offset = start.tm_gmtoff;
    }
    // Not steady, meaning the offset changes within the hour, the fields disagree, or the year
    // lies outside 1000..9999: the slow path is used, cut at kMaxSize.
    if (!m_Steady) {
        const std::string text = FormatTime(timeMs);
        const std::size_t size = std::min(text.size(), kMaxSize);
        std::copy_n(text.data(), size, out);
        return size;
    }
    // Local time is UTC plus the cached offset, without any call to localtime_r.
    const CCivil c = CivilOf(seconds + m_Offset);
    // seconds is floored, so millis is 0..999 also for negative times.
    const int millis = static_cast<int>(timeMs - seconds * 1000);
    char* p = out;
    const int year = static_cast<int>(c.m_Year);
    p = Two(p, year / 100);
    p = Two(p, year % 100);
    *p++ = '-';
    p = Two(p, c.m_Month);
    *p++ = '-';
    p = Two(p, c.m_Day);
    *p++ = 'T';
    p = Two(p, c.m_Hour);
    *p++ = ':';
    p = Two(p, c.m_Minute);
    *p++ = ':';
    p = Two(p, c.m_Second);
    *p++ = '.';
    *p++ = static_cast<char>('0' + millis / 100);
    p = Two(p, millis % 100);
    const long absolute = m_Offset < 0 ? -m_Offset : m_Offset;
    *p++ = m_Offset < 0 ? '-' : '+';
    // As FormatTime: at least two digits of hours.
    const long hours = absolute / 3600;
    // Offsets of 100 hours or more are written in full, as the %02ld in FormatTime would.
    if (hours >= 100) {
        const std::string h = std::to_string(hours);
        p = std::copy(h.begin(), h.end(), p);
    } else {
        p = Two(p, static_cast<int>(hours));
    }
    *p++ = ':';
    p = Two(p, static_cast<int>(absolute % 3600 / 60));
    return static_cast<std::size_t>(p - out);
}

namespace {

// The window of a query; false when the store has nothing to give.
bool Window(CStore& store, const CQuery& query, int64_t& from, int64_t& to) {
    int64_t first = 0;
    int64_t last = 0;
    // The store's range is only needed for an open end.
    const bool any = query.m_HasFrom && query.m_HasTo ? true : store.TimeRange(first, last);
    from = query.m_HasFrom ? query.m_FromMs : (any ? first : 0);
    to = query.m_HasTo ? query.m_ToMs : (any ? last : 0);
    // True when the store has rows or a start was given; with both ends given, the store's range
    // is never read.
    return any || query.m_HasFrom;
}

void Assign(CSample& sample, const CRowView& row) {
    sample.m_TimeMs = row.m_TimeMs;
    sample.m_HasValue = row.m_HasValue;
    sample.m_Value.assign(row.m_Value, row.m_ValueSize);
    sample.m_Quality = row.m_Quality;
    sample.m_Seq = row.m_Seq;
}

// The rows of one name in [from, to] handed to `each` (one sample, reused).
bool NameRows(CStore& store, const std::string& name, const CQuery& query, int64_t from, int64_t to,
              const std::function<void(const CSample&)>& each, std::string& error) {
    // One CSample is reused for every row, so each must copy whatever it keeps.
    CSample row;
    row.m_Name = name;
    // The end is inclusive.
    if (query.m_StepSeconds <= 0) {
        return store.Scan(name, from, to + 1, [&](const CRowView& view) {
            Assign(row, view);
            each(row);
        }, error);
    }
    // One row per step with the value in force: a step's row shows the last
    // change at or before its time.
    const int64_t step = std::max<int64_t>(1, std::llround(query.m_StepSeconds * 1000.0));
    CSample inForce;
    // The value in force at from is the last change before the window; without one, steps are
    // skipped until the first change inside it.
    bool has = store.ValueAt(name, from - 1, inForce);
    inForce.m_Name = name;
    int64_t t = from;
    // Emits a row for each step time below limit, or up to it when inclusive, carrying inForce
    // with the step's time. With step 10 s from 0 and a change at 25 s, steps 0, 10 and 20 show
    // the old value, then 30 and on the new one; a change at exactly a step time already shows at
    // that step.
    const auto emitBefore = [&](int64_t limit, bool inclusive) {
        for (; t <= to && (inclusive ? t <= limit : t < limit); t += step) {
            if (!has) continue;
            row = inForce;
            row.m_TimeMs = t;
            each(row);
        }
    };
    if (!store.Scan(name, from, to + 1, [&](const CRowView& view) {
            emitBefore(view.m_TimeMs, false);
            Assign(inForce, view);
            has = true;
        }, error))
        return false;
    // The steps left after the last change, up to and including to, show the last value.
    emitBefore(to, true);
    return true;
}

}  // namespace

bool RunQuery(CStore& store, const CQuery& query, std::vector<CSample>& rows, std::string& error) {
    rows.clear();
    int64_t from = 0;
    int64_t to = 0;
    if (!Window(store, query, from, to)) return true;
    // A single name without a step goes straight to the store's bulk read.
    if (query.m_Names.size() == 1 && query.m_StepSeconds <= 0)
        return store.Raw(query.m_Names.front(), from, to + 1, rows, error);
    const auto keep = [&rows](const CSample& row) { rows.push_back(row); };
    for (const std::string& name : query.m_Names)
        if (!NameRows(store, name, query, from, to, keep, error)) return false;
    // Each name's rows are in time order; the names in the order asked for
    // within one time.
    if (query.m_Names.size() > 1)
        std::stable_sort(rows.begin(), rows.end(),
                         [](const CSample& a, const CSample& b) { return a.m_TimeMs < b.m_TimeMs; });
    return true;
}

bool RunQuery(CStore& store, const CQuery& query, const std::function<void(const CSample&)>& each,
              std::string& error) {
    // Several names must be merged by time, so they are gathered first; a single name streams row
    // by row without holding all its rows.
    if (query.m_Names.size() != 1) {
        std::vector<CSample> rows;
        if (!RunQuery(store, query, rows, error)) return false;
        for (const CSample& row : rows) each(row);
        return true;
    }
    int64_t from = 0;
    int64_t to = 0;
    if (!Window(store, query, from, to)) return true;
    return NameRows(store, query.m_Names.front(), query, from, to, each, error);
}

CTrendPoint TrendPointOf(const CSample& row) {
    // NaN marks a gap: no value, a quality other than good, or a text that is not a number.
    CTrendPoint point{row.m_TimeMs, std::nan("")};
    double number = 0;
    if (row.m_HasValue && row.m_Quality == QualityGood && NumberOfValue(row.m_Value, number))
        point.m_Value = number;
    return point;
}

std::vector<CTrendPoint> ReduceTrend(const std::vector<CTrendPoint>& points, int64_t fromMs, int64_t toMs,
                                     int buckets) {
    // Returned unchanged when no reduction is possible or needed: fewer than one bucket, an empty
    // range, or no more points than the buckets would keep.
    if (buckets < 1 || toMs <= fromMs || points.size() <= static_cast<std::size_t>(buckets) * kTrendPointsPerBucket)
        return points;
    std::vector<CTrendPoint> out;
    out.reserve(static_cast<std::size_t>(buckets) * kTrendPointsPerBucket);
    const double width = static_cast<double>(toMs - fromMs) / buckets;
    std::size_t i = 0;
    // Points before fromMs, and below those from toMs on, are copied as they are; the loops rely
    // on points being in time order.
    for (; i < points.size() && points[i].m_TimeMs < fromMs; ++i) out.push_back(points[i]);
    while (i < points.size() && points[i].m_TimeMs < toMs) {
        // With fromMs 0, toMs 1000 and 10 buckets the width is 100, so a point at 250 ms lies in
        // bucket 2; consecutive points with the same index form one bucket.
        const int64_t bucket = static_cast<int64_t>((points[i].m_TimeMs - fromMs) / width);
        const std::size_t first = i;
        std::size_t low = SIZE_MAX, high = SIZE_MAX, firstNan = SIZE_MAX, afterNan = SIZE_MAX;
        for (; i < points.size() && points[i].m_TimeMs < toMs &&
               static_cast<int64_t>((points[i].m_TimeMs - fromMs) / width) == bucket;
             ++i) {
            const double v = points[i].m_Value;
            if (std::isnan(v)) {
                if (firstNan == SIZE_MAX) firstNan = i;
                afterNan = SIZE_MAX;
                continue;
            }
            // afterNan is the first number after the latest NaN run, so where the gap ended is
            // kept; a later NaN clears it again.
            if (firstNan != SIZE_MAX && afterNan == SIZE_MAX) afterNan = i;
            if (low == SIZE_MAX || v < points[low].m_Value) low = i;
            if (high == SIZE_MAX || v > points[high].m_Value) high = i;
        }
        // The row after an extreme ends it where it really ended.
        const auto next = [&](std::size_t k) { return k == SIZE_MAX || k + 1 >= i ? SIZE_MAX : k + 1; };
        // next stays inside the bucket, so an extreme that is the bucket's last point adds
        // nothing. At most eight indices are kept; sorting restores time order and duplicates are
        // dropped, for example when the first point is also the low.
        std::size_t keep[] = {first, low, next(low), high, next(high), firstNan, afterNan, i - 1};
        std::sort(std::begin(keep), std::end(keep));
        std::size_t last = SIZE_MAX;
        for (const std::size_t k : keep) {
            if (k == SIZE_MAX || k == last) continue;
            out.push_back(points[k]);
            last = k;
        }
    }
    for (; i < points.size(); ++i) out.push_back(points[i]);
    return out;
}

std::string CsvField(const std::string& text) {
    // A text (not a number) starting with =, +, - or @ would be taken for a
    // formula by a spreadsheet: it is kept a text by a leading apostrophe.
    double number = 0;
    // Numbers such as -5 or +1e3 keep their sign and stay numbers.
    const bool formula = !text.empty() && std::string_view("=+-@").find(text[0]) != std::string_view::npos &&
                         !NumberOfValue(text, number);
    const std::string shown = formula ? "'" + text : text;
    // Quoted as CSV: the field is wrapped in quotes and each quote inside is doubled, so a"b
    // becomes "a""b".
    if (shown.find_first_of(",\"\r\n") == std::string::npos) return shown;
    std::string quoted = "\"";
    for (const char c : shown) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

namespace {

// CsvField appended to `out`.
void AppendCsvField(std::string& out, const std::string& text) {
    // Only texts that start with a formula character or hold a separator go through CsvField and
    // its copies; all others are appended directly.
    if (!text.empty() && std::string_view("=+-@").find(text[0]) != std::string_view::npos) {
        out += CsvField(text);
        return;
    }
    if (text.find_first_of(",\"\r\n") != std::string::npos) {
        out += CsvField(text);
        return;
    }
    out += text;
}

}  // namespace

CRowWriter::CRowWriter(std::ostream& out, bool csv) : m_Out(out), m_Csv(csv) {
    m_Buffer.reserve(1 << 16);
    // 64 KiB buffer, flushed once it comes within 256 bytes of full.
    if (m_Csv) m_Buffer += "time,name,value,quality\n";
}

void CRowWriter::Write(const CSample& row) {
    char time[CTimeFormat::kMaxSize];
    // Format fills a stack buffer of kMaxSize characters and returns the length written.
    m_Buffer.append(time, m_Time.Format(row.m_TimeMs, time));
    if (m_Csv) {
        m_Buffer += ',';
        AppendCsvField(m_Buffer, row.m_Name);
        m_Buffer += ',';
        AppendCsvField(m_Buffer, row.m_Value);
        m_Buffer += ',';
    } else {
        m_Buffer += '\t';
        m_Buffer += row.m_Name;
        m_Buffer += '\t';
        // Text output keeps one row per line by turning newlines and tabs inside the value into
        // spaces.
        const std::size_t start = m_Buffer.size();
        m_Buffer += row.m_Value;
        for (std::size_t i = start; i < m_Buffer.size(); ++i)
            if (m_Buffer[i] == '\n' || m_Buffer[i] == '\t') m_Buffer[i] = ' ';
        m_Buffer += '\t';
    }
    m_Buffer += QualityText(row.m_Quality);
    m_Buffer += '\n';
    // One long value can push the buffer past 64 KiB; it is flushed right after that row.
    if (m_Buffer.size() >= (1 << 16) - 256) Flush();
}

void CRowWriter::Flush() {
    if (m_Buffer.empty()) return;
    m_Out.write(m_Buffer.data(), static_cast<std::streamsize>(m_Buffer.size()));
    m_Buffer.clear();
}

void WriteRows(std::ostream& out, const std::vector<CSample>& rows, bool csv) {
    CRowWriter writer(out, csv);
    for (const CSample& row : rows) writer.Write(row);
}

}  // namespace rn::hist
