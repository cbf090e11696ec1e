/*
 * Loads the monitor's state machine from two texts, a .str of per-state programs and a .iod of
 * input, output and state names, and runs it. Names are kept by position, and programs are
 * compiled by CStateProgram and stored by state number. The virtual input is a bit set that
 * ApplyInput changes one group at a time. Input applies a value and, unless a pass is already
 * under way, calls Run. Run evaluates the current state's input actions and transitions and calls
 * the user's operations, whose return values go back through ApplyInput.
 */
#include "monitor/monitor_fsm.h"

#include "monitor/monitor_codes.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace rn {

namespace {

// Splits a text into lines at line feeds (a carriage return before one is
// dropped). A final line feed ends the last line; it does not start another.
bool SplitLines(const std::string& text, std::vector<std::string>& lines) {
    lines.clear();
    std::istringstream in(text);
    std::string line;
    // getline yields no empty string after a final line feed, so "a\nb\n" gives two lines.
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // One line longer than kMaxLine (3999) refuses the whole text, not just that line.
        if (line.size() > CMonitorFsm::kMaxLine) return false;
        lines.push_back(line);
    }
    return true;
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // nullopt only when the file cannot be opened; an empty file gives an empty string.
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// Built once, on the first call. Input 1 (Always) is in no group, so setting any positive value
// never clears it.
const std::array<std::vector<int>, 9>& CMonitorFsm::Groups() {
    using In = MonitorInput;
    auto group = [](std::initializer_list<In> inputs) {
        std::vector<int> numbers;
        for (In input : inputs) numbers.push_back(Give(input));
        return numbers;
    };
    static const std::array<std::vector<int>, 9> groups = {{
        group({In::kTick}),
        group({In::kLoad, In::kNext, In::kRun, In::kRunCont, In::kStop, In::kTerminate}),
        group({In::kCmdNotOpened, In::kCmdOpened}),
        group({In::kErrNotOpened, In::kErrOpened}),
        group({In::kDone, In::kFailed, In::kWaiting}),
        group({In::kCmdChosen, In::kUnused17, In::kListChosen, In::kNothingChosen}),
        group({In::kListNotOpened, In::kListOpened}),
        group({In::kRestart, In::kNothing, In::kLineE, In::kEndOfFile, In::kLineG, In::kLineS, In::kLineT}),
        group({In::kEndOfList, In::kNextCmdFile}),
    }};
    return groups;
}

CMonitorFsm::CMonitorFsm(std::string directory) : m_Directory(std::move(directory)) {}

// Both files are read before anything is parsed, and LoadFromText changes members only after every
// check has passed, so each failure leaves the earlier machine as it was.
bool CMonitorFsm::Load() {
    const std::string base = m_Directory + kTypeName;
    const std::optional<std::string> str = ReadWholeFile(base + ".str");
    if (!str) {
        std::cerr << "Could not open " << base << ".str" << std::endl;
        return false;
    }
    const std::optional<std::string> iod = ReadWholeFile(base + ".iod");
    if (!iod) {
        std::cerr << "Could not open " << base << ".iod" << std::endl;
        return false;
    }
    std::string error;
    if (!LoadFromText(*iod, *str, &error)) {
        std::cerr << "Cannot use " << base << ": " << error << std::endl;
        return false;
    }
    return true;
}

bool CMonitorFsm::LoadFromText(const std::string& iod, const std::string& str, std::string* error) {
    auto fail = [&](const char* why) {
        if (error) *error = why;
        return false;
    };
    std::vector<std::string> strLines, iodLines;
    if (!SplitLines(str, strLines)) return fail("a line of the .str file is too long");
    if (!SplitLines(iod, iodLines)) return fail("a line of the .iod file is too long");

    // ".str": a line of two characters or more is the program of the state
    // whose number follows its first character.
    std::vector<std::optional<std::string>> programs;
    for (const std::string& line : strLines) {
        // Shorter lines, blank ones included, are skipped. For "S12E3" the search from index 1
        // finds E at 3 and hands "12" to ReadLeadingNumber. Without any of these letters, the rest
        // of the line is handed over.
        if (line.size() < 2) continue;
        const size_t end = line.find_first_of("ECXNVv", 1);
        const int state = ReadLeadingNumber(std::string_view(line).substr(1, end == std::string::npos ? std::string::npos : end - 1));
        if (state < 1 || state > 0xFFFF) continue;  // names no usable state
        if (programs.size() <= static_cast<size_t>(state)) programs.resize(static_cast<size_t>(state) + 1);
        // A later line for the same state replaces the earlier one.
        programs[static_cast<size_t>(state)] = line;
    }

    // ".iod": sections start at a line beginning with "I", "O", "S" or "C";
    // in the first three, a line longer than five characters names the text
    // from its first "_" to the next blank.
    std::vector<std::string> inputs{"???"}, outputs{"???"}, states{"???"};
    std::vector<std::string>* section = nullptr;
    for (const std::string& line : iodLines) {
        // Only the first character decides: any line starting with I, O, S or C switches the
        // section, and C (or anything before the first header) means entries are ignored.
        if (!line.empty() && std::string_view("IOSC").find(line[0]) != std::string_view::npos) {
            section = line[0] == 'I' ? &inputs : line[0] == 'O' ? &outputs : line[0] == 'S' ? &states : nullptr;
            continue;
        }
        if (!section || line.size() <= 5) continue;
        const size_t under = line.find('_');
        if (under == std::string::npos) continue;
        const size_t blank = line.find(' ', under);
        if (blank == std::string::npos) continue;
        // The number written on an entry line is not read, so the nth entry of a section becomes
        // name n. In "  13  I_Done 0" the underscore is at 7 and the blank at 12, giving "Done".
        section->push_back(line.substr(under + 1, blank - under - 1));
    }
    if (inputs.size() > 0xFFFF || outputs.size() > 0xFFFF || states.size() > 0xFFFF)
        return fail("too many names");

    m_InputNames = std::move(inputs);
    m_OutputNames = std::move(outputs);
    m_StateNames = std::move(states);
    // assign clears every program, so a state without a line in the new .str has none and Program
    // returns null for it.
    m_Programs.assign(programs.size(), std::nullopt);
    for (size_t s = 0; s < programs.size(); ++s)
        if (programs[s])
            m_Programs[s] = CStateProgram::Compile(*programs[s], InputCount(),
                                                   static_cast<int>(m_OutputNames.size()) - 1);
    // Restarts in state 1 with only input 1 set; Run is not called, so no entry action runs on
    // load.
    m_State = 1;
    m_Input = CBitSet(InputCount() + 1);  // as wide as the condition masks
    m_Input.Set(1);
    return true;
}

bool CMonitorFsm::ApplyInput(int value) {
    if (value == 0) return false;
    // The group is found by magnitude, so both -13 and 13 find {13, 14, 15}.
    const int v = value < 0 ? -value : value;
    const std::vector<int>* group = nullptr;
    for (const std::vector<int>& g : Groups())
        if (std::find(g.begin(), g.end(), v) != g.end()) {
            group = &g;
            break;
        }
    // A negative value is applied whatever its magnitude; when no group holds it, only bit 1 is
    // set.
    if (value < 0) {
        if (group)
            for (int n : *group) m_Input.Clear(n);
        m_Input.Set(1);
        return true;
    }
    // Positive 1 passes this check, lies in no group and just sets bit 1 again; 31 is refused with
    // 30 inputs.
    if (v > InputCount()) return false;
    if (group)
        for (int n : *group) m_Input.Clear(n);
    m_Input.Set(v);
    return true;
}

void CMonitorFsm::Input(int value) {
    if (!ApplyInput(value)) return;
    if (m_Running) return;  // the pass under way sees the change
    Run();
}

void CMonitorFsm::CallOperation(int number) {
    if (number < 0 || number >= kOperationCount || !m_Operations) return;
    // A result of magnitude 0, 1 or above the input count is dropped, so returning 1 or 40 with 30
    // inputs applies nothing. ApplyInput is used, not Input, so the pass under way picks up the
    // change.
    const int result = m_Operations(number);
    const int magnitude = result < 0 ? -result : result;
    if (result == 0 || magnitude < 2 || magnitude > InputCount()) return;
    ApplyInput(result);
}

void CMonitorFsm::CallAll(const std::vector<int>& outputs) {
    for (int n : outputs) CallOperation(n);
}

// Null for a negative or unknown state and for one without a .str line; callers then skip its
// actions and transitions.
const CStateProgram* CMonitorFsm::Program(int state) const {
    if (state < 0 || static_cast<size_t>(state) >= m_Programs.size() || !m_Programs[static_cast<size_t>(state)])
        return nullptr;
    return &*m_Programs[static_cast<size_t>(state)];
}

// One pass takes a snapshot, performs the input actions and chains at most
// ten transitions on it; when the operations changed the virtual input, the
// next pass starts on the new one. Operations that keep changing the input
// would make that endless: after kPassLimit passes the machine stops and
// says so, instead of hanging the program.
void CMonitorFsm::Run() {
    m_Running = true;
    for (int pass = 0;; ++pass) {
        if (pass == kPassLimit) {
            std::cerr << "Glimmerk state machine: no rest after " << kPassLimit << " passes in "
                      << StateText() << ", input " << InputText() << std::endl;
            break;
        }
        // Input actions and every transition of the chain test this copy, so a value an operation
        // gives back is seen only on the next pass.
        const CBitSet snapshot = m_Input;
        if (const CStateProgram* program = Program(m_State))
            for (const CInputActionGroup& group : program->m_InputActions)
                if (CStateProgram::AnyHolds(group.m_Conditions, snapshot)) CallAll(group.m_Outputs);
        // Each step calls the old state's exit actions, moves, then calls the new state's entry
        // actions. A target equal to the current state or 0 ends the chain, as does an entered
        // state with m_ChainStop; after kChainLimit (10) moves the pass ends anyway.
        for (int chain = 0; chain < kChainLimit; ++chain) {
            const CStateProgram* program = Program(m_State);
            const int b = program ? program->FindTransition(snapshot) : -1;
            if (b < 0) break;
            const int target = program->m_Transitions[static_cast<size_t>(b)].m_Target;
            if (target == m_State || target == 0) break;
            CallAll(program->m_Exit);
            m_State = target;
            const CStateProgram* entered = Program(m_State);
            if (entered) CallAll(entered->m_Entry);
            if (entered && entered->m_ChainStop) break;
        }
        // Another pass runs only when operations changed the virtual input during this one.
        if (m_Input == snapshot) break;
    }
    m_Running = false;
}

const std::string& CMonitorFsm::Name(const std::vector<std::string>& names, int n) {
    static const std::string unknown = "???";
    return n >= 0 && static_cast<size_t>(n) < names.size() ? names[static_cast<size_t>(n)] : unknown;
}

std::string CMonitorFsm::StateText() const {
    return Name(m_StateNames, m_State) + " (" + std::to_string(m_State) + ")";
}

std::string CMonitorFsm::InputText() const {
    std::string text = "{ ";
    bool first = true;
    for (int n = m_Input.NextSet(0); n >= 0; n = m_Input.NextSet(n + 1)) {
        if (!first) text += ", ";
        first = false;
        text += Name(m_InputNames, n) + " (" + std::to_string(n) + ")";
    }
    return text + " }";
}

int CMonitorFsm::FindState(const std::string& name) const {
    for (size_t s = 1; s < m_StateNames.size(); ++s)
        if (m_StateNames[s] == name) return static_cast<int>(s);
    return 0;
}

std::string FindMonitorTypeDirectory(const std::string& programDirectory) {
    namespace fs = std::filesystem;
    const std::string local = "./Spec/Conf/";
    if (fs::exists(local + CMonitorFsm::kTypeName + ".str")) return local;
    std::string dir = programDirectory;
    // "/usr/bin" becomes "/usr/bin/", giving "/usr/bin/../share/runnoch/Spec/Conf/"; an empty
    // programDirectory stays empty and the result is relative.
    if (!dir.empty() && dir.back() != '/') dir += '/';
    // Installed (/usr/bin/Glimmerk): the data directory of the package.
    const std::string installed = dir + "../share/runnoch/Spec/Conf/";
    if (!fs::exists(dir + "Spec/Conf/" + CMonitorFsm::kTypeName + ".str") &&
        fs::exists(installed + CMonitorFsm::kTypeName + ".str"))
        return installed;
    // Returned even when no place has the files; Load then reports that it could not open them.
    return dir + "Spec/Conf/";
}

}  // namespace rn
