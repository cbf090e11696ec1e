// runnoch-vfsm: the readable form of VFSM types.
//
//   runnoch-vfsm build FILE.vfsm [-o DIR]     write DIR/TYPE.iod and DIR/TYPE.str
//   runnoch-vfsm text DIR/TYPE                print the readable form of type files
//   runnoch-vfsm check FILE.vfsm|DIR/TYPE [--config FILE.tqd] [--strict]
//
// Diagnostics: "FILE:LINE:COLUMN: error|warning: text" on standard error.
// Exit codes: 0 clean (or warnings without --strict), 1 warnings with
// --strict, 2 errors or unusable input, 64 wrong usage.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "vfsm/vfsm_check.h"
#include "vfsm/vfsm_files.h"
#include "vfsm/vfsm_lang.h"

namespace {

using namespace rn::vfsm;

// Usage returns this value, so every command can simply `return Usage()` on bad arguments.
constexpr int kExitUsage = 64;

// Prints to standard error even for --help; main then replaces the returned code with 0 in that
// case.
int Usage() {
    std::cerr << "usage: runnoch-vfsm build FILE.vfsm [-o DIR]\n"
                 "       runnoch-vfsm text DIR/TYPE\n"
                 "       runnoch-vfsm check FILE.vfsm|DIR/TYPE [--config FILE.tqd] [--strict]\n";
    return kExitUsage;
}

// Tells a .vfsm source from a type-file path in Check; a string shorter than the tail yields false
// before the unsigned subtraction could wrap.
bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Every diagnostic is printed under the same `file` name, whatever source it came from.
void Report(const std::string& file, const std::vector<CDiagnostic>& diagnostics) {
    for (const CDiagnostic& d : diagnostics) std::cerr << FormatDiagnostic(file, d) << "\n";
}

// Accepts "-o DIR" anywhere and exactly one path that does not start with '-'. A second path, an
// unknown flag, or a trailing "-o" with no value all end in usage (64).
int Build(const std::vector<std::string>& args) {
    std::string file, dir;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-o" && i + 1 < args.size()) dir = args[++i];
        else if (file.empty() && !args[i].empty() && args[i][0] != '-') file = args[i];
        else return Usage();
    }
    if (file.empty()) return Usage();
    // An unreadable file gets a diagnostic at 0:0, in the same FILE:LINE:COLUMN form as the
    // others.
    const std::optional<std::string> text = ReadWholeFile(file);
    if (!text) {
        std::cerr << file << ":0:0: error: cannot read the file\n";
        return 2;
    }
    CCheckResult r = CheckText(*text);
    // Only errors are printed here; a type that builds with warnings is written silently.
    std::vector<CDiagnostic> errors;
    for (const CDiagnostic& d : r.m_Diagnostics)
        if (d.m_Severity == CSeverity::Error) errors.push_back(d);
    // A failed build with no error diagnostics still exits 2, with nothing printed.
    if (!errors.empty() || !r.m_Built) {
        Report(file, errors);
        return 2;
    }
    // The default output directory is the source's own directory: "src/Belt.vfsm" gives "src", and
    // a bare "Belt.vfsm" gives ".".
    if (dir.empty()) {
        const size_t slash = file.rfind('/');
        dir = slash == std::string::npos ? "." : file.substr(0, slash);
    }
    // dir is never empty here, so back() is safe; "-o out" becomes "out/".
    if (dir.back() != '/') dir += '/';
    std::string error;
    // The files are named after the declared type, not after the source file. .iod is written
    // before .str, so a failed .str write leaves the .iod in place.
    for (const auto& [ext, content] : {std::pair<const char*, const std::string*>{".iod", &r.m_Files.m_Iod},
                                       {".str", &r.m_Files.m_Str}}) {
        if (!WriteWholeFile(dir + r.m_Type.m_Name + ext, *content, error)) {
            std::cerr << "runnoch-vfsm: " << error << "\n";
            return 2;
        }
    }
    std::cout << "wrote " << dir << r.m_Type.m_Name << ".iod and .str\n";
    return 0;
}

// Takes exactly one argument, the type path without an extension, as ReadTypeFiles expects.
int Text(const std::vector<std::string>& args) {
    if (args.size() != 1) return Usage();
    CTypeDecl type;
    std::string error;
    if (!ReadTypeFiles(args[0], type, error)) {
        std::cerr << "runnoch-vfsm: " << error << "\n";
        return 2;
    }
    std::cout << Print(type);
    return 0;
}

// Accepts "--config FILE" and "--strict" in any order around one path. The path decides the route:
// .vfsm sources are parsed directly, and anything else is read as type files.
int Check(const std::vector<std::string>& args) {
    std::string file, config;
    bool strict = false;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--config" && i + 1 < args.size()) config = args[++i];
        else if (args[i] == "--strict") strict = true;
        else if (file.empty() && !args[i].empty() && args[i][0] != '-') file = args[i];
        else return Usage();
    }
    if (file.empty()) return Usage();
    CCheckResult r;
    std::string shown = file;
    if (EndsWith(file, ".vfsm")) {
        const std::optional<std::string> text = ReadWholeFile(file);
        if (!text) {
            std::cerr << file << ":0:0: error: cannot read the file\n";
            return 2;
        }
        r = CheckText(*text);
    } else {
        // Type files: check their readable form, with the places in it.
        CTypeDecl type;
        std::string error;
        if (!ReadTypeFiles(file, type, error)) {
            std::cerr << file << ":0:0: error: " << error << "\n";
            return 2;
        }
        // The places are those of the text `runnoch-vfsm text` prints.
        r = CheckText(Print(type));
        std::string dir, name;
        // Diagnostics are labelled with the directory and type name that SplitTypePath derives
        // from the argument, not with the raw argument.
        SplitTypePath(file, dir, name);
        shown = dir + name;
    }
    Report(shown, r.m_Diagnostics);
    int errors = r.Errors(), warnings = r.Warnings();
    // The configuration is checked only when the type itself has no errors, because CheckConfig
    // reads r.m_Type's object list.
    if (!config.empty() && errors == 0) {
        std::vector<CFileDiagnostic> found;
        std::string error;
        if (!CheckConfig(r.m_Type, config, found, error)) {
            std::cerr << config << ":0:0: error: " << error << "\n";
            return 2;
        }
        for (const CFileDiagnostic& d : found) {
            std::cerr << FormatDiagnostic(d.m_File, d.m_Diagnostic) << "\n";
            (d.m_Diagnostic.m_Severity == CSeverity::Error ? errors : warnings)++;
        }
    }
    // Errors win over --strict: any error exits 2, and warnings exit 1 only under --strict.
    if (errors) return 2;
    if (warnings && strict) return 1;
    return 0;
}

}  // namespace

// The first argument picks the command and is removed, so each command sees only its own options.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return Usage();
    const std::string command = args.front();
    args.erase(args.begin());
    if (command == "build") return Build(args);
    if (command == "text") return Text(args);
    if (command == "check") return Check(args);
    if (command == "--help" || command == "-h") {
        Usage();
        return 0;
    }
    return Usage();
}
