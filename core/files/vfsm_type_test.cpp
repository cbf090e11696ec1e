/*
 * Tests how CVfsmType reads ".iod" and ".str" files, the compiled CStateProgram, the CProgramText
 * queries, and CVfsmTypeCache's load-once, retry-on-failure behaviour. File-based tests write into
 * a fresh mkdtemp directory whose path, with trailing "/", is both the cache directory and the
 * home of the start-up log, so error counts and log text can be checked; text-based tests call
 * LoadFromText or Compile directly. The last tests feed damaged and oversized input and demand
 * only the expected load result and compiled numbers inside the type's ranges.
 */
#include "core/files/vfsm_type.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/files/startup_log.h"
#include "core/files/vfsm_type_cache.h"

namespace rn {
namespace {

namespace fs = std::filesystem;

// A type directory of its own per test, with the start-up log beside it.
class VfsmTypeFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place and creates the directory, so each test gets a new
        // one; if it fails, the ASSERT ends SetUp and the test body does not run.
        char pattern[] = "/tmp/vfsm_type_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        // The trailing separator matters: the cache appends the type name and extension directly.
        m_Dir = std::string(pattern) + "/";
        ASSERT_TRUE(m_Log.Open(m_Dir + "SULOG.TXT", "test.tqd"));
        m_Cache.SetDirectory(m_Dir);
        m_Cache.SetLog(&m_Log);
    }
    void TearDown() override {
        m_Log.Close();
        fs::remove_all(m_Dir);
    }
    void Write(const std::string& file, const std::string& text) {
        // Binary mode writes the text byte for byte, which the CRLF and NUL-byte cases rely on.
        std::ofstream out(m_Dir + file, std::ios::binary);
        out << text;
    }
    std::string LogText() {
        std::ifstream in(m_Dir + "SULOG.TXT");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string m_Dir;
    CStartupLog m_Log;
    CVfsmTypeCache m_Cache;
};

// Lines with too few words still count toward a section's size, so item 3 and command 3 exist,
// while "4 Dangling 2" is dropped because inputs count only lines of five or more words. The
// second line holds an upper-case H, so it opens a section lettered by its first character, which
// no reader handles; the B line ends that empty section. The final blank line ends the C section.
const char kMotorIod[] =
    "H\n"
    "TARVENHOLT motor type\n"
    "B\n"
    "1 Switch 3 the switch\n"
    "2 Lamp 4\n"
    "3 Short\n"  // too few words: item 3 stays empty
    "I\n"
    "1 Switch_ON 1 1 0\n"
    "2 Switch_OFF 1 0 1\n"
    "3 Lamp_ON 2 ~1 1\n"
    "4 Dangling 2\n"  // too few words: not counted
    "O\n"
    "1 Lamp_On 2 1\n"
    "2 Lamp_Off 2 0\n"
    "S\n"
    "0 S_Init\n"
    "1 Motor_S_Off\n"
    "2 S_Idle\n"
    "3 Running\n"
    "C\n"
    "1 C_Start 10\n"
    "2 Motor_C_Stop 20\n"
    "3 Bad\n"
    "\n";

TEST_F(VfsmTypeFiles, IodTables) {
    Write("Motor.iod", kMotorIod);
    // Four lines, the last empty and unused: three programs for four states.
    Write("Motor.str", "S1N2V1\nS2X1N3V2&3\nS3E2E1\n");
    const CVfsmType* type = m_Cache.GetType("Motor");
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->Name(), "Motor");

    ASSERT_EQ(type->AssocItemCount(), 3);
    EXPECT_EQ(type->AssocItem(1)->m_Name, "Switch");
    EXPECT_EQ(type->AssocItem(1)->m_Number, 3);
    EXPECT_EQ(type->AssocItem(1)->m_Text, "the");  // word 4 only
    EXPECT_EQ(type->AssocItem(2)->m_Text, "");
    EXPECT_EQ(type->AssocItem(3)->m_Name, "");
    EXPECT_EQ(type->AssocItem(0), nullptr);
    EXPECT_EQ(type->AssocItem(4), nullptr);
    EXPECT_EQ(type->FindAssocItem("Lamp"), 2);
    EXPECT_EQ(type->FindAssocItem("lamp"), 0);

    ASSERT_EQ(type->InputCount(), 3);
    const CInputDef* lampOn = type->Input(3);
    ASSERT_NE(lampOn, nullptr);
    EXPECT_EQ(lampOn->m_Name, "Lamp_ON");
    EXPECT_EQ(lampOn->m_AssocItem, 2);
    EXPECT_EQ(lampOn->m_Key, 1);
    EXPECT_TRUE(lampOn->m_Negated);
    EXPECT_FALSE(type->Input(1)->m_Negated);
    EXPECT_EQ(type->Input(4), nullptr);
    // Three counted inputs give a set of count + 1 = 4, so Highest is 4; inputs 2 and 3 have a
    // non-zero fifth word, input 1 has 0.
    EXPECT_EQ(type->InitialInput().Highest(), 4);
    EXPECT_EQ(type->InitialInput().ToString(), "{2,3}");

    ASSERT_EQ(type->OutputCount(), 2);
    EXPECT_EQ(type->Output(2)->m_Name, "Lamp_Off");
    EXPECT_EQ(type->Output(2)->m_AssocItem, 2);
    EXPECT_EQ(type->Output(2)->m_Value, 0);

    // Four entry lines: states 0 to 4, state 4 without a line.
    ASSERT_EQ(type->StateCount(), 4);
    EXPECT_EQ(type->StateName(0), "");  // only 1..count are answered
    // "Motor_S_Off" loses everything through its first "S_", leaving "Off"; "Running" has no "S_"
    // and stays whole.
    EXPECT_EQ(type->StateName(1), "Off");
    EXPECT_EQ(type->StateName(2), "Idle");
    EXPECT_EQ(type->StateName(3), "Running");
    EXPECT_EQ(type->StateName(5), "");

    std::vector<CIodCommand> commands;
    ASSERT_TRUE(ReadIodCommands(m_Dir + "Motor.iod", commands));
    // The C section has three entry lines, ending at the blank line, so three commands; "3 Bad"
    // has fewer than three words and leaves a gap with m_Filled false.
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_EQ(commands[0].m_Name, "Start");
    EXPECT_EQ(commands[0].m_Value, 10);
    // "Motor_C_Stop" is cut after its first "C_".
    EXPECT_EQ(commands[1].m_Name, "Stop");
    EXPECT_TRUE(commands[1].m_Filled);
    EXPECT_FALSE(commands[2].m_Filled);
    // commands was filled by the call before; a failed open must still clear it.
    EXPECT_FALSE(ReadIodCommands(m_Dir + "None.iod", commands));
    EXPECT_TRUE(commands.empty());
}

TEST(VfsmTypeIod, SectionRules) {
    struct Case {
        const char* name;
        const char* iod;
        int inputs, outputs, states;
        const char* firstInput;
    } cases[] = {
        // Sections follow each other without blank lines.
        {"adjacent", "I\n1 a 1 1 0\nO\n1 o 1 1\nS\n1 x\n", 1, 1, 1, "a"},
        // The letter is the line's first character: "Inputs" is an "I" section.
        {"word", "Inputs\n  #1 a 1 1 0\nOutputs\n1 o 1 1\n2 p 1 2\nStates\n1 x\n", 1, 2, 1, "a"},
        // A line without letters and digits ends a section; entries after it are lost.
        {"gap", "I\n1 a 1 1 0\n---\n2 b 1 1 0\nS\n1 x\n", 1, 0, 1, "a"},
        // Unknown section: its entries are skipped.
        {"unknown", "Types\n1 a 1 1 0\nS\n1 x\n", 0, 0, 1, ""},
        // CRLF line ends.
        {"crlf", "I\r\n1 a 1 1 0\r\nS\r\n1 x\r\n", 1, 0, 1, "a"},
        // Entry numbers outside the table are ignored; the count stays.
        {"range", "I\n0 z 1 1 1\n7 y 1 1 1\nx4 w 1 1 1\nS\n1 x\n", 3, 0, 1, ""},
        // An entry is the text from its first digit: "-1" is entry 1.
        {"sign", "I\n-1 w 1 1 1\nS\n1 x\n", 1, 0, 1, "w"},
        // Tabs separate words too.
        {"tabs", "I\n1\ta\t1\t1\t0\nS\n1\tx\n", 1, 0, 1, "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CVfsmType type("T");
        // The ".str" text "S1\n" is two lines, "S1" and an unused empty last one, so every case
        // with at least one state loads.
        ASSERT_TRUE(type.LoadFromText(std::string(c.iod), std::string("S1\n")));
        // In "range", "0 z", "7 y" and "x4 w" (read from its digit as entry 4) all have five
        // words, so the count is 3, yet every number falls outside 1..3 and all three inputs stay
        // empty. In "unknown", "Types" holds none of the six upper-case letters, so it starts no
        // section and its entry line lies outside every section.
        EXPECT_EQ(type.InputCount(), c.inputs);
        EXPECT_EQ(type.OutputCount(), c.outputs);
        EXPECT_EQ(type.StateCount(), c.states);
        if (c.inputs > 0) {
            EXPECT_EQ(type.Input(1)->m_Name, c.firstInput);
        }
    }
}

TEST(VfsmTypeIod, StateNamePrefix) {
    // std::nullopt means no ".str": it reads as one empty line, so state 1 still gets the default
    // program.
    CVfsmType type("T");
    ASSERT_TRUE(type.LoadFromText(std::string("S\n1 S_Idle\n2 Motor_S_Idle\n3 Idle_S_\n4 Plain\n"),
                                  std::nullopt));
    // StripThrough cuts at the first "S_" wherever it stands, so "Motor_S_Idle" gives "Idle" and
    // "Idle_S_" gives nothing.
    EXPECT_EQ(type.StateName(1), "Idle");
    EXPECT_EQ(type.StateName(2), "Idle");
    EXPECT_EQ(type.StateName(3), "");
    EXPECT_EQ(type.StateName(4), "Plain");
}

TEST_F(VfsmTypeFiles, StrFileLines) {
    // Two states, so at most two programs; a ".str" line is used only once the next line is read,
    // so with a final line feed every program line is used.
    const std::string iod = "S\n1 One\n2 Two\n";
    struct Case {
        const char* name;
        const char* str;
        bool loads;
        const char* program1;
        const char* program2;  // "" for none
    } cases[] = {
        {"three lines, two states: third unused", "S1N2V1\nS2N1V2\nS3N1V1", true, "S1N2V1", "S2N1V2"},
        {"one line per state, ending in a line feed", "S1N2V3\nS2N1V2\n", true, "S1N2V3", "S2N1V2"},
        {"last line is unused", "S1N2V3\nS2N1V2", true, "S1N2V3", ""},
        {"no program for state 1", "S2N1V2\n", true, "S1N2V1", "S2N1V2"},
        {"text before the S is dropped", "  xyS1E1\r\nfoo S2X1\n", true, "S1E1", "S2X1"},
        {"lines without S name no state", "\nS2E1\n", true, "S1N2V1", "S2E1"},
        {"state numbers out of range", "S0E1\nS9E1\n", true, "S1N2V1", ""},
        {"more lines than states", "S1\nS2\nS3\n", false, "", ""},
        {"trailing blank lines count", "S1\nS2\n\n\n", false, "", ""},
        {"empty file", "", true, "S1N2V1", ""},
    };
    // "more lines than states" reads S1, S2, S3 and an empty fourth line; at the fourth, three
    // earlier lines exceed two states and Load fails, as "trailing blank lines count" does at its
    // fourth of five lines. "text before the S" keeps each line from its first S, carriage return
    // dropped. "S0E1" and "S9E1" name states outside 1..2, leaving only the default program for
    // state 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write("T.iod", iod);
        Write("T.str", c.str);
        CVfsmType type("T");
        ASSERT_EQ(type.Load(m_Dir, &m_Log), c.loads);
        if (!c.loads) continue;
        ASSERT_NE(type.ProgramText(1), nullptr);
        EXPECT_EQ(*type.ProgramText(1), c.program1);
        if (*c.program2) {
            ASSERT_NE(type.ProgramText(2), nullptr);
            EXPECT_EQ(*type.ProgramText(2), c.program2);
        } else {
            EXPECT_EQ(type.ProgramText(2), nullptr);
            EXPECT_EQ(type.Program(2), nullptr);
        }
        EXPECT_EQ(type.ProgramText(0), nullptr);
        EXPECT_EQ(type.ProgramText(3), nullptr);
    }
    // Both files exist in every case, so no error is logged even when loading fails.
    EXPECT_EQ(m_Log.Errors(), 0);
}

TEST_F(VfsmTypeFiles, MissingIodLogsErrorOneAndFails) {
    Write("Motor.str", "S1N2V1\n");
    EXPECT_EQ(m_Cache.GetType("Motor"), nullptr);
    EXPECT_EQ(m_Cache.GetType("Motor"), nullptr);  // not cached: tried and logged again
    EXPECT_EQ(m_Cache.Size(), 0);
    // Each attempt logs error 1 once; the ".str" file exists, so no error 2.
    EXPECT_EQ(m_Log.Errors(), 2);
    const std::string log = LogText();
    // The expected line is built with CStartupLog's own formatter rather than spelled out here.
    const std::string line = CStartupLog::FormatLine('E', 1, 1, m_Dir, "Motor");
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_NE(log.find("Not found IOD-File: " + m_Dir), std::string::npos);

    // Once the file is there the next request loads it.
    Write("Motor.iod", "S\n1 On\n2 Off\n");
    const CVfsmType* type = m_Cache.GetType("Motor");
    ASSERT_NE(type, nullptr);
    // The second request must return the cached pointer, without loading or logging.
    EXPECT_EQ(m_Cache.GetType("Motor"), type);
    EXPECT_EQ(m_Log.Errors(), 2);
    m_Cache.Clear();
    EXPECT_EQ(m_Cache.Size(), 0);
}

TEST_F(VfsmTypeFiles, MissingStrLogsErrorTwoAndLoads) {
    Write("Motor.iod", "S\n1 On\n2 Off\n");
    const CVfsmType* type = m_Cache.GetType("Motor");
    ASSERT_NE(type, nullptr);
    // Only error 2: the ".iod" exists.
    EXPECT_EQ(m_Log.Errors(), 1);
    EXPECT_NE(LogText().find("Not found STR-File: " + m_Dir), std::string::npos);
    ASSERT_NE(type->ProgramText(1), nullptr);
    // With no ".str", state 1 gets the default "S1N2V1", which compiles to one transition to state
    // 2; state 2 has no program.
    EXPECT_EQ(*type->ProgramText(1), "S1N2V1");
    EXPECT_EQ(type->ProgramText(2), nullptr);
    const CStateProgram* program = type->Program(1);
    ASSERT_NE(program, nullptr);
    ASSERT_EQ(program->m_Transitions.size(), 1u);
    EXPECT_EQ(program->m_Transitions[0].m_Target, 2);
}

TEST_F(VfsmTypeFiles, IodWithoutStatesIsNotLoaded) {
    Write("T.iod", "I\n1 a 1 1 0\n");
    Write("T.str", "S1\n");
    // No S section means no state table; both files exist, so the failure logs no error.
    EXPECT_EQ(m_Cache.GetType("T"), nullptr);
    EXPECT_EQ(m_Log.Errors(), 0);
}

TEST_F(VfsmTypeFiles, MoreStrLinesThanStatesIsNotLoaded) {
    Write("T.iod", "S\n1 One\n");
    // One state: at the third line two earlier lines already exceed it and loading stops; the
    // failed type is not cached, so the next GetType reads the rewritten file.
    Write("T.str", "S1N1V1\nS2N1V1\nS3N1V1\n");
    EXPECT_EQ(m_Cache.GetType("T"), nullptr);
    Write("T.str", "S1N1V1\nS2N1V1");  // two lines, the second unused
    EXPECT_NE(m_Cache.GetType("T"), nullptr);
}

// ---- programs -----------------------------------------------------------------

std::vector<int> Bits(const CBitSet& set) {
    std::vector<int> bits;
    // The loop ends when NextSet gives a negative index, so this lists the set bits in ascending
    // order.
    for (int i = set.NextSet(0); i >= 0; i = set.NextSet(i + 1)) bits.push_back(i);
    return bits;
}

std::vector<std::vector<int>> Conditions(const std::vector<CBitSet>& masks) {
    std::vector<std::vector<int>> result;
    for (const CBitSet& m : masks) result.push_back(Bits(m));
    return result;
}

TEST(VfsmProgram, CompiledExample) {
    // Ten inputs and ten outputs, so every number in the text is in range.
    const CStateProgram p = CStateProgram::Compile("S3E2E5X4N1V2&7V9N4V3", 10, 10);
    EXPECT_EQ(p.m_Entry, (std::vector<int>{2, 5}));
    EXPECT_EQ(p.m_Exit, (std::vector<int>{4}));
    EXPECT_TRUE(p.m_ClearInputs.empty());
    EXPECT_FALSE(p.m_ChainStop);
    EXPECT_TRUE(p.m_InputActions.empty());
    ASSERT_EQ(p.m_Transitions.size(), 2u);
    EXPECT_EQ(p.m_Transitions[0].m_Target, 1);
    // N1 has two alternatives, V2&7 and V9, one mask each; N4V3 has one.
    EXPECT_EQ(Conditions(p.m_Transitions[0].m_Conditions),
              (std::vector<std::vector<int>>{{2, 7}, {9}}));
    EXPECT_EQ(p.m_Transitions[1].m_Target, 4);
    EXPECT_EQ(Conditions(p.m_Transitions[1].m_Conditions), (std::vector<std::vector<int>>{{3}}));
    // Masks are sized like the virtual input, up to input count + 1, so Highest is 10 + 1.
    EXPECT_EQ(p.m_Transitions[0].m_Conditions[0].Highest(), 11);

    CBitSet input(11);
    // No bit set: nothing fires. Bit 3 alone satisfies transition 1; adding 2 does not yet
    // complete 2&7; once 7 is set transition 0 holds as well and, being first, wins.
    EXPECT_EQ(p.FindTransition(input), -1);
    input.Set(3);
    EXPECT_EQ(p.FindTransition(input), 1);
    input.Set(2);
    EXPECT_EQ(p.FindTransition(input), 1);
    input.Set(7);
    EXPECT_EQ(p.FindTransition(input), 0);
}

TEST(VfsmProgram, CompiledLists) {
    struct Case {
        const char* program;
        std::vector<int> entry, exit, clear;
        bool chainStop;
    } cases[] = {
        {"S1E5E2", {2, 5}, {}, {}, false},            // ascending whatever the text order
        {"S1E2E2X3X1X3", {2}, {1, 3}, {}, false},     // each once
        {"S1E0E6E99999999999X2", {}, {2}, {}, false},  // outputs of the type only (1..5)
        {"S1C3C1C7C99B0", {}, {}, {1, 3}, true},      // inputs 0..6 exist in the virtual input
        {"S1B", {}, {}, {}, false},                  // a letter with nothing after it is no piece
        {"S1", {}, {}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        // Five inputs and five outputs: numbers outside the type are dropped, duplicates kept
        // once, lists sorted, and m_ClearMask must hold the same numbers as m_ClearInputs.
        const CStateProgram p = CStateProgram::Compile(c.program, 5, 5);
        EXPECT_EQ(p.m_Entry, c.entry);
        EXPECT_EQ(p.m_Exit, c.exit);
        EXPECT_EQ(p.m_ClearInputs, c.clear);
        EXPECT_EQ(Bits(p.m_ClearMask), c.clear);
        EXPECT_EQ(p.m_ChainStop, c.chainStop);
    }
}

TEST(VfsmProgram, InputActionGroups) {
    // Two A groups: A4A1 with conditions v1&2 and v3, then A2 with v4; the N3V5 after it is a
    // transition.
    const CStateProgram p = CStateProgram::Compile("S2A4A1v1&2v3A2v4N3V5", 6, 6);
    ASSERT_EQ(p.m_InputActions.size(), 2u);
    EXPECT_EQ(p.m_InputActions[0].m_Outputs, (std::vector<int>{1, 4}));
    EXPECT_EQ(Conditions(p.m_InputActions[0].m_Conditions),
              (std::vector<std::vector<int>>{{1, 2}, {3}}));
    EXPECT_EQ(p.m_InputActions[1].m_Outputs, (std::vector<int>{2}));
    // The conditions of the last group run on over the transition text.
    EXPECT_EQ(Conditions(p.m_InputActions[1].m_Conditions), (std::vector<std::vector<int>>{{4}}));
    ASSERT_EQ(p.m_Transitions.size(), 1u);
    EXPECT_EQ(p.m_Transitions[0].m_Target, 3);

    std::vector<int> numbers;
    ASSERT_TRUE(CProgramText::InputActionOutputs("S2A4A1v1&2v3A2v4N3V5", 0, numbers));
    // The text query gives outputs in text order, 4 then 1, while the compiled group sorts them to
    // 1 and 4.
    EXPECT_EQ(numbers, (std::vector<int>{4, 1}));
    ASSERT_TRUE(CProgramText::InputActionCondition("S2A4A1v1&2v3A2v4N3V5", 0, 1, numbers));
    EXPECT_EQ(numbers, (std::vector<int>{3}));
    // Group 0 has only conditions 0 and 1, and there is no group 2.
    EXPECT_FALSE(CProgramText::InputActionCondition("S2A4A1v1&2v3A2v4N3V5", 0, 2, numbers));
    EXPECT_FALSE(CProgramText::InputActionOutputs("S2A4A1v1&2v3A2v4N3V5", 2, numbers));
}

TEST(VfsmProgram, TextQueries) {
    const std::string program = "S3E2E5X4N1V2&7V9N4V3";
    int target = -1;
    std::vector<int> numbers;
    // Transitions count from 0 in text order: index 1 is N4.
    ASSERT_TRUE(CProgramText::TransitionTarget(program, 1, target));
    EXPECT_EQ(target, 4);
    EXPECT_FALSE(CProgramText::TransitionTarget(program, 2, target));
    EXPECT_FALSE(CProgramText::TransitionTarget(program, -1, target));
    ASSERT_TRUE(CProgramText::TransitionCondition(program, 0, 0, numbers));
    EXPECT_EQ(numbers, (std::vector<int>{2, 7}));
    EXPECT_FALSE(CProgramText::TransitionCondition(program, 0, 2, numbers));
    ASSERT_TRUE(CProgramText::ActionList(program, 'E', numbers));
    EXPECT_EQ(numbers, (std::vector<int>{2, 5}));
    // The program has no B letter, so that list does not exist.
    EXPECT_FALSE(CProgramText::ActionList(program, 'B', numbers));

    // Through the type, on state numbers.
    CVfsmType type("T");
    // The line for state 3 is third and the empty line after it unused; states 1 and 2 get "S1"
    // and "S2", programs without transitions.
    ASSERT_TRUE(type.LoadFromText(std::string("S\n1 a\n2 b\n3 c\n"),
                                  std::string("S1\nS2\nS3E2E5X4N1V2&7V9N4V3\n")));
    ASSERT_TRUE(type.TransitionTarget(3, 0, target));
    EXPECT_EQ(target, 1);
    ASSERT_TRUE(type.TransitionCondition(3, 0, 1, numbers));
    EXPECT_EQ(numbers, (std::vector<int>{9}));
    EXPECT_FALSE(type.TransitionTarget(2, 0, target));  // "S2": no transitions
    EXPECT_FALSE(type.ActionList(4, 'E', numbers));     // no such state
}

TEST(VfsmProgram, ConditionsOnMissingInputsNeverHold) {
    // Inputs 1..3 exist; the virtual input has bits 0..4.
    const CStateProgram p = CStateProgram::Compile("S1N2V9N3V1&70000V2N4V4", 3, 3);
    // V9 names a bit beyond the virtual input, so N2 is expected to keep no condition; V1&70000 is
    // dropped whole for the same reason, leaving N3 with V2; V4 is kept because bit 4 exists.
    ASSERT_EQ(p.m_Transitions.size(), 3u);
    EXPECT_TRUE(p.m_Transitions[0].m_Conditions.empty());
    EXPECT_EQ(Conditions(p.m_Transitions[1].m_Conditions), (std::vector<std::vector<int>>{{2}}));
    EXPECT_EQ(Conditions(p.m_Transitions[2].m_Conditions), (std::vector<std::vector<int>>{{4}}));
    CBitSet input(4);
    input.Set(1);
    // Bit 1 alone completes nothing: N2 has no condition and N3 needs bit 2.
    EXPECT_EQ(p.FindTransition(input), -1);
    input.Set(2);
    EXPECT_EQ(p.FindTransition(input), 1);
}

// ---- hostile files ------------------------------------------------------------

TEST_F(VfsmTypeFiles, HostileInputNeverCrashes) {
    // 1 << 20 characters, far beyond the line limit of the type files.
    const std::string megaLine(1 << 20, 'S');
    std::string garbage;
    // Deterministic bytes, so a failing run repeats exactly.
    for (int i = 0; i < 4096; ++i) garbage += static_cast<char>((i * 37 + 11) % 256);
    struct Case {
        const char* name;
        std::string iod, str;
        bool loads;
    } cases[] = {
        {"both empty", "", "", false},
        {"garbage iod", garbage, "S1\n", false},
        {"garbage str", "S\n1 a\n", garbage, false},
        {"garbage str, many states", "S\n1 a\n" +
                                         [] {
                                             std::string s;
                                             for (int i = 2; i < 400; ++i)
                                                 s += std::to_string(i) + " s\n";
                                             return s;
                                         }(),
         garbage, true},
        {"mega line in iod", "S\n1 a\n9" + megaLine + "\n2 b\n", "S1N1V1\nS2N2V1\n", true},
        {"mega program line", "S\n1 a\n", "S1" + std::string(1 << 20, '7') + "\nS1\n", false},
        {"mega unused line", "S\n1 a\n", "S1N1V1\n" + megaLine, true},
        {"huge numbers", "I\n99999999999999999999 a 99999999999 ~99999999999999 9\nS\n"
                         "99999999999999999999 x\n1 y\n",
         "S99999999999999999999E1\nS1N99999999999999999999V99999999999&1\n", true},
        {"negative numbers", "I\n-1 a 1 1 1\nO\n-5 o 1 1\nS\n-1 x\n1 y\n", "S-1\nS1E-3N-2V-1\n",
         true},
        {"letters only", "HBIOSC\nBIOS\nS\n1 SSSS\n", "S1SSEXNVAv&A\n", true},
        {"no line feed at all", "S 1 a", "", true},
        {"nul bytes", std::string("S\n1 a\0b\n", 8), std::string("S1E1\0N2\n", 8), true},
        {"program of separators only", "S\n1 a\n2 b\n", "S1NNVV&&AAvvEEXXCCBB\nS2N\n", true},
    };
    // In "mega line in iod" the long line is cut at the line limit and holds one word, too few for
    // a state entry, yet it counts toward the section. "mega unused line" loads because the last
    // line is never used. "no line feed at all" is the one line "S 1 a", which opens an S section
    // with no entries: zero states but a table, so it loads.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write("H.iod", c.iod);
        Write("H.str", c.str);
        CVfsmType type("H");
        // A null log: Load must work without one.
        ASSERT_EQ(type.Load(m_Dir, nullptr), c.loads);
        // Runs from -1 to one past the count so out-of-range states are asked too and must give
        // null.
        for (int s = -1; s <= type.StateCount() + 1; ++s) {
            const CStateProgram* p = type.Program(s);
            if (!p) continue;
            // Sized like the type's own virtual input, with bit 1 set so FindTransition has
            // something to test.
            CBitSet input(type.InputCount() + 1);
            input.Set(1);
            p->FindTransition(input);
            // Every mask bit must stay at most input count + 1, and every entry output must exist
            // in the type.
            for (const CTransition& t : p->m_Transitions)
                for (const CBitSet& m : t.m_Conditions) EXPECT_LE(m.Highest(), type.InputCount() + 1);
            for (int n : p->m_Entry) EXPECT_NE(type.Output(n), nullptr);
        }
    }
}

TEST_F(VfsmTypeFiles, HostileProgramDetails) {
    // The separators-only program: every list is empty and the one transition
    // (to 0, from the empty number) has no condition, so it never fires.
    const CStateProgram p = CStateProgram::Compile("S1NNVV&&AAvvEEXXCCBB", 2, 2);
    EXPECT_TRUE(p.m_Entry.empty());
    EXPECT_FALSE(p.m_ChainStop);  // "BB" at the end: no piece after it
    ASSERT_EQ(p.m_Transitions.size(), 1u);
    EXPECT_EQ(p.m_Transitions[0].m_Target, 0);
    EXPECT_TRUE(p.m_Transitions[0].m_Conditions.empty());
    EXPECT_EQ(p.FindTransition(CBitSet(3)), -1);
    // "V&" is a condition that names no input: it holds whatever the input.
    const CStateProgram always = CStateProgram::Compile("S1N2V&", 2, 2);
    ASSERT_EQ(always.m_Transitions.size(), 1u);
    EXPECT_EQ(always.FindTransition(CBitSet(3)), 0);
}

TEST_F(VfsmTypeFiles, DirectoryAsTypeFile) {
    // Directories carry the type file names; whether or not fopen accepts them, no text is read,
    // so there is no S section and Load fails.
    fs::create_directory(m_Dir + "D.iod");
    fs::create_directory(m_Dir + "D.str");
    CVfsmType type("D");
    EXPECT_FALSE(type.Load(m_Dir, &m_Log));
}

}  // namespace
}  // namespace rn
