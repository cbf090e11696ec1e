// The diagrams of the example applications' types: the DOT text of each is
// compared with its golden file (diagram/testdata), and the real
// runnoch-diagram program draws each as SVG in which every state and every
// transition of the type can be found. Also the program's refusals.
//
// To accept a deliberate change of the DOT text, run the test with
// RUNNOCH_UPDATE_GOLDEN=1 and review the diff of diagram/testdata.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "core/files/vfsm_type.h"
#include "diagram/state_diagram.h"
#include "tests/support/paths.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace rn::diagram {
namespace {

using rn::testing::TempDir;

struct Example {
    const char* m_Directory;
    const char* m_Type;
};
const Example kExamples[] = {
    {"conveyor", "Belt"},         {"conveyor", "WarnLamp"},   {"filling_line", "Belt"},
    {"filling_line", "Tank"},     {"filling_line", "WarnLamp"}, {"tank", "Tank"},
    {"calculator", "Calc"},
};

std::string ExampleDir(const Example& e) {
    return rn::testing::SourceDir() + "/examples/" + e.m_Directory + "/";
}

TEST(DiagramGolden, ExampleTypesMatchTheirGoldenDotText) {
    for (const Example& e : kExamples) {
        SCOPED_TRACE(std::string(e.m_Directory) + "/" + e.m_Type);
        CStateDiagram d;
        std::string error;
        ASSERT_TRUE(LoadDiagram(ExampleDir(e), e.m_Type, d, error)) << error;
        const std::string dot = ToDot(d, CDetail::Actions);
        const std::string golden = rn::testing::SourceDir() + "/diagram/testdata/" +
                                   e.m_Directory + "-" + e.m_Type + ".dot";
        if (const char* update = std::getenv("RUNNOCH_UPDATE_GOLDEN"); update && *update == '1') {
            std::ofstream(golden, std::ios::binary) << dot;
        }
        EXPECT_EQ(dot, TempDir::ReadFile(golden)) << "golden file " << golden;
    }
}

// Every state (by id and name) and every transition of the type as the
// core reads it appears in the SVG the program draws.
TEST(DiagramGolden, ProgramDrawsEveryStateAndTransitionAsSvg) {
    for (const Example& e : kExamples) {
        SCOPED_TRACE(std::string(e.m_Directory) + "/" + e.m_Type);
        TempDir out;
        const auto result = rn::testing::RunProgram(
            RUNNOCH_DIAGRAM_BIN, {e.m_Type, "--types", ExampleDir(e), "-o", out.Path("d.svg")},
            out.Dir(), "", 20);
        ASSERT_EQ(result.ExitCode, 0) << result.Output;
        const std::string svg = out.Read("d.svg");
        ASSERT_NE(svg.find("<svg"), std::string::npos);
        CVfsmType type(e.m_Type);
        ASSERT_TRUE(type.Load(ExampleDir(e), nullptr));
        for (int s = 1; s <= type.StateCount(); ++s) {
            EXPECT_NE(svg.find("id=\"state_" + std::to_string(s) + "\""), std::string::npos) << s;
            EXPECT_NE(svg.find(">" + std::to_string(s) + " " + type.StateName(s) + "<"),
                      std::string::npos)
                << type.StateName(s);
            for (int b = 0;; ++b) {
                int target = 0;
                if (!type.TransitionTarget(s, b, target)) break;
                const std::string id = "tr_" + std::to_string(s) + "_" + std::to_string(target) +
                                       "_" + std::to_string(b + 1);
                EXPECT_NE(svg.find("id=\"" + id + "\""), std::string::npos) << id;
            }
        }
    }
}

// The readable form of each example type draws the same DOT text as its
// type files.
TEST(DiagramGolden, ReadableFormDrawsTheSameDiagram) {
    for (const Example& e : kExamples) {
        SCOPED_TRACE(std::string(e.m_Directory) + "/" + e.m_Type);
        const auto result = rn::testing::RunProgram(
            RUNNOCH_DIAGRAM_BIN,
            {ExampleDir(e) + e.m_Type + ".vfsm", "--format", "dot", "--detail", "actions"}, ExampleDir(e), "", 20);
        ASSERT_EQ(result.ExitCode, 0) << result.Output;
        const std::string golden = rn::testing::SourceDir() + "/diagram/testdata/" + e.m_Directory + "-" +
                                   e.m_Type + ".dot";
        EXPECT_EQ(result.Output, TempDir::ReadFile(golden));
    }
}

TEST(DiagramGolden, ProgramRefusesUnreadableAndInconsistentTypesWithExitTwo) {
    TempDir dir;
    dir.Write("Bad.iod", "I\n1 In 1 1 0\n\nO\n1 Out 1 1\n\nS\n1 S_A\n2 S_B\n");
    dir.Write("Bad.str", "S1N3V1\nS2N1V1\n");
    dir.Write("NoStr.iod", "S\n1 S_A\n");
    dir.Write("Broken.vfsm", "type Broken\nstate A\n  Nothing -> A\n");
    struct Case {
        std::vector<std::string> m_Args;
        const char* m_Expected;
    };
    const Case cases[] = {
        {{"Bad", "--types", dir.Dir()}, "leads to state 3"},
        {{"NoStr", "--types", dir.Dir()}, "NoStr.str: No such file"},
        {{"Missing", "--types", dir.Dir()}, "Missing.iod: No such file"},
        {{"Bad"}, "TYPE and --types, or a FILE.vfsm, are needed"},
        {{"Bad", "--types", dir.Dir(), "--format", "pdf"}, "--format must be svg or dot"},
        {{"Broken.vfsm"}, "Broken.vfsm:3:3: error: unknown input 'Nothing'"},
        {{"Missing.vfsm"}, "Missing.vfsm: cannot be read"},
        {{"Bad", "--types"}, "missing value after --types"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_Expected);
        const auto result = rn::testing::RunProgram(RUNNOCH_DIAGRAM_BIN, c.m_Args, dir.Dir(), "", 20);
        EXPECT_EQ(result.ExitCode, 2) << result.Output;
        EXPECT_NE(result.Output.find(c.m_Expected), std::string::npos) << result.Output;
    }
}

}  // namespace
}  // namespace rn::diagram
