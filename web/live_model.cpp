/*
 * Keeps the latest values of the run-time's objects for the web pages. Reset installs the object
 * list, OnValue records each change, and the readers build JSON, trends and CSV. Each change
 * raises m_Seq, stamps the object with it and appends (seq, index) to a bounded journal.
 * WaitForChanges waits on m_Changed until the stream's seq, generation or connection flag differs,
 * or Stop is called, and then writes one server-sent event. m_Generation counts Resets. Each
 * object's JSON is cached in m_Json and remade under the mutex whenever that object changes.
 */
#include "web/live_model.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "client/attribute_access.h"

namespace rn::web {

namespace {

using json = nlohmann::json;

// Texts from the run-time are bytes; what is no UTF-8 is shown as U+FFFD
// instead of making the JSON invalid.
std::string Dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// strtod skips leading blanks, and trailing blanks and line ends are allowed. "12 " parses, "12a"
// does not, and "inf" or "nan" fail the isfinite test.
bool ParseNumber(const std::string& text, double& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    if (end == text.c_str()) return false;
    while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r') ++end;
    return *end == '\0' && std::isfinite(value);
}

// A number as a spreadsheet reads it: whole numbers without a fraction,
// others in the shortest form that reads back exactly.
std::string NumberText(double value) {
    // 3.0 gives "3", and 2.5 goes through the JSON dump and gives "2.5". The 1e15 bound keeps the
    // cast inside int64_t.
    if (value == std::floor(value) && std::fabs(value) < 1e15)
        return std::to_string(static_cast<int64_t>(value));
    return Dump(json(value));
}

bool ParseState(const std::string& text, int& state) {
    double value = 0;
    // A state must be a whole number within ±1e9 so that the int cast fits. "2.5", "" and "x" all
    // fail.
    if (!ParseNumber(text, value) || value != std::floor(value) || std::fabs(value) > 1e9) return false;
    state = static_cast<int>(value);
    return true;
}

// A state's name without its number: "2 Running" -> "Running".
std::string StateText(const std::vector<std::string>& names, int state) {
    // An index out of range gives "", and so does a line with no blank, which has no name part.
    if (state < 0 || state >= static_cast<int>(names.size())) return std::string();
    const std::string& line = names[state];
    const auto blank = line.find(' ');
    return blank == std::string::npos ? std::string() : line.substr(blank + 1);
}

}  // namespace

double NowMs() {
    using namespace std::chrono;
    return static_cast<double>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

CLiveModel::CLiveModel(std::chrono::minutes history)
    : m_HistoryMs(static_cast<double>(history.count()) * 60000.0) {}

void CLiveModel::Reset(std::vector<CObjectInfo> objects) {
    CMutexLock lock(m_Mutex);
    std::vector<CObject> fresh;
    std::unordered_map<std::string, std::size_t> index;
    fresh.reserve(objects.size());
    for (CObjectInfo& info : objects) {
        // When a name appears twice, the first object with it wins and the later ones are dropped.
        if (index.count(info.m_Name)) continue;
        CObject object;
        const auto old = m_Index.find(info.m_Name);
        // An object keeps its values, trends and transitions across a Reset only when the new list
        // has the same name with the same type. Its info is replaced in every case.
        if (old != m_Index.end() && m_Objects[old->second].m_Info.m_Type == info.m_Type)
            object = std::move(m_Objects[old->second]);
        object.m_Info = std::move(info);
        // Cleared so that values after the new list may come from any source until an event
        // arrives again.
        object.m_Val.m_EventSeen = false;
        object.m_Dat.m_EventSeen = false;
        MakeJsonLocked(object);
        index.emplace(object.m_Info.m_Name, fresh.size());
        fresh.push_back(std::move(object));
    }
    m_Objects = std::move(fresh);
    m_Index = std::move(index);
    // Journal entries index the old vector, so they are dropped. Streams notice the new
    // m_Generation and reset.
    m_Journal.clear();
    ++m_Generation;
    m_Changed.notify_all();
}

void CLiveModel::SetConnected(bool connected, const std::string& why) {
    CMutexLock lock(m_Mutex);
    // A repeat of the same status changes nothing and wakes no stream.
    if (m_Connected == connected && m_ConnectionText == why) return;
    m_Connected = connected;
    m_ConnectionText = why;
    ++m_Seq;  // wakes the streams: their status line changes
    m_Changed.notify_all();
}

bool TypeHasData(int type) {
    return type == kTypeSWIP || type == kTypePAR || type == kTypeSTR || type == kTypeDAT || type == kTypeUDC;
}

void CLiveModel::OnValue(const std::string& name, int attribute, const std::string& value,
                         double timeMs, bool isEvent) {
    CMutexLock lock(m_Mutex);
    const auto found = m_Index.find(name);
    if (found == m_Index.end()) return;
    const std::size_t i = found->second;
    CObject& object = m_Objects[i];
    // Only Val is followed, plus Dat for objects that have data. Any other attribute is ignored.
    if (attribute != kFollowVal && (attribute != kFollowDat || !object.m_Info.m_HasData)) return;
    CAttribute& a = attribute == kFollowVal ? object.m_Val : object.m_Dat;
    // Once an event has arrived for this attribute, values that are not events are dropped.
    if (!isEvent && a.m_EventSeen) return;
    if (isEvent) a.m_EventSeen = true;
    // An unchanged value is neither journaled nor shown to the streams.
    if (a.m_HasValue && a.m_Value == value) return;
    int from = 0, to = 0;
    // A transition is recorded only for VFSM objects whose old and new values both read as
    // different states. A change from "2" to "3" records {time, 2, 3}. The oldest record goes once
    // there are more than kMaxTransitions.
    if (attribute == kFollowVal && object.m_Info.m_Type == kTypeVFSM && a.m_HasValue &&
        ParseState(a.m_Value, from) && ParseState(value, to) && from != to) {
        object.m_Transitions.push_back({timeMs, from, to});
        if (object.m_Transitions.size() > kMaxTransitions) object.m_Transitions.pop_front();
    }
    a.m_Value = value;
    a.m_HasValue = true;
    a.m_ChangedAt = timeMs;
    double number = 0;
    if (ParseNumber(value, number)) {
        a.m_Trend.push_back({timeMs, number});
        TrimTrendLocked(a, timeMs);
    } else if (!a.m_Trend.empty()) {
        a.m_Trend.push_back({timeMs, std::nan("")});  // a gap: no number
        TrimTrendLocked(a, timeMs);
    }
    MakeJsonLocked(object);
    // The object's m_Seq marks its latest change. WaitForChanges skips journal entries that are
    // older than that.
    object.m_Seq = ++m_Seq;
    m_Journal.emplace_back(m_Seq, i);
    // The journal is bounded. A stream that falls behind its start is detected in WaitForChanges.
    if (m_Journal.size() > kJournalSize) m_Journal.pop_front();
    m_Changed.notify_all();
}

const CLiveModel::CAttribute* CLiveModel::FindLocked(const std::string& qualifiedName) const {
    // The name is split at its last dot, so "Tank.Val" becomes object "Tank" and attribute "Val".
    // Dat is found only when the object has data.
    const auto dot = qualifiedName.rfind('.');
    if (dot == std::string::npos) return nullptr;
    const auto found = m_Index.find(qualifiedName.substr(0, dot));
    if (found == m_Index.end()) return nullptr;
    const CObject& object = m_Objects[found->second];
    const std::string attr = qualifiedName.substr(dot + 1);
    if (attr == "Val") return &object.m_Val;
    if (attr == "Dat" && object.m_Info.m_HasData) return &object.m_Dat;
    return nullptr;
}

// Keeps the last point before the window: it holds the value at the
// window's start.
void CLiveModel::TrimTrendLocked(CAttribute& attribute, double nowMs) {
    // The point count is capped first. Then the front is dropped while the second point is still
    // older than the window. With a history of 60000 and now = 100000, points at 10000, 30000 and
    // 50000 lose 10000 only. 30000 stays because 50000 is not older than 40000, so it holds the
    // value at the window's start.
    auto& trend = attribute.m_Trend;
    while (trend.size() > kMaxTrendPoints) trend.pop_front();
    while (trend.size() > 1 && trend[1].m_Time < nowMs - m_HistoryMs) trend.pop_front();
}

std::string CLiveModel::ShownLocked(const CObject& object) const {
    return ShownValue(kAttrVal, object.m_Info.m_Type, object.m_Val.m_Value, object.m_Info.m_StateNames);
}

void CLiveModel::MakeJsonLocked(CObject& object) const {
    // The keys are short: "num" and "dnum" mark numeric values, "s" is the shown text, and "hd"
    // marks objects with data.
    json j = {{"n", object.m_Info.m_Name}, {"k", object.m_Info.m_Keyword}};
    double number = 0;
    if (object.m_Val.m_HasValue) {
        j["v"] = object.m_Val.m_Value;
        j["s"] = ShownLocked(object);
        j["t"] = object.m_Val.m_ChangedAt;
        if (ParseNumber(object.m_Val.m_Value, number)) j["num"] = true;
    }
    if (object.m_Dat.m_HasValue) {
        j["d"] = object.m_Dat.m_Value;
        j["dt"] = object.m_Dat.m_ChangedAt;
        if (ParseNumber(object.m_Dat.m_Value, number)) j["dnum"] = true;
    }
    if (object.m_Info.m_HasData) j["hd"] = true;
    if (!object.m_Info.m_VfsmType.empty()) j["vt"] = object.m_Info.m_VfsmType;
    object.m_Json = Dump(j);
}

std::string CLiveModel::SnapshotJson() const {
    CMutexLock lock(m_Mutex);
    // The text is built from each object's cached JSON, so the lock only covers joining strings.
    std::string out = "{\"seq\":" + std::to_string(m_Seq) +
                      ",\"generation\":" + std::to_string(m_Generation) +
                      ",\"now\":" + std::to_string(static_cast<int64_t>(NowMs())) +
                      ",\"connected\":" + (m_Connected ? "true" : "false") +
                      ",\"status\":" + Dump(json(m_ConnectionText)) + ",\"objects\":[";
    bool first = true;
    for (const CObject& object : m_Objects) {
        if (!first) out += ',';
        first = false;
        out += object.m_Json;
    }
    return out + "]}";
}

bool CLiveModel::MachineJson(const std::string& name, std::string& out) const {
    CMutexLock lock(m_Mutex);
    const auto found = m_Index.find(name);
    if (found == m_Index.end() || m_Objects[found->second].m_Info.m_Type != 1) return false;
    const CObject& object = m_Objects[found->second];
    json j = {{"name", name}, {"type", object.m_Info.m_VfsmType}, {"now", NowMs()}};
    json states = json::array();
    // The list starts at entry 1, so position i of the array holds state i + 1.
    for (std::size_t s = 1; s < object.m_Info.m_StateNames.size(); ++s)
        states.push_back(StateText(object.m_Info.m_StateNames, static_cast<int>(s)));
    j["states"] = states;
    int state = 0;
    if (object.m_Val.m_HasValue && ParseState(object.m_Val.m_Value, state)) {
        j["state"] = state;
        j["stateName"] = StateText(object.m_Info.m_StateNames, state);
    }
    // "since" is written even when there is no value yet.
    j["since"] = object.m_Val.m_ChangedAt;
    json transitions = json::array();
    for (const CTransitionRecord& t : object.m_Transitions)
        transitions.push_back({{"t", t.m_Time},
                               {"from", t.m_From},
                               {"to", t.m_To},
                               {"fromName", StateText(object.m_Info.m_StateNames, t.m_From)},
                               {"toName", StateText(object.m_Info.m_StateNames, t.m_To)}});
    j["transitions"] = transitions;
    out = Dump(j);
    return true;
}

bool CLiveModel::TrendJson(const std::string& name, std::string& out) const {
    CMutexLock lock(m_Mutex);
    const CAttribute* attribute = FindLocked(name);
    if (!attribute) return false;
    const double now = NowMs();
    std::string points;
    for (const CPoint& p : attribute->m_Trend) {
        if (!points.empty()) points += ',';
        points += "[" + std::to_string(static_cast<int64_t>(p.m_Time)) + "," +
                  (std::isnan(p.m_Value) ? std::string("null") : Dump(json(p.m_Value))) + "]";
    }
    // "from" is the window's start: now minus the history length.
    out = "{\"name\":" + Dump(json(name)) + ",\"now\":" + std::to_string(static_cast<int64_t>(now)) +
          ",\"from\":" + std::to_string(static_cast<int64_t>(now - m_HistoryMs)) +
          ",\"points\":[" + points + "]}";
    return true;
}

std::string CLiveModel::TrendCsv(const std::vector<std::string>& names) const {
    CMutexLock lock(m_Mutex);
    std::vector<std::string> shown;
    std::vector<std::vector<std::pair<double, double>>> columns;
    for (const std::string& name : names) {
        const CAttribute* attribute = FindLocked(name);
        if (!attribute) continue;
        shown.push_back(name);
        auto& column = columns.emplace_back();
        // Every point is used, including the one kept from before the window.
        for (const CPoint& p : attribute->m_Trend) column.emplace_back(p.m_Time, p.m_Value);
    }
    return TrendCsvText(shown, columns);
}

bool CLiveModel::TrendPoints(const std::string& name, std::vector<std::pair<double, double>>& points) const {
    CMutexLock lock(m_Mutex);
    const CAttribute* attribute = FindLocked(name);
    if (!attribute) return false;
    for (const CPoint& p : attribute->m_Trend) points.emplace_back(p.m_Time, p.m_Value);
    return true;
}

std::string TrendCsvText(const std::vector<std::string>& names,
                         const std::vector<std::vector<std::pair<double, double>>>& columns) {
    // A CSV field: quoted when it holds a separator, a quote or a line end;
    // a leading =, +, - or @ is kept from being read as a formula.
    const auto field = [](const std::string& text) {
        std::string f = text;
        // A name such as "=A1" is written as "'=A1". Values are written by NumberText and do not
        // pass through here.
        if (!f.empty() && (f[0] == '=' || f[0] == '+' || f[0] == '-' || f[0] == '@')) f = "'" + f;
        if (f.find_first_of(",\"\r\n") == std::string::npos) return f;
        std::string q = "\"";
        for (const char c : f) q += c == '"' ? std::string("\"\"") : std::string(1, c);
        return q + "\"";
    };
    std::string out = "time";
    for (const std::string& name : names) out += "," + field(name);
    out += "\n";
    // The map merges every column's times in ascending order, and equal times share one line.
    // current carries each column's last value forward, so a column with no point at a time
    // repeats its value. A column is empty before its first point and after a gap.
    std::map<double, std::vector<std::pair<std::size_t, double>>> rows;
    for (std::size_t c = 0; c < columns.size(); ++c)
        for (const auto& [time, value] : columns[c]) rows[time].emplace_back(c, value);
    std::vector<std::string> current(columns.size());
    for (const auto& [time, values] : rows) {
        for (const auto& [c, v] : values) current[c] = std::isnan(v) ? "" : NumberText(v);
        const auto ms = static_cast<int64_t>(time);
        // ISO 8601 in UTC with milliseconds, readable by spreadsheets.
        const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
        std::tm tm{};
        gmtime_r(&seconds, &tm);
        char stamp[96];
        std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                      tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                      static_cast<int>(ms % 1000));
        out += stamp;
        for (const std::string& value : current) out += "," + value;
        out += "\n";
    }
    return out;
}

std::string CLiveModel::MachineType(const std::string& name) const {
    CMutexLock lock(m_Mutex);
    const auto found = m_Index.find(name);
    return found == m_Index.end() ? std::string() : m_Objects[found->second].m_Info.m_VfsmType;
}

bool CLiveModel::HasObject(const std::string& name) const {
    CMutexLock lock(m_Mutex);
    return m_Index.count(name) != 0;
}

uint64_t CLiveModel::Generation() const {
    CMutexLock lock(m_Mutex);
    return m_Generation;
}

uint64_t CLiveModel::Sequence() const {
    CMutexLock lock(m_Mutex);
    return m_Seq;
}

void CLiveModel::Stop() {
    CMutexLock lock(m_Mutex);
    m_Stopped = true;
    m_Changed.notify_all();
}

std::string CLiveModel::WaitForChanges(uint64_t& seq, uint64_t& generation, bool& connectedShown,
                                       std::chrono::milliseconds timeout, bool& stopped) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    CMutexLock lock(m_Mutex);
    // The wait ends when there is something to report or the timeout passes. After a timeout the
    // checks below find nothing and return "".
    while (!(m_Stopped || m_Seq > seq || m_Generation != generation ||
             m_Connected != connectedShown) &&
           lock.WaitUntil(m_Changed, until) != std::cv_status::timeout) {
    }
    stopped = m_Stopped;
    if (m_Stopped) return std::string();
    // Stop is checked first, then status, then reset, then changes. Each call sends at most one
    // event, and the rest wait for the next call.
    if (m_Connected != connectedShown) {
        connectedShown = m_Connected;
        return "event: status\ndata: " +
               Dump(json{{"connected", m_Connected}, {"status", m_ConnectionText}}) + "\n\n";
    }
    // A full journal whose oldest entry is past seq + 1 has lost changes the stream has not seen.
    // For example, with seq 100 and the front at 150 the page must reload the snapshot.
    if (m_Generation != generation || (m_Journal.size() >= kJournalSize && m_Journal.front().first > seq + 1)) {
        // A new object list, or the stream fell out of the journal.
        generation = m_Generation;
        seq = m_Seq;
        return "event: reset\ndata: {}\n\n";
    }
    if (m_Seq <= seq) return std::string();
    // The changes after `seq`, one per object, in the order of their last
    // change.
    auto it = std::upper_bound(m_Journal.begin(), m_Journal.end(), seq,
                               [](uint64_t s, const std::pair<uint64_t, std::size_t>& e) { return s < e.first; });
    std::vector<std::size_t> changed;
    for (; it != m_Journal.end(); ++it)
        if (m_Objects[it->second].m_Seq == it->first) changed.push_back(it->second);
    seq = m_Seq;
    // A status change raises m_Seq without a journal entry, so there can be nothing to send even
    // though seq moved.
    if (changed.empty()) return std::string();
    std::string out = "event: changes\ndata: {\"seq\":" + std::to_string(seq) + ",\"now\":" +
                      std::to_string(static_cast<int64_t>(NowMs())) + ",\"objects\":[";
    bool first = true;
    for (const std::size_t i : changed) {
        if (!first) out += ',';
        first = false;
        out += m_Objects[i].m_Json;
    }
    return out + "]}\n\n";
}

}  // namespace rn::web
