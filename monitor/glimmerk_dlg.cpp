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

#include "core/model/attributes.h"
#include "monitor/attribute_access.h"
#include "monitor/command_file.h"
#include "monitor/object_list.h"
#include "monitor/web_link.h"
#include "net/rtdb_protocol.h"

namespace rn {
namespace {

// Sent at log-in when the password field is empty: a server without a
// password accepts any text, one with a password refuses it.
constexpr const char* kDefaultPassword = "-";
// Events of ".Dat" longer than this show only their beginning.
constexpr size_t kLongData = 100;
constexpr size_t kLongDataShown = 20;
// The value list's tooltip shows at most this much of a line.
constexpr int kValueTipLength = 80;

QString Text(const std::string& text) { return QString::fromStdString(text); }
std::string Text(const QString& text) { return text.toStdString(); }

// Descriptions come from the shared text table, which is Latin-1.
QString Latin1(const std::string& text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// A path for a tooltip: shortened in the middle from 76 characters on.
QString ShortPath(const std::string& path) {
    if (path.size() < 76) return Text(path);
    return Text(path.substr(0, 30) + "..." + path.substr(path.size() - 40));
}

// One line for a list: line feeds become blanks.
std::string OneLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    return text;
}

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

QPushButton* Button(const char* caption, int number, const char* tip = nullptr) {
    auto* button = Named(new QPushButton(QString::fromLatin1(caption)), number);
    if (tip) button->setToolTip(QString::fromLatin1(tip));
    button->setAutoDefault(false);
    return button;
}

}  // namespace

GlimmerkDlg::GlimmerkDlg(const std::string& typeDirectory, QWidget* parent)
    : QDialog(parent), m_Half(m_Requests, *this, typeDirectory) {
    setWindowTitle(QStringLiteral("Glimmerk"));
    m_GoodIcon = StatusPixmap(true);
    m_ErrorIcon = StatusPixmap(false);
    BuildControls();
    m_StepTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_StepTimer, &QTimer::timeout, this, [this] {
        m_Half.StepTimerTick();
        AfterMachine();
    });
    InstallCallback();
}

GlimmerkDlg::~GlimmerkDlg() {
    m_StepTimer.stop();
    // Joins the event thread: no callback runs once this returns.
    m_Client.Disconnect(true);
    m_Client.SetCallback(nullptr);
}

void GlimmerkDlg::SetHost(const std::string& host) { m_Host->setText(Text(host)); }
void GlimmerkDlg::SetPort(int port) { m_Port->setText(QString::number(port)); }

void GlimmerkDlg::BuildControls() {
    auto* top = new QVBoxLayout(this);

    // --- Monitoring ---------------------------------------------------------
    auto* monitoring = new QGroupBox(QStringLiteral("Monitoring"));
    auto* grid = new QGridLayout(monitoring);
    m_Host = Named(new QLineEdit(QStringLiteral("localhost")), 1001);
    m_Port = Named(new QLineEdit(QStringLiteral("59091")), 1002);
    m_Port->setValidator(new QIntValidator(1, 65535, m_Port));
    m_Port->setMaximumWidth(70);
    m_Password = Named(new QLineEdit, 1018);
    m_Password->setEchoMode(QLineEdit::Password);
    m_Password->setMaximumWidth(110);
    m_Connect = Button("Connect", 1004);
    m_DisconnectButton = Button("Disconnect", 1005);
    auto* help = Button("Help", 57670);
    auto* connection = new QHBoxLayout;
    connection->addWidget(new QLabel(QStringLiteral("Host")));
    connection->addWidget(m_Host, 2);
    connection->addWidget(new QLabel(QStringLiteral("Port")));
    connection->addWidget(m_Port);
    connection->addWidget(new QLabel(QStringLiteral("Password")));
    connection->addWidget(m_Password, 1);
    connection->addWidget(m_Connect);
    connection->addWidget(m_DisconnectButton);
    connection->addWidget(help);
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
    auto* clear = Button("Clear", 1046);
    auto* requestRow = new QHBoxLayout;
    requestRow->addWidget(m_Get);
    requestRow->addWidget(m_Set);
    requestRow->addWidget(m_Choices, 3);
    requestRow->addWidget(m_FreeValue, 3);
    requestRow->addSpacing(12);
    requestRow->addWidget(new QLabel(QStringLiteral("Received events")));
    requestRow->addWidget(m_Events);
    requestRow->addWidget(clear);
    // The selected state machine's page in runnoch-web, in the default browser.
    auto* diagram = Button("Diagram", 1060);
    diagram->setToolTip(QStringLiteral("Shows the selected state machine's diagram in runnoch-web"));
    requestRow->addWidget(diagram);
    grid->addLayout(requestRow, 4, 0, 1, 3);
    top->addWidget(monitoring, 5);

    // --- Testing ------------------------------------------------------------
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
    top->addWidget(testing, 4);

    for (QListWidget* list : {m_Objects, m_Attributes, m_Values, m_Executed})
        list->setMouseTracking(true);
    resize(780, 860);

    // Initial enabling.
    m_DisconnectButton->setEnabled(false);
    m_Choices->setEnabled(false);
    m_FreeValue->setEnabled(false);
    m_Choices->hide();
    m_Get->setEnabled(false);
    m_Set->setEnabled(false);
    m_Save->setEnabled(false);
    ShowTestButtons(false);

    // Signals.
    QObject::connect(m_Connect, &QPushButton::clicked, this, [this] { OnConnect(); });
    QObject::connect(m_DisconnectButton, &QPushButton::clicked, this, [this] { OnDisconnect(); });
    QObject::connect(help, &QPushButton::clicked, this, [this] { OnHelp(); });
    QObject::connect(m_Objects, &QListWidget::currentRowChanged, this,
                     [this](int row) { OnObjectSelected(row); });
    QObject::connect(m_Objects, &QListWidget::itemDoubleClicked, this, [this] { OnGet(); });
    QObject::connect(m_Attributes, &QListWidget::currentRowChanged, this,
                     [this](int row) { OnAttributeSelected(row); });
    QObject::connect(m_Get, &QPushButton::clicked, this, [this] { OnGet(); });
    QObject::connect(m_Set, &QPushButton::clicked, this, [this] { OnSet(); });
    QObject::connect(clear, &QPushButton::clicked, this, [this] { OnClearEvents(); });
    QObject::connect(diagram, &QPushButton::clicked, this, [this] { OnDiagram(); });
    QObject::connect(m_Save, &QPushButton::clicked, this, [this] { OnSaveToCmdFile(); });
    auto button = [this](QPushButton* b, void (CTestingHalf::*action)()) {
        QObject::connect(b, &QPushButton::clicked, this, [this, action] {
            (m_Half.*action)();
            AfterMachine();
        });
    };
    button(m_Load, &CTestingHalf::LoadOrTerminate);
    button(m_Next, &CTestingHalf::Next);
    button(m_Run, &CTestingHalf::Run);
    button(m_RunCont, &CTestingHalf::RunContinue);
    button(m_Stop, &CTestingHalf::Stop);
    // The operator's Delay and Event Timeout become the defaults when the
    // field is left; texts the testing half shows there do not.
    QObject::connect(m_Delay, &QLineEdit::textEdited, this, [this] { m_DelayEdited = true; });
    QObject::connect(m_Timeout, &QLineEdit::textEdited, this, [this] { m_TimeoutEdited = true; });
    QObject::connect(m_Delay, &QLineEdit::editingFinished, this, [this] {
        if (!std::exchange(m_DelayEdited, false)) return;
        m_DelayText = Text(m_Delay->text());
        m_Half.SetDelayDefault(m_DelayText);
    });
    QObject::connect(m_Timeout, &QLineEdit::editingFinished, this, [this] {
        if (!std::exchange(m_TimeoutEdited, false)) return;
        m_TimeoutText = Text(m_Timeout->text());
        m_Half.SetEventTimeout(m_TimeoutText);
    });
    // Tooltips that follow the line under the mouse.
    QObject::connect(m_Attributes, &QListWidget::itemEntered, this, [this](QListWidgetItem* item) {
        const int row = m_Attributes->row(item);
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
            if (std::exchange(m_DeliveryQueued, true)) return;
            QMetaObject::invokeMethod(
                this, [this] { DeliverEvents(); }, Qt::QueuedConnection);
        } else if (code == rtdb::Closed) {
            QMetaObject::invokeMethod(
                this,
                [this, value] { Disconnect(false, "Disconnected by the server (" + value + ")"); },
                Qt::QueuedConnection);
        }
    });
}

// --- Monitoring ---------------------------------------------------------------

void GlimmerkDlg::OnConnect() {
    if (m_Client.IsConnected()) {
        AskOk("Already connected");
        return;
    }
    if (!m_Half.Start()) {
        m_Status->setText(QStringLiteral("Cannot start Glent FSM "));
        return;
    }
    ShowTestButtons(false);
    AfterMachine();
    const std::string host = Text(m_Host->text().trimmed());
    const int port = m_Port->text().toInt();
    if (port < 1 || port > 65535 || !m_Client.Connect(host, static_cast<uint16_t>(port))) {
        AskOk("Cannot connect to RTDB");
        return;
    }
    m_Messages->clear();
    const std::string password =
        m_Password->text().isEmpty() ? kDefaultPassword : Text(m_Password->text());
    int32_t result = m_Client.Login(password);
    if (result != rtdb::ResultOk) {
        m_Status->setText(Text("Poke error: " + std::string(rtdb::ResultText(result))));
        m_Messages->setText(QStringLiteral("Wrong password"));
        const QString status = m_Status->text();
        Disconnect(false);
        m_Status->setText(status);
        m_Messages->setText(QStringLiteral("Wrong password"));
        return;
    }
    std::string configPath;
    result = m_Client.Get("IL", 0, configPath);
    if (result != rtdb::ResultOk) {
        m_Status->setText(Text("Request error: " + std::string(rtdb::ResultText(result))));
    } else {
        m_Status->clear();
    }
    m_Half.Connected(configPath);
    m_CommandFilePath = configPath.empty() ? std::string() : WithExtension(configPath, "tqc");
    const size_t slash = m_CommandFilePath.find_last_of("/\\");
    m_CmdFile->setText(
        Text(slash == std::string::npos ? m_CommandFilePath : m_CommandFilePath.substr(slash + 1)));
    m_CmdFile->setToolTip(Text(m_CommandFilePath));
    m_Delay->setText(Text(m_DelayText));
    m_Timeout->setText(Text(m_TimeoutText));
    m_Messages->clear();

    std::string objects, machines;
    m_Client.Get("IL", 10, objects);
    m_Client.Get("VFSM", 10, machines);
    m_Counts->setText(Text(objects + " / " + machines));

    std::vector<std::string> lines;
    for (int type = 1; type < kMonitorTypeIL; ++type) {
        const std::string keyword = MonitorKeywordOf(type);
        std::string names;
        if (m_Client.Get(keyword, 24, names) == rtdb::ResultOk)
            AddObjectLines(keyword, names, lines);
    }
    lines.emplace_back("IL");
    QSignalBlocker block(m_Objects);
    m_Objects->clear();
    for (const auto& line : lines) m_Objects->addItem(Text(line));

    m_DisconnectButton->setEnabled(true);
    m_Save->setEnabled(true);
    m_Load->setEnabled(true);
    m_Connect->setEnabled(false);
    m_ErrorFile->setText(QStringLiteral("Error.log"));
    m_ErrorFile->setToolTip(Text(m_Half.Tester().ErrorFilePath()));
    m_Logging = true;
}

void GlimmerkDlg::OnDisconnect() { Disconnect(true); }

void GlimmerkDlg::Disconnect(bool asked, const std::string& reason) {
    if (!m_Logging && !m_Client.IsConnected()) {
        if (asked) AskOk("Already disconnected");
        return;
    }
    m_StepTimer.stop();
    if (m_Client.IsConnected()) m_Client.Disconnect(true);
    m_Logging = false;
    m_Half.Disconnected();
    {
        std::lock_guard<std::mutex> lock(m_EventMutex);
        m_PendingEvents.clear();
    }
    for (QLineEdit* edit : {m_CmdFile, m_ErrorFile, m_Delay, m_Timeout, m_Response, m_Messages})
        edit->clear();
    for (QLabel* label : {m_TestFile, m_ListFile, m_Counts}) label->clear();
    m_EventCount = 0;
    m_Events->setText(QStringLiteral("0"));
    {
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
    m_Selected.clear();
    m_Subscribed.clear();
    m_StateNames.clear();
    m_CommandFilePath.clear();
    m_DisconnectButton->setEnabled(false);
    m_Save->setEnabled(false);
    ShowTestButtons(false);
    m_Connect->setEnabled(true);
    if (!reason.empty()) m_Status->setText(Text(reason));
    AfterMachine();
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

void GlimmerkDlg::UnsubscribeShown() {
    if (m_Client.IsConnected())
        for (int attribute : m_Subscribed) m_Client.Unsubscribe(m_Selected, attribute);
    m_Subscribed.clear();
}

void GlimmerkDlg::OnObjectSelected(int row) {
    if (row < 0 || !m_Logging) return;
    UnsubscribeShown();
    const CObjectLine line = SplitObjectLine(Text(m_Objects->item(row)->text()));
    m_Type = MonitorTypeOf(line.m_Keyword);
    m_Selected = line.m_Name;
    m_StateNames.clear();
    if (m_Type == kTypeVFSM || m_Type == kTypeCMD) {
        std::string list;
        if (m_Client.Get(m_Selected, 24, list) == rtdb::ResultOk)
            m_StateNames = ParseStateNames(list);
    }

    QSignalBlocker block(m_Attributes);
    m_Attributes->clear();
    m_Values->clear();
    std::vector<std::string> names;
    m_Status->clear();
    for (int attribute = 1; attribute <= rtdb::kMaxAttribute; ++attribute) {
        const int access = AttributeAccessOf(attribute, m_Type);
        if (access == kAccessNone || m_Type == kMonitorTypeIL) continue;
        names.emplace_back(rtdb::AttributeCodeText(attribute));
        if (access == kAccessWrite) continue;
        std::string value;
        const int32_t result = m_Client.Subscribe(m_Selected, attribute, value);
        if (result != rtdb::ResultOk) {
            m_Status->setText(Text("Request error: " + std::string(rtdb::ResultText(result)) +
                                   " (" + m_Selected +
                                   std::string(rtdb::AttributeCodeText(attribute)) + ")"));
            break;
        }
        m_Subscribed.push_back(attribute);
    }
    if (m_Type == kMonitorTypeIL) names = {".CnR", ".Trc", ".Ver", ".Ter"};
    names.push_back(FirstAttributeLine(m_Type));
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        m_Attributes->addItem(Text(name));
        m_Values->addItem(QString());
    }
    m_Attributes->setCurrentRow(0);
    m_Get->setEnabled(true);
    OnAttributeSelected(0);
}

int GlimmerkDlg::AttributeOfRow(int row) const {
    if (row <= 0 || row >= m_Attributes->count()) return 0;
    return std::max(0, rtdb::AttributeCodeOfText(Text(m_Attributes->item(row)->text())));
}

void GlimmerkDlg::OnAttributeSelected(int row) {
    if (row < 0) return;
    const int attribute = AttributeOfRow(row);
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
    const int attribute = row == 0 ? 0 : AttributeOfRow(row);
    m_Values->item(row)->setText(Text(OneLine(ShownValue(attribute, m_Type, value, m_StateNames))));
}

bool GlimmerkDlg::GetLine(int row) {
    const int attribute = AttributeOfRow(row);
    if (row > 0 && attribute == 0) return false;
    std::string value;
    const int32_t result = m_Client.Get(m_Selected, attribute, value);
    if (result != rtdb::ResultOk) {
        m_Status->setText(Text("Request error: " + std::string(rtdb::ResultText(result))));
        return false;
    }
    m_Half.Log().AddGet(m_Selected + std::string(rtdb::AttributeCodeText(attribute)), value);
    ShowValue(row, value);
    return true;
}

int GlimmerkDlg::RequestedRow() {
    if (!m_Client.IsConnected()) {
        AskOk("Not connected");
        return -1;
    }
    if (m_Selected.empty()) return -1;
    const int row = m_Attributes->currentRow();
    if (row < 0) AskOk("Attribute not selected");
    return row;
}

void GlimmerkDlg::OnGet() {
    const int row = RequestedRow();
    if (row < 0) return;
    m_Status->clear();
    if (row == 0 && m_Type != kMonitorTypeIL) {
        for (int line = 1; line < m_Attributes->count(); ++line)
            if (AttributeAccessOf(AttributeOfRow(line), m_Type) != kAccessWrite) GetLine(line);
    } else {
        GetLine(row);
    }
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
        value = std::to_string(choice);
    }
    std::string reply = value;
    const int32_t result = m_Client.Set(m_Selected, reply, attribute);
    if (result != rtdb::ResultOk) {
        m_Status->setText(Text("Poke error: " + std::string(rtdb::ResultText(result))));
        AskOk("Cannot set");
        return;
    }
    m_Status->clear();
    m_Half.Log().AddSet(m_Selected + codeText, value);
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
        events.swap(m_PendingEvents);
        m_DeliveryQueued = false;
    }
    if (!m_Logging || events.empty()) return;
    std::vector<std::pair<int, std::string>> shown;  // value row, value
    for (auto& [name, value] : events) {
        const size_t dot = name.find('.');
        const std::string object = name.substr(0, dot);
        const std::string codeText = dot == std::string::npos ? std::string() : name.substr(dot);
        if (codeText == ".Dat" && value.size() > kLongData) value = value.substr(0, kLongDataShown);
        m_Half.OnEvent(name, value);
        if (!m_Logging) return;  // the testing half may have lost the session
        ++m_EventCount;
        if (object != m_Selected || codeText.empty()) continue;
        for (int row = 1; row < m_Attributes->count(); ++row)
            if (Text(m_Attributes->item(row)->text()) == codeText) {
                auto it = std::find_if(shown.begin(), shown.end(),
                                       [row](const auto& s) { return s.first == row; });
                if (it == shown.end())
                    shown.emplace_back(row, value);
                else
                    it->second = value;
                break;
            }
    }
    for (const auto& [row, value] : shown) ShowValue(row, value);
    m_Events->setText(QString::number(m_EventCount));
    AfterMachine();
}

// --- Testing ------------------------------------------------------------------

void GlimmerkDlg::OnSaveToCmdFile() {
    if (!m_Client.IsConnected()) {
        AskOk("Not connected");
        return;
    }
    const SaveChoice choice = AskSaveChoice();
    if (choice == SaveChoice::kCancel) return;
    if (!m_Half.SaveLog(choice == SaveChoice::kAppend, m_CommandFilePath)) {
        AskOk("Cannot open file " + m_CommandFilePath);
        return;
    }
    m_Messages->setText(
        Text((choice == SaveChoice::kAppend ? "Appended to " : "Saved to ") + m_CommandFilePath));
    m_Messages->setCursorPosition(0);
    m_Messages->setToolTip(m_Messages->text());
}

void GlimmerkDlg::AfterMachine() { m_State->setText(Text(m_Half.Fsm().StateText())); }

// --- The testing half's display -----------------------------------------------

void GlimmerkDlg::ShowStatus(const std::string& text) { m_Status->setText(Text(text)); }
void GlimmerkDlg::ShowResponse(const std::string& text) { m_Response->setText(Text(text)); }
void GlimmerkDlg::ShowDelay(const std::string& text) { m_Delay->setText(Text(text)); }
void GlimmerkDlg::ShowCycles(const std::string& text) { m_Cycles->setText(Text(text)); }

void GlimmerkDlg::ShowCommandList(const std::vector<std::string>& lines) {
    m_Executed->clear();
    for (const auto& line : lines) m_Executed->addItem(Text(line));
}

void GlimmerkDlg::SelectCommand(int index) {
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
    m_Load->setText(loaded ? QStringLiteral("Terminate") : QStringLiteral("Load"));
    m_Load->setEnabled(loaded || m_Logging);
    for (QPushButton* b : {m_Next, m_Run, m_RunCont, m_Stop}) b->setEnabled(loaded);
}

void GlimmerkDlg::ClearEventCount() { OnClearEvents(); }
void GlimmerkDlg::ShowMessage(const std::string& text) { AskOk(text); }
std::optional<std::string> GlimmerkDlg::ChooseFile(const std::string& directory) {
    return AskFile(directory);
}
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
    return SaveChoice::kCancel;
}

std::optional<std::string> GlimmerkDlg::AskFile(const std::string& directory) {
    const QString file =
        QFileDialog::getOpenFileName(this, QStringLiteral("Open"), Text(directory),
                                     QStringLiteral("Cmd Files (*.tqc);;Cmd List Files (*.tql)"));
    if (file.isEmpty()) return std::nullopt;
    return Text(file);
}

void GlimmerkDlg::closeEvent(QCloseEvent* event) {
    Disconnect(false);
    event->accept();
}

void GlimmerkDlg::reject() {
    Disconnect(false);
    QDialog::reject();
}

void GlimmerkDlg::OnDiagram() {
    if (m_Type != kTypeVFSM || m_Selected.empty()) {
        m_Status->setText(QStringLiteral("Select a state machine (VFSM) to see its diagram"));
        return;
    }
    const std::string base = WebMonitorBase();
    if (!WebMonitorAnswers(base)) {
        m_Status->setText(Text("runnoch-web does not answer at " + base +
                               " (start it, or set RUNNOCH_WEB_URL)"));
        return;
    }
    QDesktopServices::openUrl(QUrl(Text(MachineDiagramUrl(base, m_Selected))));
}

}  // namespace rn
