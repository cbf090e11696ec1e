// CVfsmType: one VFSM type, read from the type's ".iod" file (associated
// items, virtual inputs, outputs, states) and ".str" file (one program line
// per state). Each state's program text is compiled once at load time into a
// CStateProgram: sorted output lists, condition masks and transitions, so the
// executor never parses text while it runs.
//
// A type is owned by the CVfsmTypeCache. It is filled by Load in the loading
// thread and not changed afterwards; from then on any thread may read it
// without a lock.
//
// Numbering: associated items, inputs and outputs count from 1; states from 0
// (state 0 exists but has no program). Out-of-range numbers give null, an
// empty text or 0, never a fault.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/files/bit_set.h"
#include "core/files/config_reader.h"
#include "core/files/state_program.h"

namespace rn {

class CStartupLog;
class CTypeFileLines;  // line reader of the type files

struct CAssocItemDef {
    std::string m_Name;
    int m_Number = 0;
    std::string m_Text;
};

struct CInputDef {
    std::string m_Name;
    int m_AssocItem = 0;  // number of the associated item the input watches
    int m_Key = 0;        // the item's value that makes the input true
    bool m_Negated = false;  // true while the item's value is not m_Key
};

struct COutputDef {
    std::string m_Name;
    int m_AssocItem = 0;  // number of the associated item written to
    int m_Value = 0;      // the value written
};

struct CStateDef {
    std::string m_Name;
    std::optional<std::string> m_Program;  // program text from its "S"; none for no program
};

class CVfsmType {
public:
    explicit CVfsmType(std::string name);
    CVfsmType(const CVfsmType&) = delete;
    CVfsmType& operator=(const CVfsmType&) = delete;

    // Reads `directory` + name + ".iod" and ".str". Logs error 1 or 2 (first
    // text the directory, second the type name) when a file cannot be opened;
    // `log` may be null. False when the type cannot be used: no ".iod" file
    // or no "S" section in it, more ".str" lines (minus the unused last one)
    // than states, or a used ".str" line longer than the line limit.
    bool Load(const std::string& directory, CStartupLog* log);
    // The same from texts instead of files (nullopt: the file is missing);
    // nothing is logged.
    bool LoadFromText(const std::optional<std::string>& iod, const std::optional<std::string>& str);

    const std::string& Name() const { return m_Name; }

    int AssocItemCount() const { return static_cast<int>(m_AssocItems.size()); }
    int InputCount() const { return static_cast<int>(m_Inputs.size()); }
    int OutputCount() const { return static_cast<int>(m_Outputs.size()); }
    // Number of states 1..count; the table also has state 0.
    int StateCount() const { return m_States.empty() ? 0 : static_cast<int>(m_States.size()) - 1; }

    const CAssocItemDef* AssocItem(int n) const;  // n in 1..count, else null
    // Number (1-based) of the first associated item named exactly `name`; 0 when none.
    int FindAssocItem(const std::string& name) const;
    // n in 1..count, else null
    const CInputDef* Input(int n) const {
        return n >= 1 && n <= InputCount() ? &m_Inputs[static_cast<size_t>(n - 1)] : nullptr;
    }
    const COutputDef* Output(int n) const {
        return n >= 1 && n <= OutputCount() ? &m_Outputs[static_cast<size_t>(n - 1)] : nullptr;
    }
    // Bits 0 to input count + 1; bit n set when input n starts as true.
    const CBitSet& InitialInput() const { return m_InitialInput; }

    std::string StateName(int s) const;            // empty for s not in 1..count
    const std::string* ProgramText(int s) const;   // null for no program or s not in 1..count
    const CStateProgram* Program(int s) const {    // null likewise
        if (s < 1 || s > StateCount() || static_cast<size_t>(s) >= m_Programs.size()) return nullptr;
        const std::optional<CStateProgram>& program = m_Programs[static_cast<size_t>(s)];
        return program ? &*program : nullptr;
    }

    // Queries on the program text of state s, b and c counting from 0. All are
    // false when the state has no program or the item does not exist. They
    // read the text exactly as the compiled program was built from it.
    bool TransitionTarget(int s, int b, int& target) const;
    bool TransitionCondition(int s, int b, int c, std::vector<int>& inputs) const;
    bool ActionList(int s, char letter, std::vector<int>& numbers) const;
    bool InputActionOutputs(int s, int b, std::vector<int>& outputs) const;
    bool InputActionCondition(int s, int b, int c, std::vector<int>& inputs) const;


    // Lines of the type files are at most this long; see Load.
    static constexpr size_t kMaxLine = kMaxLineLength;

private:
    bool Read(CTypeFileLines& iod, CTypeFileLines& str);
    void ReadIod(CTypeFileLines& in);
    bool ReadStr(CTypeFileLines& in);
    void Reset();

    const std::string m_Name;
    std::vector<CAssocItemDef> m_AssocItems;  // item n at index n-1
    std::vector<CInputDef> m_Inputs;          // input n at index n-1
    CBitSet m_InitialInput;
    std::vector<COutputDef> m_Outputs;        // output n at index n-1
    std::vector<CStateDef> m_States;          // state s at index s, 0..count; empty: no "S" section
    std::vector<std::optional<CStateProgram>> m_Programs;  // parallel to m_States
};

// One entry of the "C" (commands) section of a ".iod" file.
struct CIodCommand {
    std::string m_Name;    // the name word after its first "C_"
    int m_Value = 0;       // the command's number (the value word)
    bool m_Filled = false; // false for a gap: no entry line gave this number
};

// Reads the "C" section of the ".iod" file `path`: command n at index n-1,
// as many items as the section has entry lines. False when the file cannot
// be opened. Used by the command objects for their command list.
bool ReadIodCommands(const std::string& path, std::vector<CIodCommand>& commands);

}  // namespace rn
