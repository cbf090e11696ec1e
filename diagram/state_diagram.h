// CStateDiagram: the state diagram of one VFSM type, taken from the type as
// the core's reader loaded it: the states as nodes, the transitions as
// edges labelled with their conditions (input names), and, as a detail
// level, each state's entry, exit and input actions. Plain values and pure
// functions: no layout library, no files; the layout (layout.h) turns the
// DOT text made here into SVG.
//
// Identifiers that a viewer can rely on (they end up as the "id" of the
// SVG groups): a state is "state_N" (N its number), a transition
// "tr_FROM_TO_K" (K its 1-based place among the transitions of state FROM,
// which is also the order in which they are tried).
//
// Any thread may call anything; a diagram is a value.
#pragma once

#include <string>
#include <vector>

namespace rn {

class CVfsmType;

namespace diagram {

enum class CDetail {
    Transitions,  // states and transitions only
    Actions,      // also the entry, exit and input actions of each state
};

struct CDiagramState {
    int m_Number = 0;
    std::string m_Name;
    std::vector<std::string> m_Entry;         // output names, in program order
    std::vector<std::string> m_Exit;
    std::vector<std::string> m_InputActions;  // "Out1, Out2 if In1 & In2 | In3"
};

struct CDiagramTransition {
    int m_From = 0;
    int m_To = 0;
    int m_Priority = 0;                           // 1-based place among m_From's transitions
    std::vector<std::vector<std::string>> m_Conditions;  // any of them; each all of its inputs
    std::string ConditionText() const;           // "A & B | C"
    std::string Id() const;                      // "tr_1_2_1"
};

struct CStateDiagram {
    std::string m_Type;
    std::vector<CDiagramState> m_States;  // states 1..count, in number order
    std::vector<CDiagramTransition> m_Transitions;  // by state, then priority
};

// Builds the diagram of `type`. False, with every inconsistency found in
// `error` (one per line), when a transition leads to a state the type does
// not have, or a condition or an action names an input or an output the
// type does not have, or the type has no states: the run-time would act
// on such a type differently from what its diagram shows.
bool BuildDiagram(const CVfsmType& type, CStateDiagram& out, std::string& error);

// Reads the type `name` from the type directory `directory` with the core's
// reader and builds its diagram. False with a message naming the file when
// the type files cannot be read or are inconsistent.
bool LoadDiagram(const std::string& directory, const std::string& name, CStateDiagram& out,
                 std::string& error);

// The diagram as a Graphviz DOT graph. Every text is quoted and escaped, so
// names from type files never change the graph's structure.
std::string ToDot(const CStateDiagram& diagram, CDetail detail);

// "state_N".
std::string StateId(int number);

}  // namespace diagram
}  // namespace rn
