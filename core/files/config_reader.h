// Reading the configuration file: lines, words, records, and the common
// attribute-line pattern that every object class's ReadConfig follows.
//
// CConfigReader is used by the loading thread only.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace rn {

// Longest line the configuration, type and resource files may hold.
constexpr size_t kMaxLineLength = 4095;

// Reads one line of at most kMaxLineLength characters, without its line feed
// and without a carriage return before it. False at the end of the file and
// for a longer line, which ends reading as the end of the file does.
bool ReadBoundedLine(std::FILE* file, std::string& line);

// Splits a line into words at blanks, tabs and line feeds. Once the first word
// is "RegularExpression" and the second "=", the third runs to the next tab or
// line feed and may hold blanks.
std::vector<std::string> SplitWords(const std::string& line);

// Drops one trailing carriage return, then a trailing and a leading quote.
std::string CleanValue(std::string value);
// True when a value word was written with a leading or trailing double quote
// (a trailing carriage return aside).
bool IsQuotedValue(std::string word);

// 0 blank or comment line, 1 head line, 2 attribute line.
int LineClass(const std::string& line);

// The directory of a file name: the text up to and including its last '/' or
// '\\'; "./" for a name without any separator.
std::string DirectoryOf(const std::string& fileName);

class CConfigReader {
public:
    CConfigReader() = default;
    ~CConfigReader();
    CConfigReader(const CConfigReader&) = delete;
    CConfigReader& operator=(const CConfigReader&) = delete;

    // Opens the file and records its directory as the configuration directory.
    bool Open(const std::string& fileName);
    // Reads the next record: keyword, name and attribute lines. Returns the
    // number of attribute lines, or -1 at the end of the file or an "END" line.
    int NextRecord(std::string& keyword, std::string& name, std::vector<std::string>& lines);

private:
    bool ReadLine(std::string& line);

    std::FILE* m_File = nullptr;
    std::string m_Lookahead;  // head line of the next record
    bool m_Ended = false;     // a read failed; the file is done
};

// The attribute-line pattern of ReadConfig. For each line: fewer than three
// words logs error 20, a name outside `names` logs error 21, and both mark the
// object failed; an accepted line passes its table index and cleaned value to
// `take`, which returns false when it could not use the value (and has logged
// error 23). Names never seen log warning 25. Returns false when the object
// failed.
bool ReadAttributes(const std::string& objectName, const std::vector<std::string>& lines,
                    const std::vector<const char*>& names,
                    const std::function<bool(size_t index, const std::string& value)>& take);
// The same for classes that tell quoted values from plain ones (a quoted
// constant names an object, a plain one is a number).
bool ReadQuotedAttributes(
    const std::string& objectName, const std::vector<std::string>& lines,
    const std::vector<const char*>& names,
    const std::function<bool(size_t index, const std::string& value, bool quoted)>& take);

// The attribute-line loop of ReadAttributes without its warnings: `take` gets
// the table index, the line's words and the raw line, and returns false for a
// value it could not use; `seen` tells which names occurred. For classes whose
// missing-keyword warnings follow rules of their own.
bool ReadAttributeEntries(
    const std::string& objectName, const std::vector<std::string>& lines,
    const std::vector<const char*>& names,
    const std::function<bool(size_t, const std::vector<std::string>&, const std::string&)>& take,
    std::vector<bool>& seen);

}  // namespace rn
