// The monitor's test files: the input is read as a command file (".tqc",
// from a file as the tester reads it) and as a list file (".tql"). Reading
// the file and parsing its text must agree; a command file that is accepted
// has the shape the tester relies on (an empty first and last line, a c
// command last), and every line of it is parsed as the tester parses it when
// its turn comes. The names of a list file are resolved, never opened.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "monitor/command_file.h"

namespace {

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

void CheckCommandFile(const std::string& text) {
    rn::CCommandFileText read;
    const rn::CommandFileStatus status =
        rn::ReadCommandFile(rn::fuzz::WriteScratchFile("input.tqc", text), read);
    rn::CCommandFileText parsed;
    if (rn::ParseCommandFile(text, parsed) != status || parsed.m_Lines != read.m_Lines ||
        parsed.m_Cycles != read.m_Cycles || parsed.m_AddedCycle != read.m_AddedCycle)
        std::abort();
    if (status == rn::CommandFileStatus::kCannotOpen) std::abort();
    if (status != rn::CommandFileStatus::kOk) return;
    const std::vector<std::string>& lines = read.m_Lines;
    if (lines.size() < 3 || !lines.front().empty() || !lines.back().empty()) std::abort();
    if (read.m_Cycles < 1 || read.m_Cycles > 1000000) std::abort();
    const std::string* last = nullptr;
    for (const std::string& line : lines) {
        if (line.size() > rn::kMaxCommandLine) std::abort();
        const rn::CCommand command = rn::ParseCommand(line);
        if (StartsWith(line, "tq ") != (command.m_Kind != rn::CCommand::kNone)) std::abort();
        if (command.m_Kind == rn::CCommand::kCycle &&
            (command.m_Count < 1 || command.m_Count > 1000000))
            std::abort();
        if (command.m_Kind != rn::CCommand::kNone) last = &line;
    }
    if (!last || rn::ParseCommand(*last).m_Kind != rn::CCommand::kCycle) std::abort();
}

void CheckListFile(const std::string& text) {
    const std::string directory =
        rn::DirectoryOfPath(rn::fuzz::WriteScratchFile("input.tql", text));
    for (const std::string& name : rn::ParseListFile(text)) {
        if (name.empty() || StartsWith(name, "//")) std::abort();
        for (char edge : {name.front(), name.back()})
            if (edge == ' ' || edge == '\t' || edge == '\r') std::abort();
        const std::string path = rn::ResolveInDirectory(directory, name);
        if (path.size() < name.size()) std::abort();
        (void)rn::WithExtension(path, "log");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    CheckCommandFile(text);
    CheckListFile(text);
    return 0;
}
