// The language: syntax errors with their places, value texts, the programs
// the builder writes (read back by the run-time's own program reader), and
// programs that only have a verbatim form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/files/vfsm_type.h"
#include "vfsm/vfsm_check.h"
#include "vfsm/vfsm_lang.h"

namespace rn::vfsm {
namespace {

const char* const kHead =
    "type T\n"
    "object Btn DI\n"
    "object Lamp DO\n"
    "input In_HIGH = Btn is HIGH\n"
    "input In_LOW = Btn is LOW\n"
    "output Lamp_ON = Lamp := 1\n"
    "output Lamp_OFF = Lamp := 0\n";

std::string Diagnostics(const std::string& text) {
    CTypeDecl type;
    std::vector<CDiagnostic> d;
    Parse(text, type, d);
    std::string out;
    for (const CDiagnostic& x : d) out += FormatDiagnostic("f.vfsm", x) + "\n";
    return out;
}

TEST(VfsmLanguage, SyntaxErrorsCarryTheirPlace) {
    struct Case {
        std::string text;
        std::string first;  // the first diagnostic
    };
    const std::string head = kHead;  // 7 lines
    const std::vector<Case> cases = {
        {"object X DI\n", "f.vfsm:1:1: error: the file must start with 'type NAME'"},
        {"type T\ntype U\nstate A\n", "f.vfsm:2:1: error: a second 'type' line; a file holds one type"},
        {"type T\nobject X FOO\nstate A\n", "f.vfsm:2:10: error: unknown object type 'FOO' (a type keyword such as DI or TI, or a number)"},
        {"type T\nobject X DI \"open\nstate A\n", "f.vfsm:2:13: error: unterminated text"},
        {"type T\n  entry A\n", "f.vfsm:2:3: error: a state's clause before the first 'state' line"},
        {"type T\nstate A\n  -> A\n", "f.vfsm:3:3: error: a transition needs a condition before '->'"},
        {"type T\nstate A\n  X & -> A\n", "f.vfsm:3:7: error: expected an input's name, found '->'"},
        {"type T\nstate A\n  X -> \n", "f.vfsm:3:8: error: expected the next state's name, found the end of the line"},
        {"type T\nstate A\n  on X Lamp\n", "f.vfsm:3:8: error: expected 'do', found 'Lamp'"},
        {"type T\nstate A\n  entry ;\n", "f.vfsm:3:9: error: unexpected character ';'"},
        {"type T\ninput I = X is 99999999999\n", "f.vfsm:2:16: error: number out of range: 99999999999"},
        {head + "input In_HIGH = Btn is HIGH\nstate A\n",
         "f.vfsm:8:7: error: input 'In_HIGH' is already defined on line 4"},
        {head + "input X = Nobody is 1\nstate A\n", "f.vfsm:8:11: error: unknown object 'Nobody'"},
        {head + "input X = Btn is ON\nstate A\n",
         "f.vfsm:8:18: error: 'ON' is not a value of object 'Btn' (LOW, HIGH, UNKNOWN, or a number)"},
        {head + "state A\n  In_HIGH -> B\n", "f.vfsm:9:14: error: unknown state 'B'"},
        {head + "state A\n  entry Lamp_ON, In_HIGH\n", "f.vfsm:9:18: error: unknown output 'In_HIGH'"},
        {head + "state A\n  program \"S1N1V1\"\n  entry Lamp_ON\n",
         "f.vfsm:9:3: error: a state with 'program' or 'no program' has no other clauses"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string d = Diagnostics(c.text);
        EXPECT_EQ(d.substr(0, d.find('\n')), c.first);
    }
}

TEST(VfsmLanguage, ValueTextsAndNumbersMeanTheSame) {
    const std::string a = std::string("type T\nobject B DI\nobject Tm TI\nobject O DO\n") +
                          "input B1 = B is HIGH\ninput B2 = B is not low\ninput T4 = Tm is OVER initially\n"
                          "output R = Tm := ResetStart\noutput On = O := high\nstate S\n  B1 -> S\n";
    const std::string b = std::string("type T\nobject B 5\nobject Tm 3\nobject O 6\n") +
                          "input B1 = B is 1\ninput B2 = B is not 0\ninput T4 = Tm is 4 initially\n"
                          "output R = Tm := 4\noutput On = O := 1\nstate S\n  B1 -> S\n";
    const CCheckResult ra = CheckText(a), rb = CheckText(b);
    ASSERT_TRUE(ra.m_Built);
    ASSERT_TRUE(rb.m_Built);
    EXPECT_EQ(ra.m_Files.m_Iod, rb.m_Files.m_Iod);
    EXPECT_EQ(ra.m_Files.m_Iod,
              "B\n1 B 5\n2 Tm 3\n3 O 6\n\nI\n1 B1 1 1 0\n2 B2 1 ~0 0\n3 T4 2 4 1\n\nO\n1 R 2 4\n2 On 3 1\n\nS\n1 S_S\n");
    EXPECT_EQ(ra.m_Files.m_Str, "S1N1V1\n");
    // Printed with the texts.
    const std::string printed = Print(rb.m_Type);
    EXPECT_NE(printed.find("input B2 = B is not LOW"), std::string::npos) << printed;
    EXPECT_NE(printed.find("output R  = Tm := ResetStart"), std::string::npos) << printed;
}

// The run-time reads the inputs after every "&" up to the next "A" into an
// input action's last condition, and up to the next "N" into a transition's.
// The builder writes an order the run-time reads as written.
TEST(VfsmLanguage, ProgramsAreReadAsWritten) {
    struct Case {
        const char* clauses;
        const char* program;
    };
    const std::vector<Case> cases = {
        {"  entry Lamp_OFF, Lamp_ON\n  exit Lamp_OFF\n  In_HIGH -> A\n", "S1E2E1X2N1V1"},
        // the action's condition would take input 2 from the transition: a closing "A"
        {"  on In_HIGH do Lamp_ON\n  In_HIGH & In_LOW -> A\n", "S1A1v1AN1V1&2"},
        // no "&" after it: as written
        {"  on In_HIGH & In_LOW do Lamp_ON, Lamp_OFF\n  In_HIGH -> A\n", "S1A1A2v1&2N1V1"},
        // the transition would take input 2 from the action: the canonical order
        {"  In_HIGH -> A\n  on In_HIGH & In_LOW do Lamp_ON\n", "S1A1v1&2N1V1"},
        // it would take input 1, which it has: as written
        {"  In_HIGH & In_LOW -> A\n  on In_LOW & In_HIGH do Lamp_ON\n", "S1N1V1&2A1v2&1"},
        {"  stop\n  clear In_HIGH\n  In_LOW | In_HIGH -> A\n", "S1BC1N1V2V1"},
        {"  stop 1\n", "S1B1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clauses);
        const CCheckResult r = CheckText(std::string(kHead) + "state A\n" + c.clauses);
        ASSERT_TRUE(r.m_Built);
        EXPECT_EQ(r.m_Files.m_Str, std::string(c.program) + "\n");
        // and the printer gives the clauses back
        CVfsmType t("T");
        ASSERT_TRUE(t.LoadFromText(r.m_Files.m_Iod, r.m_Files.m_Str));
        const std::string printed = Print(FromType(t, {}));
        EXPECT_EQ(printed.find("program"), std::string::npos) << printed;
        EXPECT_EQ(CheckText(printed).m_Files.m_Str, r.m_Files.m_Str);
    }
}

TEST(VfsmLanguage, ProgramsWithoutAReadableFormStayVerbatim) {
    const std::vector<std::string> programs = {
        "S1N1V1A1v1&2",   // the transition's condition takes input 2 from the action
        "S1E01",          // a leading zero
        "S1N1V1v2",       // a "v" after a transition
        "S1N1V7",         // an input the type does not have
        "S1A1v1&2N1V1&2", // an action condition that takes the transition's "&2" (reads 1&2&2)
    };
    for (const std::string& p : programs) {
        SCOPED_TRACE(p);
        CVfsmType t("T");
        ASSERT_TRUE(t.LoadFromText(std::string("B\n1 Btn 5\n\nI\n1 A 1 1 0\n2 B 1 0 0\n\nO\n1 L 1 1\n\nS\n1 S_A\n"),
                                   p + "\n"));
        const std::string printed = Print(FromType(t, {}));
        const bool verbatim = printed.find("program \"" + p + "\"") != std::string::npos;
        const CCheckResult r = CheckText(printed);
        ASSERT_TRUE(r.m_Built) << printed;
        EXPECT_EQ(r.m_Files.m_Str, p + "\n") << printed;
        if (p == "S1A1v1&2N1V1&2")
            EXPECT_FALSE(verbatim) << "it reads as written: " << printed;
        else
            EXPECT_TRUE(verbatim) << printed;
    }
}

TEST(VfsmLanguage, GapsAndOddNamesSurvive) {
    // Entry lines the reader skips leave gaps; names outside the plain form are quoted.
    CVfsmType t("T");
    ASSERT_TRUE(t.LoadFromText(std::string("B\n1 Btn 5\n2\n\nI\n1 in-1 1 1 1\n\nO\n1 L 1 1\n2\n\nS\n1 S_A\n2\n"),
                               std::string("S1A1v1N2V1\n\n")));
    const std::string printed = Print(FromType(t, {}));
    EXPECT_NE(printed.find("input \"in-1\" = Btn is HIGH initially"), std::string::npos) << printed;
    EXPECT_NE(printed.find("no program"), std::string::npos) << printed;
    const CCheckResult r = CheckText(printed);
    ASSERT_TRUE(r.m_Built) << printed;
    CVfsmType again("T");
    ASSERT_TRUE(again.LoadFromText(r.m_Files.m_Iod, r.m_Files.m_Str));
    EXPECT_EQ(again.AssocItemCount(), 2);
    EXPECT_EQ(again.OutputCount(), 2);
    EXPECT_EQ(again.StateCount(), 2);
    EXPECT_EQ(again.ProgramText(2), nullptr);
    EXPECT_EQ(Print(FromType(again, {})), printed);
}

TEST(VfsmLanguage, BuildRefusesWhatTheFilesCannotHold) {
    const CCheckResult r = CheckText("type T\nobject \"two words\" DI\nstate A\n");
    EXPECT_FALSE(r.m_Built);
    ASSERT_FALSE(r.m_Diagnostics.empty());
    EXPECT_EQ(FormatDiagnostic("f", r.m_Diagnostics[0]),
              "f:2:8: error: the type files cannot hold a blank in a object name: 'two words'");
    const CCheckResult none = CheckText("type T\n");
    EXPECT_FALSE(none.m_Built);
}

}  // namespace
}  // namespace rn::vfsm
