/*
 * The main window of the Lab. It owns the settings, the prompts and the document, and places one
 * CLabView in a scroll area. The document's view-update callback re-runs the view's OnUpdate and
 * then the window title, so each start, open or new document refreshes both. File opens, the New
 * shortcut and the recent-file entries all go through StartUp, OpenFile or NewDocument; the recent
 * list is rebuilt after each open attempt. The clock actions set the view's CLabClock mode, and
 * the clock reports back through ShowClock, which updates the label and whether Step is enabled.
 */
#include "lab/main_frame.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QScrollArea>
#include <QToolBar>

#include <algorithm>

#include "lab/lab_dialogs.h"
#include "lab/lab_doc.h"
#include "lab/lab_view.h"

namespace rn {

namespace {

// The document's messages as message boxes over the main window.
class CMessageBoxPrompts : public CLabPrompts {
public:
    // The window is the parent of every box, so each one is modal over the Lab.
    explicit CMessageBoxPrompts(QWidget* window) : m_Window(window) {}
    // Gives true only for Ok; Cancel or closing the box gives false.
    bool AskOkCancel(const std::string& text) override {
        return QMessageBox::warning(m_Window, "Tessvane", QString::fromStdString(text),
                                    QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
    }
    void Tell(const std::string& text) override {
        QMessageBox::warning(m_Window, "Tessvane", QString::fromStdString(text));
    }
    // Qt keeps override cursors on a stack, so each SetBusy(true) needs a matching SetBusy(false),
    // or the wait cursor stays.
    void SetBusy(bool on) override {
        if (on)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QApplication::restoreOverrideCursor();
    }

private:
    QWidget* m_Window;
};

// Shown as-is by Help > Help.
constexpr const char* kHelpText =
    "Tessvane runs a VFSM application with simulated I/O.\n\n"
    "Digital inputs: click the left part of a switch for On, the right part for Off; "
    "a right double click makes the input undefined.\n"
    "Analog inputs: click or drag on the scale, use the spin buttons (Shift: 8 steps, "
    "Ctrl: 64 steps; held down they repeat), or double click the number to enter a value; "
    "a right double click makes the input undefined.\n\n"
    "The panels serve the unit objects with physical addresses 1 (digital inputs), "
    "3 (digital outputs), 5 (analog inputs) and 7 (analog outputs).";

}  // namespace

// A null prompts object falls back to message boxes over this window; the tests pass scripted
// prompts instead. The flags give no maximize button.
CMainFrame::CMainFrame(std::unique_ptr<CLabPrompts> prompts, QWidget* parent)
    : QMainWindow(parent,
                  Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                      Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      m_Settings(std::make_unique<CLabSettings>()),
      m_Prompts(prompts ? std::move(prompts) : std::make_unique<CMessageBoxPrompts>(this)),
      m_Doc(std::make_unique<CLabDoc>(*m_Settings, *m_Prompts)) {
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // The scroll area owns the view as a Qt child, and it scrolls the fixed-size panel board when
    // the window is smaller.
    m_View = new CLabView(*m_Doc, scroll);
    m_View->setObjectName("view");
    scroll->setWidget(m_View);
    setCentralWidget(scroll);
    // Every update rebuilds the view first and then the title, because the title depends on
    // IsRunning, which a start may have changed.
    m_Doc->SetUpdateViews([this] {
        m_View->OnUpdate();
        UpdateTitle();
    });
    BuildMenus();
    BuildClock();
    UpdateTitle();
    // The width is the wider of the view and the clock bar; the height stacks the menu bar, the
    // clock bar and the view.
    resize(std::max(m_View->width(), m_ClockBar->sizeHint().width()),
           m_View->height() + menuBar()->sizeHint().height() + m_ClockBar->sizeHint().height());
}

CMainFrame::~CMainFrame() {
    // The units report to the view: they go, with the core, before it does.
    m_Doc.reset();
}

void CMainFrame::BuildMenus() {
    m_FileMenu = menuBar()->addMenu("&File");
    QAction* open = m_FileMenu->addAction("&Open...");
    open->setShortcut(QKeySequence("Ctrl+O"));
    connect(open, &QAction::triggered, this, [this] {
        const QString path = QFileDialog::getOpenFileName(this, "Open");
        if (!path.isEmpty()) OpenFile(path.toStdString());
    });
    // Marks where the recent-file entries go; the next separator closes their range.
    m_RecentStart = m_FileMenu->addSeparator();
    m_FileMenu->addSeparator();
    QAction* exit = m_FileMenu->addAction("E&xit");
    connect(exit, &QAction::triggered, this, &QWidget::close);
    FillRecentMenu();

    // New has no menu item, only its accelerator.
    auto* newDocument = new QAction("New", this);
    newDocument->setShortcut(QKeySequence("Ctrl+N"));
    connect(newDocument, &QAction::triggered, this, &CMainFrame::NewDocument);
    addAction(newDocument);

    QMenu* options = menuBar()->addMenu("&Options");
    connect(options->addAction("TCP/IP"), &QAction::triggered, this, &CMainFrame::ShowTcpIpPort);
    connect(options->addAction("Start"), &QAction::triggered, this, &CMainFrame::ShowStartOptions);

    m_ClockMenu = menuBar()->addMenu("&Clock");

    QMenu* help = menuBar()->addMenu("&Help");
    connect(help->addAction("About this Application"), &QAction::triggered, this,
            &CMainFrame::ShowStatistics);
    connect(help->addAction("&About Tessvane..."), &QAction::triggered, this, &CMainFrame::ShowAbout);
    connect(help->addAction("&Help"), &QAction::triggered, this,
            [this] { QMessageBox::information(this, "Tessvane", kHelpText); });
}

void CMainFrame::BuildClock() {
    m_ClockBar = addToolBar("Clock");
    m_ClockBar->setObjectName("clockBar");
    m_ClockBar->setMovable(false);
    auto* modes = new QActionGroup(this);
    CLabClock& clock = m_View->Clock();
    auto addMode = [&](const char* text, const char* shortText, const char* name, CLabClock::Mode mode,
                       const char* shortcut) {
        QAction* action = m_ClockMenu->addAction(text);
        action->setIconText(shortText);
        action->setObjectName(name);
        action->setCheckable(true);
        // Only the action whose mode the clock already has starts checked.
        action->setChecked(clock.GetMode() == mode);
        action->setShortcut(QKeySequence(shortcut));
        // A QActionGroup is exclusive by default, so Run, Hold and 10x behave as radio items.
        modes->addAction(action);
        m_ClockBar->addAction(action);
        connect(action, &QAction::triggered, this, [this, mode] { m_View->Clock().SetMode(mode); });
    };
    addMode("&Run", "Run", "clockRun", CLabClock::Mode::kRun, "F5");
    addMode("&Hold", "Hold", "clockHold", CLabClock::Mode::kHold, "F6");
    // Step is not in the group: it is one tick rather than a mode, and ShowClock enables it only
    // while held.
    m_StepAction = m_ClockMenu->addAction("&Step 100 ms");
    m_StepAction->setIconText("Step");
    m_StepAction->setObjectName("clockStep");
    m_StepAction->setShortcut(QKeySequence("F7"));
    m_ClockBar->addAction(m_StepAction);
    connect(m_StepAction, &QAction::triggered, this, [this] { m_View->Clock().Step(); });
    addMode("Run &10x", "10x", "clockFast", CLabClock::Mode::kFast, "F8");
    m_ClockLabel = new QLabel(this);
    m_ClockLabel->setToolTip("Plant time: the ticks the time base was given since the start");
    m_ClockLabel->setObjectName("clockLabel");
    m_ClockLabel->setContentsMargins(6, 0, 4, 0);
    m_ClockBar->addWidget(m_ClockLabel);
    // The view calls this whenever the clock changes, so the label and Step stay current without
    // polling.
    m_View->SetClockChanged([this] { ShowClock(); });
    ShowClock();
}

void CMainFrame::ShowClock() {
    const CLabClock& clock = m_View->Clock();
    m_ClockLabel->setText(QString::fromStdString(clock.Text()));
    // Switching to 10x, for example, greys Step out, and its trigger then ticks nothing.
    m_StepAction->setEnabled(clock.GetMode() == CLabClock::Mode::kHold);
}

void CMainFrame::FillRecentMenu() {
    // The old entries are removed and deleted before rebuilding, so m_RecentActions must hold
    // exactly the actions inserted last time.
    for (QAction* action : m_RecentActions) {
        m_FileMenu->removeAction(action);
        delete action;
    }
    m_RecentActions.clear();
    const std::vector<std::string> files = m_Settings->RecentFiles();
    QList<QAction*> actions;
    // An empty list shows one disabled placeholder instead of an empty gap.
    if (files.empty()) {
        auto* none = new QAction("Recent File", this);
        none->setEnabled(false);
        actions.append(none);
    }
    for (size_t i = 0; i < files.size(); ++i) {
        // Copied by value into the lambda, because files is a local.
        const std::string file = files[i];
        // The entries are numbered from 1 with a mnemonic; the second file reads "&2 <path>".
        auto* action = new QAction(QString("&%1 %2").arg(i + 1).arg(QString::fromStdString(file)), this);
        connect(action, &QAction::triggered, this, [this, file] { OpenFile(file); });
        actions.append(action);
    }
    // Between the two separators after Open.
    const QList<QAction*> all = m_FileMenu->actions();
    const qsizetype at = all.indexOf(m_RecentStart);
    // Inserts before the item after m_RecentStart, which is the second separator. If nothing
    // follows, nullptr makes insertActions append at the end.
    QAction* before = at >= 0 && at + 1 < all.size() ? all[at + 1] : nullptr;
    m_FileMenu->insertActions(before, actions);
    m_RecentActions = actions;
}

void CMainFrame::UpdateTitle() {
    std::string config;
    // The configuration name is shown only while the system runs. For example,
    // "/plants/filling_line.tqd" gives "filling_line.tqd - Tessvane"; stopped, it gives "Untitled
    // - Tessvane".
    if (m_Doc->IsRunning()) m_Settings->ReadSetting("ConfigName", config);
    const QString name = config.empty() ? QString("Untitled") : QFileInfo(QString::fromStdString(config)).fileName();
    setWindowTitle(name + " - Tessvane");
}

bool CMainFrame::StartUp(const std::string& file) {
    // An empty name takes the new-document path; otherwise the given file is opened.
    const bool started = file.empty() ? m_Doc->OnNewDocument() : m_Doc->OnOpenDocument(file);
    // The view shows the panels at once, also when nothing started.
    if (file.empty() && !m_Doc->IsRunning()) m_View->OnUpdate();
    // Rebuilt after the start, since it may have changed the recent files.
    FillRecentMenu();
    return started;
}

bool CMainFrame::OpenFile(const std::string& path) {
    // The menu and title are refreshed even when the open is refused, and the document's result is
    // passed on unchanged.
    const bool opened = m_Doc->OnOpenDocument(path);
    FillRecentMenu();
    UpdateTitle();
    return opened;
}

void CMainFrame::NewDocument() {
    // The document's result is not used; the title is refreshed whether or not a start happened.
    m_Doc->OnNewDocument();
    UpdateTitle();
}

void CMainFrame::ShowStatistics() {
    CDlgStatistics dialog(*m_Doc, this);
    dialog.exec();
}

void CMainFrame::ShowTcpIpPort() {
    CDlgTCPIPPort dialog(*m_Settings, this);
    dialog.exec();
}

void CMainFrame::ShowStartOptions() {
    CDlgStartOptions dialog(*m_Settings, this);
    dialog.exec();
    // OK or Cancel: the view takes the dialog's value for its next update.
    m_View->SetStartUndefined(dialog.StartUndefined());
}

void CMainFrame::ShowAbout() {
    // The dialog shows the version reported by the running system's RTDB.
    CDlgAbout dialog(m_Doc->System().Rtdb().GetVersion(), this);
    dialog.exec();
}

}  // namespace rn
