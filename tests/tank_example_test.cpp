// The sample application in examples/tank: its configuration and its type
// load without a message in the start-up log, and every object is there.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/files/vfsm_type.h"
#include "core/system/vfsm_system.h"
#include "tests/support/paths.h"
#include "tests/support/temp_dir.h"

namespace rn {
namespace {

namespace fs = std::filesystem;

std::string ExampleDir() {
    return (fs::path(testing::SourceDir()) / "examples" / "tank").string() + "/";
}

TEST(TankExample, TypeFileReads) {
    CVfsmType type("Tank");
    CStartupLog log;
    ASSERT_TRUE(type.Load(ExampleDir(), &log));
    EXPECT_EQ(log.Errors(), 0);
    EXPECT_EQ(type.AssocItemCount(), 5);
    EXPECT_EQ(type.InputCount(), 6);
    EXPECT_EQ(type.OutputCount(), 7);
    ASSERT_EQ(type.StateCount(), 4);
    const char* const states[] = {"Start", "Filling", "Full", "Overflow"};
    for (int s = 1; s <= 4; ++s) {
        SCOPED_TRACE(s);
        EXPECT_EQ(type.StateName(s), states[s - 1]);
        EXPECT_NE(type.Program(s), nullptr);
    }
}

TEST(TankExample, ConfigurationLoadsWithoutComment) {
    // The application is copied, so that its alarm log is written into the
    // temporary directory and not into the source tree.
    testing::TempDir dir;
    for (const auto& entry : fs::directory_iterator(ExampleDir()))
        fs::copy_file(entry.path(), dir.Path(entry.path().filename().string()));
    {
        CVfsmSystem system;
        ASSERT_TRUE(system.Create(dir.Dir(), dir.Dir(), dir.Path("tank.tqd"), false));
        const struct {
            int type;
            int count;
        } counts[] = {{kTypeNI, 1}, {kTypeSWIP, 2}, {kTypeAL, 2},  // "AL" is the alarm list
                      {kTypeDO, 1}, {kTypeDAT, 1},  {kTypeNO, 1},
                      {kTypeUNIT, 3}, {kTypeVFSM, 1}};
        for (const auto& c : counts) {
            SCOPED_TRACE(c.type);
            EXPECT_EQ(system.Rtdb().CountOfType(c.type), c.count);
        }
        // Started: the machine has passed on to Filling, whose entry switched
        // the comparisons on (no level yet) and the pump on.
        const struct {
            const char* name;
            int code;
            const char* text;
        } started[] = {{"TankControl", kAttrStN, "Filling"}, {"LevelBand", kAttrStN, "UNDEF"},
                       {"LevelHigh", kAttrStN, "UNDEF"},     {"FillPump", kAttrVal, "1"},
                       {"HighLevelAlarm", kAttrStN, "NONE"}};
        for (const auto& c : started) {
            SCOPED_TRACE(c.name);
            std::string text;
            EXPECT_EQ(system.Rtdb().GetAttribute(c.name, c.code, text), kRtdbOk);
            EXPECT_EQ(text, c.text);
        }
        system.Close();
    }
    const std::string sulog = dir.Read("SULOG.TXT");
    EXPECT_NE(sulog.find("\nOk, there is no comment\n"), std::string::npos) << sulog;
}

}  // namespace
}  // namespace rn
