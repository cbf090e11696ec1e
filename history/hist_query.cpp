#include "history/hist_query.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <cstdio>
#include <ctime>

namespace rn::hist {

namespace {

// Reads exactly `digits` digits at `pos`.
bool Digits(std::string_view text, std::size_t& pos, int digits, int& value) {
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
    if (!text.empty() && text.front() == '-') return ParseRelative(text, nowMs, timeMs);
    std::size_t pos = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millis = 0;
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
                    if (scale > 0) millis += (text[pos] - '0') * scale;
                    scale /= 10;
                    ++pos;
                }
                if (pos == start) return false;
            }
        }
    }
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
    if (pos == text.size()) {
        tm.tm_isdst = -1;
        const std::time_t local = std::mktime(&tm);
        if (local == static_cast<std::time_t>(-1)) return false;
        seconds = local;
    } else {
        int offset = 0;
        if (text[pos] == 'Z' && pos + 1 == text.size()) {
            offset = 0;
        } else if (text[pos] == '+' || text[pos] == '-') {
            const int sign = text[pos++] == '-' ? -1 : 1;
            int oh = 0, om = 0;
            if (!Digits(text, pos, 2, oh)) return false;
            if (pos < text.size() && text[pos] == ':') ++pos;
            if (pos < text.size() && !Digits(text, pos, 2, om)) return false;
            if (pos != text.size() || oh > 23 || om > 59) return false;
            offset = sign * (oh * 3600 + om * 60);
        } else {
            return false;
        }
        seconds = static_cast<int64_t>(timegm(&tm)) - offset;
    }
    timeMs = seconds * 1000 + millis;
    return true;
}

std::string FormatTime(int64_t timeMs) {
    const int64_t millis = ((timeMs % 1000) + 1000) % 1000;
    const std::time_t seconds = static_cast<std::time_t>((timeMs - millis) / 1000);
    std::tm tm{};
    localtime_r(&seconds, &tm);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
    const long offset = tm.tm_gmtoff;
    const long absolute = offset < 0 ? -offset : offset;
    char text[64];
    std::snprintf(text, sizeof text, "%s.%03d%c%02ld:%02ld", date, static_cast<int>(millis),
                  offset < 0 ? '-' : '+', absolute / 3600, (absolute % 3600) / 60);
    return text;
}

bool RunQuery(CStore& store, const CQuery& query, std::vector<CSample>& rows, std::string& error) {
    rows.clear();
    int64_t first = 0;
    int64_t last = 0;
    // The store's range is only needed for an open end.
    const bool any = query.m_HasFrom && query.m_HasTo ? true : store.TimeRange(first, last);
    const int64_t from = query.m_HasFrom ? query.m_FromMs : (any ? first : 0);
    const int64_t to = query.m_HasTo ? query.m_ToMs : (any ? last : 0);
    if (!any && !query.m_HasFrom) return true;
    std::vector<std::vector<CSample>> perName(query.m_Names.size());
    for (std::size_t i = 0; i < query.m_Names.size(); ++i) {
        std::vector<CSample> raw;
        // The end is inclusive.
        if (!store.Raw(query.m_Names[i], from, to + 1, raw, error)) return false;
        if (query.m_StepSeconds <= 0) {
            perName[i] = std::move(raw);
            continue;
        }
        const int64_t step = std::max<int64_t>(1, std::llround(query.m_StepSeconds * 1000.0));
        CSample inForce;
        bool has = store.ValueAt(query.m_Names[i], from - 1, inForce);
        std::size_t next = 0;
        for (int64_t t = from; t <= to; t += step) {
            while (next < raw.size() && raw[next].m_TimeMs <= t) {
                inForce = raw[next++];
                has = true;
            }
            if (!has) continue;
            CSample row = inForce;
            row.m_TimeMs = t;
            perName[i].push_back(std::move(row));
        }
    }
    if (perName.size() == 1) {
        rows = std::move(perName.front());
        return true;
    }
    for (auto& list : perName) rows.insert(rows.end(), std::make_move_iterator(list.begin()),
                                           std::make_move_iterator(list.end()));
    // Each list is in time order; the names in the order asked for within
    // one time.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const CSample& a, const CSample& b) { return a.m_TimeMs < b.m_TimeMs; });
    return true;
}

CTrendPoint TrendPointOf(const CSample& row) {
    CTrendPoint point{row.m_TimeMs, std::nan("")};
    double number = 0;
    if (row.m_HasValue && row.m_Quality == QualityGood && NumberOfValue(row.m_Value, number))
        point.m_Value = number;
    return point;
}

std::vector<CTrendPoint> ReduceTrend(const std::vector<CTrendPoint>& points, int64_t fromMs, int64_t toMs,
                                     int buckets) {
    if (buckets < 1 || toMs <= fromMs || points.size() <= static_cast<std::size_t>(buckets) * kTrendPointsPerBucket)
        return points;
    std::vector<CTrendPoint> out;
    out.reserve(static_cast<std::size_t>(buckets) * kTrendPointsPerBucket);
    const double width = static_cast<double>(toMs - fromMs) / buckets;
    std::size_t i = 0;
    for (; i < points.size() && points[i].m_TimeMs < fromMs; ++i) out.push_back(points[i]);
    while (i < points.size() && points[i].m_TimeMs < toMs) {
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
            if (firstNan != SIZE_MAX && afterNan == SIZE_MAX) afterNan = i;
            if (low == SIZE_MAX || v < points[low].m_Value) low = i;
            if (high == SIZE_MAX || v > points[high].m_Value) high = i;
        }
        // The row after an extreme ends it where it really ended.
        const auto next = [&](std::size_t k) { return k == SIZE_MAX || k + 1 >= i ? SIZE_MAX : k + 1; };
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
    const bool formula = !text.empty() && std::string_view("=+-@").find(text[0]) != std::string_view::npos &&
                         !NumberOfValue(text, number);
    const std::string shown = formula ? "'" + text : text;
    if (shown.find_first_of(",\"\r\n") == std::string::npos) return shown;
    std::string quoted = "\"";
    for (const char c : shown) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

void WriteRows(std::ostream& out, const std::vector<CSample>& rows, bool csv) {
    if (csv) out << "time,name,value,quality\n";
    for (const CSample& row : rows) {
        if (csv) {
            out << FormatTime(row.m_TimeMs) << ',' << CsvField(row.m_Name) << ','
                << CsvField(row.m_Value) << ',' << QualityText(row.m_Quality) << '\n';
        } else {
            std::string value = row.m_Value;
            for (char& c : value)
                if (c == '\n' || c == '\t') c = ' ';
            out << FormatTime(row.m_TimeMs) << '\t' << row.m_Name << '\t' << value << '\t'
                << QualityText(row.m_Quality) << '\n';
        }
    }
}

}  // namespace rn::hist
