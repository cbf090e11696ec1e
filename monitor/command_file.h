// Command files (".tqc"), list files (".tql") and the lines of a command:
// pure reading and parsing, no requests and no screen. Any thread.
//
// A command file is text, one command per line: "tq g NAME.Attr EXPECTED",
// "tq s NAME.Attr VALUE", "tq e NAME.Attr VALUE [TIMEOUT]", "tq t DELAY",
// "tq c COUNT"; every line not starting with "tq " is skipped when its turn
// comes (comments, empty lines).
#pragma once

#include <string>
#include <vector>

namespace rn {

// Lines longer than this are cut.
constexpr size_t kMaxCommandLine = 1023;

// Leading blanks removed, runs of blanks made one, trailing blanks (and a
// carriage return) removed.
std::string NormaliseCommandLine(std::string line);

// One command line taken apart. For g, s and e: m_Object and m_Attribute
// (the code; 0 with m_Object "IL" for the bare name "IL", the configuration
// path), m_Value (expected text, value to write, awaited value). For e also
// m_Timeout (empty when the line gives none). For t: m_Value is the delay
// text. For c: m_Count.
struct CCommand {
    enum Kind { kNone, kGet, kSet, kEvent, kTime, kCycle, kOther };
    Kind m_Kind = kNone;
    std::string m_Object;
    std::string m_AttributeText;  // ".Val"
    int m_Attribute = -1;         // -1: missing or unknown attribute text
    std::string m_Value;
    std::string m_Timeout;
    int m_Count = 1;
    bool m_HasValue = false;      // a blank and a text followed the name
};
CCommand ParseCommand(const std::string& line);

// The outcome of reading a command file.
struct CCommandFileText {
    // The list of executed commands: line 0 empty, the normalised lines of
    // the file, "tq c 1" when the file's last command is not a c command
    // (so that its last command runs too), and one empty line at the end
    // (the wrap position).
    std::vector<std::string> m_Lines;
    int m_Cycles = 1;             // the count of the file's last c command
    bool m_AddedCycle = false;    // "tq c 1" was added
};

enum class CommandFileStatus { kOk, kCannotOpen, kNotTqc };
// Reads `path`. kNotTqc when no line starts with "tq g" or "tq s".
CommandFileStatus ReadCommandFile(const std::string& path, CCommandFileText& file);
// The same on a text.
CommandFileStatus ParseCommandFile(const std::string& text, CCommandFileText& file);

// The command file names of a list file's text: one per line; empty lines
// and lines starting with "//" skipped; blanks around a name removed.
std::vector<std::string> ParseListFile(const std::string& text);

// The directory of a path, with its final separator ('/' or '\\', whichever
// comes last); "./" when there is none.
std::string DirectoryOfPath(const std::string& path);
// `name` when it is absolute, else `directory` + name.
std::string ResolveInDirectory(const std::string& directory, const std::string& name);
// The path cut after its file name's last dot, followed by `extension`
// ("plant.tqd", "log" -> "plant.log"); a name without a dot gets "." first.
std::string WithExtension(const std::string& path, const std::string& extension);

// The local time as "%d-%b-%y %H:%M:%S" with English month names.
std::string ErrorFileDate();

}  // namespace rn
