/*
 * Turns command-file text into normalised lines and parsed "tq" commands, with path and date
 * helpers around it. ParseCommandFile normalises every line and decides from its get and set lines
 * whether the text is a command file at all. It takes the cycle count from "tq c" lines and makes
 * sure the file ends in a cycle command and an empty line. ParseCommand splits one line into kind,
 * object, attribute, value and time-out.
 */
#include "monitor/command_file.h"

#include <ctime>
#include <fstream>
#include <sstream>

#include "net/rtdb_protocol.h"

namespace rn {

// The line is cut to kMaxCommandLine before blanks are squeezed; leading blanks go and runs of
// blanks become one, so "  tq  g  X \r" gives "tq g X". Tabs are kept.
std::string NormaliseCommandLine(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > kMaxCommandLine) line.resize(kMaxCommandLine);
    std::string out;
    out.reserve(line.size());
    for (char c : line) {
        if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
        out += c;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

namespace {

// "NAME.Attr rest": the object up to the first dot, the attribute up to the
// next blank, the rest after it. The bare name "IL" (up to the blank) is the
// configuration path.
void SplitTarget(const std::string& text, CCommand& command) {
    // Without a blank, substr up to npos takes the whole text and no value is set.
    const size_t blank = text.find(' ');
    const std::string target = text.substr(0, blank);
    if (blank != std::string::npos) {
        command.m_Value = text.substr(blank + 1);
        command.m_HasValue = true;
    }
    if (target == "IL") {
        command.m_Object = "IL";
        command.m_Attribute = 0;
        return;
    }
    const size_t dot = target.find('.');
    if (dot == std::string::npos) {
        command.m_Object = target;
        return;
    }
    command.m_Object = target.substr(0, dot);
    // The attribute text keeps its dot: "Motor.Val" gives object "Motor" and text ".Val".
    command.m_AttributeText = target.substr(dot);
    command.m_Attribute = rtdb::AttributeCodeOfText(command.m_AttributeText);
    if (command.m_Attribute == 0) command.m_Attribute = -1;  // ".All" is no attribute to read
}

bool AllDigits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

CCommand ParseCommand(const std::string& line) {
    CCommand command;
    // Any other line comes back as default-constructed.
    if (!line.starts_with("tq ")) return command;
    const std::string rest = line.substr(3);
    // Skips the command letter and its blank; "tq g" alone leaves the arguments empty.
    const std::string args = rest.size() > 2 ? rest.substr(2) : std::string();
    if (rest.starts_with("g ")) {
        command.m_Kind = CCommand::kGet;
        SplitTarget(args, command);
    } else if (rest.starts_with("s ")) {
        command.m_Kind = CCommand::kSet;
        SplitTarget(args, command);
    } else if (rest.starts_with("e ")) {
        command.m_Kind = CCommand::kEvent;
        SplitTarget(args, command);
        // The last word is the time-out when it is a number and a value
        // stands before it.
        const size_t last = command.m_Value.rfind(' ');
        // "tq e M.Val 1 30" gives value "1" and time-out "30"; "tq e M.Val 30" keeps "30" as the
        // value since no blank stands before it.
        if (last != std::string::npos && AllDigits(command.m_Value.substr(last + 1))) {
            command.m_Timeout = command.m_Value.substr(last + 1);
            command.m_Value.resize(last);
        }
    } else if (rest.starts_with("t ")) {
        command.m_Kind = CCommand::kTime;
        command.m_Value = args;
    } else if (rest.starts_with("c ")) {
        command.m_Kind = CCommand::kCycle;
        long count = std::strtol(args.c_str(), nullptr, 10);
        // A count that does not parse gives 0 and becomes 1; above a million it is held at
        // 1000000.
        command.m_Count = count < 1 ? 1 : count > 1000000 ? 1000000 : static_cast<int>(count);
    } else {
        command.m_Kind = CCommand::kOther;
    }
    return command;
}

CommandFileStatus ParseCommandFile(const std::string& text, CCommandFileText& file) {
    file = CCommandFileText{};
    // Index 0 is an empty line, so text line n sits at index n.
    file.m_Lines.push_back(std::string());
    std::istringstream in(text);
    std::string line;
    bool tqc = false;
    const std::string* lastCommand = nullptr;
    while (std::getline(in, line)) {
        file.m_Lines.push_back(NormaliseCommandLine(line));
        const std::string& added = file.m_Lines.back();
        // Only a get or set line marks the text as a command file.
        if (added.starts_with("tq g") || added.starts_with("tq s")) tqc = true;
        if (added.starts_with("tq ")) {
            const CCommand command = ParseCommand(added);
            // With several cycle lines the last one sets m_Cycles.
            if (command.m_Kind == CCommand::kCycle) file.m_Cycles = command.m_Count;
        }
    }
    if (!tqc) return CommandFileStatus::kNotTqc;
    // The pointer is taken only after reading ends, as push_back may move the stored strings.
    for (const std::string& l : file.m_Lines)
        if (l.starts_with("tq ")) lastCommand = &l;
    if (!lastCommand || ParseCommand(*lastCommand).m_Kind != CCommand::kCycle) {
        file.m_Lines.push_back("tq c 1");
        file.m_AddedCycle = true;
    }
    // An empty last line is the position the cursor wraps from: every line
    // before it runs, whether or not the file ended with a line feed.
    if (file.m_Lines.back().empty() == false || file.m_Lines.size() < 2) file.m_Lines.push_back(std::string());
    return CommandFileStatus::kOk;
}

CommandFileStatus ReadCommandFile(const std::string& path, CCommandFileText& file) {
    // Binary mode keeps any CR, which NormaliseCommandLine removes.
    std::ifstream in(path, std::ios::binary);
    if (!in) return CommandFileStatus::kCannotOpen;
    std::ostringstream text;
    text << in.rdbuf();
    return ParseCommandFile(text.str(), file);
}

std::vector<std::string> ParseListFile(const std::string& text) {
    std::vector<std::string> names;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Blanks, tabs and CR are trimmed from both ends; blank lines and lines starting with //
        // after trimming are skipped.
        const size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos) continue;
        const size_t last = line.find_last_not_of(" \t\r");
        const std::string name = line.substr(first, last - first + 1);
        if (name.starts_with("//")) continue;
        names.push_back(name);
    }
    return names;
}

std::string DirectoryOfPath(const std::string& path) {
    const size_t sep = path.find_last_of("/\\");
    // The directory keeps its trailing separator, ready for ResolveInDirectory; a bare name gives
    // "./".
    return sep == std::string::npos ? std::string("./") : path.substr(0, sep + 1);
}

std::string ResolveInDirectory(const std::string& directory, const std::string& name) {
    // Only a leading slash counts as absolute.
    if (!name.empty() && name[0] == '/') return name;
    return directory + name;
}

std::string WithExtension(const std::string& path, const std::string& extension) {
    const size_t sep = path.find_last_of("/\\");
    const size_t dot = path.rfind('.');
    // A dot before the last separator belongs to a directory: "run.d/list" gets the extension
    // added, while "a.txt" with "ext" becomes "a.ext".
    if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return path + "." + extension;
    return path.substr(0, dot + 1) + extension;
}

std::string ErrorFileDate() {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    // Day, month abbreviation and two-digit year, then the time of day, each number two digits
    // wide.
    std::snprintf(text, sizeof text, "%02d-%s-%02d %02d:%02d:%02d", local.tm_mday, months[local.tm_mon],
                  local.tm_year % 100, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

}  // namespace rn
