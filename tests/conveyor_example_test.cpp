// The sample application in examples/conveyor: its type files read as the
// README describes them, and its configuration loads without a message.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/files/vfsm_type.h"
#include "core/system/vfsm_system.h"
#include "core/objects/object_factory.h"
#include "tests/support/paths.h"

namespace rn {
namespace {

namespace fs = std::filesystem;

// Ends in a slash because file names are appended to these directory strings as plain text, as the
// copy's directory is below.
std::string ExampleDir() {
    return (fs::path(testing::SourceDir()) / "examples" / "conveyor").string() + "/";
}

// For each sample type, compares the counts read from its type files with the table and checks
// every state's name and program.
TEST(ConveyorExample, TypeFilesRead) {
    struct Case {
        const char* type;
        int items, inputs, outputs;
        std::vector<std::string> states;
    };
    static const Case kCases[] = {
        {"Belt", 5, 6, 4, {"Stopped", "Running", "Full", "TimedOut"}},
        {"WarnLamp", 3, 4, 4, {"Dark", "Warning", "CallOperator"}},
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
        ASSERT_EQ(type.StateCount(), static_cast<int>(c.states.size()));
        // States are numbered from 1, so state s is matched with c.states[s - 1]; for Belt, state
        // 2 must be "Running".
        for (int s = 1; s <= type.StateCount(); ++s) {
            EXPECT_EQ(type.StateName(s), c.states[s - 1]);
            ASSERT_NE(type.ProgramText(s), nullptr) << "state " << s;
            // rfind at position 0 only tests a prefix: the program text of state 3 must begin with
            // "S3".
            EXPECT_EQ(type.ProgramText(s)->rfind("S" + std::to_string(s), 0), 0u);
            EXPECT_NE(type.Program(s), nullptr) << "state " << s;
        }
        // Each input and output must name an associated item within 1..items, which is 1..5 for
        // Belt and 1..3 for WarnLamp.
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
    // mkdtemp replaces the six X characters in place and returns null on failure, so pattern then
    // holds the new directory's path for the copy and the final removal.
    char pattern[] = "/tmp/conveyor_example.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    // Loaded from a copy: the stored parameters create their files beside the
    // configuration.
    const std::string data = std::string(pattern) + "/";
    // Stored parameter files are not copied, so the parameter starts from its initial value and
    // the timer constant below reads 30.
    for (const auto& entry : fs::directory_iterator(ExampleDir()))
        if (entry.is_regular_file() && entry.path().extension() != ".par")
            fs::copy_file(entry.path(), fs::path(data) / entry.path().filename());
    {
        CVfsmSystem system;
        ASSERT_TRUE(system.Create(data, data, data + "conveyor.tqd", false));
        EXPECT_EQ(system.Rtdb().CountOfType(kTypeDI), 3);
        EXPECT_EQ(system.Rtdb().CountOfType(kTypeDO), 3);
        EXPECT_EQ(system.Rtdb().CountOfType(kTypeTI), 1);
        EXPECT_EQ(system.Rtdb().CountOfType(kTypePAR), 1);
        // The timer takes the parameter's initial value as its constant.
        std::string text;
        EXPECT_EQ(system.Rtdb().GetAttribute("RunTimer", kAttrCnC, text), 0);
        EXPECT_EQ(text, "30");
        // The state machines are there once the core has their class.
        const bool haveMachines = CreateObjectOfType(kTypeVFSM, "x")->GetType() == kTypeVFSM;
        EXPECT_EQ(system.Rtdb().CountOfType(kTypeVFSM), haveMachines ? 2 : 0);
        EXPECT_EQ(system.StartupLog().Errors(), 0);
        EXPECT_EQ(system.StartupLog().Warnings(), 0);
        EXPECT_EQ(system.StartupLog().Informations(), 0);
        // Closed inside the block, so the system is closed and destroyed before its directory is
        // removed.
        system.Close();
    }
    // Removes the copy together with any files the load created beside it.
    fs::remove_all(pattern);
}

}  // namespace
}  // namespace rn
