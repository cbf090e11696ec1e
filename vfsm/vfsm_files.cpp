/*
 * Reads a state machine type's .iod and .str pair from disk into a CTypeDecl, and moves whole
 * files in and out. ReadTypeFiles splits the path into a directory and a bare name. It then sends
 * the monitor's own type through CMonitorFsm and every other type through CVfsmType::Load, so
 * whatever those readers refuse fails here too. Both paths end in FromMonitorType or FromType,
 * which turn the numbered tables and program lines into named declarations.
 */
#include "vfsm/vfsm_files.h"

#include <fstream>
#include <sstream>

#include "core/files/state_program.h"
#include "core/files/vfsm_type.h"
#include "monitor/monitor_fsm.h"

namespace rn::vfsm {

// Only '/' separates directories: "apps/Lamp.iod" gives "apps/" and "Lamp". A name that is nothing
// but an extension, such as ".iod", is kept whole.
void SplitTypePath(const std::string& path, std::string& directory, std::string& name) {
    const size_t slash = path.rfind('/');
    directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
    for (const char* ext : {".iod", ".str"}) {
        const std::string e = ext;
        if (name.size() > e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0)
            name.resize(name.size() - e.size());
    }
}

bool IsMonitorTypeName(const std::string& name) { return name == CMonitorFsm::kTypeName; }

std::optional<std::string> ReadWholeFile(const std::string& path) {
    // Binary mode keeps line ends as they are; a file that cannot be opened and a read that fails
    // both give nullopt.
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return text.str();
}

bool WriteWholeFile(const std::string& path, const std::string& text, std::string& error) {
    // Any old content is truncated. Close is checked too, so a failure while flushing is reported
    // as well as one while writing.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out << text;
    if (out) out.close();
    if (!out) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

namespace {

bool ReadMonitorType(const std::string& directory, const std::string& name, CTypeDecl& out,
                     std::string& error) {
    // Both files are read first so the message can name the one that is missing, or the .iod when
    // both are.
    const std::optional<std::string> iod = ReadWholeFile(directory + name + ".iod");
    const std::optional<std::string> str = ReadWholeFile(directory + name + ".str");
    if (!iod || !str) {
        error = "cannot read " + directory + name + (iod ? ".str" : ".iod");
        return false;
    }
    CMonitorFsm fsm(directory);
    if (!fsm.LoadFromText(*iod, *str, &error)) return false;
    // Entry 0 of each list is a placeholder so that name n sits at index n, as FromMonitorType
    // expects.
    std::vector<std::string> inputs{""}, outputs{""}, states{""};
    for (int n = 1; n <= fsm.InputCount(); ++n) inputs.push_back(fsm.InputName(n));
    for (int n = 1; n <= fsm.OutputCount(); ++n) outputs.push_back(fsm.OutputName(n));
    for (int n = 1; n <= fsm.StateCount(); ++n) states.push_back(fsm.StateNameOf(n));
    // The programs as the monitor takes them: a line of two characters or
    // more is the program of the state whose number follows its first one.
    std::vector<std::optional<std::string>> programs(states.size());
    std::istringstream lines(*str);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() < 2) continue;
        // The state number runs from the second character to the first E, C, X, N, V or v:
        // "S12E3N1V2" gives 12. Lines whose number is out of range are dropped, and a later line
        // with the same number replaces an earlier one.
        const size_t end = line.find_first_of("ECXNVv", 1);
        const int s = ReadLeadingNumber(
            std::string_view(line).substr(1, end == std::string::npos ? std::string::npos : end - 1));
        if (s >= 1 && static_cast<size_t>(s) < programs.size()) programs[static_cast<size_t>(s)] = line;
    }
    out = FromMonitorType(name, inputs, outputs, states, programs);
    return true;
}

}  // namespace

bool ReadTypeFiles(const std::string& path, CTypeDecl& out, std::string& error) {
    std::string directory, name;
    SplitTypePath(path, directory, name);
    if (IsMonitorTypeName(name)) return ReadMonitorType(directory, name, out, error);
    CVfsmType type(name);
    // These reads only test that each file can be read, so the message can name the one that
    // cannot; Load below reads the files itself.
    if (!ReadWholeFile(directory + name + ".iod")) {
        error = "cannot read " + directory + name + ".iod";
        return false;
    }
    if (!ReadWholeFile(directory + name + ".str")) {
        error = "cannot read " + directory + name + ".str";
        return false;
    }
    if (!type.Load(directory, nullptr)) {
        error = "the run-time does not load " + directory + name +
                " (no \"S\" section, more programs than states, or a line too long)";
        return false;
    }
    std::vector<CIodCommand> commands;
    // The commands come from a separate read of the .iod.
    ReadIodCommands(directory + name + ".iod", commands);
    out = FromType(type, commands);
    return true;
}

}  // namespace rn::vfsm
