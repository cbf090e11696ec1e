// CMonitorFsm: the monitor's own state machine. It reads one VFSM type
// ("glimmerk.iod", "glimmerk.str") from the monitor's type directory, keeps
// one virtual input whose inputs form nine groups of mutually exclusive
// values, and runs entry, exit and input actions by calling numbered
// operations (0..26) of its user, the testing half of the monitor. The value
// an operation returns is applied to the same virtual input at once.
//
// Program texts are read by the core's state-program reader
// (core/files/state_program.h, a library without the rest of the core).
//
// Threads: one thread only (the dialog's or the runner's). Input may be
// called from inside an operation: the value is applied and the running pass
// picks the change up, so the machine is never entered twice.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/files/bit_set.h"
#include "core/files/state_program.h"

namespace rn {

class CMonitorFsm {
public:
    static constexpr int kOperationCount = 27;
    static constexpr int kChainLimit = 10;      // transitions per pass
    static constexpr int kPassLimit = 1000;     // passes per Input; see Run
    static constexpr size_t kMaxLine = 3999;    // longest line of the type files
    static constexpr const char* kTypeName = "glimmerk";

    // Called with the operation number 0..26; returns the input value to apply.
    using Operations = std::function<int(int number)>;

    // `directory` holds the type files; it ends with a separator.
    explicit CMonitorFsm(std::string directory);
    CMonitorFsm(const CMonitorFsm&) = delete;
    CMonitorFsm& operator=(const CMonitorFsm&) = delete;

    void SetOperations(Operations operations) { m_Operations = std::move(operations); }

    // Reads directory + "glimmerk.str" and ".iod". False, with "Could not
    // open " + path (or the reason a file is unusable) on standard error,
    // when a file cannot be read; the machine then keeps what it had.
    // Afterwards the current state is 1 and only input bit 1 is set.
    bool Load();
    // The same from texts (for tests and for files read elsewhere).
    bool LoadFromText(const std::string& iod, const std::string& str, std::string* error = nullptr);

    // Applies `value` and, when it was applied, runs the machine.
    void Input(int value);
    // Applies `value` to the virtual input: 0 nothing; -v clears the group of
    // v and sets bit 1; v (2..input count) clears its group and sets bit v.
    // True when applied.
    bool ApplyInput(int value);
    // Passes over the current state until the virtual input stays as it was.
    void Run();

    // "name (number)" of the current state.
    std::string StateText() const;
    // "{ name (n), name (m) }" of the set bits of the virtual input.
    std::string InputText() const;

    int State() const { return m_State; }
    const std::string& StateName() const { return Name(m_StateNames, m_State); }
    // The state number of `name`; 0 when there is none.
    int FindState(const std::string& name) const;
    bool IsSet(int input) const { return m_Input.Test(input); }
    int InputCount() const { return static_cast<int>(m_InputNames.size()) - 1; }
    int OutputCount() const { return static_cast<int>(m_OutputNames.size()) - 1; }
    // The names of input and output n as the .iod file gives them ("???"
    // outside the file's entries).
    const std::string& InputName(int n) const { return Name(m_InputNames, n); }
    const std::string& OutputName(int n) const { return Name(m_OutputNames, n); }
    int StateCount() const { return static_cast<int>(m_StateNames.size()) - 1; }
    const std::string& StateNameOf(int s) const { return Name(m_StateNames, s); }
    const std::string& Directory() const { return m_Directory; }

    // The nine groups: group g (1..9) holds these inputs.
    static const std::array<std::vector<int>, 9>& Groups();

private:
    static const std::string& Name(const std::vector<std::string>& names, int n);
    void CallOperation(int number);
    void CallAll(const std::vector<int>& outputs);
    const CStateProgram* Program(int state) const;

    const std::string m_Directory;
    std::vector<std::string> m_InputNames{"???"};   // entry 0 is "???"
    std::vector<std::string> m_OutputNames{"???"};
    std::vector<std::string> m_StateNames{"???"};
    std::vector<std::optional<CStateProgram>> m_Programs;  // by state number
    Operations m_Operations;
    int m_State = 1;
    CBitSet m_Input{1};
    bool m_Running = false;  // a pass is under way (Input from an operation)
};

// The monitor's type directory: "Spec/Conf/" below the working directory when
// it holds "glimmerk.str", else the same below `programDirectory` (where the
// build puts the files beside the program), else, for an installed program,
// "../share/runnoch/Spec/Conf/" from `programDirectory` when it holds them.
// Ends with a separator.
std::string FindMonitorTypeDirectory(const std::string& programDirectory);

}  // namespace rn
