/*
 * Writes the startup log: a header on Open, one column-aligned line per message, and a summary of
 * counts on Close. Each message is a number looked up in a fixed catalogue, plus up to two texts,
 * with the second placed in its own column. CStartupLog holds the open stream, a failure flag and
 * separate error, warning and information counters, all guarded by one mutex. Open must come first
 * for lines to reach a file. Log counts severities even with no file open or after a write
 * failure, and Close leaves the counts in place.
 */
#include "core/files/startup_log.h"

#include <ctime>

#include "core/model/clock_source.h"

namespace rn {
namespace {

// The numbers in the catalogue are not contiguous, so lookups search by number rather than by
// index.
struct Message {
    int number;
    const char* text;
};

// MessageText searches this list in order, so the order of entries does not affect which text a
// number gets.
const Message kCatalogue[] = {
    {1, "Not found IOD-File:"},
    {2, "Not found STR-File:"},
    {3, "Not created VFSM-Type:"},
    {4, "Not found enumeration in/or IOD-File:"},
    {5, "No or wrong parameter for CountConst"},
    {6, "No or wrong input Item"},
    {7, "No or wrong output data Item"},
    {8, "Not found User Defined OutFunction"},
    {9, "Not supported input Item Type"},
    {10, "No or wrong input Item:"},
    {11, "No or wrong parameter for LimitLow"},
    {12, "No or wrong parameter for LimitHigh"},
    {13, "No or wrong parameter for tab index:"},
    {14, "No found Clock:"},
    {15, "No or wrong Assoc.Item at VI: #"},
    {16, "No or wrong Sub VFSM: #"},
    {17, "Too less Assoc.Items specified"},
    {18, "Too many Assoc.Items specified"},
    {19, "No Assoc.Item at obj: #"},
    {20, "Missing attribute or no spaces around equal sign: "},
    {21, "Wrong attribute name, expected: "},
    {22, "Wrong number of attributes, expected: "},
    {23, "Wrong attribute type: "},
    {24, "Specified number of attributes: "},
    {25, "Attribute not defined: "},
    {26, "Duplicate item name found: "},
    {27, "String Resource not found: "},
    {28, "Assoc.Item not found: "},
    {30, "Application terminated (wrong configuration file name?)"},
    {36, "Application terminated (missing paths or configuration file name?)"},
    {37, "VFSM Executor queue full"},
    {38, "DDE service not started:"},
    {40, "Audit file not written:"},
    {41, "Audit file not rotated:"},
    {42, "Audit trail off, set by"},
    // Modbus TCP units (io/): configuration found at start, faults at run time.
    {50, "Modbus CommPort is not host[:port]:"},
    {51, "Modbus unit id (PhysAddr) not 0 to 247 or 255:"},
    {52, "Modbus channel address wrong:"},
    {53, "Modbus channel address named twice:"},
    {54, "Modbus table cannot carry the object type:"},
    {55, "Modbus unit offline:"},
    {56, "Modbus unit back online:"},
    {57, "Modbus exception response:"},
    {58, "Modbus setting out of range, default used:"},
    {80, "Retained state refused, cold start:"},
    {81, "Retained state restored from"},
    {82, "Retained object changed type, starts cold:"},
    {83, "Retained object no longer exists:"},
    {84, "Retained state not written:"},
    {85, "Retained state written again:"},
    {86, "Retained state ignored (cold start asked for):"},
    {87, "Retained object cannot be retained:"},
    {90, "Reload asked for by"},
    {91, "Reload applied:"},
    {92, "Reload refused:"},
    {93, "Reload change:"},
};

// Column, counted from zero, where FormatLine starts the second text.
constexpr size_t kSecondColumn = 69;

// Only lengthens the line; a line already at or past column is left as it is.
void PadTo(std::string& line, size_t column) {
    if (line.size() < column) line.append(column - line.size(), ' ');
}

}  // namespace

// Gives a two-digit day and year; the month index is brought into 0 to 11 and the year into 0 to
// 99 even when negative. So a tm_year of 105 prints "05", and a tm_mon of -1 prints "Dec" rather
// than reading outside the table.
std::string FormatLogTime(const struct tm& t) {
    // %b depends on the locale; the logs always carry the English names.
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d-%s-%02d %02d:%02d:%02d", t.tm_mday,
                  kMonths[(t.tm_mon % 12 + 12) % 12], (t.tm_year % 100 + 100) % 100, t.tm_hour,
                  t.tm_min, t.tm_sec);
    return buf;
}

// Takes the fields from ClockNowFields and formats them like any other log time.
std::string FormatLogTimeNow() {
    struct tm t {};
    ClockNowFields(t);
    return FormatLogTime(t);
}

CStartupLog::~CStartupLog() {
    if (m_File) std::fclose(m_File);
}

// Number 0 gives an empty text, so a line can carry only its own texts; an unknown number gives
// "No Text" rather than null, so callers can append the result without a check.
const char* CStartupLog::MessageText(int number) {
    if (number == 0) return "";
    for (const Message& m : kCatalogue)
        if (m.number == number) return m.text;
    return "No Text";
}

// Severity 'E', count 3, number 14 gives "E3" padded to five characters, then "14" padded to nine,
// then the catalogue text. A count of four digits leaves no blank before the number, and any other
// severity letter gets no count.
std::string CStartupLog::FormatLine(char severity, int count, int number,
                                    const std::string& first, const std::string& second) {
    std::string line(1, severity);
    if (severity == 'E' || severity == 'W' || severity == 'I') line += std::to_string(count);
    PadTo(line, 5);
    line += std::to_string(number);
    PadTo(line, 9);
    line += MessageText(number);
    if (!first.empty()) {
        line += ' ';
        line += first;
    }
    if (!second.empty()) {
        // The object's name starts in column 69; a first text that reaches
        // the column keeps one blank before the name, so the two stay apart.
        if (line.size() < kSecondColumn)
            PadTo(line, kSecondColumn);
        else
            line += ' ';
        line += second;
    }
    line += '\n';
    return line;
}

// Reopening closes any earlier file and truncates the new one. m_Failed is cleared before fopen,
// but the counters are reset only after the header is written, so a failed Open keeps the old
// counts.
bool CStartupLog::Open(const std::string& logFile, const std::string& configName) {
    CMutexLock lock(m_Mutex);
    if (m_File) std::fclose(m_File);
    m_Failed = false;
    m_File = std::fopen(logFile.c_str(), "w");
    if (!m_File) return false;
    std::string header = "VFSM System Startup Log\n-----------------------\n\n";
    header += "Config File:  " + configName + "\nStartup Time: " + FormatLogTimeNow() + "\n\n";
    std::fputs(header.c_str(), m_File);
    // Flushed at once, so the header reaches the file even if nothing more is logged.
    std::fflush(m_File);
    m_Info = m_Warn = m_Error = 0;
    return true;
}

bool CStartupLog::IsOpen() const {
    CMutexLock lock(m_Mutex);
    return m_File != nullptr;
}

void CStartupLog::Log(char severity, int number, const std::string& first,
                      const std::string& second) {
    CMutexLock lock(m_Mutex);
    // Counting happens before the file check, so the counters reflect every call, written or not;
    // other severity letters are written but never counted.
    int count = 0;
    switch (severity) {
        case 'E': count = ++m_Error; break;
        case 'W': count = ++m_Warn; break;
        case 'I': count = ++m_Info; break;
        default: break;
    }
    if (!m_File || m_Failed) return;
    const std::string line = FormatLine(severity, count, number, first, second);
    // A failed write or flush stops all later writes until the next Open, and makes Close return
    // false without a summary.
    if (std::fputs(line.c_str(), m_File) < 0 || std::fflush(m_File) != 0) m_Failed = true;
}

bool CStartupLog::Close() {
    CMutexLock lock(m_Mutex);
    if (!m_File) return false;
    // A stream with a pending error is closed without a summary and reported as false.
    if (m_Failed || std::ferror(m_File)) {
        std::fclose(m_File);
        m_File = nullptr;
        return false;
    }
    std::string summary = "\n";
    if (m_Info || m_Warn || m_Error) {
        summary += "There are:\n";
        // Zero counts are skipped; a count of 2 becomes "   2" padded to seven characters, then
        // the word, giving "   2   Information(s)".
        auto count = [&](int n, const char* word) {
            if (n == 0) return;
            std::string line = "   " + std::to_string(n);
            PadTo(line, 7);
            summary += line + word;
        };
        count(m_Info, "Information(s)\n");
        count(m_Warn, "Warning(s)\n");
        count(m_Error, "Error(s)\n");
    } else {
        summary += "Ok, there is no comment\n";
    }
    summary += "\n\n";
    std::fputs(summary.c_str(), m_File);
    std::fclose(m_File);
    m_File = nullptr;
    return true;
}

// Close does not reset the counters, so these still give the final counts after the log is closed.
int CStartupLog::Errors() const {
    CMutexLock lock(m_Mutex);
    return m_Error;
}
int CStartupLog::Warnings() const {
    CMutexLock lock(m_Mutex);
    return m_Warn;
}
int CStartupLog::Informations() const {
    CMutexLock lock(m_Mutex);
    return m_Info;
}

}  // namespace rn
