// runnoch-diagram: the state diagram of a VFSM type from its type files or
// its readable form (.vfsm), as SVG (laid out by Graphviz) or as DOT text.
// See kUsage.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <optional>
#include <string_view>

#include "core/files/vfsm_type.h"
#include "diagram/layout.h"
#include "diagram/state_diagram.h"
#include "vfsm/vfsm_check.h"
#include "vfsm/vfsm_files.h"

namespace {

constexpr const char* kUsage =
    "usage: runnoch-diagram TYPE --types DIR [--format svg|dot] [--detail transitions|actions]\n"
    "                       [-o FILE]\n"
    "       runnoch-diagram FILE.vfsm [--format svg|dot] [--detail transitions|actions] [-o FILE]\n"
    "\n"
    "Draws the state diagram of the VFSM type TYPE from DIR/TYPE.iod and DIR/TYPE.str, or\n"
    "of the type written in FILE.vfsm (which must pass runnoch-vfsm check without errors).\n"
    "\n"
    "  --types DIR      the VFSM type directory\n"
    "  --format F       svg (default; laid out by Graphviz) or dot (the graph as DOT text)\n"
    "  --detail D       transitions (default): states and transitions with their conditions;\n"
    "                   actions: also each state's entry, exit and input actions\n"
    "  -o FILE          write to FILE instead of standard output\n"
    "\n"
    "Exit codes: 0 done; 2 usage errors, unreadable or inconsistent type files, errors in\n"
    "the .vfsm file, or an output that cannot be written.\n";

// A newline is appended only when the message lacks one; messages that end with kUsage already end
// in one. Every refusal exits with 2.
int Fail(const std::string& message) {
    std::fprintf(stderr, "runnoch-diagram: %s%s", message.c_str(),
                 message.empty() || message.back() != '\n' ? "\n" : "");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string type, types, format = "svg", output;
    rn::diagram::CDetail detail = rn::diagram::CDetail::Transitions;
    bool haveTypes = false;
    // Options may come in any order around the single positional TYPE. A value-taking option
    // consumes the next argument, whatever it is.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        const bool takesValue = arg == "--types" || arg == "--format" || arg == "-o" ||
                                arg == "--detail";
        if (takesValue) {
            // An option as the last argument, such as a trailing --types, is a usage error rather
            // than an empty value.
            if (i + 1 >= argc) return Fail("missing value after " + std::string(arg) + "\n" + kUsage);
            const std::string value = argv[++i];
            if (arg == "--types") {
                types = value;
                haveTypes = true;
            } else if (arg == "--format") {
                if (value != "svg" && value != "dot")
                    return Fail("--format must be svg or dot, not \"" + value + "\"");
                format = value;
            } else if (arg == "--detail") {
                if (value == "transitions") {
                    detail = rn::diagram::CDetail::Transitions;
                } else if (value == "actions") {
                    detail = rn::diagram::CDetail::Actions;
                } else {
                    return Fail("--detail must be transitions or actions, not \"" + value + "\"");
                }
            } else {
                output = value;
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            // A lone '-' is not an option: it falls through and is taken as TYPE.
            return Fail("unknown option " + std::string(arg) + "\n" + kUsage);
        } else if (type.empty()) {
            type = std::string(arg);
        } else {
            return Fail("more than one TYPE: " + std::string(arg) + "\n" + kUsage);
        }
    }
    // A .vfsm source is any TYPE longer than five characters that ends in .vfsm. Tank.vfsm (9
    // characters) is one; the bare name .vfsm is not. A source is drawn as a source even when
    // --types is also given.
    const bool source = type.size() > 5 && type.compare(type.size() - 5, 5, ".vfsm") == 0;
    if (type.empty() || (!haveTypes && !source))
        return Fail(std::string("TYPE and --types, or a FILE.vfsm, are needed\n") + kUsage);

    rn::diagram::CStateDiagram diagram;
    std::string error;
    if (source) {
        const std::optional<std::string> text = rn::vfsm::ReadWholeFile(type);
        if (!text) return Fail(type + ": cannot be read");
        const rn::vfsm::CCheckResult checked = rn::vfsm::CheckText(*text);
        // Only error diagnostics are printed, each with the file name in front, and the exit is 2
        // without Fail's prefix. A text with no errors that still built no type is refused the
        // same way and prints nothing.
        if (checked.Errors() > 0 || !checked.m_Built) {
            for (const rn::vfsm::CDiagnostic& d : checked.m_Diagnostics)
                if (d.m_Severity == rn::vfsm::CSeverity::Error)
                    std::fprintf(stderr, "%s\n", rn::vfsm::FormatDiagnostic(type, d).c_str());
            return 2;
        }
        if (checked.m_Type.m_Monitor) return Fail(type + ": the monitor's own type is not drawn");
        // The checked source yields .iod and .str text, which is loaded into a CVfsmType and
        // turned into the diagram by BuildDiagram.
        rn::CVfsmType built(checked.m_Type.m_Name);
        if (!built.LoadFromText(checked.m_Files.m_Iod, checked.m_Files.m_Str) ||
            !rn::diagram::BuildDiagram(built, diagram, error))
            return Fail(type + ": " + error);
    } else if (!rn::diagram::LoadDiagram(types, type, diagram, error)) {
        return Fail(error);
    }
    const std::string dot = rn::diagram::ToDot(diagram, detail);
    std::string text;
    // With dot, the DOT text is written as built, without Graphviz. SVG output goes through
    // RenderDot's layout.
    if (format == "dot") {
        text = dot;
    } else if (!rn::diagram::RenderDot(dot, "svg", text, error)) {
        return Fail(error);
    }
    if (output.empty()) {
        std::cout << text;
        // The stream is flushed before its state is checked, so a failed write of buffered text is
        // still reported.
        std::cout.flush();
        return std::cout ? 0 : Fail("cannot write to standard output");
    }
    std::ofstream file(output, std::ios::binary | std::ios::trunc);
    file << text;
    // The file is closed before the check so that the final flush of buffered text counts toward
    // the stream state. The file is truncated even when writing then fails.
    file.close();
    if (!file) return Fail(output + ": cannot be written: " + std::strerror(errno));
    return 0;
}
