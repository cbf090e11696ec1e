/*
 * Runs the monitor's dialog on three threads. The window thread owns the widgets. A request
 * thread, behind m_Queue, runs every client call and every step of the testing half in order. The
 * client's event thread only queues events and close notices back to the window. The window posts
 * work with m_Queue.Post and gets results back through ToWindow. The counters m_Session and
 * m_Selection are captured when a request is posted, and a result whose counter has changed since
 * is dropped. CWindowDisplay turns the testing half's display calls into ToWindow calls, and a
 * step's file choice is made on the window before that step is queued.
 */
#include "monitor/glimmerk_dlg.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <future>

#include "core/model/attributes.h"
#include "client/attribute_access.h"
#include "monitor/command_file.h"
#include "client/object_list.h"
#include "monitor/web_link.h"
#include "net/rtdb_protocol.h"

namespace rn {
namespace {

// Sent at log-in when the password field is empty: a server without a
// password accepts any text, one with a password refuses it.
constexpr const char* kDefaultPassword = "-";
// Events of ".Dat" longer than this show only their beginning.
constexpr size_t kLongData = 100;
// When a long ".Dat" value is cut, this many bytes are kept: a 150-byte value shows its first 20.
constexpr size_t kLongDataShown = 20;
// The value list's tooltip shows at most this much of a line.
constexpr int kValueTipLength = 80;

// These overloads convert between QString and std::string through QString's UTF-8 conversions.
QString Text(const std::string& text) { return QString::fromStdString(text); }
std::string Text(const QString& text) { return text.toStdString(); }

// Descriptions come from the shared text table, which is Latin-1.
QString Latin1(const std::string& text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// A path for a tooltip: shortened in the middle from 76 characters on.
QString ShortPath(const std::string& path) {
    // Example: a 100-character path becomes its first 30 characters, "...", and its last 40, which
    // is 73 characters in all.
    if (path.size() < 76) return Text(path);
    return Text(path.substr(0, 30) + "..." + path.substr(path.size() - 40));
}

// One line for a list: line feeds become blanks.
std::string OneLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // Trailing line feeds are removed first, so they do not turn into trailing blanks. "a\nb\n"
    // becomes "a b".
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    return text;
}

// Draws a 28×28 transparent icon: a filled green or red circle with a white check mark or cross.
QPixmap StatusPixmap(bool good) {
    QPixmap pixmap(28, 28);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(good ? QColor(40, 160, 60) : QColor(200, 40, 40));
    painter.drawEllipse(2, 2, 24, 24);
    QPen pen(Qt::white, 3.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    if (good) {
        painter.drawPolyline(QPolygonF({QPointF(8, 14.5), QPointF(12.5, 19), QPointF(20, 9.5)}));
    } else {
        painter.drawLine(QPointF(9.5, 9.5), QPointF(18.5, 18.5));
        painter.drawLine(QPointF(18.5, 9.5), QPointF(9.5, 18.5));
    }
    return pixmap;
}

// Gives each control the object name "ctl" followed by its number, for example "ctl1004" for the
// Connect button.
template <typename Widget>
Widget* Named(Widget* widget, int number) {
    widget->setObjectName(QStringLiteral("ctl%1").arg(number));
    return widget;
}

QLineEdit* ReadOnlyEdit(int number) {
    auto* edit = Named(new QLineEdit, number);
    edit->setReadOnly(true);
    return edit;
}

// Turning off auto-default keeps every button from becoming the dialog's default, so pressing
// Enter in a line edit clicks nothing.
QPushButton* Button(const char* caption, int number, const char* tip = nullptr) {
    auto* button = Named(new QPushButton(QString::fromLatin1(caption)), number);
    if (tip) button->setToolTip(QString::fromLatin1(tip));
    button->setAutoDefault(false);
    return button;
}

}  // namespace

// The testing half's display on the request thread: every call goes to the
// window as a queued call, in order. The file choice was made by the window
// before the step that needs it was queued (see OnLoad).
class GlimmerkDlg::CWindowDisplay : public CTesterDisplay {
public:
    // Keeps a reference to the dialog that owns this object. Every call it receives is passed on
    // through the dialog's ToWindow.
    explicit CWindowDisplay(GlimmerkDlg& dlg) : m_Dlg(dlg) {}

    void ShowStatus(const std::string& text) override {
        Post([text](GlimmerkDlg& d) { d.ShowStatus(text); });
    }
    void ShowResponse(const std::string& text) override {
        Post([text](GlimmerkDlg& d) { d.ShowResponse(text); });
    }
    void ShowDelay(const std::string& text) override {
        Post([text](GlimmerkDlg& d) { d.ShowDelay(text); });
    }
    void ShowCycles(const std::string& text) override {
        Post([text](GlimmerkDlg& d) { d.ShowCycles(text); });
    }
    void ShowCommandList(const std::vector<std::string>& lines) override {
        Post([lines](GlimmerkDlg& d) { d.ShowCommandList(lines); });
    }
    void SelectCommand(int index) override {
        Post([index](GlimmerkDlg& d) { d.SelectCommand(index); });
    }
    void ShowCommandFile(const std::string& path) override {
        Post([path](GlimmerkDlg& d) { d.ShowCommandFile(path); });
    }
    void ShowListFile(const std::string& path) override {
        Post([path](GlimmerkDlg& d) { d.ShowListFile(path); });
    }
    void ShowStatusIcon(bool good) override {
        Post([good](GlimmerkDlg& d) { d.ShowStatusIcon(good); });
    }
    void ShowTestButtons(bool loaded) override {
        Post([loaded](GlimmerkDlg& d) { d.ShowTestButtons(loaded); });
    }
    void ClearEventCount() override {
        Post([](GlimmerkDlg& d) { d.ClearEventCount(); });
    }
    void ShowMessage(const std::string& text) override {
        Post([text](GlimmerkDlg& d) { d.ShowMessage(text); });
    }
    // Returns the choice OnLoad made on the window and clears it, so a choice serves one call
    // only. The directory is not used because the window has already asked.
    std::optional<std::string> ChooseFile(const std::string&) override {
        return std::exchange(m_Chosen, std::nullopt);
    }
    // Each start and stop begins a new period of the step timer: a tick of
    // an earlier one that still waits in the queue is dropped, as a
    // restarted timer drops its pending tick.
    void StartStepTimer(int milliseconds) override {
        // The epoch is raised here, on the request thread, the moment the call is made. A tick
        // queued before this point carries the old epoch and is ignored in the timeout handler.
        // The window adopts the new epoch when the start runs, so later ticks carry it.
        const int epoch = ++m_Dlg.m_TimerEpoch;
        Post([milliseconds, epoch](GlimmerkDlg& d) {
            d.m_StepEpoch = epoch;
            d.StartStepTimer(milliseconds);
        });
    }
    void StopStepTimer() override {
        // Raising the epoch without a new start means no pending tick matches any more.
        ++m_Dlg.m_TimerEpoch;
        Post([](GlimmerkDlg& d) { d.StopStepTimer(); });
    }

    // The answer of the next ChooseFile (request thread).
    std::optional<std::string> m_Chosen;

private:
    template <typename Fn>
    void Post(Fn fn) {
        // Every argument was captured by value in the lambdas above, so strings and vectors stay
        // alive until the window runs the call.
        m_Dlg.ToWindow([d = &m_Dlg, fn = std::move(fn)] { fn(*d); });
    }

    GlimmerkDlg& m_Dlg;
};

// m_Half is given the request client and the window display. Its display calls from the request
// thread come back through CWindowDisplay.
GlimmerkDlg::GlimmerkDlg(const std::string& typeDirectory, QWidget* parent)
    : QDialog(parent),
      m_WindowDisplay(std::make_unique<CWindowDisplay>(*this)),
      m_Half(m_Requests, *m_WindowDisplay, typeDirectory) {
    setWindowTitle(QStringLiteral("Glimmerk"));
    m_GoodIcon = StatusPixmap(true);
    m_ErrorIcon = StatusPixmap(false);
    BuildControls();
    m_StepTimer.setTimerType(Qt::PreciseTimer);
    // A tick waits behind the requests before it; ticks that fall due
    // meanwhile are not made up (one waits at most), as with any timer.
    QObject::connect(&m_StepTimer, &QTimer::timeout, this, [this] {
        // exchange returns the earlier flag. If a tick already waits in the queue, this timeout is
        // dropped instead of piling up behind slow requests.
        if (m_TickQueued.exchange(true)) return;
        // The epoch is captured when the timer fires. If a stop or restart happens before the step
        // runs, the epoch no longer matches and the tick does nothing.
        RunTesting([this, epoch = m_StepEpoch] {
            m_TickQueued = false;
            if (epoch == m_TimerEpoch.load()) m_Half.StepTimerTick();
        });
    });
    // The callback is installed last, after the controls it reaches through DeliverEvents exist.
    InstallCallback();
}

GlimmerkDlg::~GlimmerkDlg() {
    m_StepTimer.stop();
    // Drops requests that are queued but not yet started, so the final disconnect waits only for
    // the one that is running.
    m_Queue.DropWaiting();
    // Joins the event thread: no callback runs once this returns.
    std::promise<void> closed;
    // The queue runs in order. Once this request has run, no earlier request is still using the
    // client or the testing half.
    m_Queue.Post([this, &closed] {
        m_Client.Disconnect(true);
        closed.set_value();
    });
    closed.get_future().wait();
    // Cleared only after the client is disconnected, so no event arrives afterwards to call into
    // the dialog being destroyed.
    m_Client.SetCallback(nullptr);
}

// Reports busy while any request is queued or running, or while any window call posted by ToWindow
// has not yet run.
bool GlimmerkDlg::Busy() const { return !m_Queue.Idle() || m_ToWindow.load() > 0; }

void GlimmerkDlg::ToWindow(std::function<void()> fn) {
    // The counter rises before the call is queued and falls after it runs, so Busy stays true
    // across the hop from the request thread to the window.
    ++m_ToWindow;
    QMetaObject::invokeMethod(
        this,
        [this, fn = std::move(fn)] {
            fn();
            --m_ToWindow;
        },
        Qt::QueuedConnection);
}

void GlimmerkDlg::RunTesting(std::function<void()> step) {
    // Every testing step is followed on the same thread by PublishTestingState, so the window's
    // copy of the state always follows the latest step.
    m_Queue.Post([this, step = std::move(step)] {
        step();
        PublishTestingState();
    });
}

// The state is read on the request thread, where the testing half lives. It is copied into the
// window call, and only the window writes m_TestingState and the label.
void GlimmerkDlg::PublishTestingState() {
    CTestingState state;
    state.m_StateText = m_Half.Fsm().StateText();
    state.m_AtRest = m_Half.AtRest();
    state.m_Waiting = m_Half.Tester().Waiting();
    state.m_Commands = m_Half.Tester().CommandCount();
    state.m_Failures = m_Half.Tester().FailureCount();
    ToWindow([this, state] {
        m_TestingState = state;
        m_State->setText(Text(state.m_StateText));
    });
}

void GlimmerkDlg::SetHost(const std::string& host) { m_Host->setText(Text(host)); }
void GlimmerkDlg::SetPort(int port) { m_Port->setText(QString::number(port)); }

void GlimmerkDlg::BuildControls() {
    auto* top = new QVBoxLayout(this);
    top->addWidget(BuildMonitoringGroup(), 5);
    top->addWidget(BuildTestingGroup(), 4);
    // QListWidget emits itemEntered only while mouse tracking is on. The tooltip handlers in
    // ConnectSignals depend on it.
    for (QListWidget* list : {m_Objects, m_Attributes, m_Values, m_Executed})
        list->setMouseTracking(true);
    resize(780, 860);
    SetInitialEnabling();
    ConnectSignals();
}

// Connection, status, the object, attribute and value lists, Get and Set.
QWidget* GlimmerkDlg::BuildMonitoringGroup() {
    auto* monitoring = new QGroupBox(QStringLiteral("Monitoring"));
    auto* grid = new QGridLayout(monitoring);
    m_Host = Named(new QLineEdit(QStringLiteral("localhost")), 1001);
    m_Port = Named(new QLineEdit(QStringLiteral("59091")), 1002);
    // Only ports from 1 to 65535 can be typed. ConnectSession checks the same range again for an
    // empty field, whose toInt is 0.
    m_Port->setValidator(new QIntValidator(1, 65535, m_Port));
    m_Port->setMaximumWidth(70);
    m_Password = Named(new QLineEdit, 1018);
    m_Password->setEchoMode(QLineEdit::Password);
    m_Password->setMaximumWidth(110);
    m_Connect = Button("Connect", 1004);
    m_DisconnectButton = Button("Disconnect", 1005);
    m_Help = Button("Help", 57670);
    auto* connection = new QHBoxLayout;
    connection->addWidget(new QLabel(QStringLiteral("Host")));
    connection->addWidget(m_Host, 2);
    connection->addWidget(new QLabel(QStringLiteral("Port")));
    connection->addWidget(m_Port);
    connection->addWidget(new QLabel(QStringLiteral("Password")));
    connection->addWidget(m_Password, 1);
    connection->addWidget(m_Connect);
    connection->addWidget(m_DisconnectButton);
    connection->addWidget(m_Help);
    grid->addLayout(connection, 0, 0, 1, 3);

    m_Status = ReadOnlyEdit(1006);
    m_Status->setPlaceholderText(QStringLiteral("Status"));
    m_Messages = ReadOnlyEdit(1042);
    m_Messages->setToolTip(QStringLiteral("Messages about the password and the command file"));
    m_Counts = Named(new QLabel, 1037);
    m_Counts->setToolTip(QStringLiteral("Number of objects / Number of state machines"));
    m_Counts->setMinimumWidth(70);
    auto* statusRow = new QHBoxLayout;
    statusRow->addWidget(m_Status, 3);
    statusRow->addWidget(m_Messages, 2);
    statusRow->addWidget(new QLabel(QStringLiteral("Objects / VFSMs")));
    statusRow->addWidget(m_Counts);
    grid->addLayout(statusRow, 1, 0, 1, 3);

    // The attribute and value lists are filled row by row together, so row n of one list belongs
    // to row n of the other.
    m_Objects = Named(new QListWidget, 1000);
    m_Attributes = Named(new QListWidget, 1007);
    m_Values = Named(new QListWidget, 1009);
    m_Attributes->setMaximumWidth(150);
    grid->addWidget(new QLabel(QStringLiteral("Objects")), 2, 0);
    grid->addWidget(new QLabel(QStringLiteral("Attributes")), 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("Values")), 2, 2);
    grid->addWidget(m_Objects, 3, 0);
    grid->addWidget(m_Attributes, 3, 1);
    grid->addWidget(m_Values, 3, 2);
    grid->setColumnStretch(0, 3);
    grid->setColumnStretch(1, 2);
    grid->setColumnStretch(2, 4);

    m_Get = Button("Get", 1008);
    m_Set = Button("Set", 1012);
    m_Choices = Named(new QComboBox, 1049);
    m_FreeValue = Named(new QLineEdit, 1013);
    m_FreeValue->setPlaceholderText(QStringLiteral("value to write"));
    // Values may be as long as a message carries; a longer one is refused
    // with the client's "too large data" rather than cut.
    m_FreeValue->setMaxLength(static_cast<int>(rtdb::kMaxValueLength) + 1);
    m_Events = Named(new QLabel(QStringLiteral("0")), 1054);
    m_Events->setToolTip(QStringLiteral("The number of events received in the monitoring part"));
    m_Events->setMinimumWidth(50);
    m_ClearEvents = Button("Clear", 1046);
    auto* requestRow = new QHBoxLayout;
    requestRow->addWidget(m_Get);
    requestRow->addWidget(m_Set);
    requestRow->addWidget(m_Choices, 3);
    requestRow->addWidget(m_FreeValue, 3);
    requestRow->addSpacing(12);
    requestRow->addWidget(new QLabel(QStringLiteral("Received events")));
    requestRow->addWidget(m_Events);
    requestRow->addWidget(m_ClearEvents);
    // The selected state machine's page in runnoch-web, in the default browser.
    m_Diagram = Button("Diagram", 1060);
    m_Diagram->setToolTip(QStringLiteral("Shows the selected state machine's diagram in runnoch-web"));
    requestRow->addWidget(m_Diagram);
    grid->addLayout(requestRow, 4, 0, 1, 3);
    return monitoring;
}

// The command file, the run buttons and fields, the executed commands.
QWidget* GlimmerkDlg::BuildTestingGroup() {
    auto* testing = new QGroupBox(QStringLiteral("Testing"));
    auto* tgrid = new QGridLayout(testing);
    m_CmdFile = ReadOnlyEdit(1020);
    m_Save = Button("Save to Cmd File", 1019, "Saves/Appends the log file to a test file");
    m_ErrorFile = ReadOnlyEdit(1034);
    auto* files = new QHBoxLayout;
    files->addWidget(new QLabel(QStringLiteral("Cmd File")));
    files->addWidget(m_CmdFile, 3);
    files->addWidget(m_Save);
    files->addSpacing(12);
    files->addWidget(new QLabel(QStringLiteral("Error File")));
    files->addWidget(m_ErrorFile, 2);
    tgrid->addLayout(files, 0, 0, 1, 2);

    m_Load = Button("Load", 1021,
                    "Loads the command/list file or removes (Terminate) the actual command file");
    m_Next = Button("NEXT", 1022, "Executes the command selected by the cursor");
    m_Run = Button("RUN", 1023, "Starts continues executing of the command file; stops if error");
    m_RunCont = Button("RUN Cont.", 1033, "Starts continues executing of the command file");
    m_Stop = Button("STOP", 1030, "Stops executing of the command file");
    m_Icon = Named(new QLabel, 1029);
    m_Icon->setToolTip(QStringLiteral("See error details in the Error file"));
    m_Icon->setPixmap(m_GoodIcon);
    m_Icon->setFixedSize(30, 30);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(new QLabel(QStringLiteral("Load Test File")));
    buttons->addWidget(m_Load);
    buttons->addSpacing(8);
    for (QPushButton* b : {m_Next, m_Run, m_RunCont, m_Stop}) buttons->addWidget(b);
    buttons->addStretch(1);
    buttons->addWidget(m_Icon);
    tgrid->addLayout(buttons, 1, 0, 1, 2);

    m_Delay = Named(new QLineEdit, 1031);
    m_Delay->setMaximumWidth(80);
    m_Delay->setToolTip(QStringLiteral("Time between two commands, milliseconds"));
    m_Timeout = Named(new QLineEdit, 1041);
    m_Timeout->setMaximumWidth(80);
    m_Timeout->setToolTip(QStringLiteral("How long an e command waits, milliseconds"));
    m_Cycles = Named(new QLabel, 1053);
    m_Cycles->setToolTip(
        QStringLiteral("The count of executed cycle and the required number of cycles"));
    m_Cycles->setMinimumWidth(60);
    auto* fields = new QHBoxLayout;
    fields->addWidget(new QLabel(QStringLiteral("Delay")));
    fields->addWidget(m_Delay);
    fields->addSpacing(12);
    fields->addWidget(new QLabel(QStringLiteral("Event Timeout")));
    fields->addWidget(m_Timeout);
    fields->addSpacing(12);
    fields->addWidget(new QLabel(QStringLiteral("Cycles")));
    fields->addWidget(m_Cycles);
    fields->addStretch(1);
    tgrid->addLayout(fields, 2, 0, 1, 2);

    m_TestFile = Named(new QLabel, 1039);
    m_ListFile = Named(new QLabel, 1036);
    for (QLabel* l : {m_TestFile, m_ListFile}) {
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        l->setMinimumWidth(40);
        l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    auto* loaded = new QHBoxLayout;
    loaded->addWidget(new QLabel(QStringLiteral("Command file:")));
    loaded->addWidget(m_TestFile, 3);
    loaded->addWidget(new QLabel(QStringLiteral("List file:")));
    loaded->addWidget(m_ListFile, 2);
    tgrid->addLayout(loaded, 3, 0, 1, 2);

    m_Executed = Named(new QListWidget, 1040);
    tgrid->addWidget(new QLabel(QStringLiteral("Executed commands")), 4, 0, 1, 2);
    tgrid->addWidget(m_Executed, 5, 0, 1, 2);
    m_Response = ReadOnlyEdit(1025);
    m_Response->setPlaceholderText(QStringLiteral("Response value/Cmd error"));
    m_State = Named(new QLabel, 1035);
    m_State->setToolTip(QStringLiteral(
        "The state of the state machine that controls the Glimmerk (for internal use)"));
    m_State->setStyleSheet(QStringLiteral("color: gray"));
    tgrid->addWidget(m_Response, 6, 0);
    tgrid->addWidget(m_State, 6, 1);
    tgrid->setColumnStretch(0, 3);
    tgrid->setColumnStretch(1, 1);
    return testing;
}

// Connecting, selecting and loading each enable their own controls later. Until then, Set, Get,
// Save and the run buttons stay off.
void GlimmerkDlg::SetInitialEnabling() {
    m_DisconnectButton->setEnabled(false);
    m_Choices->setEnabled(false);
    m_FreeValue->setEnabled(false);
    m_Choices->hide();
    m_Get->setEnabled(false);
    m_Set->setEnabled(false);
    m_Save->setEnabled(false);
    ShowTestButtons(false);
}

void GlimmerkDlg::ConnectSignals() {
    QObject::connect(m_Connect, &QPushButton::clicked, this, [this] { OnConnect(); });
    QObject::connect(m_DisconnectButton, &QPushButton::clicked, this, [this] { OnDisconnect(); });
    QObject::connect(m_Help, &QPushButton::clicked, this, [this] { OnHelp(); });
    QObject::connect(m_Objects, &QListWidget::currentRowChanged, this,
                     [this](int row) { OnObjectSelected(row); });
    // A double-click on an object runs OnGet for the current attribute row. Once the selection's
    // attributes are shown, that is row 0, which reads every readable attribute.
    QObject::connect(m_Objects, &QListWidget::itemDoubleClicked, this, [this] { OnGet(); });
    QObject::connect(m_Attributes, &QListWidget::currentRowChanged, this,
                     [this](int row) { OnAttributeSelected(row); });
    QObject::connect(m_Get, &QPushButton::clicked, this, [this] { OnGet(); });
    QObject::connect(m_Set, &QPushButton::clicked, this, [this] { OnSet(); });
    QObject::connect(m_ClearEvents, &QPushButton::clicked, this, [this] { OnClearEvents(); });
    QObject::connect(m_Diagram, &QPushButton::clicked, this, [this] { OnDiagram(); });
    QObject::connect(m_Save, &QPushButton::clicked, this, [this] { OnSaveToCmdFile(); });
    QObject::connect(m_Load, &QPushButton::clicked, this, [this] { OnLoad(); });
    // Binds a run button to a CTestingHalf member and runs that member on the request thread
    // through RunTesting.
    auto button = [this](QPushButton* b, void (CTestingHalf::*action)()) {
        QObject::connect(b, &QPushButton::clicked, this,
                         [this, action] { RunTesting([this, action] { (m_Half.*action)(); }); });
    };
    button(m_Next, &CTestingHalf::Next);
    button(m_Run, &CTestingHalf::Run);
    button(m_RunCont, &CTestingHalf::RunContinue);
    button(m_Stop, &CTestingHalf::Stop);
    // The operator's Delay and Event Timeout become the defaults when the
    // field is left; texts the testing half shows there do not.
    QObject::connect(m_Delay, &QLineEdit::textEdited, this, [this] { m_DelayEdited = true; });
    QObject::connect(m_Timeout, &QLineEdit::textEdited, this, [this] { m_TimeoutEdited = true; });
    QObject::connect(m_Delay, &QLineEdit::editingFinished, this, [this] {
        // editingFinished also fires when focus leaves the field. The flag, reset by exchange,
        // sends the default once per edit. m_DelayText is kept so ShowConnectOutcome can put it
        // back after a reconnect.
        if (!std::exchange(m_DelayEdited, false)) return;
        m_DelayText = Text(m_Delay->text());
        m_Queue.Post([this, text = m_DelayText] { m_Half.SetDelayDefault(text); });
    });
    QObject::connect(m_Timeout, &QLineEdit::editingFinished, this, [this] {
        if (!std::exchange(m_TimeoutEdited, false)) return;
        m_TimeoutText = Text(m_Timeout->text());
        m_Queue.Post([this, text = m_TimeoutText] { m_Half.SetEventTimeout(text); });
    });
    // Tooltips that follow the line under the mouse.
    QObject::connect(m_Attributes, &QListWidget::itemEntered, this, [this](QListWidgetItem* item) {
        const int row = m_Attributes->row(item);
        // The tooltip is computed when the mouse enters the line, from the attribute of that row
        // and the selected object's type. Row 0 gives attribute 0.
        item->setToolTip(Latin1(AttributeTip(AttributeOfRow(row), m_Type)));
    });
    QObject::connect(m_Values, &QListWidget::itemEntered, this, [](QListWidgetItem* item) {
        item->setToolTip(item->text().left(kValueTipLength));
    });
}

void GlimmerkDlg::InstallCallback() {
    // Runs on the client's event thread for codes 6 and 8: only queues.
    m_Client.SetCallback([this](int32_t code, const std::string& name, const std::string& value,
                                void*) {
        if (code == rtdb::Event) {
            std::lock_guard<std::mutex> lock(m_EventMutex);
            m_PendingEvents.emplace_back(name, value);
            // Only one DeliverEvents call is queued at a time. Events that arrive before it runs
            // join the same batch.
            if (std::exchange(m_DeliveryQueued, true)) return;
            QMetaObject::invokeMethod(
                this, [this] { DeliverEvents(); }, Qt::QueuedConnection);
        } else if (code == rtdb::Closed) {
            QMetaObject::invokeMethod(
                this,
                [this, value] {
                    // A close during connecting is kept in m_ClosedWhileConnecting.
                    // ShowConnectOutcome acts on it afterwards, so the connect result cannot
                    // overwrite the disconnect.
                    if (m_Connecting) {
                        m_ClosedWhileConnecting = value;
                        return;
                    }
                    Disconnect(false, "Disconnected by the server (" + value + ")");
                },
                Qt::QueuedConnection);
        }
    });
}

// --- Monitoring ---------------------------------------------------------------

void GlimmerkDlg::OnConnect() {
    if (m_Logging || m_Connecting) {
        AskOk("Already connected");
        return;
    }
    const std::string host = Text(m_Host->text().trimmed());
    const int port = m_Port->text().toInt();
    // An empty field sends kDefaultPassword instead of an empty password.
    const std::string password =
        m_Password->text().isEmpty() ? kDefaultPassword : Text(m_Password->text());
    m_Connecting = true;
    m_ClosedWhileConnecting.reset();
    m_Connect->setEnabled(false);
    m_DisconnectButton->setEnabled(true);
    // The session number goes into the request. Its outcome is shown only if no disconnect or new
    // connect has raised m_Session since.
    const int session = ++m_Session;
    m_Queue.Post([this, host, port, password, session] {
        const CConnectOutcome outcome = ConnectSession(host, port, password);
        // m_Half.Start and Connected change the testing half's state, so the window's copy is
        // refreshed before the outcome is shown.
        PublishTestingState();
        ToWindow([this, outcome, session] {
            if (session == m_Session) ShowConnectOutcome(outcome);
        });
    });
}

// Request thread: the machine, the connection, the log-in, the
// configuration path and the object list, in this order.
GlimmerkDlg::CConnectOutcome GlimmerkDlg::ConnectSession(const std::string& host, int port,
                                                         const std::string& password) {
    CConnectOutcome outcome;
    // The testing half's machine is started before any network call. If it fails, nothing is
    // connected.
    if (!m_Half.Start()) {
        outcome.m_Step = CConnectOutcome::kNoMachine;
        return outcome;
    }
    // The range is checked again because an empty port field gives 0, and 0 becomes kNoConnection.
    if (port < 1 || port > 65535 || !m_Client.Connect(host, static_cast<uint16_t>(port))) {
        outcome.m_Step = CConnectOutcome::kNoConnection;
        return outcome;
    }
    int32_t result = m_Client.Login(password);
    if (result != rtdb::ResultOk) {
        outcome.m_Step = CConnectOutcome::kRefused;
        outcome.m_Status = "Poke error: " + std::string(rtdb::ResultText(result));
        // The connection is closed right away after a refused log-in, and the testing half is told
        // it is disconnected.
        CloseSession();
        return outcome;
    }
    // The outcome is marked connected before the configuration path is read. A failed read only
    // sets the status text and leaves m_ConfigPath empty.
    outcome.m_Step = CConnectOutcome::kConnected;
    result = m_Client.Get("IL", 0, outcome.m_ConfigPath);
    if (result != rtdb::ResultOk)
        outcome.m_Status = "Request error: " + std::string(rtdb::ResultText(result));
    m_Half.Connected(outcome.m_ConfigPath);
    outcome.m_ErrorFilePath = m_Half.Tester().ErrorFilePath();

    std::string objects, machines;
    // The results of the two count reads are not checked. m_Counts shows whatever text they left.
    m_Client.Get("IL", kAttrCnR, objects);
    m_Client.Get("VFSM", kAttrCnR, machines);
    outcome.m_Counts = objects + " / " + machines;
    // Objects are listed for types 1 up to kMonitorTypeIL minus one. A type whose list is refused
    // is skipped. "IL" always comes last.
    for (int type = 1; type < kMonitorTypeIL; ++type) {
        const std::string keyword = MonitorKeywordOf(type);
        std::string names;
        if (m_Client.Get(keyword, kAttrLst, names) == rtdb::ResultOk)
            AddObjectLines(keyword, names, outcome.m_Lines);
    }
    outcome.m_Lines.emplace_back("IL");
    return outcome;
}

// Request thread: ends the session (unsubscribing everything) and tells the
// testing half.
void GlimmerkDlg::CloseSession() {
    // Runs on the request thread. The subscription records are cleared as well, so the next
    // SelectOnServer does not unsubscribe names from an earlier session.
    if (m_Client.IsConnected()) m_Client.Disconnect(true);
    m_Half.Disconnected();
    m_Subscribing.clear();
    m_Subscribed.clear();
}

void GlimmerkDlg::ShowConnectOutcome(const CConnectOutcome& outcome) {
    m_Connecting = false;
    // The remembered close is taken and cleared on every outcome, so it cannot carry over into a
    // later connect.
    const std::optional<std::string> closed = std::exchange(m_ClosedWhileConnecting, std::nullopt);
    switch (outcome.m_Step) {
        case CConnectOutcome::kNoMachine:
            ClearWindow("Cannot start Glent FSM ");
            return;
        case CConnectOutcome::kNoConnection:
            ClearWindow("");
            AskOk("Cannot connect to RTDB");
            return;
        case CConnectOutcome::kRefused:
            ClearWindow(outcome.m_Status);
            m_Messages->setText(QStringLiteral("Wrong password"));
            return;
        case CConnectOutcome::kConnected:
            break;
    }
    m_Status->setText(Text(outcome.m_Status));
    // The command file path is the configuration path with the extension "tqc". The field shows
    // only what follows the last slash or backslash, and the tooltip shows the whole path. An
    // empty configuration path leaves both empty.
    m_ConfigDir = outcome.m_ConfigPath.empty() ? std::string() : DirectoryOfPath(outcome.m_ConfigPath);
    m_CommandFilePath =
        outcome.m_ConfigPath.empty() ? std::string() : WithExtension(outcome.m_ConfigPath, "tqc");
    const size_t slash = m_CommandFilePath.find_last_of("/\\");
    m_CmdFile->setText(
        Text(slash == std::string::npos ? m_CommandFilePath : m_CommandFilePath.substr(slash + 1)));
    m_CmdFile->setToolTip(Text(m_CommandFilePath));
    m_Delay->setText(Text(m_DelayText));
    m_Timeout->setText(Text(m_TimeoutText));
    m_Messages->clear();
    m_Counts->setText(Text(outcome.m_Counts));
    {
        QSignalBlocker block(m_Objects);
        m_Objects->clear();
        for (const auto& line : outcome.m_Lines) m_Objects->addItem(Text(line));
    }
    m_DisconnectButton->setEnabled(true);
    m_Save->setEnabled(true);
    m_Load->setEnabled(true);
    m_Connect->setEnabled(false);
    m_ErrorFile->setText(QStringLiteral("Error.log"));
    m_ErrorFile->setToolTip(Text(outcome.m_ErrorFilePath));
    m_Logging = true;
    // Applied last, after the window has shown the session, so a close that came during connecting
    // still leaves the window disconnected.
    if (closed) Disconnect(false, "Disconnected by the server (" + *closed + ")");
}

void GlimmerkDlg::OnDisconnect() { Disconnect(true); }

void GlimmerkDlg::Disconnect(bool asked, const std::string& reason) {
    if (!m_Logging && !m_Connecting) {
        if (asked) AskOk("Already disconnected");
        return;
    }
    // The window answers now; the session ends behind the request that runs.
    ++m_Session;
    m_Queue.DropWaiting();
    // A dropped tick would never clear this flag, and every later tick would then be ignored.
    m_TickQueued = false;
    m_StepTimer.stop();
    // CloseSession runs behind the request that is running. ClearWindow below resets the window
    // right away.
    RunTesting([this] { CloseSession(); });
    ClearWindow(reason);
}

void GlimmerkDlg::ClearWindow(const std::string& reason) {
    m_StepTimer.stop();
    m_Logging = false;
    m_Connecting = false;
    {
        // A DeliverEvents that is already queued finds nothing, and it also returns because
        // m_Logging is now false.
        std::lock_guard<std::mutex> lock(m_EventMutex);
        m_PendingEvents.clear();
    }
    for (QLineEdit* edit : {m_CmdFile, m_ErrorFile, m_Delay, m_Timeout, m_Response, m_Messages})
        edit->clear();
    for (QLabel* label : {m_TestFile, m_ListFile, m_Counts}) label->clear();
    m_EventCount = 0;
    m_Events->setText(QStringLiteral("0"));
    {
        // Signals are blocked so that clearing the lists does not call OnObjectSelected or
        // OnAttributeSelected.
        QSignalBlocker objects(m_Objects), attributes(m_Attributes);
        m_Objects->clear();
        m_Attributes->clear();
    }
    m_Values->clear();
    m_Executed->clear();
    m_Choices->clear();
    m_Choices->setEnabled(false);
    m_FreeValue->setEnabled(false);
    m_Get->setEnabled(false);
    m_Set->setEnabled(false);
    m_Type = 0;
    // Raising the selection drops any selection or Get result still on its way to the window.
    ++m_Selection;
    m_Selected.clear();
    m_StateNames.clear();
    m_CommandFilePath.clear();
    m_ConfigDir.clear();
    m_DisconnectButton->setEnabled(false);
    m_Save->setEnabled(false);
    ShowTestButtons(false);
    m_Connect->setEnabled(true);
    if (!reason.empty()) m_Status->setText(Text(reason));
}

void GlimmerkDlg::OnHelp() {
    AskOk(
        "Monitoring: Connect to the run-time program's RTDB (host, port, password), select an "
        "object, "
        "select an attribute, then Get reads it and Set writes the value chosen in the list or "
        "typed in "
        "the field. Subscribed attributes follow their changes.\n\n"
        "Testing: every Get and Set goes to the command log; Save to Cmd File writes it as a "
        "command file. "
        "Load Test File loads a command (.tqc) or list (.tql) file; NEXT runs the command under "
        "the cursor, "
        "RUN runs the file and stops at an error, RUN Cont. runs it to the end, STOP stops. Failed "
        "commands "
        "are listed in the Error File.");
}

void GlimmerkDlg::OnObjectSelected(int row) {
    // Returns without doing anything for -1, which a cleared list reports, and while not logged
    // in.
    if (row < 0 || !m_Logging) return;
    const CObjectLine line = SplitObjectLine(Text(m_Objects->item(row)->text()));
    m_Type = MonitorTypeOf(line.m_Keyword);
    m_Selected = line.m_Name;
    m_StateNames.clear();
    {
        QSignalBlocker block(m_Attributes);
        m_Attributes->clear();
        m_Values->clear();
    }
    m_Status->clear();
    m_Get->setEnabled(false);
    m_Set->setEnabled(false);
    // Only the newest selection is shown. Earlier outcomes fail the selection check in their
    // window call.
    const int selection = ++m_Selection;
    const int session = m_Session;
    // The object and type are copied into the request, so a later selection cannot change what
    // this request asks for.
    m_Queue.Post([this, object = m_Selected, type = m_Type, selection, session] {
        const CSelectOutcome outcome = SelectOnServer(object, type);
        ToWindow([this, outcome, selection, session] {
            if (session == m_Session && selection == m_Selection) ShowSelectOutcome(outcome);
        });
    });
}

// Request thread: ends the subscriptions of the object shown before, reads
// the state names of a machine and subscribes every readable attribute
// until one is refused.
GlimmerkDlg::CSelectOutcome GlimmerkDlg::SelectOnServer(const std::string& object, int type) {
    CSelectOutcome outcome;
    // Unsubscribes the attributes of the object shown before, by the name kept in m_Subscribing.
    // Only the request thread reads or writes these two members.
    if (m_Client.IsConnected())
        for (int attribute : m_Subscribed) m_Client.Unsubscribe(m_Subscribing, attribute);
    m_Subscribed.clear();
    m_Subscribing = object;
    if (type == kTypeVFSM || type == kTypeCMD) {
        std::string list;
        if (m_Client.Get(object, kAttrLst, list) == rtdb::ResultOk)
            outcome.m_StateNames = ParseStateNames(list);
    }
    // The IL type gets no names and no subscriptions here; ShowSelectOutcome gives it a fixed
    // list. Write-only attributes are listed but not subscribed.
    for (int attribute = 1; attribute <= rtdb::kMaxAttribute; ++attribute) {
        const int access = AttributeAccessOf(attribute, type);
        if (access == kAccessNone || type == kMonitorTypeIL) continue;
        outcome.m_Names.emplace_back(rtdb::AttributeCodeText(attribute));
        if (access == kAccessWrite) continue;
        std::string value;
        const int32_t result = m_Client.Subscribe(object, attribute, value);
        if (result != rtdb::ResultOk) {
            outcome.m_Status = "Request error: " + std::string(rtdb::ResultText(result)) + " (" +
                               object + std::string(rtdb::AttributeCodeText(attribute)) + ")";
            // Stops at the first refusal. The attributes subscribed before it stay subscribed and
            // recorded, and the later ones get no line.
            break;
        }
        m_Subscribed.push_back(attribute);
    }
    return outcome;
}

void GlimmerkDlg::ShowSelectOutcome(const CSelectOutcome& outcome) {
    m_StateNames = outcome.m_StateNames;
    m_Status->setText(Text(outcome.m_Status));
    std::vector<std::string> names = outcome.m_Names;
    // For IL, the list from the server is replaced by four fixed attribute lines.
    if (m_Type == kMonitorTypeIL) names = {".CnR", ".Trc", ".Ver", ".Ter"};
    names.push_back(FirstAttributeLine(m_Type));
    std::sort(names.begin(), names.end());
    QSignalBlocker block(m_Attributes);
    for (const auto& name : names) {
        m_Attributes->addItem(Text(name));
        // An empty value line is added for each attribute line, so the two lists keep the same row
        // numbers.
        m_Values->addItem(QString());
    }
    m_Attributes->setCurrentRow(0);
    m_Get->setEnabled(true);
    // Called directly because the signal blocker above suppresses currentRowChanged.
    OnAttributeSelected(0);
}

int GlimmerkDlg::AttributeOfRow(int row) const {
    // Row 0 and rows outside the list give 0. A line whose text is not a known attribute code also
    // gives 0, because max turns the negative result into 0.
    if (row <= 0 || row >= m_Attributes->count()) return 0;
    return std::max(0, rtdb::AttributeCodeOfText(Text(m_Attributes->item(row)->text())));
}

void GlimmerkDlg::OnAttributeSelected(int row) {
    if (row < 0) return;
    const int attribute = AttributeOfRow(row);
    // Row 0 gets no access. Get stays enabled to read all attributes, and Set stays disabled.
    const int access = row == 0 ? kAccessNone : AttributeAccessOf(attribute, m_Type);
    m_Get->setEnabled(access != kAccessWrite);
    m_Choices->clear();
    m_FreeValue->clear();
    const bool writable = row != 0 && (access == kAccessReadWrite || access == kAccessWrite);
    m_Set->setEnabled(writable);
    const std::vector<std::string> choices =
        writable ? ValueChoices(attribute, m_Type, m_StateNames) : std::vector<std::string>{};
    for (const auto& choice : choices) m_Choices->addItem(Text(choice));
    m_Choices->setCurrentIndex(-1);
    m_Choices->setVisible(!choices.empty());
    m_FreeValue->setVisible(choices.empty());
    m_Choices->setEnabled(writable && !choices.empty());
    m_FreeValue->setEnabled(writable && choices.empty());
}

void GlimmerkDlg::ShowValue(int row, const std::string& value) {
    if (row < 0 || row >= m_Values->count()) return;
    // Row 0 is shown with attribute 0.
    const int attribute = row == 0 ? 0 : AttributeOfRow(row);
    m_Values->item(row)->setText(Text(OneLine(ShownValue(attribute, m_Type, value, m_StateNames))));
}

void GlimmerkDlg::GetLines(const std::vector<int>& rows) {
    std::vector<std::pair<int, int>> wanted;  // row, attribute
    for (int row : rows) {
        const int attribute = AttributeOfRow(row);
        // Rows whose text is not a known attribute are skipped. Row 0 is kept and asked for as
        // attribute 0.
        if (row > 0 && attribute == 0) continue;
        wanted.emplace_back(row, attribute);
    }
    const int selection = m_Selection;
    const int session = m_Session;
    m_Queue.Post([this, object = m_Selected, wanted, selection, session] {
        std::vector<std::pair<int, std::string>> values;  // row, value
        std::string status;
        for (const auto& [row, attribute] : wanted) {
            std::string value;
            const int32_t result = m_Client.Get(object, attribute, value);
            if (result != rtdb::ResultOk) {
                // A failed read does not stop the others. Only the last error is reported.
                status = "Request error: " + std::string(rtdb::ResultText(result));
                continue;
            }
            // Only successful reads go to the command log, and they go there on the request
            // thread.
            m_Half.Log().AddGet(object + std::string(rtdb::AttributeCodeText(attribute)), value);
            values.emplace_back(row, value);
        }
        ToWindow([this, values, status, selection, session] {
            if (session != m_Session || selection != m_Selection) return;
            for (const auto& [row, value] : values) ShowValue(row, value);
            if (!status.empty()) m_Status->setText(Text(status));
        });
    });
}

int GlimmerkDlg::RequestedRow() {
    if (!m_Logging || !m_Client.IsConnected()) {
        AskOk("Not connected");
        return -1;
    }
    // Returns -1 without a message when no object is selected.
    if (m_Selected.empty()) return -1;
    const int row = m_Attributes->currentRow();
    if (row < 0) AskOk("Attribute not selected");
    return row;
}

void GlimmerkDlg::OnGet() {
    const int row = RequestedRow();
    if (row < 0) return;
    m_Status->clear();
    std::vector<int> rows;
    // For any type but IL, row 0 expands to every attribute row that is not write-only. For IL,
    // row 0 itself is asked for.
    if (row == 0 && m_Type != kMonitorTypeIL) {
        for (int line = 1; line < m_Attributes->count(); ++line)
            if (AttributeAccessOf(AttributeOfRow(line), m_Type) != kAccessWrite) rows.push_back(line);
    } else {
        rows.push_back(row);
    }
    GetLines(rows);
}

void GlimmerkDlg::OnSet() {
    const int row = RequestedRow();
    if (row < 0) return;
    if (row == 0) {
        AskOk("Cannot set all attributes. Select one only");
        return;
    }
    const int attribute = AttributeOfRow(row);
    const std::string codeText(rtdb::AttributeCodeText(attribute));
    if (AttributeAccessOf(attribute, m_Type) == kAccessRead) {
        AskOk("The " + codeText + " property cannot be set");
        return;
    }
    std::string value;
    // An empty choice list, or a list with no entry picked (index -1), falls back to the free
    // field.
    const int choice = m_Choices->count() > 0 ? m_Choices->currentIndex() : -1;
    if (choice < 0) {
        value = Text(m_FreeValue->text());
        if (value.empty()) {
            AskOk("We do not write empty string");
            return;
        }
    } else {
        const std::string text = Text(m_Choices->itemText(choice));
        if (text.empty() || text == "-") {
            AskOk("No command to send");
            return;
        }
        // The value sent is the index of the choice, not its text. Picking the third entry sends
        // "2".
        value = std::to_string(choice);
    }
    const int session = m_Session;
    m_Queue.Post([this, object = m_Selected, value, attribute, codeText, session] {
        const int32_t result = m_Client.Set(object, value, attribute);
        // A Set is logged only when the server accepted it.
        if (result == rtdb::ResultOk) m_Half.Log().AddSet(object + codeText, value);
        ToWindow([this, result, session] {
            if (session != m_Session) return;
            if (result != rtdb::ResultOk) {
                m_Status->setText(Text("Poke error: " + std::string(rtdb::ResultText(result))));
                AskOk("Cannot set");
                return;
            }
            m_Status->clear();
        });
    });
}

void GlimmerkDlg::OnClearEvents() {
    m_EventCount = 0;
    m_Events->setText(QStringLiteral("0"));
}

// Window thread: everything the event thread queued since the last batch.
// Each event reaches the testing half (an e command may be waiting for it);
// the value list and the count are updated once per batch.
void GlimmerkDlg::DeliverEvents() {
    std::vector<std::pair<std::string, std::string>> events;
    {
        std::lock_guard<std::mutex> lock(m_EventMutex);
        // The swap and the flag reset happen under one lock. An event arriving right after it
        // queues a fresh delivery rather than being lost.
        events.swap(m_PendingEvents);
        m_DeliveryQueued = false;
    }
    if (!m_Logging || events.empty()) return;
    // The testing half gets every whole value (an e command may wait for a
    // long one), on the request thread, behind the requests before it.
    RunTesting([this, events] {
        for (const auto& [name, value] : events) m_Half.OnEvent(name, value);
    });
    std::vector<std::pair<int, std::string>> shown;  // value row, value
    for (auto& [name, value] : events) {
        const size_t dot = name.find('.');
        const std::string object = name.substr(0, dot);
        const std::string codeText = dot == std::string::npos ? std::string() : name.substr(dot);
        // Every event is counted, including events of other objects.
        ++m_EventCount;
        // Only the value list shows a long ".Dat" cut.
        if (codeText == ".Dat" && value.size() > kLongData) value.resize(kLongDataShown);
        if (object != m_Selected || codeText.empty()) continue;
        for (int row = 1; row < m_Attributes->count(); ++row)
            if (Text(m_Attributes->item(row)->text()) == codeText) {
                auto it = std::find_if(shown.begin(), shown.end(),
                                       [row](const auto& s) { return s.first == row; });
                // A later event for the same row replaces the earlier value. Each row is drawn
                // once per batch, with its last value.
                if (it == shown.end())
                    shown.emplace_back(row, value);
                else
                    it->second = value;
                break;
            }
    }
    for (const auto& [row, value] : shown) ShowValue(row, value);
    m_Events->setText(QString::number(m_EventCount));
}

// --- Testing ------------------------------------------------------------------

// "Load Test File": with the caption "Load" the file is chosen here, on the
// window thread, and handed to the step that asks for it.
void GlimmerkDlg::OnLoad() {
    std::optional<std::string> chosen;
    if (m_Logging && !m_TestLoaded) {
        // The file is asked for only when loading, never for Terminate. The dialog is modal, but
        // events still run while it is open.
        chosen = AskFile(m_ConfigDir);
        if (!m_Logging) return;  // the session ended while the choice was open
    }
    RunTesting([this, chosen] {
        // The choice is set and reset on the request thread around the step. nullopt stands for a
        // cancelled choice or a terminate.
        m_WindowDisplay->m_Chosen = chosen;
        m_Half.LoadOrTerminate();
        m_WindowDisplay->m_Chosen.reset();
    });
}

void GlimmerkDlg::OnSaveToCmdFile() {
    if (!m_Logging || !m_Client.IsConnected()) {
        AskOk("Not connected");
        return;
    }
    const SaveChoice choice = AskSaveChoice();
    if (choice == SaveChoice::kCancel) return;
    const bool append = choice == SaveChoice::kAppend;
    // The path is captured at the click. A disconnect before the save runs does not change it.
    m_Queue.Post([this, append, path = m_CommandFilePath] {
        const bool saved = m_Half.SaveLog(append, path);
        ToWindow([this, append, path, saved] {
            if (!saved) {
                AskOk("Cannot open file " + path);
                return;
            }
            m_Messages->setText(Text((append ? "Appended to " : "Saved to ") + path));
            m_Messages->setCursorPosition(0);
            m_Messages->setToolTip(m_Messages->text());
        });
    });
}

// --- The testing half's display -----------------------------------------------

void GlimmerkDlg::ShowStatus(const std::string& text) { m_Status->setText(Text(text)); }
// These display methods run on the window thread, reached through CWindowDisplay's queued calls.
void GlimmerkDlg::ShowResponse(const std::string& text) { m_Response->setText(Text(text)); }
void GlimmerkDlg::ShowDelay(const std::string& text) { m_Delay->setText(Text(text)); }
void GlimmerkDlg::ShowCycles(const std::string& text) { m_Cycles->setText(Text(text)); }

void GlimmerkDlg::ShowCommandList(const std::vector<std::string>& lines) {
    m_Executed->clear();
    for (const auto& line : lines) m_Executed->addItem(Text(line));
}

void GlimmerkDlg::SelectCommand(int index) {
    // An index outside the executed list is ignored.
    if (index < 0 || index >= m_Executed->count()) return;
    m_Executed->setCurrentRow(index);
    m_Executed->scrollToItem(m_Executed->item(index));
}

void GlimmerkDlg::ShowCommandFile(const std::string& path) {
    m_TestFile->setText(Text(path));
    m_TestFile->setToolTip(ShortPath(path));
}

void GlimmerkDlg::ShowListFile(const std::string& path) {
    m_ListFile->setText(Text(path));
    m_ListFile->setToolTip(ShortPath(path));
}

void GlimmerkDlg::ShowStatusIcon(bool good) {
    m_IconGood = good;
    m_Icon->setPixmap(good ? m_GoodIcon : m_ErrorIcon);
}

void GlimmerkDlg::ShowTestButtons(bool loaded) {
    m_TestLoaded = loaded;
    m_Load->setText(loaded ? QStringLiteral("Terminate") : QStringLiteral("Load"));
    // Load stays enabled while a file is loaded, now labelled Terminate, or while connected.
    m_Load->setEnabled(loaded || m_Logging);
    for (QPushButton* b : {m_Next, m_Run, m_RunCont, m_Stop}) b->setEnabled(loaded);
}

void GlimmerkDlg::ClearEventCount() { OnClearEvents(); }
void GlimmerkDlg::ShowMessage(const std::string& text) { AskOk(text); }
// This version asks on the window thread. CWindowDisplay answers ChooseFile from m_Chosen instead.
std::optional<std::string> GlimmerkDlg::ChooseFile(const std::string& directory) {
    return AskFile(directory);
}
// A zero or negative delay becomes 1 ms.
void GlimmerkDlg::StartStepTimer(int milliseconds) { m_StepTimer.start(std::max(1, milliseconds)); }
void GlimmerkDlg::StopStepTimer() { m_StepTimer.stop(); }

// --- Questions ----------------------------------------------------------------

void GlimmerkDlg::AskOk(const std::string& text) {
    QMessageBox::information(this, QStringLiteral("Glimmerk"), Text(text));
}

GlimmerkDlg::SaveChoice GlimmerkDlg::AskSaveChoice() {
    QMessageBox box(this);
    box.setWindowTitle(QStringLiteral("Save"));
    box.setText(
        QStringLiteral("The log file is saved to a test file (%1).\n"
                       "Save overwrites an existing file; Append adds the new commands to it.")
            .arg(Text(m_CommandFilePath)));
    QPushButton* save = box.addButton(QStringLiteral("Save"), QMessageBox::AcceptRole);
    QPushButton* append = box.addButton(QStringLiteral("Append"), QMessageBox::ActionRole);
    box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box.exec();
    if (box.clickedButton() == save) return SaveChoice::kSave;
    if (box.clickedButton() == append) return SaveChoice::kAppend;
    // Closing the box without pressing one of its buttons also counts as Cancel.
    return SaveChoice::kCancel;
}

std::optional<std::string> GlimmerkDlg::AskFile(const std::string& directory) {
    const QString file =
        QFileDialog::getOpenFileName(this, QStringLiteral("Open"), Text(directory),
                                     QStringLiteral("Cmd Files (*.tqc);;Cmd List Files (*.tql)"));
    // An empty name from the file dialog means it was cancelled.
    if (file.isEmpty()) return std::nullopt;
    return Text(file);
}

void GlimmerkDlg::closeEvent(QCloseEvent* event) {
    // Disconnect(false) does nothing when not connected and shows no message, so closing the
    // window never asks anything.
    Disconnect(false);
    event->accept();
}

void GlimmerkDlg::reject() {
    // Escape reaches reject, which ends the session the same way a close does.
    Disconnect(false);
    QDialog::reject();
}

void GlimmerkDlg::OnDiagram() {
    // Only a VFSM object has a diagram. Other types get a status message.
    if (m_Type != kTypeVFSM || m_Selected.empty()) {
        m_Status->setText(QStringLiteral("Select a state machine (VFSM) to see its diagram"));
        return;
    }
    // The check waits up to a second for runnoch-web: it runs on the request
    // thread, like every other wait of the dialog, and the window acts on
    // its answer.
    const std::string base = WebMonitorBase();
    const std::string url = MachineDiagramUrl(base, m_Selected);
    // The URL is built on the window thread. Only the availability check runs on the request
    // thread, and the browser is opened only after it answers.
    m_Queue.Post([this, base, url] {
        const bool answers = WebMonitorAnswers(base);
        ToWindow([this, base, url, answers] {
            if (!answers) {
                m_Status->setText(Text("runnoch-web does not answer at " + base +
                                       " (start it, or set RUNNOCH_WEB_URL)"));
                return;
            }
            QDesktopServices::openUrl(QUrl(Text(url)));
        });
    });
}

}  // namespace rn
