// The sample application in examples/conveyor: its type files read as the
// README describes them, and its configuration loads without a message.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/files/vfsm_type.h"
#include "core/model/vfsm_system.h"
#include "core/objects/object_factory.h"
#include "tests/support/paths.h"

namespace rn {
namespace {

namespace fs = std::filesystem;

std::string ExampleDir() {
    return (fs::path(testing::SourceDir()) / "examples" / "conveyor").string() + "/";
}

TEST(ConveyorExample, TypeFilesRead) {
    struct Case {
        const char* type;
        int items, inputs, outputs;
        const char* states[3];
    };
    static const Case kCases[] = {
        {"Belt", 4, 5, 2, {"Stopped", "Running", "Full"}},
        {"WarnLamp", 3, 3, 4, {"Dark", "Warning", "CallOperator"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.type);
        CVfsmType type(c.type);
        CStartupLog log;
        ASSERT_TRUE(type.Load(ExampleDir(), &log));
        EXPECT_EQ(log.Errors(), 0);
        EXPECT_EQ(type.AssocItemCount(), c.items);
        EXPECT_EQ(type.InputCount(), c.inputs);
        EXPECT_EQ(type.OutputCount(), c.outputs);
        ASSERT_EQ(type.StateCount(), 3);
        for (int s = 1; s <= 3; ++s) {
            EXPECT_EQ(type.StateName(s), c.states[s - 1]);
            ASSERT_NE(type.ProgramText(s), nullptr) << "state " << s;
            EXPECT_EQ(type.ProgramText(s)->rfind("S" + std::to_string(s), 0), 0u);
            EXPECT_NE(type.Program(s), nullptr) << "state " << s;
        }
        for (int n = 1; n <= type.InputCount(); ++n) {
            const int item = type.Input(n)->m_AssocItem;
            EXPECT_TRUE(item >= 1 && item <= c.items) << "input " << n;
        }
        for (int n = 1; n <= type.OutputCount(); ++n) {
            const int item = type.Output(n)->m_AssocItem;
            EXPECT_TRUE(item >= 1 && item <= c.items) << "output " << n;
        }
    }
}

TEST(ConveyorExample, ConfigurationLoadsWithoutMessages) {
    char pattern[] = "/tmp/conveyor_example.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string data = std::string(pattern) + "/";
    {
        CVfsmSystem system;
        ASSERT_TRUE(system.Create(ExampleDir(), data, ExampleDir() + "conveyor.tqd", false));
        EXPECT_EQ(system.Rtdb().CountOfType(kTypeDI), 3);
        EXPECT_EQ(system.Rtdb().CountOfType(kTypeDO), 3);
        // The state machines are there once the core has their class.
        const bool haveMachines = CreateObjectOfType(kTypeVFSM, "x")->GetType() == kTypeVFSM;
        EXPECT_EQ(system.Rtdb().CountOfType(kTypeVFSM), haveMachines ? 2 : 0);
        EXPECT_EQ(system.StartupLog().Errors(), 0);
        EXPECT_EQ(system.StartupLog().Warnings(), 0);
        EXPECT_EQ(system.StartupLog().Informations(), 0);
        system.Close();
    }
    fs::remove_all(pattern);
}

}  // namespace
}  // namespace rn
