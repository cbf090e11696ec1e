/*
 * Turns a configuration file into records and attribute values. ReadBoundedLine caps each line,
 * LineClass sorts lines into head, attribute and ignored lines, and CConfigReader::NextRecord
 * groups each head line with the attribute lines after it, keeping the following head line in
 * m_Lookahead between calls. The ReadAttribute functions split a record's lines into words, log
 * errors 20 and 21 and warning 25, and pass accepted values to a callback. After any failed read
 * the reader stays ended.
 */
#include "core/files/config_reader.h"

#include <cstring>

#include "core/model/services.h"

namespace rn {
namespace {

bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == '\n'; }

}  // namespace

bool ReadBoundedLine(std::FILE* file, std::string& line) {
    line.clear();
    int c;
    // any tells an empty line from the end of the file: a lone line feed gives true with an empty
    // line, while no character at all gives false.
    bool any = false;
    while ((c = getc_unlocked(file)) != EOF) {
        any = true;
        if (c == '\n') break;
        // The check comes before each append, so exactly kMaxLineLength characters still pass; a
        // carriage return counts toward the limit because it is stripped only afterwards.
        if (line.size() >= kMaxLineLength) {
            // Too long: reading ends here, as at the end of the file.
            line.clear();
            return false;
        }
        line.push_back(static_cast<char>(c));
    }
    if (!any) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

std::vector<std::string> SplitWords(const std::string& line) {
    std::vector<std::string> words;
    size_t i = 0;
    const size_t n = line.size();
    while (i < n) {
        while (i < n && IsSeparator(line[i])) ++i;
        if (i >= n) break;
        size_t start = i;
        // Only the word after "RegularExpression =" may hold blanks; it ends at a tab, so "a b\tc"
        // yields "a b" and then "c".
        const bool wholeRest = words.size() == 2 && words[0] == "RegularExpression" &&
                               words[1] == "=";
        if (wholeRest) {
            while (i < n && line[i] != '\t' && line[i] != '\n') ++i;
        } else {
            while (i < n && !IsSeparator(line[i])) ++i;
        }
        words.emplace_back(line, start, i - start);
    }
    return words;
}

std::string CleanValue(std::string value) {
    if (!value.empty() && value.back() == '\r') value.pop_back();
    // Each quote is dropped on its own, so a lone quote becomes empty and an inner quote, as in
    // a"b, stays.
    if (!value.empty() && value.back() == '"') value.pop_back();
    if (!value.empty() && value.front() == '"') value.erase(0, 1);
    return value;
}

bool IsQuotedValue(std::string word) {
    if (!word.empty() && word.back() == '\r') word.pop_back();
    return !word.empty() && (word.front() == '"' || word.back() == '"');
}

int LineClass(const std::string& line) {
    if (line.empty()) return 0;
    const char first = line[0];
    // A line whose first column holds anything but a blank, tab, line feed or slash is a head
    // line; an indented line is an attribute unless it is blank or its first visible character is
    // a slash.
    if (first != ' ' && first != '\t' && first != '\n' && first != '/') return 1;
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size() || line[i] == '/' || line[i] == '\n') return 0;
    return 2;
}

std::string DirectoryOf(const std::string& fileName) {
    const size_t pos = fileName.find_last_of("/\\");
    if (pos == std::string::npos) return "./";
    return fileName.substr(0, pos + 1);
}

CConfigReader::~CConfigReader() {
    if (m_File) std::fclose(m_File);
}

bool CConfigReader::Open(const std::string& fileName) {
    if (fileName.empty()) return false;
    // The directory is recorded before the file is opened, so it changes even when fopen fails.
    Services().ConfigDirectory = DirectoryOf(fileName);
    if (m_File) std::fclose(m_File);
    // Reopening drops the lookahead and the ended mark, so the new file is read from its first
    // line.
    m_Lookahead.clear();
    m_Ended = false;
    m_File = std::fopen(fileName.c_str(), "r");
    return m_File != nullptr;
}

bool CConfigReader::ReadLine(std::string& line) {
    // Once a read failed (end of file or an overlong line) the file stays
    // ended: the rest of an overlong line must not be read as a new line.
    if (m_Ended || m_File == nullptr) return false;
    if (!ReadBoundedLine(m_File, line)) m_Ended = true;
    return !m_Ended;
}

int CConfigReader::NextRecord(std::string& keyword, std::string& name,
                              std::vector<std::string>& lines) {
    lines.clear();
    keyword.clear();
    name.clear();
    // On the first call, and after a record ran to the end of the file, the lookahead is empty
    // (class 0), so lines are read until a head line comes.
    while (LineClass(m_Lookahead) != 1) {
        if (!ReadLine(m_Lookahead)) {
            m_Lookahead.clear();
            return -1;
        }
    }
    const std::vector<std::string> words = SplitWords(m_Lookahead);
    if (!words.empty()) {
        keyword = words[0];
        // An H line takes its second word as name; other head lines take their fourth, unquoted,
        // so DI x y "Lamp1" names Lamp1 and a three-word line has no name.
        if (keyword == "H")
            name = words.size() > 1 ? words[1] : std::string();
        else if (words.size() >= 4)
            name = CleanValue(words[3]);
    }
    // This is a prefix test: END, ENDE or any keyword starting with END ends the file, and later
    // lines are never read.
    if (keyword.compare(0, 3, "END") == 0) {
        m_Lookahead.clear();
        return -1;
    }
    std::string line;
    for (;;) {
        if (!ReadLine(line)) {
            m_Lookahead.clear();
            break;
        }
        const int cls = LineClass(line);
        if (cls == 1) {
            m_Lookahead = std::move(line);
            break;
        }
        // Blank and comment lines between attributes are dropped; the record runs until the next
        // head line, which is kept for the next call.
        if (cls == 2) lines.push_back(line);
    }
    return static_cast<int>(lines.size());
}

bool ReadAttributeEntries(
    const std::string& objectName, const std::vector<std::string>& lines,
    const std::vector<const char*>& names,
    const std::function<bool(size_t, const std::vector<std::string>&, const std::string&)>& take,
    std::vector<bool>& seen) {
    seen.assign(names.size(), false);
    bool failed = false;
    for (const std::string& line : lines) {
        const std::vector<std::string> words = SplitWords(line);
        // The second word is never checked, so "Invert : 1" is taken like "Invert = 1", while
        // "Invert=1" is a single word and fails here.
        if (words.size() < 3) {
            LogMessage('E', 20, words.empty() ? std::string() : words[0], objectName);
            failed = true;
            // A bad line does not stop the loop, so every error in the record is logged in one
            // pass.
            continue;
        }
        size_t index = 0;
        while (index < names.size() && words[0] != names[index]) ++index;
        if (index == names.size()) {
            LogMessage('E', 21, words[0], objectName);
            failed = true;
            continue;
        }
        seen[index] = true;
        if (!take(index, words, line)) failed = true;
    }
    return !failed;
}

bool ReadQuotedAttributes(
    const std::string& objectName, const std::vector<std::string>& lines,
    const std::vector<const char*>& names,
    const std::function<bool(size_t index, const std::string& value, bool quoted)>& take) {
    std::vector<bool> seen;
    const bool ok = ReadAttributeEntries(
        objectName, lines, names,
        [&](size_t index, const std::vector<std::string>& words, const std::string&) {
            // Only the third word is used and later words are ignored; IsQuotedValue sees it
            // before CleanValue removes the quotes.
            return take(index, CleanValue(words[2]), IsQuotedValue(words[2]));
        },
        seen);
    for (size_t i = 0; i < names.size(); ++i)
        if (!seen[i]) LogMessage('W', 25, names[i], objectName);
    return ok;
}

bool ReadAttributes(const std::string& objectName, const std::vector<std::string>& lines,
                    const std::vector<const char*>& names,
                    const std::function<bool(size_t index, const std::string& value)>& take) {
    return ReadQuotedAttributes(objectName, lines, names,
                                [&](size_t index, const std::string& value, bool) {
                                    return take(index, value);
                                });
}

}  // namespace rn
