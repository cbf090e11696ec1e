// The program text of one VFSM state ("S3E2E5X4N1V2&7V9N4V3": entry and exit
// outputs, chain stop, inputs to clear, input action groups, transitions),
// its text queries and its compiled form.
//
// Pure functions and plain values, free of the rest of the core: the
// run-time core's type files and the monitor's own state machine both read
// programs through this one reader (library runnoch_vfsm_program, together
// with CBitSet). Any thread may call anything.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/files/bit_set.h"

namespace rn {

// A decimal number from the start of `text`: leading blanks and tabs, an
// optional sign, then digits up to the first other character; 0 when there
// are no digits. Values beyond the int range saturate instead of overflowing.
int ReadLeadingNumber(std::string_view text);

// Condition masks have the size of the virtual input (bits 0 to input count
// + 1); a condition holds when the virtual input Contains its mask.
struct CTransition {
    int m_Target = 0;
    std::vector<CBitSet> m_Conditions;  // any of them fires the transition
};

struct CInputActionGroup {
    std::vector<int> m_Outputs;         // ascending, each once, all in 1..output count
    std::vector<CBitSet> m_Conditions;  // any of them fires the group
};

// The compiled program of one state. Output lists hold only outputs of the
// type (1..count), ascending and each once: that is the order in which they
// are performed whatever the order in the text. Conditions naming an input
// the virtual input does not have can never hold and are left out.
struct CStateProgram {
    std::vector<int> m_Entry;        // "E"
    std::vector<int> m_Exit;         // "X"
    std::vector<int> m_ClearInputs;  // "C": inputs cleared on entry in step mode, ascending
    CBitSet m_ClearMask;             // the same inputs as a mask of the virtual input's size
    bool m_ChainStop = false;        // "B": entering the state ends a chain of transitions
    std::vector<CInputActionGroup> m_InputActions;  // "A".."v".., in program order
    std::vector<CTransition> m_Transitions;         // "N".."V".., in program order

    // Index of the first transition with a condition contained in `input`, or -1.
    int FindTransition(const CBitSet& input) const {
        for (size_t b = 0; b < m_Transitions.size(); ++b)
            if (AnyHolds(m_Transitions[b].m_Conditions, input)) return static_cast<int>(b);
        return -1;
    }
    // True when one of the conditions is contained in `input`.
    static bool AnyHolds(const std::vector<CBitSet>& conditions, const CBitSet& input) {
        for (const CBitSet& condition : conditions)
            if (input.Contains(condition)) return true;
        return false;
    }

    // Builds the compiled form of a program for a machine with the given
    // counts of inputs and outputs.
    static CStateProgram Compile(const std::string& program, int inputCount, int outputCount);
};

// Queries on a program text, b and c counting from 0; false when the item
// does not exist. They read the text exactly as Compile does.
struct CProgramText {
    static bool TransitionTarget(const std::string& program, int b, int& target);
    static bool TransitionCondition(const std::string& program, int b, int c, std::vector<int>& inputs);
    static bool ActionList(const std::string& program, char letter, std::vector<int>& numbers);
    static bool InputActionOutputs(const std::string& program, int b, std::vector<int>& outputs);
    static bool InputActionCondition(const std::string& program, int b, int c,
                                     std::vector<int>& inputs);
};

}  // namespace rn
