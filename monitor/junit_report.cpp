/*
 * Collects test cases into suites keyed by file path, plus run-wide properties, and renders them
 * as JUnit XML. StartSuite selects or creates the current suite, and AddCase appends to it. Text
 * derives all counts and times from the stored cases, so nothing is tallied while cases are added.
 * Write saves that text and reports failure through `why`.
 */
#include "monitor/junit_report.h"

#include <cstdio>
#include <fstream>

namespace rn {

namespace {

// Three decimals, with negative durations clamped to zero: -0.2 gives "0.000" and 1.23456 gives
// "1.235".
std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", seconds < 0 ? 0.0 : seconds);
    return text;
}

// The suite's name: the file's name without its directory.
std::string SuiteName(const std::string& file) {
    // Only '/' counts as a separator: "/a/b/x.tqc" gives "x.tqc", and a name without a slash stays
    // whole.
    const size_t slash = file.find_last_of('/');
    return slash == std::string::npos ? file : file.substr(slash + 1);
}

}  // namespace

// Escapes the five XML special characters; bytes below 0x20 other than tab and newline are
// dropped, and bytes from 0x80 up pass unchanged.
std::string XmlEscape(const std::string& text) {
    std::string out;
    for (const unsigned char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default:
                if (c >= 0x20 || c == '\t' || c == '\n') out += static_cast<char>(c);
        }
    }
    return out;
}

void CJUnitReport::StartSuite(const std::string& file) {
    // A file started again reselects its existing suite, so all its cases gather under one suite
    // instead of a duplicate.
    for (size_t i = 0; i < m_Suites.size(); ++i) {
        if (m_Suites[i].m_File == file) {
            m_Current = i;
            return;
        }
    }
    m_Suites.push_back({file, {}});
    m_Current = m_Suites.size() - 1;
}

void CJUnitReport::AddCase(const std::string& name, double seconds, bool failed, const std::string& message) {
    // A case added before any StartSuite goes to a suite named "commands", which keeps m_Current a
    // valid index.
    if (m_Suites.empty()) StartSuite("commands");
    m_Suites[m_Current].m_Cases.push_back({name, seconds, failed, message});
}

void CJUnitReport::AddProperty(const std::string& name, const std::string& value) {
    m_Properties.emplace_back(name, value);
}

int CJUnitReport::CaseCount() const {
    int count = 0;
    for (const Suite& s : m_Suites) count += static_cast<int>(s.m_Cases.size());
    return count;
}

int CJUnitReport::FailureCount() const {
    int count = 0;
    for (const Suite& s : m_Suites)
        for (const Case& c : s.m_Cases) count += c.m_Failed;
    return count;
}

std::string CJUnitReport::Text() const {
    double total = 0;
    for (const Suite& s : m_Suites)
        for (const Case& c : s.m_Cases) total += c.m_Seconds;
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    // Totals span all suites; errors is always 0 because every bad case is reported as a failure.
    out += "<testsuites name=\"Glimmerk\" tests=\"" + std::to_string(CaseCount()) + "\" failures=\"" +
           std::to_string(FailureCount()) + "\" errors=\"0\" time=\"" + Seconds(total) + "\">\n";
    for (const Suite& s : m_Suites) {
        int failures = 0;
        double time = 0;
        for (const Case& c : s.m_Cases) {
            failures += c.m_Failed;
            time += c.m_Seconds;
        }
        const std::string suite = XmlEscape(SuiteName(s.m_File));
        out += "  <testsuite name=\"" + suite + "\" file=\"" + XmlEscape(s.m_File) + "\" tests=\"" +
               std::to_string(s.m_Cases.size()) + "\" failures=\"" + std::to_string(failures) +
               "\" errors=\"0\" skipped=\"0\" time=\"" + Seconds(time) + "\">\n";
        // The same run-wide properties are repeated inside every suite.
        if (!m_Properties.empty()) {
            out += "    <properties>\n";
            for (const auto& [name, value] : m_Properties)
                out += "      <property name=\"" + XmlEscape(name) + "\" value=\"" + XmlEscape(value) + "\"/>\n";
            out += "    </properties>\n";
        }
        for (const Case& c : s.m_Cases) {
            out += "    <testcase classname=\"" + suite + "\" name=\"" + XmlEscape(c.m_Name) + "\" time=\"" +
                   Seconds(c.m_Seconds) + "\"";
            if (!c.m_Failed) {
                out += "/>\n";
                continue;
            }
            // A failed case carries its message both in the attribute and as the element's text.
            out += ">\n      <failure message=\"" + XmlEscape(c.m_Message) + "\" type=\"CommandFailed\">" +
                   XmlEscape(c.m_Message) + "</failure>\n    </testcase>\n";
        }
        out += "  </testsuite>\n";
    }
    out += "</testsuites>\n";
    return out;
}

bool CJUnitReport::Write(const std::string& path, std::string& why) const {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    // A failure to open, write or flush leaves the stream false, which yields `why` and false.
    if (file) file << Text();
    if (file) file.flush();
    if (!file) {
        why = "cannot write the JUnit file " + path;
        return false;
    }
    return true;
}

}  // namespace rn
