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
                    const int n = ReadLeadingNumber(w[0]);
                    if (n < 1 || n > lines) continue;
                    m_AssocItems[static_cast<size_t>(n - 1)] =
                        CAssocItemDef{w[1], ReadLeadingNumber(w[2]), w.size() > 3 ? w[3] : std::string()};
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
                    const int n = ReadLeadingNumber(w[0]);
                    if (n < 1 || n > count) continue;
                    CInputDef& input = m_Inputs[static_cast<size_t>(n - 1)];
                    input.m_Name = w[1];
                    input.m_AssocItem = ReadLeadingNumber(w[2]);
                    input.m_Negated = w[3][0] == '~';
                    input.m_Key = ReadLeadingNumber(std::string_view(w[3]).substr(input.m_Negated ? 1 : 0));
                    if (ReadLeadingNumber(w[4]) != 0) m_InitialInput.Set(n);
                }
                break;
            }
            case 'O':
                m_Outputs.assign(static_cast<size_t>(lines), COutputDef{});
                for (const std::string& entry : entries) {
                    const std::vector<std::string> w = Words(entry);
                    if (w.size() < 4) continue;
                    const int n = ReadLeadingNumber(w[0]);
                    if (n < 1 || n > lines) continue;
                    m_Outputs[static_cast<size_t>(n - 1)] =
                        COutputDef{w[1], ReadLeadingNumber(w[2]), ReadLeadingNumber(w[3])};
                }
                break;
            case 'S':
                m_States.assign(static_cast<size_t>(lines) + 1, CStateDef{});
                for (const std::string& entry : entries) {
                    const std::vector<std::string> w = Words(entry);
                    if (w.size() < 2) continue;
                    const int s = ReadLeadingNumber(w[0]);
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
        const int s = ReadLeadingNumber(std::string_view(line).substr(pos + 1));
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
            m_Programs[s] = CStateProgram::Compile(*m_States[s].m_Program, InputCount(), OutputCount());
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

std::string CVfsmType::StateName(int s) const {
    return s >= 1 && s <= StateCount() ? m_States[static_cast<size_t>(s)].m_Name : std::string();
}

const std::string* CVfsmType::ProgramText(int s) const {
    if (s < 1 || s > StateCount()) return nullptr;
    const std::optional<std::string>& program = m_States[static_cast<size_t>(s)].m_Program;
    return program ? &*program : nullptr;
}

// ---- text queries --------------------------------------------------------

bool CVfsmType::TransitionTarget(int s, int b, int& target) const {
    const std::string* p = ProgramText(s);
    return p && CProgramText::TransitionTarget(*p, b, target);
}
bool CVfsmType::TransitionCondition(int s, int b, int c, std::vector<int>& inputs) const {
    const std::string* p = ProgramText(s);
    return p && CProgramText::TransitionCondition(*p, b, c, inputs);
}
bool CVfsmType::ActionList(int s, char letter, std::vector<int>& numbers) const {
    const std::string* p = ProgramText(s);
    return p && CProgramText::ActionList(*p, letter, numbers);
}
bool CVfsmType::InputActionOutputs(int s, int b, std::vector<int>& outputs) const {
    const std::string* p = ProgramText(s);
    return p && CProgramText::InputActionOutputs(*p, b, outputs);
}
bool CVfsmType::InputActionCondition(int s, int b, int c, std::vector<int>& inputs) const {
    const std::string* p = ProgramText(s);
    return p && CProgramText::InputActionCondition(*p, b, c, inputs);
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
            const int n = ReadLeadingNumber(w[0]);
            if (n < 1 || n > count) continue;
            commands[static_cast<size_t>(n - 1)] =
                CIodCommand{StripThrough(w[1], "C_"), ReadLeadingNumber(w[2]), true};
        }
    });
    return true;
}

}  // namespace rn
