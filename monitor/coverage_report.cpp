/*
 * Reads the run-time's per-machine coverage reports, parses them into CMachineCoverage records,
 * and renders those records as a summary line or as JSON. ReadCoverage first reads the
 * newline-separated list of machine names from "VFSM". It then fetches each machine's
 * "COVERAGE:<machine>" list and hands that text to ParseCoverage. It stops at the first refused
 * request or unreadable line and leaves in `out` the machines read up to then. ResetCoverage
 * writes "0" to "COVERAGE". Summary and CoverageJson both name states through StateName, so a
 * state without a name appears as "#<number>" in either form.
 */
#include "monitor/coverage_report.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "core/model/attributes.h"
#include "net/rtdb_protocol.h"

namespace rn {

namespace {

// Splits at every tab and keeps empty fields, so the result always has at least one element and
// f[0] is safe to read. For example, "S\t3\tIdle\t2" gives four fields, and "S\t" gives "S" and
// "".
std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

// Accepts only a nonempty run of at most 12 digits or minus signs, so the text has at most 12
// digits and its value fits a long long. atoll then stops at the first character it cannot use.
bool ReadNumber(const std::string& text, long long& out) {
    if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789-") != std::string::npos) return false;
    out = std::atoll(text.c_str());
    return true;
}

}  // namespace

// A state counts as visited when its count is above zero. The entry held at the reset counts once,
// so that state shows as visited.
int CMachineCoverage::StatesVisited() const {
    int visited = 0;
    for (const State& s : m_States) visited += s.m_Count > 0;
    return visited;
}

// Counts the transitions taken at least once. The total is m_Transitions.size(), so a transition
// listed twice is counted twice.
int CMachineCoverage::TransitionsTaken() const {
    int taken = 0;
    for (const Transition& t : m_Transitions) taken += t.m_Count > 0;
    return taken;
}

// Linear search. The first state with this number and a nonempty name wins. Number 7 with no such
// state gives "#7".
std::string CMachineCoverage::StateName(int number) const {
    for (const State& s : m_States)
        if (s.m_Number == number && !s.m_Name.empty()) return s.m_Name;
    return "#" + std::to_string(number);
}

// Example: two states both entered and three transitions with one never taken give "M (T): 2 of 2
// states, 2 of 3 transitions; never taken: A -> B".
std::string CMachineCoverage::Summary() const {
    std::string text = m_Machine + " (" + m_Type + "): " + std::to_string(StatesVisited()) + " of " +
                       std::to_string(m_States.size()) + " states, " + std::to_string(TransitionsTaken()) + " of " +
                       std::to_string(m_Transitions.size()) + " transitions";
    std::string never;
    for (const Transition& t : m_Transitions)
        if (t.m_Count == 0) never += (never.empty() ? "" : ", ") + StateName(t.m_From) + " -> " + StateName(t.m_To);
    if (!never.empty()) text += "; never taken: " + never;
    std::string unvisited;
    for (const State& s : m_States)
        if (s.m_Count == 0) unvisited += (unvisited.empty() ? "" : ", ") + StateName(s.m_Number);
    if (!unvisited.empty()) text += "; never in: " + unvisited;
    return text;
}

// Clears `out` first, so nothing from an earlier parse survives. On failure, `out` keeps the lines
// accepted before the bad one.
bool ParseCoverage(const std::string& machine, const std::string& text, CMachineCoverage& out, std::string& why) {
    out = CMachineCoverage();
    out.m_Machine = machine;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        // Counted before empty lines are skipped, so the number in `why` matches the line's
        // position in the text.
        ++number;
        if (line.empty()) continue;
        const std::vector<std::string> f = SplitTabs(line);
        long long a = 0, b = 0, c = 0;
        // Each form needs an exact field count. "TYPE" has 2 fields; "S" has number, name and
        // count; "T" has from, to and count. An extra tab, even a trailing one, makes the line
        // unreadable.
        if (f[0] == "TYPE" && f.size() == 2) {
            out.m_Type = f[1];
        } else if (f[0] == "S" && f.size() == 4 && ReadNumber(f[1], a) && ReadNumber(f[3], c)) {
            // The name field is not checked and may be empty. StateName then falls back to
            // "#number".
            out.m_States.push_back({static_cast<int>(a), f[2], static_cast<uint32_t>(c)});
        } else if (f[0] == "T" && f.size() == 4 && ReadNumber(f[1], a) && ReadNumber(f[2], b) && ReadNumber(f[3], c)) {
            out.m_Transitions.push_back({static_cast<int>(a), static_cast<int>(b), static_cast<uint32_t>(c)});
        } else {
            why = "coverage of " + machine + ", line " + std::to_string(number) + " not understood: " + line;
            return false;
        }
    }
    return true;
}

bool ResetCoverage(CRtdbRequests& requests, std::string& why) {
    // The result of the request decides the outcome: anything other than ResultOk means the
    // run-time does not count coverage.
    const int32_t result = requests.Set("COVERAGE", "0", kAttrVal);
    if (result == rtdb::ResultOk) return true;
    why = "the run-time does not count coverage (" + std::string(rtdb::ResultText(result)) + ")";
    return false;
}

bool ReadCoverage(CRtdbRequests& requests, std::vector<CMachineCoverage>& out, std::string& why) {
    // Cleared first. On failure, `out` holds only the machines parsed before the failing one.
    out.clear();
    std::string names;
    int32_t result = requests.Get("VFSM", kAttrLst, names);
    if (result != rtdb::ResultOk) {
        why = "cannot list the state machines (" + std::string(rtdb::ResultText(result)) + ")";
        return false;
    }
    std::istringstream in(names);
    std::string machine;
    while (std::getline(in, machine)) {
        // Empty lines in the name list, such as a trailing newline, are skipped and do not become
        // requests.
        if (machine.empty()) continue;
        std::string report;
        result = requests.Get("COVERAGE:" + machine, kAttrLst, report);
        if (result != rtdb::ResultOk) {
            why = "cannot read the coverage of " + machine + " (" + std::string(rtdb::ResultText(result)) + ")";
            return false;
        }
        CMachineCoverage coverage;
        // ParseCoverage fills `why` itself, so its message passes through unchanged.
        if (!ParseCoverage(machine, report, coverage, why)) return false;
        out.push_back(std::move(coverage));
    }
    return true;
}

// Each byte is taken as unsigned char, so bytes from 0x80 upward, such as UTF-8 sequences, pass
// through unchanged. Only the quote, the backslash and bytes below 0x20 are escaped.
std::string JsonEscape(const std::string& text) {
    std::string out;
    for (const unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20) {
                    char code[8];
                    std::snprintf(code, sizeof code, "\\u%04x", c);
                    out += code;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

std::string CoverageJson(const std::vector<CMachineCoverage>& machines) {
    std::string out = "{\n  \"machines\": [";
    for (size_t m = 0; m < machines.size(); ++m) {
        const CMachineCoverage& c = machines[m];
        // A comma goes before every machine but the first, so the array has no trailing comma.
        out += m ? ",\n" : "\n";
        out += "    {\"name\": \"" + JsonEscape(c.m_Machine) + "\", \"type\": \"" + JsonEscape(c.m_Type) + "\",\n";
        out += "     \"states\": {\"visited\": " + std::to_string(c.StatesVisited()) +
               ", \"total\": " + std::to_string(c.m_States.size()) + ", \"list\": [";
        for (size_t i = 0; i < c.m_States.size(); ++i)
            out += std::string(i ? ", " : "") + "{\"name\": \"" + JsonEscape(c.StateName(c.m_States[i].m_Number)) +
                   "\", \"count\": " + std::to_string(c.m_States[i].m_Count) + "}";
        out += "]},\n     \"transitions\": {\"taken\": " + std::to_string(c.TransitionsTaken()) +
               ", \"total\": " + std::to_string(c.m_Transitions.size()) + ", \"list\": [";
        for (size_t i = 0; i < c.m_Transitions.size(); ++i) {
            const CMachineCoverage::Transition& t = c.m_Transitions[i];
            out += std::string(i ? ", " : "") + "{\"from\": \"" + JsonEscape(c.StateName(t.m_From)) + "\", \"to\": \"" +
                   JsonEscape(c.StateName(t.m_To)) + "\", \"count\": " + std::to_string(t.m_Count) + "}";
        }
        out += "]}}";
    }
    // An empty list closes on the same line, giving "machines": [] rather than a bracket on its
    // own line.
    out += machines.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}

}  // namespace rn
