// Reading "SULOG.TXT" in tests: its message lines, and the expected form of
// one line (severity and count, the number at column 5, the text at column 9,
// the object's name at column 69).
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace rn::testing {

// The message lines: after the header's empty line, up to the empty line
// before the summary.
inline std::vector<std::string> MessageLines(const std::string& log) {
    std::vector<std::string> lines;
    std::istringstream in(log);
    std::string line;
    bool afterTime = false, inMessages = false;
    while (std::getline(in, line)) {
        if (!inMessages) {
            if (line.rfind("Startup Time:", 0) == 0) afterTime = true;
            else if (afterTime && line.empty()) inMessages = true;
            continue;
        }
        if (line.empty()) break;
        lines.push_back(line);
    }
    return lines;
}

// How many message lines carry message `number` (two digits) for the object
// `name` (the line's end: a long first text pushes the name past column 69).
inline int CountMessages(const std::string& log, int number, const std::string& name) {
    int count = 0;
    for (const std::string& line : MessageLines(log))
        if (line.size() > 69 && line.substr(5, 4) == std::to_string(number) + "  " &&
            line.size() >= name.size() &&
            line.compare(line.size() - name.size(), name.size(), name) == 0)
            ++count;
    return count;
}

inline std::string LogLine(const std::string& head, const std::string& number,
                           const std::string& text, const std::string& name) {
    std::string line = head;
    line.resize(5, ' ');
    line += number;
    line.resize(9, ' ');
    line += text;
    // A text that reaches the name's column keeps one blank before the name.
    if (line.size() < 69)
        line.resize(69, ' ');
    else
        line += ' ';
    return line + name;
}

}  // namespace rn::testing
