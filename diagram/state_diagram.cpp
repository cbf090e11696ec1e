#include "diagram/state_diagram.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/files/vfsm_type.h"

namespace rn::diagram {

namespace {

// The separator is added only once the text is non-empty, so leading empty parts add no separator:
// {"A","B"} with " & " gives "A & B", and an empty list gives "".
std::string Join(const std::vector<std::string>& parts, const char* separator) {
    std::string text;
    for (const std::string& part : parts) {
        if (!text.empty()) text += separator;
        text += part;
    }
    return text;
}

// Names of the inputs or outputs numbered in `numbers`; a number the type
// does not have is reported in `error`.
template <typename Lookup>
std::vector<std::string> Names(const std::vector<int>& numbers, Lookup lookup, const char* what,
                               const std::string& where, std::string& error) {
    std::vector<std::string> names;
    for (const int n : numbers) {
        const auto* def = lookup(n);
        if (def) {
            names.push_back(def->m_Name);
        } else {
            // An unknown number still gets a placeholder such as "input 9", so the build goes on
            // and reports every bad number, not just the first.
            error += where + " names " + what + " " + std::to_string(n) + ", which the type does not have\n";
            names.push_back(std::string(what) + " " + std::to_string(n));
        }
    }
    return names;
}

// A text as a DOT string: quoted, with quotes and backslashes escaped and
// line feeds written as DOT's left-justified line ends, so that no text
// from a type file can end the string.
std::string Quote(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\l"; break;
            // A carriage return is dropped, so a CRLF line end still yields a single \l.
            case '\r': break;
            default: out += c;
        }
    }
    return out + "\"";
}

}  // namespace

// Inner lists are ANDed and the outer list is ORed: {{"A","B"},{"C"}} gives "A & B | C", and no
// conditions give "".
std::string CDiagramTransition::ConditionText() const {
    std::vector<std::string> alternatives;
    for (const auto& condition : m_Conditions) alternatives.push_back(Join(condition, " & "));
    return Join(alternatives, " | ");
}

// From 2, to 3, priority 2 gives "tr_2_3_2". It is unique per transition because the priority is
// the transition's 1-based index within its state.
std::string CDiagramTransition::Id() const {
    return "tr_" + std::to_string(m_From) + "_" + std::to_string(m_To) + "_" +
           std::to_string(m_Priority);
}

std::string StateId(int number) { return "state_" + std::to_string(number); }

bool BuildDiagram(const CVfsmType& type, CStateDiagram& out, std::string& error) {
    // Built in a local so that `out` is left untouched when problems are found.
    CStateDiagram diagram;
    diagram.m_Type = type.Name();
    std::string problems;
    // Adapts the type's lookups to the Lookup parameter of Names, which treats a null result as a
    // number the type does not have.
    const auto input = [&](int n) { return type.Input(n); };
    const auto output = [&](int n) { return type.Output(n); };
    // With no states the loop below never runs and the diagram would be empty, so this is reported
    // as a problem.
    if (type.StateCount() == 0) problems += "the type has no states\n";

    for (int s = 1; s <= type.StateCount(); ++s) {
        CDiagramState state;
        state.m_Number = s;
        state.m_Name = type.StateName(s);
        // This prefix, for example "state 1 (Off)", starts every problem reported for this state.
        const std::string where = "state " + std::to_string(s) + " (" + state.m_Name + ")";
        std::vector<int> numbers;
        if (type.ActionList(s, 'E', numbers))
            state.m_Entry = Names(numbers, output, "output", where, problems);
        // Cleared so that the exit list starts empty, whatever the entry lookup left in `numbers`.
        numbers.clear();
        if (type.ActionList(s, 'X', numbers))
            state.m_Exit = Names(numbers, output, "output", where, problems);
        // Input action b holds its outputs and conditions 0, 1, and so on. Each condition ANDs its
        // inputs and the conditions are ORed, which gives "Lamp_OFF if Button_LOW".
        for (int b = 0;; ++b) {
            std::vector<int> outputs;
            if (!type.InputActionOutputs(s, b, outputs)) break;
            std::vector<std::string> alternatives;
            for (int c = 0;; ++c) {
                std::vector<int> inputs;
                if (!type.InputActionCondition(s, b, c, inputs)) break;
                alternatives.push_back(Join(Names(inputs, input, "input", where, problems), " & "));
            }
            state.m_InputActions.push_back(Join(Names(outputs, output, "output", where, problems), ", ") +
                                           " if " + Join(alternatives, " | "));
        }
        for (int b = 0;; ++b) {
            CDiagramTransition t;
            if (!type.TransitionTarget(s, b, t.m_To)) break;
            t.m_From = s;
            t.m_Priority = b + 1;
            // A target outside 1..StateCount, such as 0 or 4 in a three-state type, is recorded,
            // but the transition is still kept. The whole diagram is discarded anyway at the end.
            if (t.m_To < 1 || t.m_To > type.StateCount())
                problems += where + ": transition " + std::to_string(b + 1) + " leads to state " +
                            std::to_string(t.m_To) + ", which the type does not have\n";
            for (int c = 0;; ++c) {
                std::vector<int> inputs;
                if (!type.TransitionCondition(s, b, c, inputs)) break;
                t.m_Conditions.push_back(Names(inputs, input, "input", where, problems));
            }
            diagram.m_Transitions.push_back(std::move(t));
        }
        diagram.m_States.push_back(std::move(state));
    }
    // Every problem collected across all states is returned together, one per line.
    if (!problems.empty()) {
        error = problems;
        return false;
    }
    out = std::move(diagram);
    return true;
}

bool LoadDiagram(const std::string& directory, const std::string& name, CStateDiagram& out,
                 std::string& error) {
    // A name must be a single file name, so "../etc/x" is refused before any file is touched.
    if (name.empty() || name.find('/') != std::string::npos) {
        error = "\"" + name + "\" is not a type name\n";
        return false;
    }
    // An empty directory means the current one. The trailing slash lets paths be joined as dir +
    // name + extension.
    std::string dir = directory.empty() ? "./" : directory;
    if (dir.back() != '/') dir += '/';
    // The core's reader treats a missing file as empty; a diagram of a type
    // whose file is missing would show something else than the author wrote.
    for (const char* extension : {".iod", ".str"}) {
        const std::string path = dir + name + extension;
        // Each file is opened only to prove it can be read. The .iod file is checked first, so a
        // missing directory is reported with the .iod path.
        std::FILE* file = std::fopen(path.c_str(), "r");
        if (!file) {
            error = path + ": " + std::strerror(errno) + "\n";
            return false;
        }
        std::fclose(file);
    }
    CVfsmType type(name);
    if (!type.Load(dir, nullptr)) {
        error = dir + name + ".iod/.str: not a usable type (no states section, more program "
                "lines than states, or a line that is too long)\n";
        return false;
    }
    std::string problems;
    if (!BuildDiagram(type, out, problems)) {
        // BuildDiagram's lines are prefixed with the type's path so the message names the files at
        // fault.
        error = dir + name + ": inconsistent type files:\n" + problems;
        return false;
    }
    return true;
}

std::string ToDot(const CStateDiagram& diagram, CDetail detail) {
    std::string dot = "digraph " + Quote(diagram.m_Type) + " {\n";
    dot += "  graph [rankdir=LR, fontname=\"Helvetica\", nodesep=0.4, ranksep=0.6];\n";
    dot += "  node [shape=box, style=\"rounded,filled\", fillcolor=\"#f4f6f8\", color=\"#4a5560\", "
           "fontname=\"Helvetica\", fontsize=11];\n";
    dot += "  edge [fontname=\"Helvetica\", fontsize=9, color=\"#4a5560\"];\n";
    // The machine starts in state 1.
    dot += "  start [id=\"start\", shape=point, width=0.12, style=filled, fillcolor=\"#4a5560\", label=\"\"];\n";
    for (const CDiagramState& state : diagram.m_States) {
        // In Actions mode every line, including this first one, ends in "\n", which Quote writes
        // as \l. For example: "2 On\lentry: Lamp_ON\l".
        std::string label = std::to_string(state.m_Number) + " " + state.m_Name;
        if (detail == CDetail::Actions) {
            label += "\n";  // the first line left-justified as well
            if (!state.m_Entry.empty()) label += "entry: " + Join(state.m_Entry, ", ") + "\n";
            if (!state.m_Exit.empty()) label += "exit: " + Join(state.m_Exit, ", ") + "\n";
            for (const std::string& action : state.m_InputActions) label += "on: " + action + "\n";
        }
        dot += "  " + Quote(StateId(state.m_Number)) + " [id=" + Quote(StateId(state.m_Number)) +
               ", label=" + Quote(label) + "];\n";
    }
    // Added only when there are states, since the edge always targets state_1.
    if (!diagram.m_States.empty()) dot += "  start -> \"state_1\" [id=\"tr_start\"];\n";
    // Numbers show the order in which a state's transitions are tried where
    // it has more than one.
    std::vector<int> count(diagram.m_States.size() + 2, 0);
    // Counts transitions per source state. The vector is sized states+2 and the index is
    // range-checked, so a stray m_From is not counted.
    for (const CDiagramTransition& t : diagram.m_Transitions)
        if (t.m_From >= 0 && t.m_From < static_cast<int>(count.size())) ++count[t.m_From];
    for (const CDiagramTransition& t : diagram.m_Transitions) {
        std::string label = t.ConditionText();
        // Only a state with two or more transitions gets the prefix: state 2's second edge becomes
        // "2: Button_HIGH", while state 3's single edge stays "Button_LOW".
        if (count[t.m_From] > 1) label = std::to_string(t.m_Priority) + ": " + label;
        dot += "  " + Quote(StateId(t.m_From)) + " -> " + Quote(StateId(t.m_To)) + " [id=" +
               Quote(t.Id()) + ", label=" + Quote(label) + "];\n";
    }
    dot += "}\n";
    return dot;
}

}  // namespace rn::diagram
