// Alarm texts with "IDS_" names, resolved through "resource.h" and
// "stringres.src" beside the configuration. A test program of its own: the
// name table is read once per process, so no other test may have read a
// "resource.h" first.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/files/startup_log.h"
#include "core/model/rtdb.h"
#include "core/model/services.h"
#include "core/system/config_loader.h"
#include "core/objects/alarm.h"
#include "core/objects/alarm_text.h"
#include "tests/support/temp_dir.h"

namespace rn {
namespace {

// A string table with base `base` holding `strings` (numbers base*65536+i).
std::string StringTable(uint16_t base, const std::vector<std::string>& strings) {
    std::string b;
    auto put32 = [&b](uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(char(v >> (8 * i)));
    };
    uint32_t offset = 4 * uint32_t(strings.size()) + 2;
    for (const std::string& s : strings) {
        put32(offset);
        offset += uint32_t(s.size()) + 1;
    }
    b.push_back(char(base & 0xFF));
    b.push_back(char(base >> 8));
    for (const std::string& s : strings) b += s + '\0';
    return b;
}

TEST(AlarmResources, IdsNamesResolveThroughTheStringResources) {
    testing::TempDir dir;
    dir.Write("resource.h",
              "#define IDS_PUMP_ON 65536\n"
              "#define IDS_LEVEL_HIGH    65537\n"
              "#define IDS_WRONG_BASE 131072\n"
              "#define IDS_PAST_END 65547\n");
    dir.Write("stringres.src", StringTable(1, {"Pump on", "level high"}));
    const struct {
        const char* name;
        const char* text;      // the Text entry
        const char* composed;  // .Txt after loading
        const char* warned;    // name of warning 27, or nullptr
    } cases[] = {
        {"R1", "IDS_PUMP_ON failed", "Pump on failed ", nullptr},
        {"R2", "Tank IDS_LEVEL_HIGH", "Tank level high ", nullptr},
        {"R3", "IDS_NOT_DEFINED x", "<IDS_NOT_DEFINED>x ", "IDS_NOT_DEFINED"},
        {"R4", "IDS_WRONG_BASE", "<IDS_WRONG_BASE>", "IDS_WRONG_BASE"},
        {"R5", "IDS_PAST_END y", "<IDS_PAST_END>y ", "IDS_PAST_END"},
    };
    std::string config = "H TARVENHOLT\n";
    for (const auto& c : cases)
        config += std::string("AL 0 0 ") + c.name + "\n    Text = " + c.text + "\n    Cat = 0\n";
    config += "END\n";
    dir.Write("plant.tqd", config);

    CStartupLog log;
    ASSERT_TRUE(log.Open(dir.Path("SULOG.TXT"), "plant.tqd"));
    CRtdb rtdb;
    CAlarmTextList texts;
    Services().Log = &log;
    Services().Rtdb = &rtdb;
    Services().AlarmTexts = &texts;
    ASSERT_TRUE(LoadConfiguration(rtdb, dir.Path("plant.tqd")));
    rtdb.LinkAll();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        ASSERT_EQ(rtdb.GetAttribute(c.name, kAttrTxt, text), kRtdbOk);
        EXPECT_EQ(text, c.composed);
    }
    // Warnings 27 are numbered in the order the alarms were read.
    int number = 0;
    const std::string sulog = dir.Read("SULOG.TXT");
    for (const auto& c : cases) {
        if (!c.warned) continue;
        const std::string line = CStartupLog::FormatLine('W', ++number, 27, c.warned, c.name);
        EXPECT_NE(sulog.find(line), std::string::npos) << line << "in\n" << sulog;
    }
    EXPECT_EQ(log.Warnings(), number);

    // The same resolution, called directly.
    std::string text = "stale";
    EXPECT_TRUE(ResolveAlarmResource("IDS_PUMP_ON", "X", text));
    EXPECT_EQ(text, "Pump on");
    EXPECT_FALSE(ResolveAlarmResource("IDS_NOT_DEFINED", "X", text));
    EXPECT_EQ(text, "");

    rtdb.DestroyAll();
    texts.Clear();
    Services() = CServices();
    log.Close();
}

}  // namespace
}  // namespace rn
