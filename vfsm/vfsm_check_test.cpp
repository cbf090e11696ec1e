// The checks, case by case: each a small type and its exact diagnostics,
// with the corners of contradiction and shadowing under the executor's
// rules; every example type checks clean or with the warnings it should
// get; and --config against the examples' configurations.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/paths.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "vfsm/vfsm_check.h"
#include "vfsm/vfsm_files.h"

namespace rn::vfsm {
namespace {

namespace fs = std::filesystem;

// Lines 1..13 of every case: three objects (a digital input, a timer and a
// state machine) and their inputs; the states follow from line 14.
const char* const kHead =
    "type T\n"                                  // 1
    "object Btn DI\n"                           // 2
    "object Tm TI\n"                            // 3
    "object Peer VFSM\n"                        // 4
    "input Hi = Btn is HIGH\n"                  // 5
    "input Lo = Btn is LOW\n"                   // 6
    "input NotHi = Btn is not HIGH\n"           // 7
    "input Over = Tm is OVER\n"                 // 8
    "output Go = Tm := Start\n"                 // 9
    "input Hi2 = Btn is HIGH initially\n"       // 10
    "input Lo2 = Btn is LOW initially\n"        // 11
    "input Peer1 = Peer is 1\n"                 // 12
    "input Peer2 = Peer is 2\n";                // 13

// Builds each case on kHead and formats each diagnostic under the file name "t", one per line, so
// an empty string means the text checked clean.
std::string CheckLines(const std::string& states) {
    const CCheckResult r = CheckText(std::string(kHead) + states);
    std::string out;
    for (const CDiagnostic& d : r.m_Diagnostics) out += FormatDiagnostic("t", d) + "\n";
    return out;
}

// Inputs used everywhere so that the unused-input warnings stay out of the cases.
const char* const kUseAll =
    "state Z\n  entry Go\n  Hi & Over | Lo | NotHi | Hi2 | Lo2 | Peer1 | Peer2 -> A\n";

TEST(VfsmCheck, TableOfCases) {
    struct Case {
        const char* what;
        std::string states;  // from line 10
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"clean", std::string(kUseAll) + "state A\n  Lo -> Z\n", ""},
        {"two values of one object never hold together",
         std::string(kUseAll) + "state A\n  Hi & Lo -> Z\n  Over -> Z\n",
         "t:18:3: error: this condition can never hold: 'Hi' and 'Lo' are never true together: they need "
         "different values of object 'Btn' (1 and 0)\n"},
        {"an input and its negation",
         std::string(kUseAll) + "state A\n  NotHi & Over & Hi -> Z\n  Over -> Z\n",
         "t:18:3: error: this condition can never hold: 'NotHi' and 'Hi' are never true together: one needs "
         "object 'Btn' at 1, the other not\n"},
        {"a negated input and another value go together",
         std::string(kUseAll) + "state A\n  NotHi & Lo -> Z\n", ""},
        {"one of several conditions can never hold; the transition still can",
         std::string(kUseAll) + "state A\n  Over | Hi & Lo -> Z\n",
         "t:18:10: error: this condition can never hold: 'Hi' and 'Lo' are never true together: they need "
         "different values of object 'Btn' (1 and 0)\n"},
        {"an input action's condition", std::string(kUseAll) + "state A\n  on Lo & Hi do Go\n  Lo -> Z\n",
         "t:18:6: error: this condition can never hold: 'Lo' and 'Hi' are never true together: they need "
         "different values of object 'Btn' (0 and 1)\n"},
        {"inputs that both start true hold together until the object reports",
         std::string(kUseAll) + "state A\n  Hi2 & Lo2 -> Z\n",
         ""},
        {"the states of a peer state machine are one value too",
         std::string(kUseAll) + "state A\n  Peer1 & Peer2 -> Z\n  Lo -> Z\n",
         "t:18:3: error: this condition can never hold: 'Peer1' and 'Peer2' are never true together: they need "
         "different values of object 'Peer' (1 and 2)\n"},
        {"an earlier transition fires whenever a later one could",
         std::string(kUseAll) + "state A\n  Lo -> Z\n  Lo & Over -> A\n",
         "t:19:3: error: the transition to 'A' can never fire: the earlier transition to 'Z' (line 18) fires "
         "whenever it could\n"},
        {"the same condition twice", std::string(kUseAll) + "state A\n  Over -> Z\n  Over -> A\n",
         "t:19:3: error: the transition to 'A' can never fire: the earlier transition to 'Z' (line 18) fires "
         "whenever it could\n"},
        {"every condition covered, by two earlier transitions",
         std::string(kUseAll) + "state A\n  Over -> Z\n  Lo -> Z\n  Lo & NotHi | Over & NotHi -> A\n",
         "t:20:3: error: the transition to 'A' can never fire: the earlier transition to 'Z' (line 18) fires "
         "whenever it could\n"},
        {"one condition not covered: it can fire",
         std::string(kUseAll) + "state A\n  Lo -> Z\n  Lo & Over | Hi -> A\n", ""},
        {"an earlier transition that needs more inputs does not shadow",
         std::string(kUseAll) + "state A\n  Lo & Over -> Z\n  Lo -> A\n", ""},
        {"an earlier condition that can never hold does not shadow",
         std::string(kUseAll) + "state A\n  Hi & Lo & Over -> Z\n  Over -> Z\n",
         "t:18:3: error: this condition can never hold: 'Hi' and 'Lo' are never true together: they need "
         "different values of object 'Btn' (1 and 0)\n"},
        {"a state not reached, and a state without a way out",
         std::string(kUseAll) + "state A\n  Lo -> A\nstate Lost\n  Lo -> Z\n",
         "t:17:7: warning: state 'A' has no way out\nt:19:7: warning: state 'Lost' is not reached from the first state\n"},
        {"a state reached only through a transition that cannot fire is not reached",
         std::string(kUseAll) + "state A\n  Over -> Z\n  Over & Lo -> Lost\nstate Lost\n  Lo -> Z\n",
         "t:19:3: error: the transition to 'Lost' can never fire: the earlier transition to 'Z' (line 18) fires "
         "whenever it could\nt:20:7: warning: state 'Lost' is not reached from the first state\n"},
        {"unused input and output", "state Z\n  Lo -> Z\n",
         "t:5:7: warning: input 'Hi' is never used\nt:7:7: warning: input 'NotHi' is never used\n"
         "t:8:7: warning: input 'Over' is never used\nt:9:8: warning: output 'Go' is never used\n"
         "t:10:7: warning: input 'Hi2' is never used\nt:11:7: warning: input 'Lo2' is never used\n"
         "t:12:7: warning: input 'Peer1' is never used\nt:13:7: warning: input 'Peer2' is never used\n"
         "t:14:7: warning: state 'Z' has no way out\n"},
        {"a key value the object never takes", std::string(kUseAll) + "state A\n  Lo -> Z\n",
         ""},
        {"a condition on an input the type does not have never holds and shadows nothing",
         std::string(kUseAll) + "state A\n  program \"S2N1V9N2V9&3N1V2\"\n",
         "t:18:3: error: the program names input 9, which the type does not have\n"
         "t:18:3: error: the program names input 9, which the type does not have\n"},
        {"a program kept verbatim is checked as the run-time reads it",
         std::string(kUseAll) + "state A\n  program \"S2N7V1N1V2&1\"\n",
         "t:18:3: error: a transition to state 7, which does not exist\n"
         "t:18:3: error: this condition can never hold: 'Lo' and 'Hi' are never true together: they need "
         "different values of object 'Btn' (0 and 1)\n"},
    };
    // SCOPED_TRACE labels a failure with its case, and EXPECT_EQ lets the remaining cases still
    // run.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CheckLines(c.states), c.expected);
    }
}

TEST(VfsmCheck, KeyValuesTheObjectNeverTakes) {
    // (0 is every timer's value before its first state: not reported)
    const std::string text = std::string(kHead) + "input Odd = Btn is 7\ninput Late = Tm is not 9\n" +
                             "input Zero = Tm is 0\n" + kUseAll + "  Odd | Late | Zero -> Z\nstate A\n  Lo -> Z\n";
    const CCheckResult r = CheckText(text);
    std::string out;
    for (const CDiagnostic& d : r.m_Diagnostics) out += FormatDiagnostic("t", d) + "\n";
    // Zero is absent from the expected output because key 0 is always accepted; Late is reported
    // even though it is negated.
    EXPECT_EQ(out,
              "t:14:20: warning: a DI object never has the value 7 (it takes 0 LOW, 1 HIGH, 2 UNKNOWN)\n"
              "t:15:24: warning: a TI object never has the value 9 (it takes 0 (none), 1 RESET, 2 STOP, 3 RUN, "
              "4 OVER, 5 OVERSTOP)\n");
}

TEST(VfsmCheck, ExampleTypesCheckAsExpected) {
    struct Case {
        const char* source;
        std::vector<std::string> warnings;  // the texts of the expected warnings
    };
    const std::vector<Case> cases = {
        {"examples/calculator/Calc.vfsm", {"input 'Class_EMPTY' is never used"}},
        {"examples/conveyor/Belt.vfsm", {}},
        {"examples/conveyor/WarnLamp.vfsm", {}},
        {"examples/curing_oven/Oven.vfsm", {}},
        {"examples/filling_line/Belt.vfsm", {}},
        {"examples/filling_line/Tank.vfsm", {"input 'Level_IN' is never used"}},
        {"examples/filling_line/WarnLamp.vfsm", {}},
        {"examples/modbus_line/Line.vfsm", {}},
        {"examples/tank/Tank.vfsm", {"input 'Level_IN' is never used"}},
    };
    // Each example must yield only warnings, with exactly the listed texts in this order.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const CCheckResult r = CheckText(testing::TempDir::ReadFile(testing::SourceDir() + "/" + c.source));
        std::vector<std::string> got;
        for (const CDiagnostic& d : r.m_Diagnostics) {
            EXPECT_EQ(d.m_Severity, CSeverity::Warning) << d.m_Text;
            got.push_back(d.m_Text);
        }
        EXPECT_EQ(got, c.warnings);
    }
    // The monitor's own type: one state that no transition leads to.
    CTypeDecl monitor;
    std::string error;
    ASSERT_TRUE(ReadTypeFiles(testing::SourceDir() + "/monitor/Spec/Conf/glimmerk", monitor, error)) << error;
    // The monitor type is checked through its printed form; only the error count is asserted.
    const CCheckResult r = CheckText(Print(monitor));
    EXPECT_EQ(r.Errors(), 0);
}

TEST(VfsmCheck, ProgramExitCodesAndConfiguration) {
    testing::TempDir tmp;
    const std::string src = testing::SourceDir() + "/examples/conveyor/";
    // Runs the built binary inside the temporary directory, so relative names such as "W.vfsm"
    // resolve there.
    auto run = [&](std::vector<std::string> args) { return testing::RunProgram(RUNNOCH_VFSM_BIN, args, tmp.Dir(), ""); };
    // clean, with the configuration that uses the type
    testing::ProgramResult r = run({"check", src + "Belt.vfsm", "--config", src + "conveyor.tqd", "--strict"});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_EQ(r.Output, "");
    // the type files themselves
    r = run({"check", src + "WarnLamp"});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    // warnings: 0, or 1 with --strict
    tmp.Write("W.vfsm", "type W\nobject B DI\ninput Hi = B is HIGH\nstate A\n  Hi -> A\n");
    r = run({"check", "W.vfsm"});
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.Output, "W.vfsm:4:7: warning: state 'A' has no way out\n");
    EXPECT_EQ(run({"check", "W.vfsm", "--strict"}).ExitCode, 1);
    // errors and syntax errors: 2
    tmp.Write("E.vfsm", "type E\nstate A\n  Nothing -> A\n");
    r = run({"check", "E.vfsm"});
    EXPECT_EQ(r.ExitCode, 2);
    EXPECT_EQ(r.Output, "E.vfsm:3:3: error: unknown input 'Nothing'\n");
    // A syntax error fails both check and build with 2, and build writes no type files.
    tmp.Write("S.vfsm", "type S\nstate A B\n");
    EXPECT_EQ(run({"check", "S.vfsm"}).ExitCode, 2);
    EXPECT_EQ(run({"build", "S.vfsm"}).ExitCode, 2);
    EXPECT_FALSE(fs::exists(tmp.Path("S.iod")));
    EXPECT_EQ(run({"check", "missing.vfsm"}).ExitCode, 2);
    // An unknown command is wrong usage, so the exit code is 64.
    EXPECT_EQ(run({"frobnicate"}).ExitCode, 64);

    // A configuration whose state machines do not fit the type.
    tmp.Write("bad.tqd",
              "H TARVENHOLT\n"
              "DI 10 10 StartButton\n"
              "DO 10 20 StopButton\n"
              "VFSM 20 10 One\n"
              "  Type = Belt\n"
              "  StartButton = StartButton\n"
              "  StopButton = StopButton\n"
              "  LightBarrier = Nowhere\n"
              "VFSM 20 20 Other\n"
              "  Type = WarnLamp\n"
              "  Belt = One\n"
              "END\n");
    r = run({"check", src + "Belt.vfsm", "--config", "bad.tqd"});
    EXPECT_EQ(r.ExitCode, 2);
    EXPECT_EQ(r.Output,
              "bad.tqd:4:1: error: state machine 'One' names 3 objects; type 'Belt' has 5\n"
              "bad.tqd:7:1: error: state machine 'One': object 'StopButton' is a DO; 'StopButton' must be a DI\n"
              "bad.tqd:8:1: error: state machine 'One': object 'Nowhere' (for 'LightBarrier') does not exist\n");
}

}  // namespace
}  // namespace rn::vfsm
