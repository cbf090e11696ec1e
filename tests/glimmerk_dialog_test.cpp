// The monitor's window end to end: the real dialog (offscreen) connected to
// the real Runnoch serving the conveyor example. Questions to the operator
// are answered by a subclass; a second client of the RTDB makes changes.
// With GLIMMERK_SCREENSHOT_DIR set, the tests also save the screenshots of
// the documentation there.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "core/model/attributes.h"
#include "monitor/glimmerk_dlg.h"
#include "client/rtdb_client.h"
#include "tests/support/paths.h"
#include "tests/support/run_program.h"
#include "tests/support/runnoch_process.h"

namespace rn {
namespace {

namespace fs = std::filesystem;

// The dialog's controls, whose objectNames are "ctl" + the number.
enum Control : int {
    kObjects = 1000,
    kConnect = 1004,
    kDisconnect = 1005,
    kStatus = 1006,
    kAttributes = 1007,
    kGet = 1008,
    kValues = 1009,
    kSet = 1012,
    kFreeValue = 1013,
    kPassword = 1018,
    kSave = 1019,
    kCmdFile = 1020,
    kLoad = 1021,
    kRun = 1023,
    kResponse = 1025,
    kDelay = 1031,
    kRunCont = 1033,
    kErrorFile = 1034,
    kCounts = 1037,
    kTestFile = 1039,
    kExecuted = 1040,
    kTimeout = 1041,
    kMessages = 1042,
    kClearEvents = 1046,
    kChoices = 1049,
    kCycles = 1053,
    kEvents = 1054,
};

// Creates the single QApplication of the test program on the first call; every later SetUp reuses
// it. The statics keep argc and argv alive, because QApplication keeps referring to them for as
// long as it exists. The application is never deleted.
void EnsureApplication() {
    static int argc = 1;
    static char name[] = "glimmerk_dialog_test";
    static char* argv[] = {name, nullptr};
    // The platform plugin is chosen when QApplication is constructed, so the offscreen default
    // must be put in place before that. A QT_QPA_PLATFORM already set by the caller is kept.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
}

// Lets the window work until `done` holds; false after `seconds`.
bool WaitFor(const std::function<bool()>& done, int seconds = 20) {
    // Pumps the Qt event queue of this thread between checks, so the queued signals, timers and
    // socket reads the dialog depends on actually run. A plain sleep would never let a condition
    // on the window change. The deadline is checked only after the condition, so a condition that
    // already holds returns true at once.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A file that cannot be opened yields an empty string, because nothing is inserted from its
// buffer. Comparisons of Error.log with "" depend on this.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Counts the paint events of a widget.
class CPaintCounter : public QObject {
public:
    // Counts the paint events seen since the filter was installed on a widget.
    int m_Paints = 0;

protected:
    // Returning false passes the event on, so counting never stops the widget from painting.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++m_Paints;
        return false;
    }
};

// The dialog with scripted answers.
class CScriptedDlg : public GlimmerkDlg {
public:
    using GlimmerkDlg::GlimmerkDlg;
    // Every text the dialog would have shown in a message box, in order. Tests clear it and
    // compare it instead of answering a modal box.
    std::vector<std::string> m_Messages;
    // Returned to each save question. It defaults to kSave, so Save writes the file without any
    // prompt.
    SaveChoice m_SaveChoice = SaveChoice::kSave;
    // Returned as it stands from every AskFile. It holds no value until a test sets it.
    std::optional<std::string> m_File;

protected:
    // These overrides return at once with scripted answers, so the offscreen window never waits
    // for an operator.
    void AskOk(const std::string& text) override { m_Messages.push_back(text); }
    SaveChoice AskSaveChoice() override { return m_SaveChoice; }
    std::optional<std::string> AskFile(const std::string&) override { return m_File; }
};

class GlimmerkDialog : public ::testing::Test {
protected:
    // Conveyor is the default example; GlimmerkDialogLabels passes another example directory and
    // configuration file.
    explicit GlimmerkDialog(const std::string& example = "conveyor",
                            const std::string& config = "conveyor.tqd")
        : m_Runnoch(testing::SourceDir() + "/examples/" + example, config) {}

    // The application must exist before any widget is made. The server is started first so the
    // dialog can be given the port it reports.
    void SetUp() override {
        EnsureApplication();
        ASSERT_TRUE(m_Runnoch.Start()) << m_Runnoch.Error();
        m_Dlg = std::make_unique<CScriptedDlg>(testing::SourceDir() + "/monitor/Spec/Conf/");
        m_Dlg->SetHost("localhost");
        m_Dlg->SetPort(m_Runnoch.Port());
        m_Dlg->show();
    }
    // The dialog is destroyed before the server is stopped, so its shutdown runs while the server
    // is still there. Stop is also reached after tests that stopped or restarted the server
    // themselves.
    void TearDown() override {
        m_Dlg.reset();
        m_Runnoch.Stop();
    }

    template <typename T>
    T* Ctl(int number) {
        // findChild searches all descendants by objectName. A missing control adds a non-fatal
        // failure naming its number and returns null.
        T* widget = m_Dlg->findChild<T*>(QStringLiteral("ctl%1").arg(number));
        EXPECT_NE(widget, nullptr) << "control " << number;
        return widget;
    }
    // Looks for a line edit first, then a label. A number matching neither gives a marker text
    // that no expected value equals, so the comparison fails and shows the number.
    std::string Text(int number) {
        if (auto* edit = m_Dlg->findChild<QLineEdit*>(QStringLiteral("ctl%1").arg(number)))
            return edit->text().toStdString();
        if (auto* label = m_Dlg->findChild<QLabel*>(QStringLiteral("ctl%1").arg(number)))
            return label->text().toStdString();
        return "(no control " + std::to_string(number) + ")";
    }
    // The texts of the list's items, in row order.
    std::vector<std::string> Lines(int number) {
        std::vector<std::string> lines;
        auto* list = Ctl<QListWidget>(number);
        for (int i = 0; i < list->count(); ++i)
            lines.push_back(list->item(i)->text().toStdString());
        return lines;
    }
    // Lets the requests the window queued run and their findings show.
    void Settle() { ASSERT_TRUE(WaitFor([&] { return !m_Dlg->Busy(); })); }
    // click() runs the dialog's handler at once; Settle then waits for any requests that handler
    // queued.
    void Click(int number) {
        Ctl<QPushButton>(number)->click();
        Settle();
    }

    void Connect() {
        Click(kConnect);
        // On failure, the message prints every text the dialog showed, such as a connection error.
        ASSERT_TRUE(m_Dlg->Client().IsConnected()) << ::testing::PrintToString(m_Dlg->m_Messages);
    }
    // Exactly one item must match in full. setCurrentItem sets off the dialog's selection
    // handling, which may queue subscriptions; Settle waits for them.
    void SelectObject(const std::string& line) {
        auto items =
            Ctl<QListWidget>(kObjects)->findItems(QString::fromStdString(line), Qt::MatchExactly);
        ASSERT_EQ(items.size(), 1) << line;
        Ctl<QListWidget>(kObjects)->setCurrentItem(items[0]);
        Settle();
    }
    // The rows of the attribute list and the value list line up, which ValueOf relies on. An
    // attribute that is not listed adds a failure and gives -1.
    int AttributeRow(const std::string& codeText) {
        const auto lines = Lines(kAttributes);
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i] == codeText) return static_cast<int>(i);
        ADD_FAILURE() << codeText << " not listed";
        return -1;
    }
    void SelectAttribute(const std::string& codeText) {
        Ctl<QListWidget>(kAttributes)->setCurrentRow(AttributeRow(codeText));
    }
    // An attribute that is not listed gives an empty string instead of reading a row.
    std::string ValueOf(const std::string& codeText) {
        const int row = AttributeRow(codeText);
        return row < 0 ? "" : Ctl<QListWidget>(kValues)->item(row)->text().toStdString();
    }
    // The choice is an index into the combo box, for example 3 for "3 Start" on the timer's .Val.
    void SetChoice(const std::string& codeText, int choice) {
        SelectAttribute(codeText);
        Ctl<QComboBox>(kChoices)->setCurrentIndex(choice);
        Click(kSet);
    }
    // The tests read this file to see which gets and sets were recorded, one "tq" line each with
    // the value.
    std::string LogFile() { return m_Runnoch.Directory() + "/conveyor.log"; }
    // Does nothing unless the variable is set and not empty. The events are processed first so
    // that pending paints reach the grab.
    void Screenshot(const std::string& name) {
        const char* dir = std::getenv("GLIMMERK_SCREENSHOT_DIR");
        if (!dir || !*dir) return;
        QCoreApplication::processEvents();
        EXPECT_TRUE(m_Dlg->grab().save(QString::fromStdString(std::string(dir) + "/" + name)));
    }
    // A second client of the same server, as another program would be.
    void Write(CRtdbClient& other, const std::string& name, int32_t attribute,
               const std::string& value) {
        // Connects on first use only, so one client can be passed to several calls.
        if (!other.IsConnected()) {
            ASSERT_TRUE(other.Connect("localhost", m_Runnoch.Port()));
        }
        std::string text = value;
        // This client's Set takes the name, the value and then the attribute.
        ASSERT_EQ(other.Set(name, text, attribute), 0) << name;
    }
    void RunAndWait(int button) {
        Click(button);
        // Allows up to 60 s, and needs both that no request is pending and that the test run is at
        // rest. On failure the state text is shown.
        ASSERT_TRUE(WaitFor([&] { return !m_Dlg->Busy() && m_Dlg->TestingState().m_AtRest; }, 60))
            << m_Dlg->TestingState().m_StateText;
    }

    // Started in SetUp and stopped in TearDown; tests may stop or restart it in between.
    test::CRunnochProcess m_Runnoch;
    std::unique_ptr<CScriptedDlg> m_Dlg;
};

// The same against the labels example, whose data objects hold strings.
class GlimmerkDialogLabels : public GlimmerkDialog {
protected:
    GlimmerkDialogLabels() : GlimmerkDialog("labels", "labels.tqd") {}
};

TEST_F(GlimmerkDialog, ConnectListsObjectsAndIlShowsItsLinesWithoutSubscribing) {
    EXPECT_FALSE(Ctl<QPushButton>(kGet)->isEnabled());
    EXPECT_FALSE(Ctl<QPushButton>(kLoad)->isEnabled());
    Connect();
    // Shown right after connecting; the next test expects the same text once a new session is
    // open.
    EXPECT_EQ(Text(kCounts), "10 / 2");
    EXPECT_EQ(Lines(kObjects),
              (std::vector<std::string>{"VFSM: BeltControl", "VFSM: LampControl", "TI: RunTimer",
                                        "DI: LightBarrier", "DI: StartButton", "DI: StopButton",
                                        "DO: CallLamp", "DO: Motor", "DO: WarningLamp",
                                        "PAR: RunTimeout", "IL"}));
    EXPECT_EQ(Text(kErrorFile), "Error.log");
    EXPECT_EQ(Text(kCmdFile), "conveyor.tqc");
    EXPECT_EQ(Text(kDelay), "100");
    EXPECT_EQ(Text(kTimeout), "10000");
    EXPECT_FALSE(Ctl<QPushButton>(kConnect)->isEnabled());
    EXPECT_TRUE(Ctl<QPushButton>(kDisconnect)->isEnabled());

    // IL lists a "(config)" row and its own attributes; unlike other objects, selecting it adds no
    // subscription.
    SelectObject("IL");
    EXPECT_EQ(Lines(kAttributes),
              (std::vector<std::string>{"     (config)", ".CnR", ".Ter", ".Trc", ".Ver"}));
    EXPECT_TRUE(m_Dlg->Client().Subscriptions().empty());
    // The dialog reports the configuration path in normalized form, so the expected path is
    // normalized the same way.
    const std::string config =
        (fs::path(m_Runnoch.Directory()) / "conveyor.tqd").lexically_normal().string();
    // Row 0 is selected, which for IL reads the configuration path.
    Click(kGet);  // (config)
    EXPECT_EQ(Lines(kValues)[0], config);
    SelectAttribute(".CnR");
    Click(kGet);
    EXPECT_EQ(ValueOf(".CnR"), "10");
    SelectAttribute(".Ter");
    EXPECT_FALSE(Ctl<QPushButton>(kGet)->isEnabled()) << "write only";
    EXPECT_TRUE(Ctl<QPushButton>(kSet)->isEnabled());
    // The log holds exactly these two reads, in order, so selecting IL recorded nothing.
    EXPECT_EQ(ReadAll(LogFile()), "tq g IL " + config + "\ntq g IL.CnR 10\n");

    SelectObject("VFSM: BeltControl");
    Click(kGet);  // (all)
    // Values are shown as the number followed by its state text.
    EXPECT_EQ(ValueOf(".Val"), "1 Stopped");
    Screenshot("glimmerk-connected.png");
}

TEST_F(GlimmerkDialog, SelectingSubscribesShownAttributesAndUnsubscribesThePrevious) {
    Connect();
    SelectObject("DI: StartButton");
    EXPECT_EQ(Lines(kAttributes), (std::vector<std::string>{".    (all)", ".PeV", ".Raw", ".SvM", ".SvV",
                                                     ".Trc", ".Val"}));
    // Seven rows, of which "(all)" is one, give six subscriptions, one for each attribute.
    EXPECT_EQ(m_Dlg->Client().Subscriptions().size(), 6u);

    // A change made by another client arrives as events: the value line shows
    // the state text and the count goes up.
    CRtdbClient other;
    Write(other, "StartButton", 32, "1");
    // Events arrive asynchronously; WaitFor pumps the window until the value line changes.
    ASSERT_TRUE(WaitFor([&] { return ValueOf(".Val") == "1 HIGH"; })) << ValueOf(".Val");
    EXPECT_EQ(ValueOf(".Raw"), "1 HIGH");
    EXPECT_GT(m_Dlg->ReceivedEvents(), 0);
    EXPECT_EQ(Text(kEvents), std::to_string(m_Dlg->ReceivedEvents()));
    Click(kClearEvents);
    EXPECT_EQ(Text(kEvents), "0");

    // After selecting another object, the server sends nothing more for the
    // first: its change goes out before the second's on the same event
    // connection, so once the second has arrived the first would have too.
    SelectObject("DI: StopButton");
    // The counter is cleared after the selection, so only events from the two writes below can
    // count.
    Click(kClearEvents);
    Write(other, "StartButton", 27, "1");
    Write(other, "StopButton", 27, "1");
    ASSERT_TRUE(WaitFor([&] { return ValueOf(".Trc") == "1 Enabled"; })) << ValueOf(".Trc");
    // One event means only StopButton's change arrived: StartButton's change went out first on the
    // same connection, so it would already have been counted.
    EXPECT_EQ(m_Dlg->ReceivedEvents(), 1);

    // A burst while the window is busy elsewhere: the server may merge
    // changes of one attribute, but the last value always arrives and is
    // shown, and nothing is counted that was not sent.
    Click(kClearEvents);
    constexpr int kWrites = 400;
    // Odd i writes "0" and even i writes "1", so the last write, i = 400, is "1". The extra "0"
    // after it is a real change and must arrive.
    for (int i = 1; i <= kWrites; ++i) Write(other, "StopButton", 27, i % 2 ? "0" : "1");
    Write(other, "StopButton", 27, "0");
    ASSERT_TRUE(WaitFor([&] { return ValueOf(".Trc") == "0 Disabled"; }, 60)) << ValueOf(".Trc");
    EXPECT_GT(m_Dlg->ReceivedEvents(), 0);
    // The bound is the 400 writes plus the final one, 401 in all.
    EXPECT_LE(m_Dlg->ReceivedEvents(), kWrites + 1);
}

TEST_F(GlimmerkDialog, GetAllSetAndEveryRefusal) {
    Connect();
    SelectObject("DI: StopButton");
    Click(kGet);  // (all)
    // Get on "(all)" records one read for each attribute, in the order of the list.
    EXPECT_EQ(ReadAll(LogFile()),
              "tq g StopButton.PeV 2\ntq g StopButton.Raw 2\ntq g StopButton.SvM 0\ntq g "
              "StopButton.SvV 2\n"
              "tq g StopButton.Trc 0\ntq g StopButton.Val 2\n");
    EXPECT_EQ(ValueOf(".Val"), "2 UNKNOWN");  // no input has come yet
    EXPECT_EQ(ValueOf(".SvM"), "0 Disabled");

    SelectObject("TI: RunTimer");
    SetChoice(".Val", 3);  // "3 Start"
    // The streamed message is evaluated only when the check fails, so m_Messages[0] is indexed
    // only when there is a message.
    EXPECT_TRUE(m_Dlg->m_Messages.empty()) << m_Dlg->m_Messages[0];
    Click(kGet);
    EXPECT_EQ(ValueOf(".Val"), "3 RUN");
    // A snapshot taken before the refusals; the log must still equal it at the end.
    const std::string log = ReadAll(LogFile());
    EXPECT_NE(log.find("tq s RunTimer.Val 3\ntq g RunTimer.Val 3\n"), std::string::npos) << log;

    // Set is offered only where a write can be made.
    SelectAttribute(".StN");
    EXPECT_FALSE(Ctl<QPushButton>(kSet)->isEnabled()) << "read only";
    Ctl<QListWidget>(kAttributes)->setCurrentRow(0);
    EXPECT_FALSE(Ctl<QPushButton>(kSet)->isEnabled()) << "(all)";
    SelectAttribute(".CnC");
    // An attribute without choices uses the free text field and disables the combo box.
    EXPECT_TRUE(Ctl<QLineEdit>(kFreeValue)->isEnabled()) << "no choices: the free field";
    EXPECT_FALSE(Ctl<QComboBox>(kChoices)->isEnabled());

    // Each row must produce exactly one message. A choice of -1 leaves the combo box as it is, so
    // the free field's text is what Set uses.
    struct Refusal {
        const char* object;
        const char* attribute;
        int choice;  // -1: the free field
        std::string value;
        const char* message;
    } const refusals[] = {
        {"TI: RunTimer", ".CnC", -1, "", "We do not write empty string"},
        {"TI: RunTimer", ".Val", 0, "", "No command to send"},
        {"TI: RunTimer", ".CnC", -1, std::string(300000, '7'), "Cannot set"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(std::string(r.object) + r.attribute);
        // Cleared for each row, so the comparison sees only that row's message.
        m_Dlg->m_Messages.clear();
        SelectObject(r.object);
        SelectAttribute(r.attribute);
        if (r.choice >= 0) Ctl<QComboBox>(kChoices)->setCurrentIndex(r.choice);
        Ctl<QLineEdit>(kFreeValue)->setText(QString::fromStdString(r.value));
        Click(kSet);
        EXPECT_EQ(m_Dlg->m_Messages, std::vector<std::string>{r.message});
    }
    // The status keeps the error of the last refusal only.
    EXPECT_EQ(Text(kStatus), "Poke error: too large data");
    EXPECT_EQ(ReadAll(LogFile()), log) << "refused writes are not recorded";
}

TEST_F(GlimmerkDialog, RecordedSessionSavedRunsInTheDialogAndHeadless) {
    Connect();
    auto set = [&](const char* object, const char* attribute, int choice) {
        SelectObject(object);
        SetChoice(attribute, choice);
    };
    auto getOne = [&](const char* object, const char* attribute) {
        SelectObject(object);
        SelectAttribute(attribute);
        Click(kGet);
    };
    set("DI: StopButton", ".Raw", 1);
    set("DI: LightBarrier", ".Raw", 1);
    getOne("DO: Motor", ".Val");
    set("DI: StartButton", ".Raw", 1);
    set("DI: StartButton", ".Raw", 0);
    SelectObject("DO: Motor");
    Click(kGet);  // (all) while the belt runs
    EXPECT_EQ(ValueOf(".Val"), "1 High");
    set("DI: StopButton", ".Raw", 0);
    getOne("DO: Motor", ".Val");
    set("DI: StopButton", ".Raw", 1);
    ASSERT_TRUE(m_Dlg->m_Messages.empty()) << m_Dlg->m_Messages[0];

    Click(kSave);  // Save to Cmd File: Save
    const std::string file = m_Dlg->CommandFilePath();
    const std::string saved = ReadAll(file);
    // rfind with position 0 can match only at the start, so this checks the prefix of the file.
    EXPECT_EQ(saved.rfind("tq s StopButton.Raw 1\ntq s LightBarrier.Raw 1\ntq g Motor.Val 0\n", 0),
              0u)
        << saved;
    // "tq c 1\n" is exactly 7 characters: the file ends with one cycle.
    EXPECT_EQ(saved.substr(saved.size() - 7), "tq c 1\n");
    // With Cancel, the second Save must leave the file as it was.
    m_Dlg->m_SaveChoice = GlimmerkDlg::SaveChoice::kCancel;
    Click(kSave);
    EXPECT_EQ(ReadAll(file), saved);

    // AskFile answers Load with the file just saved.
    m_Dlg->m_File = file;
    Click(kLoad);  // Load
    // While a file is loaded, the Load button offers Terminate.
    EXPECT_EQ(Ctl<QPushButton>(kLoad)->text(), "Terminate");
    EXPECT_EQ(Text(kTestFile), file);
    RunAndWait(kRun);  // RUN
    EXPECT_EQ(m_Dlg->TestingState().m_Failures, 0)
        << ReadAll(m_Runnoch.Directory() + "/Error.log");
    EXPECT_EQ(m_Dlg->TestingState().m_Commands, 14);
    EXPECT_TRUE(m_Dlg->StatusIconGood());
    EXPECT_EQ(Text(kCycles), "1 of 1");
    EXPECT_EQ(ReadAll(m_Runnoch.Directory() + "/Error.log"), "");
    EXPECT_EQ(Lines(kExecuted).size(), 17u);  // the empty line 0, 14 commands, "tq c 1", the end
    Screenshot("glimmerk-test-run.png");

    // The same file, played by the headless program against the same server within 60 s, must give
    // the same count.
    const auto result = testing::RunProgram(
        testing::GlimmerkBinary(), {"--run", file, "--port", std::to_string(m_Runnoch.Port())},
        m_Runnoch.Directory(), "", 60);
    EXPECT_EQ(result.ExitCode, 0) << result.Output;
    EXPECT_NE(result.Output.find("14 commands, 0 failed"), std::string::npos) << result.Output;
}

TEST_F(GlimmerkDialog, WrongExpectedValueStopsRunWithTheErrorIcon) {
    Connect();
    const std::string file = m_Runnoch.Directory() + "/wrong.tqc";
    std::ofstream(file) << "tq s StopButton.Raw 1\ntq g Motor.Val 1\ntq g Motor.Val 0\ntq c 1\n";
    m_Dlg->m_File = file;
    Click(kLoad);
    RunAndWait(kRun);
    EXPECT_FALSE(m_Dlg->StatusIconGood());
    // Error.log lines read tab, "Line N: ", the command, " <> ", then the value actually read.
    EXPECT_EQ(ReadAll(m_Runnoch.Directory() + "/Error.log"), "\tLine 2: tq g Motor.Val 1 <> 0\n");
    EXPECT_EQ(Text(kResponse), "0");
    // Two commands ran: the set and the get that failed.
    EXPECT_EQ(m_Dlg->TestingState().m_Commands, 2) << "RUN stops at the first error";
    // Row 0 is the empty line, and rows 1 and 2 are the two commands that ran, so row 3 holds the
    // command after the failure.
    EXPECT_EQ(Ctl<QListWidget>(kExecuted)->currentRow(), 3)
        << "the cursor shows the command that runs next";

    // Clicking again unloads the file and disables RUN.
    Click(kLoad);  // Terminate
    EXPECT_EQ(Ctl<QPushButton>(kLoad)->text(), "Load");
    EXPECT_EQ(Text(kTestFile), "");
    EXPECT_FALSE(Ctl<QPushButton>(kRun)->isEnabled());
}

TEST_F(GlimmerkDialog, ServerThatEndsDisconnectsTheDialog) {
    Connect();
    SelectObject("DI: StartButton");
    ASSERT_TRUE(m_Runnoch.Stop());
    // Connect becoming enabled again is the sign that the dialog noticed the server ending.
    ASSERT_TRUE(WaitFor([&] { return Ctl<QPushButton>(kConnect)->isEnabled(); }));
    EXPECT_FALSE(m_Dlg->Client().IsConnected());
    EXPECT_FALSE(Ctl<QPushButton>(kDisconnect)->isEnabled());
    EXPECT_TRUE(Lines(kObjects).empty());
    EXPECT_TRUE(Lines(kAttributes).empty());
    EXPECT_EQ(Text(kCounts), "");
    EXPECT_NE(Text(kStatus).find("Disconnected by the server"), std::string::npos) << Text(kStatus);
    EXPECT_FALSE(Ctl<QPushButton>(kLoad)->isEnabled());
    EXPECT_FALSE(Ctl<QPushButton>(kGet)->isEnabled());
    // The end of the server is reported in the status only; no message box is asked for.
    EXPECT_TRUE(m_Dlg->m_Messages.empty()) << m_Dlg->m_Messages[0];
}

TEST_F(GlimmerkDialog, WrongPasswordAndClosingTheWindow) {
    m_Runnoch.Stop();
    ASSERT_TRUE(m_Runnoch.Start("secret"));
    // The restarted server may listen on another port, so the dialog is given it again.
    m_Dlg->SetPort(m_Runnoch.Port());
    Ctl<QLineEdit>(kPassword)->setText("wrong");
    Click(kConnect);
    EXPECT_FALSE(m_Dlg->Client().IsConnected());
    EXPECT_EQ(Text(kMessages), "Wrong password");
    EXPECT_EQ(Text(kStatus), "Poke error: Wrong password");
    EXPECT_TRUE(Ctl<QPushButton>(kConnect)->isEnabled());

    Ctl<QLineEdit>(kPassword)->setText("secret");
    Connect();
    SelectObject("DI: StartButton");
    // Closing the window disconnects and unsubscribes; Settle lets the queued work finish before
    // the checks.
    m_Dlg->close();
    Settle();
    EXPECT_FALSE(m_Dlg->Client().IsConnected());
    EXPECT_TRUE(m_Dlg->Client().Subscriptions().empty()) << "closing unsubscribed everything";
}

// A run-time that stops answering (stopped with SIGSTOP) holds the requests
// for their time-outs, never the window: clicks return at once, the window
// repaints, and Disconnect empties it at once.
TEST_F(GlimmerkDialog, AServerThatNeverAnswersHoldsNeitherTheWindowNorDisconnect) {
    using Clock = std::chrono::steady_clock;
    // Less than the 1 s a single request waits, so a click blocked on even one request would
    // exceed it.
    constexpr auto kAtOnce = std::chrono::milliseconds(500);  // a request waits 1 s
    Connect();
    SelectObject("DI: StartButton");
    // SIGSTOP freezes the server while its sockets stay open, so requests go unanswered instead of
    // failing.
    ASSERT_EQ(::kill(m_Runnoch.Pid(), SIGSTOP), 0);
    // Sends SIGCONT when the test leaves this scope, even on an early ASSERT return, so TearDown
    // can still stop the server.
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{m_Runnoch.Pid()};

    // Get (all): six reads of a second each; then another object: up to six
    // subscriptions more.
    auto start = Clock::now();
    // A raw click with no Settle, because Settle would wait out every time-out.
    Ctl<QPushButton>(kGet)->click();
    auto items = Ctl<QListWidget>(kObjects)->findItems(QStringLiteral("DI: StopButton"), Qt::MatchExactly);
    ASSERT_EQ(items.size(), 1);
    Ctl<QListWidget>(kObjects)->setCurrentItem(items[0]);
    EXPECT_LT(Clock::now() - start, kAtOnce);
    // Busy shows the requests are still pending, not already finished.
    EXPECT_TRUE(m_Dlg->Busy());

    CPaintCounter paints;
    m_Dlg->installEventFilter(&paints);
    start = Clock::now();
    // update() only schedules a paint; the window must deliver it within 1 s while the requests
    // wait.
    m_Dlg->update();
    EXPECT_TRUE(WaitFor([&] { return paints.m_Paints > 0; }, 1));
    EXPECT_LT(Clock::now() - start, kAtOnce);
    m_Dlg->removeEventFilter(&paints);

    start = Clock::now();
    // Disconnect is clicked while requests are still pending.
    Ctl<QPushButton>(kDisconnect)->click();  // Disconnect
    EXPECT_LT(Clock::now() - start, kAtOnce);
    EXPECT_TRUE(Ctl<QPushButton>(kConnect)->isEnabled());
    EXPECT_TRUE(Lines(kObjects).empty());
    EXPECT_TRUE(m_Dlg->m_Messages.empty()) << m_Dlg->m_Messages[0];

    ::kill(m_Runnoch.Pid(), SIGCONT);
    // The server now answers the old requests; Settle waits for them, and none of their findings
    // may fill the window again.
    Settle();
    EXPECT_FALSE(m_Dlg->Client().IsConnected());
    EXPECT_TRUE(Lines(kObjects).empty()) << "no finding of the old session reaches the window";
    Connect();  // and the next session works
    EXPECT_EQ(Text(kCounts), "10 / 2");
}

// An e command waiting for a ".Dat" value longer than the value list shows
// gets the whole value: the list shows its beginning, the test passes.
TEST_F(GlimmerkDialogLabels, LongDataValueAwaitedByAnEventCommandArrivesWhole) {
    Connect();
    // 150 characters, longer than the 20 the value list shows.
    const std::string longValue(150, 'L');
    const std::string file = m_Runnoch.Directory() + "/long.tqc";
    // The e command waits up to 5000 for LabelText.Dat to equal the long value.
    std::ofstream(file) << "tq s LabelText.Dat short\ntq e LabelText.Dat " << longValue << " 5000\n";
    SelectObject("DAT: LabelText");
    m_Dlg->m_File = file;
    Click(kLoad);
    Click(kRunCont);  // RUN Cont.
    // The write is made only once the run is waiting, so it is the change the e command receives.
    ASSERT_TRUE(WaitFor([&] { return m_Dlg->TestingState().m_Waiting; }))
        << m_Dlg->TestingState().m_StateText << "\n"
        << ReadAll(m_Runnoch.Directory() + "/Error.log");
    CRtdbClient other;
    Write(other, "LabelText", kAttrDat, longValue);
    ASSERT_TRUE(WaitFor([&] { return !m_Dlg->Busy() && m_Dlg->TestingState().m_AtRest; }, 20));
    EXPECT_EQ(m_Dlg->TestingState().m_Failures, 0)
        << ReadAll(m_Runnoch.Directory() + "/Error.log");
    EXPECT_EQ(m_Dlg->TestingState().m_Commands, 2);
    // The list shows only the first 20 characters, although the command matched the whole value.
    EXPECT_EQ(ValueOf(".Dat"), longValue.substr(0, 20));
}

}  // namespace
}  // namespace rn
