// CJUnitReport: the results of a runner's run as a JUnit XML file, the form
// CI systems read: one <testsuite> per command file, one <testcase> per
// checking command (g, e, and s or t when it failed), named by its file,
// line and text, with expected and actual values in the failure message and
// the wall time each took; coverage figures go into <properties>.
//
// Used by the runner's one thread. The file is written once, at the end.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace rn {

class CJUnitReport {
public:
    // Later cases belong to the suite of `file` (a command file's path);
    // a file met again (the cycles of a list) continues its suite.
    void StartSuite(const std::string& file);
    // One case of the current suite (a suite "commands" when none started).
    void AddCase(const std::string& name, double seconds, bool failed, const std::string& message);
    // A <property> of the whole run, written into every suite.
    void AddProperty(const std::string& name, const std::string& value);

    // Writes the file (replacing it). False with `why` when it cannot.
    bool Write(const std::string& path, std::string& why) const;
    std::string Text() const;

    int CaseCount() const;
    int FailureCount() const;

private:
    struct Case {
        std::string m_Name;
        double m_Seconds = 0;
        bool m_Failed = false;
        std::string m_Message;
    };
    struct Suite {
        std::string m_File;
        std::vector<Case> m_Cases;
    };
    std::vector<Suite> m_Suites;
    size_t m_Current = 0;
    std::vector<std::pair<std::string, std::string>> m_Properties;
};

// `text` as XML attribute or element content: & < > " ' escaped, control
// characters other than tab and line feed dropped (XML 1.0 cannot carry them).
std::string XmlEscape(const std::string& text);

}  // namespace rn
