#include "client/object_list.h"

#include <cstdlib>

#include "client/client_options.h"

namespace rn {

// The server ends every name with a line feed; a last name without one is
// kept as well, so that no object goes missing from the list.
void AddObjectLines(const std::string& keyword, const std::string& names,
                    std::vector<std::string>& lines) {
    for (const std::string& name : client::SplitNameList(names)) lines.push_back(keyword + ": " + name);
}

CObjectLine SplitObjectLine(const std::string& line) {
    const size_t colon = line.find(": ");
    if (colon == std::string::npos) return {line, line};
    return {line.substr(0, colon), line.substr(colon + 2)};
}

std::vector<std::string> ParseStateNames(const std::string& list) {
    std::vector<std::string> names{"-"};
    size_t next = 1;
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find('\n', start);
        if (end == std::string::npos) end = list.size();
        std::string line = list.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        size_t digits = 0;
        while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
        size_t number = next;
        // At most four digits: a list never holds more states, and a wild
        // number must not make the list huge.
        if (digits > 0 && digits <= 4 && (digits == line.size() || line[digits] == ' '))
            number = std::strtoul(line.substr(0, digits).c_str(), nullptr, 10);
        else
            line = std::to_string(number) + " " + line;
        if (names.size() <= number) names.resize(number + 1, "-");
        names[number] = line;
        next = number + 1;
        if (next > 9999) break;
    }
    return names;
}

}  // namespace rn
