#include "core/files/state_program.h"

#include <algorithm>
#include <climits>
#include <optional>

namespace rn {

int ReadLeadingNumber(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > INT_MAX) value = static_cast<long long>(INT_MAX) + 1;  // stays saturated
    }
    if (negative) return value > INT_MAX ? INT_MIN : static_cast<int>(-value);
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

namespace {

// The non-empty pieces of `text` between occurrences of `sep` (runs of
// separators count as one, as a tokeniser sees them).
std::vector<std::string_view> Split(std::string_view text, char sep) {
    std::vector<std::string_view> pieces;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find(sep, pos);
        if (end == std::string_view::npos) end = text.size();
        if (end > pos) pieces.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return pieces;
}

std::vector<int> Numbers(std::string_view text, char sep) {
    std::vector<int> numbers;
    for (std::string_view piece : Split(text, sep)) numbers.push_back(ReadLeadingNumber(piece));
    return numbers;
}

// ---- program text -----------------------------------------------------
// Every reading of a program goes through these functions: both the text
// queries and the compiler use them, so the two cannot disagree.

struct RawTransition {
    int target = 0;
    std::vector<std::vector<int>> conditions;
};

// The program split at every "N"; each part after the first is a transition:
// its text up to the first "V" is the target, the pieces after the first "V"
// split are its conditions, each a list of input numbers joined by "&".
std::vector<RawTransition> RawTransitions(std::string_view program) {
    std::vector<RawTransition> result;
    const std::vector<std::string_view> parts = Split(program, 'N');
    for (size_t b = 1; b < parts.size(); ++b) {
        RawTransition t;
        t.target = ReadLeadingNumber(parts[b].substr(0, parts[b].find('V')));
        const std::vector<std::string_view> pieces = Split(parts[b], 'V');
        for (size_t c = 1; c < pieces.size(); ++c) t.conditions.push_back(Numbers(pieces[c], '&'));
        result.push_back(std::move(t));
    }
    return result;
}

// The program split at every `letter`; each piece after the first gives one
// number. Nullopt when there is no such piece.
std::optional<std::vector<int>> RawActionList(std::string_view program, char letter) {
    const std::vector<std::string_view> pieces = Split(program, letter);
    if (pieces.size() < 2) return std::nullopt;
    std::vector<int> numbers;
    for (size_t i = 1; i < pieces.size(); ++i) numbers.push_back(ReadLeadingNumber(pieces[i]));
    return numbers;
}

// Output lists of the input action groups: the text after an "A" up to the
// next "v" or "N" is one group's list (split at "A"); the next group starts
// at the next "A" after that.
std::vector<std::vector<int>> RawGroupOutputs(std::string_view program) {
    std::vector<std::vector<int>> groups;
    size_t pos = program.find('A');
    while (pos != std::string_view::npos) {
        const size_t end = program.find_first_of("vN", pos + 1);
        const size_t stop = end == std::string_view::npos ? program.size() : end;
        groups.push_back(Numbers(program.substr(pos + 1, stop - pos - 1), 'A'));
        if (end == std::string_view::npos) break;
        pos = program.find('A', end);
    }
    return groups;
}

// Conditions of the input action groups: the text after a "v" up to the next
// "A" holds one group's conditions, split at "v", each split at "&"; the next
// group starts at the next "v" after that.
std::vector<std::vector<std::vector<int>>> RawGroupConditions(std::string_view program) {
    std::vector<std::vector<std::vector<int>>> groups;
    size_t pos = program.find('v');
    while (pos != std::string_view::npos) {
        const size_t end = program.find('A', pos + 1);
        const size_t stop = end == std::string_view::npos ? program.size() : end;
        std::vector<std::vector<int>> conditions;
        for (std::string_view piece : Split(program.substr(pos + 1, stop - pos - 1), 'v'))
            conditions.push_back(Numbers(piece, '&'));
        groups.push_back(std::move(conditions));
        if (end == std::string_view::npos) break;
        pos = program.find('v', end);
    }
    return groups;
}

// Outputs of the type only (others cannot be performed), ascending, each once.
std::vector<int> OutputList(std::vector<int> numbers, int outputCount) {
    std::erase_if(numbers, [&](int n) { return n < 1 || n > outputCount; });
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return numbers;
}

// A condition's mask; nullopt when it names an input the virtual input does
// not have: such a condition can never hold, so it is left out.
std::optional<CBitSet> ConditionMask(const std::vector<int>& inputs, int inputCount) {
    CBitSet mask(inputCount + 1);
    for (int n : inputs)
        if (!mask.Set(n)) return std::nullopt;
    return mask;
}

std::vector<CBitSet> ConditionMasks(const std::vector<std::vector<int>>& conditions,
                                    int inputCount) {
    std::vector<CBitSet> masks;
    for (const std::vector<int>& inputs : conditions)
        if (std::optional<CBitSet> mask = ConditionMask(inputs, inputCount))
            masks.push_back(std::move(*mask));
    return masks;
}

}  // namespace

// ---- CStateProgram ------------------------------------------------------

bool CProgramText::TransitionTarget(const std::string& program, int b, int& target) {
    const std::vector<RawTransition> t = RawTransitions(program);
    if (b < 0 || static_cast<size_t>(b) >= t.size()) return false;
    target = t[static_cast<size_t>(b)].target;
    return true;
}

bool CProgramText::TransitionCondition(const std::string& program, int b, int c,
                                    std::vector<int>& inputs) {
    const std::vector<RawTransition> t = RawTransitions(program);
    if (b < 0 || static_cast<size_t>(b) >= t.size()) return false;
    const auto& conditions = t[static_cast<size_t>(b)].conditions;
    if (c < 0 || static_cast<size_t>(c) >= conditions.size()) return false;
    inputs = conditions[static_cast<size_t>(c)];
    return true;
}

bool CProgramText::ActionList(const std::string& program, char letter, std::vector<int>& numbers) {
    std::optional<std::vector<int>> list = RawActionList(program, letter);
    if (!list) return false;
    numbers = std::move(*list);
    return true;
}

bool CProgramText::InputActionOutputs(const std::string& program, int b, std::vector<int>& outputs) {
    const std::vector<std::vector<int>> groups = RawGroupOutputs(program);
    if (b < 0 || static_cast<size_t>(b) >= groups.size()) return false;
    outputs = groups[static_cast<size_t>(b)];
    return true;
}

bool CProgramText::InputActionCondition(const std::string& program, int b, int c,
                                     std::vector<int>& inputs) {
    const auto groups = RawGroupConditions(program);
    if (b < 0 || static_cast<size_t>(b) >= groups.size()) return false;
    const auto& conditions = groups[static_cast<size_t>(b)];
    if (c < 0 || static_cast<size_t>(c) >= conditions.size()) return false;
    inputs = conditions[static_cast<size_t>(c)];
    return true;
}

CStateProgram CStateProgram::Compile(const std::string& program, int inputCount, int outputCount) {
    CStateProgram compiled;
    compiled.m_Entry = OutputList(RawActionList(program, 'E').value_or(std::vector<int>{}), outputCount);
    compiled.m_Exit = OutputList(RawActionList(program, 'X').value_or(std::vector<int>{}), outputCount);
    compiled.m_ClearMask = CBitSet(inputCount + 1);
    for (int n : RawActionList(program, 'C').value_or(std::vector<int>{}))
        compiled.m_ClearMask.Set(n);  // inputs the virtual input does not have are ignored
    for (int n = compiled.m_ClearMask.NextSet(0); n >= 0; n = compiled.m_ClearMask.NextSet(n + 1))
        compiled.m_ClearInputs.push_back(n);
    compiled.m_ChainStop = RawActionList(program, 'B').has_value();

    const std::vector<std::vector<int>> outputs = RawGroupOutputs(program);
    const std::vector<std::vector<std::vector<int>>> conditions = RawGroupConditions(program);
    for (size_t b = 0; b < outputs.size(); ++b) {
        CInputActionGroup group;
        group.m_Outputs = OutputList(outputs[b], outputCount);
        if (b < conditions.size()) group.m_Conditions = ConditionMasks(conditions[b], inputCount);
        compiled.m_InputActions.push_back(std::move(group));
    }
    for (const RawTransition& raw : RawTransitions(program))
        compiled.m_Transitions.push_back(
            CTransition{raw.target, ConditionMasks(raw.conditions, inputCount)});
    return compiled;
}

}  // namespace rn
