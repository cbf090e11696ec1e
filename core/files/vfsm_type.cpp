#include "core/files/vfsm_type.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <functional>
#include <memory>
#include <string_view>

#include "core/files/startup_log.h"

namespace rn {

// Reads lines from a file or a text. A line ends at a line feed; the text
// after the last line feed is one more line (empty when the source ends with
// a line feed, and an empty source is one empty line). That is how the ".str"
// reader's "last line is not used" rule sees files. A carriage return before
// the line feed is dropped. Characters beyond kMaxLine are skipped up to the
// line feed, so an over-long line stays one line and is marked.
class CTypeFileLines {
public:
    CTypeFileLines() = default;
    explicit CTypeFileLines(std::FILE* file) : m_File(file) {}
    explicit CTypeFileLines(std::string_view text) : m_Text(text) {}

    bool Next(std::string& line, bool& tooLong) {
        line.clear();
        tooLong = false;
        if (m_Done) return false;
        for (;;) {
            const int c = Get();
            if (c == EOF) {
                m_Done = true;
                break;
            }
            if (c == '\n') break;
            if (line.size() < CVfsmType::kMaxLine)
                line += static_cast<char>(c);
            else
                tooLong = true;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
    }

private:
    int Get() {
        if (m_File) return std::getc(m_File);  // a read error ends the file like EOF
        if (m_Pos < m_Text.size()) return static_cast<unsigned char>(m_Text[m_Pos++]);
        return EOF;
    }

    std::FILE* m_File = nullptr;
    std::string_view m_Text;
    size_t m_Pos = 0;
    bool m_Done = false;
};

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// A decimal number from the start of `text`: leading blanks, an optional
// sign, then digits up to the first other character; 0 when there are no
// digits. Values beyond the int range saturate instead of overflowing.
int ReadNumber(std::string_view text) {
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
    for (std::string_view piece : Split(text, sep)) numbers.push_back(ReadNumber(piece));
    return numbers;
}

// Words of an entry line: separated by blanks and tabs.
std::vector<std::string> Words(std::string_view line) {
    std::vector<std::string> words;
    size_t pos = 0;
    while (pos < line.size()) {
        pos = line.find_first_not_of(" \t", pos);
        if (pos == std::string_view::npos) break;
        size_t end = line.find_first_of(" \t", pos);
        if (end == std::string_view::npos) end = line.size();
        words.emplace_back(line.substr(pos, end - pos));
        pos = end;
    }
    return words;
}

// Removes everything up to and including the first `prefix`, when it occurs.
std::string StripThrough(const std::string& name, std::string_view prefix) {
    const size_t pos = name.find(prefix);
    return pos == std::string::npos ? name : name.substr(pos + prefix.size());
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
        t.target = ReadNumber(parts[b].substr(0, parts[b].find('V')));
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
    for (size_t i = 1; i < pieces.size(); ++i) numbers.push_back(ReadNumber(pieces[i]));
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

// ---- ".iod" sections --------------------------------------------------

using SectionHandler = std::function<void(char letter, const std::vector<std::string>& entries)>;

// Calls `handler` once per section with the section letter and its entries
// (each the text of an entry line from its first digit). A section starts at
// a line holding one of "H", "B", "I", "O", "S", "C"; its letter is the
// line's first non-blank character. It runs over the following lines that
// contain a digit; the first line without one ends it, and may itself start
// the next section.
void ReadSections(CTypeFileLines& in, const SectionHandler& handler) {
    std::string line;
    bool tooLong = false;
    bool inSection = false;
    char letter = 0;
    std::vector<std::string> entries;
    auto finish = [&] {
        if (inSection) handler(letter, entries);
        entries.clear();
        inSection = false;
    };
    while (in.Next(line, tooLong)) {
        if (inSection) {
            const size_t digit = line.find_first_of("0123456789");
            if (digit != std::string::npos) {
                entries.push_back(line.substr(digit));
                continue;
            }
            finish();
        }
        if (line.find_first_of("HBIOSC") != std::string::npos) {
            letter = line[line.find_first_not_of(" \t")];
            inSection = true;
        }
    }
    finish();
}

}  // namespace

// ---- CStateProgram ------------------------------------------------------

bool CStateProgram::AnyHolds(const std::vector<CBitSet>& conditions, const CBitSet& input) {
    for (const CBitSet& condition : conditions)
        if (input.Contains(condition)) return true;
    return false;
}

int CStateProgram::FindTransition(const CBitSet& input) const {
    for (size_t b = 0; b < m_Transitions.size(); ++b)
        if (AnyHolds(m_Transitions[b].m_Conditions, input)) return static_cast<int>(b);
    return -1;
}

// ---- CVfsmType ----------------------------------------------------------

CVfsmType::CVfsmType(std::string name) : m_Name(std::move(name)), m_InitialInput(1) {}

void CVfsmType::Reset() {
    m_AssocItems.clear();
    m_Inputs.clear();
    m_InitialInput = CBitSet(1);
    m_Outputs.clear();
    m_States.clear();
    m_Programs.clear();
}

void CVfsmType::ReadIod(CTypeFileLines& in) {
    ReadSections(in, [this](char letter, const std::vector<std::string>& entries) {
        const int lines = static_cast<int>(entries.size());
        switch (letter) {
            case 'B':
                m_AssocItems.assign(static_cast<size_t>(lines), CAssocItemDef{});
                for (const std::string& entry : entries) {
                    const std::vector<std::string> w = Words(entry);
                    if (w.size() < 3) continue;
                    const int n = ReadNumber(w[0]);
                    if (n < 1 || n > lines) continue;
                    m_AssocItems[static_cast<size_t>(n - 1)] =
                        CAssocItemDef{w[1], ReadNumber(w[2]), w.size() > 3 ? w[3] : std::string()};
                }
                break;
            case 'I': {
                std::vector<std::vector<std::string>> valid;
                for (const std::string& entry : entries) {
                    std::vector<std::string> w = Words(entry);
                    if (w.size() >= 5) valid.push_back(std::move(w));
                }
                const int count = static_cast<int>(valid.size());
                m_Inputs.assign(static_cast<size_t>(count), CInputDef{});
                m_InitialInput = CBitSet(count + 1);
                for (const std::vector<std::string>& w : valid) {
                    const int n = ReadNumber(w[0]);
                    if (n < 1 || n > count) continue;
                    CInputDef& input = m_Inputs[static_cast<size_t>(n - 1)];
                    input.m_Name = w[1];
                    input.m_AssocItem = ReadNumber(w[2]);
                    input.m_Negated = w[3][0] == '~';
                    input.m_Key = ReadNumber(std::string_view(w[3]).substr(input.m_Negated ? 1 : 0));
                    if (ReadNumber(w[4]) != 0) m_InitialInput.Set(n);
                }
                break;
            }
            case 'O':
                m_Outputs.assign(static_cast<size_t>(lines), COutputDef{});
                for (const std::string& entry : entries) {
                    const std::vector<std::string> w = Words(entry);
                    if (w.size() < 4) continue;
                    const int n = ReadNumber(w[0]);
                    if (n < 1 || n > lines) continue;
                    m_Outputs[static_cast<size_t>(n - 1)] =
                        COutputDef{w[1], ReadNumber(w[2]), ReadNumber(w[3])};
                }
                break;
            case 'S':
                m_States.assign(static_cast<size_t>(lines) + 1, CStateDef{});
                for (const std::string& entry : entries) {
                    const std::vector<std::string> w = Words(entry);
                    if (w.size() < 2) continue;
                    const int s = ReadNumber(w[0]);
                    if (s < 0 || s > lines) continue;
                    m_States[static_cast<size_t>(s)].m_Name = StripThrough(w[1], "S_");
                }
                break;
            default:  // "H", "C" (read by ReadIodCommands) and unknown sections
                break;
        }
    });
}

bool CVfsmType::ReadStr(CTypeFileLines& in) {
    const size_t states = static_cast<size_t>(StateCount());
    // A line is used once the next one has been read: the last line never is.
    auto use = [&](const std::string& line, bool tooLong) {
        const size_t pos = line.find('S');
        if (pos == std::string::npos) return true;  // names no state
        const int s = ReadNumber(std::string_view(line).substr(pos + 1));
        if (s < 1 || static_cast<size_t>(s) > states) return true;
        if (tooLong) return false;  // a cut program would run wrongly
        m_States[static_cast<size_t>(s)].m_Program = line.substr(pos);
        return true;
    };
    std::string line, previous;
    bool tooLong = false, previousTooLong = false;
    size_t lines = 0;
    while (in.Next(line, tooLong)) {
        ++lines;
        if (lines - 1 > states) return false;  // more programs than states
        if (lines > 1 && !use(previous, previousTooLong)) return false;
        std::swap(previous, line);
        previousTooLong = tooLong;
    }
    if (states >= 1 && !m_States[1].m_Program) m_States[1].m_Program = "S1N2V1";
    return true;
}

bool CVfsmType::Load(const std::string& directory, CStartupLog* log) {
    FilePtr iod(std::fopen((directory + m_Name + ".iod").c_str(), "r"));
    if (!iod && log) log->Log('E', 1, directory, m_Name);
    FilePtr str(std::fopen((directory + m_Name + ".str").c_str(), "r"));
    if (!str && log) log->Log('E', 2, directory, m_Name);
    CTypeFileLines iodLines = iod ? CTypeFileLines(iod.get()) : CTypeFileLines();
    CTypeFileLines strLines = str ? CTypeFileLines(str.get()) : CTypeFileLines();
    return Read(iodLines, strLines);
}

bool CVfsmType::LoadFromText(const std::optional<std::string>& iod,
                             const std::optional<std::string>& str) {
    CTypeFileLines iodLines = iod ? CTypeFileLines(std::string_view(*iod)) : CTypeFileLines();
    CTypeFileLines strLines = str ? CTypeFileLines(std::string_view(*str)) : CTypeFileLines();
    return Read(iodLines, strLines);
}

// A missing file reads as empty; without an "S" section there is no state
// table and the type cannot be used.
bool CVfsmType::Read(CTypeFileLines& iod, CTypeFileLines& str) {
    Reset();
    ReadIod(iod);
    if (m_States.empty() || !ReadStr(str)) {
        Reset();
        return false;
    }
    m_Programs.assign(m_States.size(), std::nullopt);
    for (size_t s = 1; s < m_States.size(); ++s)
        if (m_States[s].m_Program)
            m_Programs[s] = Compile(*m_States[s].m_Program, InputCount(), OutputCount());
    return true;
}

const CAssocItemDef* CVfsmType::AssocItem(int n) const {
    return n >= 1 && n <= AssocItemCount() ? &m_AssocItems[static_cast<size_t>(n - 1)] : nullptr;
}

int CVfsmType::FindAssocItem(const std::string& name) const {
    for (size_t i = 0; i < m_AssocItems.size(); ++i)
        if (m_AssocItems[i].m_Name == name) return static_cast<int>(i) + 1;
    return 0;
}

const CInputDef* CVfsmType::Input(int n) const {
    return n >= 1 && n <= InputCount() ? &m_Inputs[static_cast<size_t>(n - 1)] : nullptr;
}

const COutputDef* CVfsmType::Output(int n) const {
    return n >= 1 && n <= OutputCount() ? &m_Outputs[static_cast<size_t>(n - 1)] : nullptr;
}

std::string CVfsmType::StateName(int s) const {
    return s >= 1 && s <= StateCount() ? m_States[static_cast<size_t>(s)].m_Name : std::string();
}

const std::string* CVfsmType::ProgramText(int s) const {
    if (s < 1 || s > StateCount()) return nullptr;
    const std::optional<std::string>& program = m_States[static_cast<size_t>(s)].m_Program;
    return program ? &*program : nullptr;
}

const CStateProgram* CVfsmType::Program(int s) const {
    if (s < 1 || s > StateCount() || static_cast<size_t>(s) >= m_Programs.size()) return nullptr;
    const std::optional<CStateProgram>& program = m_Programs[static_cast<size_t>(s)];
    return program ? &*program : nullptr;
}

// ---- text queries --------------------------------------------------------

bool CVfsmType::TransitionTarget(const std::string& program, int b, int& target) {
    const std::vector<RawTransition> t = RawTransitions(program);
    if (b < 0 || static_cast<size_t>(b) >= t.size()) return false;
    target = t[static_cast<size_t>(b)].target;
    return true;
}

bool CVfsmType::TransitionCondition(const std::string& program, int b, int c,
                                    std::vector<int>& inputs) {
    const std::vector<RawTransition> t = RawTransitions(program);
    if (b < 0 || static_cast<size_t>(b) >= t.size()) return false;
    const auto& conditions = t[static_cast<size_t>(b)].conditions;
    if (c < 0 || static_cast<size_t>(c) >= conditions.size()) return false;
    inputs = conditions[static_cast<size_t>(c)];
    return true;
}

bool CVfsmType::ActionList(const std::string& program, char letter, std::vector<int>& numbers) {
    std::optional<std::vector<int>> list = RawActionList(program, letter);
    if (!list) return false;
    numbers = std::move(*list);
    return true;
}

bool CVfsmType::InputActionOutputs(const std::string& program, int b, std::vector<int>& outputs) {
    const std::vector<std::vector<int>> groups = RawGroupOutputs(program);
    if (b < 0 || static_cast<size_t>(b) >= groups.size()) return false;
    outputs = groups[static_cast<size_t>(b)];
    return true;
}

bool CVfsmType::InputActionCondition(const std::string& program, int b, int c,
                                     std::vector<int>& inputs) {
    const auto groups = RawGroupConditions(program);
    if (b < 0 || static_cast<size_t>(b) >= groups.size()) return false;
    const auto& conditions = groups[static_cast<size_t>(b)];
    if (c < 0 || static_cast<size_t>(c) >= conditions.size()) return false;
    inputs = conditions[static_cast<size_t>(c)];
    return true;
}

bool CVfsmType::TransitionTarget(int s, int b, int& target) const {
    const std::string* p = ProgramText(s);
    return p && TransitionTarget(*p, b, target);
}
bool CVfsmType::TransitionCondition(int s, int b, int c, std::vector<int>& inputs) const {
    const std::string* p = ProgramText(s);
    return p && TransitionCondition(*p, b, c, inputs);
}
bool CVfsmType::ActionList(int s, char letter, std::vector<int>& numbers) const {
    const std::string* p = ProgramText(s);
    return p && ActionList(*p, letter, numbers);
}
bool CVfsmType::InputActionOutputs(int s, int b, std::vector<int>& outputs) const {
    const std::string* p = ProgramText(s);
    return p && InputActionOutputs(*p, b, outputs);
}
bool CVfsmType::InputActionCondition(int s, int b, int c, std::vector<int>& inputs) const {
    const std::string* p = ProgramText(s);
    return p && InputActionCondition(*p, b, c, inputs);
}

CStateProgram CVfsmType::Compile(const std::string& program, int inputCount, int outputCount) {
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

// ---- commands ------------------------------------------------------------

bool ReadIodCommands(const std::string& path, std::vector<CIodCommand>& commands) {
    commands.clear();
    FilePtr file(std::fopen(path.c_str(), "r"));
    if (!file) return false;
    CTypeFileLines source(file.get());
    ReadSections(source, [&](char letter, const std::vector<std::string>& entries) {
        if (letter != 'C') return;
        const int count = static_cast<int>(entries.size());
        commands.assign(static_cast<size_t>(count), CIodCommand{});
        for (const std::string& entry : entries) {
            const std::vector<std::string> w = Words(entry);
            if (w.size() < 3) continue;
            const int n = ReadNumber(w[0]);
            if (n < 1 || n > count) continue;
            commands[static_cast<size_t>(n - 1)] =
                CIodCommand{StripThrough(w[1], "C_"), ReadNumber(w[2]), true};
        }
    });
    return true;
}

}  // namespace rn
