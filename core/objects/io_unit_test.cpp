/*
 * Tests the I/O unit against its configuration reader, the startup log and a fully loaded system,
 * and adds smaller checks of an extended data object and a table. Each ReadConfig case opens a
 * fresh startup log in a temporary directory, installs it in Services() only for the read, and
 * compares the logged message lines and the stored attributes. The channel test writes a whole
 * configuration file, builds a CVfsmSystem from it and then inspects the linked unit, an attached
 * handler, and the log written on Close.
 */
#include "core/objects/io_unit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/files/startup_log.h"
#include "core/model/server.h"
#include "core/model/services.h"
#include "core/objects/extended_data.h"
#include "core/objects/io_handler.h"
#include "core/system/vfsm_system.h"
#include "tests/support/startup_log_lines.h"
#include "tests/support/temp_dir.h"
#include "tests/support/recording_server.h"

namespace rn {
namespace {

using rn::testing::LogLine;
using rn::testing::MessageLines;

using rn::testing::TempDir;

using FakeServer = test::CRecordingServer;

// Records, in order, every change the unit forwards to it, so the test can compare the source and
// value it received.
class ObservingHandler : public CIO_Handler {
public:
    void OnObservedChange(CItem* source, int32_t value) override {
        m_Seen.push_back({source, value});
    }
    std::vector<std::pair<CItem*, int32_t>> m_Seen;
};

TEST(IoUnit, ReadConfigAndItsMessages) {
    // These are the fixed message texts; each expected log line appends the offending keyword to
    // one of them.
    const std::string e20 = "Missing attribute or no spaces around equal sign:  ";
    const std::string e21 = "Wrong attribute name, expected:  ";
    const std::string w25 = "Attribute not defined:  ";
    // Each case gives the block's lines, whether the block is accepted, the expected Type,
    // CommPort and PhysAddr texts, the channel count and the expected log lines. Refused cases
    // expect the constructor's defaults, because nothing is stored.
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        bool accepted;
        const char* kind;
        const char* port;
        const char* address;
        int channels;
        std::vector<std::string> log;
    };
    // In "complete", CommPort comes before Type, and the two entries after PhysAddr give two
    // channels whatever their keyword. In the second case the repeated Type after PhysAddr becomes
    // a channel rather than a new kind.
    const Case kCases[] = {
        {"complete", {"  CommPort = \"COM1\"", "  Type = AI4", "  PhysAddr = 5", "  Ch1 = A",
                      "  Anything = B"}, true, "AI4", "COM1", "5", 2, {}},
        {"keywords after PhysAddr are channels", {"  Type = X", "  CommPort = Y",
                                                  "  PhysAddr = 1", "  Type = Z"},
         true, "X", "Y", "1", 1, {}},
        {"missing Type and CommPort", {"  PhysAddr = 3", "  C = A"}, true, "", "None", "3", 1,
         {LogLine("W1", "25", w25 + "Type", "U"), LogLine("W2", "25", w25 + "CommPort", "U")}},
        {"no PhysAddr: no channels", {"  Type = X", "  CommPort = Y"}, true, "X", "Y", "0", 0,
         {LogLine("W1", "25", w25 + "PhysAddr", "U")}},
        {"unknown keyword", {"  Type = X", "  Colour = red", "  CommPort = Y", "  PhysAddr = 1"},
         false, "", "None", "0", 0, {LogLine("E1", "21", e21 + "Colour", "U")}},
        {"short channel entry", {"  Type = X", "  CommPort = Y", "  PhysAddr = 1", "  C ="},
         false, "", "None", "0", 0, {LogLine("E1", "20", e20 + "C", "U")}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        CStartupLog log;
        ASSERT_TRUE(log.Open(dir.Path("SULOG.TXT"), "test.tqd"));
        // The unit logs through Services().Log, so the log is installed just for ReadConfig and
        // removed again before it is closed and read back.
        Services().Log = &log;
        C_UNIT unit("U");
        EXPECT_EQ(unit.ReadConfig(c.lines), c.accepted);
        Services().Log = nullptr;
        ASSERT_TRUE(log.Close());
        EXPECT_EQ(MessageLines(dir.Read("SULOG.TXT")), c.log);
        std::string text;
        EXPECT_EQ(unit.GetKindName(text), c.kind);
        EXPECT_TRUE(unit.GetAttribute(kAttrTyp, text));
        EXPECT_EQ(text, c.kind);
        EXPECT_TRUE(unit.GetAttribute(kAttrCom, text));
        EXPECT_EQ(text, c.port);
        EXPECT_TRUE(unit.GetAttribute(kAttrPAd, text));
        EXPECT_EQ(text, c.address);
        EXPECT_EQ(unit.GetItemCount(), c.channels);
        // A unit answers none of these codes, and none of them can be written.
        for (int code : {kAttrAll, kAttrVal, kAttrTrc, kAttrDat}) {
            EXPECT_FALSE(unit.GetAttribute(code, text));
            EXPECT_FALSE(unit.SetAttribute(code, "1"));
        }
    }
}

TEST(IoUnit, ChannelsAndHandler) {
    TempDir dir;
    std::filesystem::create_directory(dir.Path("types"));
    std::filesystem::create_directory(dir.Path("data"));
    // Panel's second channel names an object that does not exist, and the table Loop lists itself
    // as its only element.
    dir.Write("plant.tqd",
              "H TARVENHOLT\n"
              "DI 1 1 Button\n  Invert = 0\n"
              "DO 1 2 Lamp\n  Invert = 0\n"
              "UNIT 2 1 Panel\n"
              "  Type = DIO\n  CommPort = None\n  PhysAddr = 5\n"
              "  C1 = Button\n  C2 = Nothing\n  C3 = Lamp\n"
              "TAB 3 1 Loop\n  E = Loop\n"
              "END\n");
    CVfsmSystem system;
    ASSERT_TRUE(system.Create(dir.Path("types/"), dir.Path("data/"), dir.Path("plant.tqd"),
                              false));
    // Create has linked the unit by now, so its channel slots already hold the resolved objects.
    auto* unit = dynamic_cast<C_UNIT*>(system.Rtdb().Find("Panel"));
    ASSERT_NE(unit, nullptr);
    CItem* button = system.Rtdb().Find("Button");
    CItem* lamp = system.Rtdb().Find("Lamp");
    // Three slots although only two names resolve: the unresolved channel stays in the table as a
    // null slot.
    EXPECT_EQ(unit->GetItemCount(), 3);
    EXPECT_EQ(unit->GetItemAt(1), button);
    EXPECT_EQ(unit->GetItemAt(2), nullptr);
    EXPECT_EQ(unit->GetItemAt(3), lamp);
    EXPECT_EQ(unit->GetItemAt(0), nullptr);
    EXPECT_EQ(unit->GetItemAt(4), nullptr);
    std::string text;
    EXPECT_EQ(system.Rtdb().GetAttribute("Panel", kAttrAIL, text), kRtdbOk);
    // Read through the RTDB, the channel list gives one line per slot, with "NONE " for the
    // missing object.
    EXPECT_EQ(text, "DI Button\nNONE \nDO Lamp\n");
    // The physical address is read-only, and the RTDB reports that as having no such writable
    // attribute.
    EXPECT_EQ(system.Rtdb().SetAttribute("Panel", kAttrPAd, "6"), kRtdbNoAttribute);

    {
        ObservingHandler handler;
        // Before Attach the handler reports -1 as its unit address; after it, the unit's PhysAddr
        // of 5.
        EXPECT_EQ(handler.UnitAddress(), -1);
        unit->OnObservedChange(button, 1);  // no handler yet: nothing
        ASSERT_TRUE(handler.Attach(unit));
        EXPECT_EQ(unit->Handler(), &handler);
        EXPECT_EQ(handler.UnitAddress(), 5);
        // The handler's channel view is 0-based, whereas GetItemAt is 1-based: ChannelObject(0)
        // equals GetItemAt(1).
        EXPECT_EQ(handler.ChannelObject(0), button);
        EXPECT_EQ(handler.ChannelObject(1), nullptr);
        EXPECT_EQ(handler.ChannelObject(2), lamp);
        unit->OnObservedChange(button, 17);
        EXPECT_EQ(handler.m_Seen, (std::vector<std::pair<CItem*, int32_t>>{{button, 17}}));
    }
    EXPECT_EQ(unit->Handler(), nullptr);  // a destroyed handler leaves the unit

    // A table that selects itself answers the default value instead of
    // recursing without end.
    auto* loop = dynamic_cast<C_TAB*>(system.Rtdb().Find("Loop"));
    ASSERT_NE(loop, nullptr);
    loop->SetValue(0);
    EXPECT_EQ(loop->GetData().GetLong(), 0);
    system.Close();
    // The log holds a single message, for the unresolved channel; the file is read only after
    // Close.
    EXPECT_EQ(MessageLines(dir.Read("data/SULOG.TXT")),
              (std::vector<std::string>{LogLine("W1", "19", "No Assoc.Item at obj: # 2", "Panel")}));
}

TEST(ExtendedData, BlockAndValue) {
    struct Case {
        const char* size;
        bool accepted;
        int32_t blockSize;
    };
    // Sizes that are zero, negative or not numeric are accepted without a block. The oversized
    // value is refused, and it also leaves no block.
    static const Case kCases[] = {
        {"16", true, 16}, {"0", true, 0}, {"-4", true, 0}, {"abc", true, 0},
        {"999999999", false, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.size);
        C_XDA xda("Work");
        EXPECT_EQ(xda.ReadConfig({std::string("  Size = ") + c.size}), c.accepted);
        EXPECT_EQ(xda.GetBlockSize(), c.blockSize);
        // A block exists exactly when the size is positive, and every byte of it starts at 0.
        EXPECT_EQ(xda.GetBlock() != nullptr, c.blockSize > 0);
        for (int32_t i = 0; i < xda.GetBlockSize(); ++i) EXPECT_EQ(xda.GetBlock()[i], 0);
    }
    C_XDA xda("Work");
    FakeServer server;
    // The recording server subscribes to every attribute code, so any notification the object
    // sends appears in m_Codes.
    for (int code = 0; code < kAttrCount; ++code) xda.Subscribe(&server, code);
    // SetValue(0) notifies nothing, while a .Val write of "4" sends .All and then .Val. A
    // non-numeric write is refused and leaves the value at 4.
    xda.SetValue(0);
    EXPECT_TRUE(server.m_Codes.empty());
    EXPECT_TRUE(xda.SetAttribute(kAttrVal, "4"));
    EXPECT_EQ(server.m_Codes, (std::vector<int>{kAttrAll, kAttrVal}));
    EXPECT_FALSE(xda.SetAttribute(kAttrVal, "four"));
    std::string text;
    EXPECT_TRUE(xda.GetAttribute(kAttrVal, text));
    EXPECT_EQ(text, "4");
}

TEST(Table, ReadConfigNeedsWholeEntries) {
    C_TAB none("T");
    // A table without entries, or with an entry that lacks its value, is refused. Any keyword
    // counts as an element, so "X = B" is the second one.
    EXPECT_FALSE(none.ReadConfig({}));
    C_TAB shortEntry("T");
    EXPECT_FALSE(shortEntry.ReadConfig({"  E = A", "  E ="}));
    C_TAB good("T");
    EXPECT_TRUE(good.ReadConfig({"  E = \"A\"", "  X = B"}));
    EXPECT_EQ(good.ElementCount(), 2);
}

}  // namespace
}  // namespace rn
