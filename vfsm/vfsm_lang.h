// The readable form of a VFSM type ("TYPE.vfsm"): its syntax tree, the
// parser, the printer, and the translation to and from the two type files
// (".iod" and ".str") that the run-time loads.
//
//   type Belt
//   object StartButton DI "Start push button"
//   input  Start_HIGH = StartButton is HIGH
//   output Motor_ON   = Motor := 1
//   state Stopped
//     entry Motor_OFF
//     Start_HIGH & Stop_LOW | Reset_HIGH -> Running
//
// A state's clauses become its program in the order written, so a type
// printed from its files and built again gives the same ".str" bytes. The
// builder checks every program it writes by reading it back with the
// run-time's own program reader; where the written order would be read
// differently (an input action's condition followed by a transition whose
// condition uses "&"), it writes the canonical order instead.
//
// Pure functions and plain values; no files. Any thread may call anything.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace rn {

class CVfsmType;
struct CIodCommand;

namespace vfsm {

struct CPos {
    int m_Line = 0;    // 1-based; 0: no place in the source
    int m_Column = 0;  // 1-based
};

enum class CSeverity { Error, Warning };

struct CDiagnostic {
    CPos m_Pos;
    CSeverity m_Severity = CSeverity::Error;
    std::string m_Text;
};

// "FILE:LINE:COLUMN: error|warning: text"
std::string FormatDiagnostic(const std::string& file, const CDiagnostic& d);

// A name as written, with its place; m_Index is what it resolved to
// (1-based number of the input, output, state or object; 0 unresolved).
struct CNameRef {
    std::string m_Name;
    CPos m_Pos;
    int m_Index = 0;
};

using CConjunction = std::vector<CNameRef>;   // all of these inputs
using CCondition = std::vector<CConjunction>;  // any of these conjunctions

struct CObjectDecl {
    std::string m_Name;
    int m_Number = 0;  // the number the ".iod" carries; a type code where 1..19
    std::string m_Text;
    CPos m_Pos;
};

struct CInputDecl {
    std::string m_Name;
    CNameRef m_Object;  // core dialect: the associated object
    int m_Key = 0;
    CPos m_KeyPos;
    bool m_Negated = false;
    bool m_Initial = false;
    CPos m_Pos;
};

struct COutputDecl {
    std::string m_Name;
    CNameRef m_Object;
    int m_Value = 0;
    CPos m_ValuePos;
    CPos m_Pos;
};

struct CCommandDecl {
    std::string m_Name;
    int m_Value = 0;
    bool m_Gap = false;  // a numbered entry line without a command
    CPos m_Pos;
};

enum class CClauseKind { Entry, Exit, Clear, Stop, Action, Transition };

struct CClause {
    CClauseKind m_Kind = CClauseKind::Entry;
    CPos m_Pos;
    std::vector<CNameRef> m_Names;  // outputs (entry, exit, action) or inputs (clear)
    CCondition m_Condition;         // action, transition
    CNameRef m_Target;              // transition
    std::string m_StopDigits;       // stop: the digits after "B" ("" or e.g. "1")
};

struct CStateDecl {
    std::string m_Name;
    CPos m_Pos;
    std::vector<CClause> m_Clauses;
    std::optional<std::string> m_Raw;  // `program "S3..."`: the program verbatim
    CPos m_RawPos;
    bool m_NoProgram = false;          // `no program`: the ".str" has no line for it
};

struct CTypeDecl {
    std::string m_Name;
    CPos m_Pos;
    bool m_Monitor = false;  // the monitor's own dialect: bare inputs and operations
    std::vector<CObjectDecl> m_Objects;
    std::vector<CInputDecl> m_Inputs;
    std::vector<COutputDecl> m_Outputs;
    std::vector<CStateDecl> m_States;
    std::vector<CCommandDecl> m_Commands;
};

// Parses `text`. Syntax errors and unresolved or doubly defined names go to
// `diagnostics`; the tree holds what could be read. True when no error.
bool Parse(const std::string& text, CTypeDecl& out, std::vector<CDiagnostic>& diagnostics);

// The canonical text of a type.
std::string Print(const CTypeDecl& type);

struct CTypeFiles {
    std::string m_Iod;
    std::string m_Str;
};

// Writes the type files of a parsed type (no errors). Problems that the
// files cannot hold (a blank in a name, a program the run-time would read
// differently) are errors in `diagnostics`; false then.
bool Build(const CTypeDecl& type, CTypeFiles& out, std::vector<CDiagnostic>& diagnostics);

// The readable form of a type as the run-time's reader loaded it, with the
// command list of its ".iod". A program that has no exact readable form is
// kept verbatim (`program "..."`) so that building gives the same bytes.
CTypeDecl FromType(const CVfsmType& type, const std::vector<CIodCommand>& commands);

// The monitor's dialect, from the names and programs its own reader found
// (programs[s] for state s; empty vectors' entry 0 unused).
CTypeDecl FromMonitorType(const std::string& name, const std::vector<std::string>& inputs,
                          const std::vector<std::string>& outputs,
                          const std::vector<std::string>& states,
                          const std::vector<std::optional<std::string>>& programs);

// Value texts: the texts the monitor shows for an object of type code
// `type`, as key values (what the object's value is) or as output values
// (what writing it does). Empty entries have no text.
const std::vector<std::string>& KeyTexts(int type);
const std::vector<std::string>& OutputTexts(int type);

}  // namespace vfsm
}  // namespace rn
