// The monitor's object list and state-name lists, built from the texts the
// RTDB answers: pure text handling, no requests and no widgets; any thread.
#pragma once

#include <string>
#include <vector>

namespace rn {

// One line "KEYWORD: name" for every name of a type's ".Lst" reply (names
// separated by line feeds), appended to `lines`.
void AddObjectLines(const std::string& keyword, const std::string& names,
                    std::vector<std::string>& lines);

// A line of the object list taken apart: "DI: Start" -> "DI", "Start"; a line
// without ": " ("IL") is the keyword and the name.
struct CObjectLine {
    std::string m_Keyword;
    std::string m_Name;
};
CObjectLine SplitObjectLine(const std::string& line);

// The state-name list of a VFSM or CMD object from its ".Lst" reply: entry n
// is the line of state (or command) n, "n text"; a line without a number
// takes the number after the previous one (the first 1) and is stored as
// "n text"; gaps hold "-". Entry 0 is "-" unless the reply names a state 0.
std::vector<std::string> ParseStateNames(const std::string& list);

}  // namespace rn
