// The Lab document's start-up rules, on real configurations in temporary
// directories, with the settings in a temporary directory of their own.
#include "lab/lab_doc.h"

#include <gtest/gtest.h>

#include "lab/lab_test_support.h"
#include "tests/support/rtdb_test_client.h"

namespace rn {
namespace {

using testing::CScriptedPrompts;
using testing::CSettingsSandbox;
using testing::TempDir;

// A configuration with one digital input; `port` > 0 names the server port.
std::string Configuration(int port = 0) {
    // A minimal configuration: the header line and one digital input named Switch, which Serves
    // reads back. The optional parameter gives the configuration a server port of its own.
    std::string text = "H TARVENHOLT\nDI 1 1 Switch\n  Invert = 0\n";
    if (port > 0)
        text += "PAR 1 2 _TCPIPPortNumber\n  Cat = PP\n  Unit = -\n  InitValue = " + std::to_string(port) +
                "\n  Format = long\n  LimitLow = 0\n  LimitHigh = 65535\n";
    return text + "END\n";
}

// A port counts as served only when a client connects and a Get of Switch's value returns 0.
bool Serves(int port) {
    test::CRtdbTestClient client;
    if (!client.Connect(static_cast<uint16_t>(port))) return false;
    std::string value;
    return client.Get("Switch", kAttrVal, value) == 0;
}

// Members are built in order. The sandbox comes first, so the settings use its directory, and
// m_Doc comes last because it keeps references to the settings and prompts. Destruction runs the
// other way, so the document closes its system first.
class LabDocTest : public ::testing::Test {
protected:
    std::string Stored(const std::string& name) {
        std::string text;
        m_Settings.ReadSetting(name, text);
        return text;
    }

    CSettingsSandbox m_Sandbox;
    TempDir m_Dir;
    CLabSettings m_Settings;
    CScriptedPrompts m_Prompts;
    CLabDoc m_Doc{m_Settings, m_Prompts};
};

// With nothing stored, Create fails. OnNewDocument still returns true because nothing was
// cancelled, and it shows only kTextCannotStart because no system was running before. It never
// updates the views and never starts a server.
TEST_F(LabDocTest, FirstStartWithEmptySettingsFailsAndShowsWhy) {
    int updates = 0;
    m_Doc.SetUpdateViews([&] { ++updates; });
    EXPECT_TRUE(m_Doc.OnNewDocument());
    EXPECT_FALSE(m_Doc.IsRunning());
    EXPECT_EQ(m_Prompts.Messages, std::vector<std::string>{kTextCannotStart});
    EXPECT_EQ(updates, 0);
    EXPECT_EQ(m_Doc.ServerPort(), 0);
}

TEST_F(LabDocTest, OpenStartsTheFileAndStoresItsPaths) {
    const int port = test::FindFreePort();
    const std::string path = m_Dir.Write("plant.tqd", Configuration(port));
    int updates = 0;
    m_Doc.SetUpdateViews([&] { ++updates; });
    // No prompt appears because nothing ran before. The file's directory becomes both the type
    // path and the data path.
    EXPECT_TRUE(m_Doc.OnOpenDocument(path));
    EXPECT_TRUE(m_Doc.IsRunning());
    EXPECT_TRUE(m_Prompts.Messages.empty());
    EXPECT_EQ(updates, 1);
    EXPECT_EQ(Stored("ConfigName"), path);
    EXPECT_EQ(Stored("DataFilePath"), m_Dir.Dir());
    EXPECT_EQ(Stored("VFSMTypePath"), m_Dir.Dir());
    EXPECT_EQ(m_Settings.RecentFiles(), std::vector<std::string>{path});
    // Opened by name, it serves on the configuration's own port.
    EXPECT_EQ(m_Doc.ServerPort(), port);
    EXPECT_TRUE(Serves(port));
}

TEST_F(LabDocTest, StoredPortServesTheFirstStartAndEveryLaterOne) {
    const int stored = test::FindFreePort();
    const std::string first = m_Dir.Write("first.tqd", Configuration());
    m_Settings.WriteSetting("ConfigName", first);
    m_Settings.WriteSetting("DataFilePath", m_Dir.Dir());
    m_Settings.WriteSetting("VFSMTypePath", m_Dir.Dir());
    // The test expects StoredPort to yield the leading number despite the trailing text.
    m_Settings.WriteSetting("TCPIPPort", std::to_string(stored) + " (set by hand)");
    ASSERT_TRUE(m_Doc.OnNewDocument());
    ASSERT_TRUE(m_Doc.IsRunning());
    EXPECT_EQ(m_Doc.ServerPort(), stored);
    EXPECT_TRUE(Serves(stored));

    // A later file names a port of its own; the server stays where it was.
    const int own = test::FindFreePort();
    const std::string second = m_Dir.Write("second.tqd", Configuration(own));
    test::CRtdbTestClient old;
    // The paired session holds on to the old objects and must receive a shutdown when the second
    // open closes them.
    ASSERT_TRUE(old.ConnectPaired(static_cast<uint16_t>(stored)));
    EXPECT_TRUE(m_Doc.OnOpenDocument(second));
    EXPECT_EQ(m_Prompts.Messages, std::vector<std::string>{kTextSystemRunning});
    EXPECT_TRUE(old.ReceiveShutdown()) << "the old session ends with the old objects";
    EXPECT_EQ(m_Doc.ServerPort(), stored);
    EXPECT_TRUE(Serves(stored));
    // The second file's own port goes unused because m_ServerPort is already set from the first
    // start.
    EXPECT_FALSE(Serves(own));

    // Ctrl+N starts the stored configuration (now the second one) again, on
    // the same port.
    EXPECT_TRUE(m_Doc.OnNewDocument());
    // The stored configuration is now the second file, because OnOpenDocument wrote its path as
    // ConfigName.
    EXPECT_EQ(m_Doc.System().Rtdb().GetName(), second);
    EXPECT_TRUE(Serves(stored));
}

TEST_F(LabDocTest, RefusalsKeepTheRunningApplication) {
    const std::string good = m_Dir.Write("plant.tqd", Configuration(test::FindFreePort()));
    // ends_with(".tqd") is case-sensitive, so this name is taken as a wrong file even though its
    // content would build.
    const std::string capitals = m_Dir.Write("PLANT.TQD", Configuration());
    const std::string broken = m_Dir.Write("broken.tqd", "H SOMETHING ELSE\nEND\n");
    ASSERT_TRUE(m_Doc.OnOpenDocument(good));
    CItem* before = m_Doc.System().Rtdb().Find("Switch");
    ASSERT_NE(before, nullptr);
    int viewUpdates = 0;
    m_Doc.SetUpdateViews([&] { ++viewUpdates; });

    struct Case {
        const char* name;
        std::string path;
        // AskOkCancel takes these answers in order. The "capital .TQD" case needs two: one for the
        // running-system question and one for the wrong-file message, whose answer is ignored.
        std::deque<bool> answers;
        bool result;
        std::vector<std::string> messages;
        bool sameObjects;  // the application was not even restarted
    };
    const Case cases[] = {
        {"capital .TQD", capitals, {true, true}, false, {kTextSystemRunning, kTextWrongFile}, true},
        {"cancel on 'System is running!'", good, {false}, false, {kTextSystemRunning}, true},
        {"missing file", m_Dir.Path("none.tqd"), {true}, false,
         {kTextSystemRunning, "Cannot open the file\n" + m_Dir.Path("none.tqd")}, true},
        // A build that fails restarts the configuration that ran last.
        {"wrong header", broken, {true}, true, {kTextSystemRunning, kTextCannotStart}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_Prompts.Messages.clear();
        m_Prompts.Answers = c.answers;
        // Taken fresh for each case, so sameObjects compares against whatever objects ran just
        // before that case.
        CItem* running = m_Doc.System().Rtdb().Find("Switch");
        viewUpdates = 0;
        EXPECT_EQ(m_Doc.OnOpenDocument(c.path), c.result);
        // The views are updated (panels reset, units rebuilt) only after a
        // start; a refusal leaves them driving the running application.
        EXPECT_EQ(viewUpdates, c.sameObjects ? 0 : 1);
        EXPECT_EQ(m_Prompts.Messages, c.messages);
        EXPECT_TRUE(m_Doc.IsRunning());
        // Even the wrong-header case ends on the good configuration: the fallback restarts the
        // stored configuration, and the broken path is never stored.
        EXPECT_EQ(m_Doc.System().Rtdb().GetName(), good);
        EXPECT_EQ(Stored("ConfigName"), good);
        if (c.sameObjects) {
            EXPECT_EQ(m_Doc.System().Rtdb().Find("Switch"), running);
        }
        // ServerPort keeps the first start's port through every case.
        EXPECT_TRUE(Serves(m_Doc.ServerPort()));
    }
}

// With no earlier good configuration stored, the fallback Start fails as well. Only one
// kTextCannotStart is shown, no running-system question comes up, and ConfigName stays empty.
TEST_F(LabDocTest, FailedOpenWithoutAGoodConfigurationLeavesNothingRunning) {
    const std::string broken = m_Dir.Write("broken.tqd", "H SOMETHING ELSE\nEND\n");
    EXPECT_FALSE(m_Doc.OnOpenDocument(broken));
    EXPECT_FALSE(m_Doc.IsRunning());
    EXPECT_EQ(m_Prompts.Messages, std::vector<std::string>{kTextCannotStart});
    EXPECT_EQ(Stored("ConfigName"), "");
}

// A missing name returns false and leaves "kept" untouched. A 300-byte value comes back as 255
// bytes. "True", "1" and "" all read as false.
TEST_F(LabDocTest, SettingsReadAtMost255BytesAndKeepTheTextWhenMissing) {
    std::string text = "kept";
    EXPECT_FALSE(m_Settings.ReadSetting("ConfigName", text));
    EXPECT_EQ(text, "kept");
    m_Settings.WriteSetting("ConfigName", std::string(300, 'x'));
    EXPECT_TRUE(m_Settings.ReadSetting("ConfigName", text));
    EXPECT_EQ(text, std::string(255, 'x'));
    for (const char* value : {"true", "True", "1", ""}) {
        m_Settings.WriteSetting("StartUndef", value);
        EXPECT_EQ(m_Settings.StartUndefined(), std::string(value) == "true") << value;
    }
}

// Trace: after a, b, c and d the list is d, c, b, a. Adding b again moves it to the front (b, d,
// c, a) instead of duplicating it. Then e pushes out the oldest entry, a, leaving e, b, d, c.
TEST_F(LabDocTest, RecentFilesKeepTheLastFourNewestFirst) {
    for (const char* file : {"/a.tqd", "/b.tqd", "/c.tqd", "/d.tqd", "/b.tqd", "/e.tqd"})
        m_Settings.AddRecentFile(file);
    EXPECT_EQ(m_Settings.RecentFiles(),
              (std::vector<std::string>{"/e.tqd", "/b.tqd", "/d.tqd", "/c.tqd"}));
}

}  // namespace
}  // namespace rn
