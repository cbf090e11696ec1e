// The checks of a VFSM type before it runs, on the meaning the run-time
// gives it: conditions that can never hold, transitions that can never fire
// because an earlier one of the same state fires whenever they could,
// states not reached from state 1, states without a way out, inputs and
// outputs never used, key values an object never takes, and, with a
// configuration, the state machines of the type in it.
//
// A check reports only what is certain under the executor's rules: an
// object's listener rules are applied together, so after an object has
// reported a value, at most one key of it holds; before that, the inputs
// hold as they start. Shadowing is reported when an earlier condition needs
// a subset of the inputs of a later one.
//
// Pure functions; any thread.
#pragma once

#include <string>
#include <vector>

#include "vfsm/vfsm_lang.h"

namespace rn::vfsm {

// Checks a parsed type (Parse without errors). Diagnostics go to `out`.
void Check(const CTypeDecl& type, std::vector<CDiagnostic>& out);

// A diagnostic of another file (the configuration).
struct CFileDiagnostic {
    std::string m_File;
    CDiagnostic m_Diagnostic;
};

// Checks the state machines of `type` in the configuration file `config`.
// False, with the reason in `error`, when the file cannot be read.
bool CheckConfig(const CTypeDecl& type, const std::string& config, std::vector<CFileDiagnostic>& out,
                 std::string& error);

// Parse, build and check in one: what `runnoch-vfsm check` and the web page
// run. `files` is filled when the type builds.
struct CCheckResult {
    CTypeDecl m_Type;
    CTypeFiles m_Files;
    bool m_Built = false;
    std::vector<CDiagnostic> m_Diagnostics;  // in line order
    int Errors() const;
    int Warnings() const;
};
CCheckResult CheckText(const std::string& text);

}  // namespace rn::vfsm
