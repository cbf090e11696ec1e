/*
 * Builds the Lab's modal dialogs from Qt form and box layouts, each closed through the shared
 * Buttons helper. The value and port dialogs check or store their entry in an overridden accept
 * before closing. The start-options dialog tracks its check box in a member and writes it only on
 * OK. The statistics dialog fills read-only labels from the document once, at construction.
 */
#include "lab/lab_dialogs.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdlib>

#include "core/model/attributes.h"
#include "lab/lab_doc.h"

namespace rn {

namespace {

constexpr size_t kLongestShownPath = 60;

// The box is parented to the dialog, so Qt deletes it with the dialog; callers only add it to a
// layout.
QDialogButtonBox* Buttons(QDialog* dialog, bool withCancel) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, dialog);
    if (withCancel) buttons->addButton(QDialogButtonBox::Cancel);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

// Shows "-" until the caller sets a value; the text can be selected and copied but not edited.
QLabel* ValueText(const QString& name, QWidget* parent) {
    auto* label = new QLabel("-", parent);
    label->setObjectName(name);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

}  // namespace

// For a long "C:\a\<many folders>\plant.tqd", the first separator follows "C:" and the second
// follows "a", giving "C:\a\..\plant.tqd". A long path with fewer than two separators, or whose
// last separator is the second one, is returned whole.
std::string ShortenConfigPath(const std::string& path) {
    if (path.size() <= kLongestShownPath) return path;
    const size_t first = path.find_first_of("/\\");
    const size_t second = first == std::string::npos ? first : path.find_first_of("/\\", first + 1);
    const size_t last = path.find_last_of("/\\");
    if (second == std::string::npos || last <= second) return path;
    return path.substr(0, second + 1) + ".." + path.substr(last);
}

// ------------------------------------------------------------- enter value

CDlgEnterValue::CDlgEnterValue(int value, QWidget* parent) : QDialog(parent), m_Value(value) {
    setWindowTitle("Dialog");
    auto* layout = new QFormLayout(this);
    m_Edit = new QLineEdit(QString::number(value), this);
    m_Edit->setObjectName("edit1000");
    m_Edit->selectAll();
    layout->addRow("AI Value:", m_Edit);
    layout->addRow(Buttons(this, true));
}

// Text that toInt cannot parse, such as "12a" or an empty field, keeps the dialog open with the
// text selected for retyping. m_Value changes only on a valid entry, so after Cancel, Value()
// still gives the constructor's value.
void CDlgEnterValue::accept() {
    bool ok = false;
    const int value = m_Edit->text().trimmed().toInt(&ok);
    if (!ok || value < 0 || value > 4095) {
        QMessageBox::warning(this, windowTitle(), "Please enter an integer between 0 and 4095.");
        m_Edit->setFocus();
        m_Edit->selectAll();
        return;
    }
    m_Value = value;
    QDialog::accept();
}

// -------------------------------------------------------------- statistics

CDlgStatistics::CDlgStatistics(CLabDoc& doc, QWidget* parent) : QDialog(parent) {
    setWindowTitle("Dialog");
    auto* layout = new QFormLayout(this);
    QLabel* texts[4];
    const char* captions[4] = {"Configuration file:", "Actual TCP/IP Port number:",
                               "Number of State Machines:", "Number of other Objects:"};
    for (int i = 0; i < 4; ++i) {
        // The labels are named text1001 to text1004, in caption order.
        texts[i] = ValueText(QString("text%1").arg(1001 + i), this);
        layout->addRow(captions[i], texts[i]);
    }
    layout->addRow(Buttons(this, false));

    std::string config;
    doc.Settings().ReadSetting("ConfigName", config);
    texts[0]->setText(QString::fromStdString(ShortenConfigPath(config)));
    texts[0]->setToolTip(QString::fromStdString(config));
    texts[1]->setText(QString::number(doc.ServerPort()));
    // The fourth value is the system's ObjectCount minus the state machines counted here.
    const int machines = doc.System().Rtdb().CountOfType(kTypeVFSM);
    texts[2]->setText(QString::number(machines));
    texts[3]->setText(QString::number(doc.System().ObjectCount() - machines));
}

// --------------------------------------------------------------- TCP/IP port

CDlgTCPIPPort::CDlgTCPIPPort(CLabSettings& settings, QWidget* parent)
    : QDialog(parent), m_Settings(settings) {
    setWindowTitle("TCP/IP Port number");
    auto* layout = new QFormLayout(this);
    m_Edit = new QLineEdit(QString::number(settings.StoredPort()), this);
    m_Edit->setObjectName("edit1007");
    m_Edit->setValidator(new QIntValidator(0, 65535, m_Edit));
    layout->addRow("TCP/IP Port number:", m_Edit);
    layout->addRow(Buttons(this, true));
}

void CDlgTCPIPPort::accept() {
    // atoi turns an empty field, which the validator lets through, into a stored "0".
    m_Settings.WriteSetting("TCPIPPort", std::to_string(std::atoi(m_Edit->text().toStdString().c_str())));
    QDialog::accept();
}

// ------------------------------------------------------------ start options

CDlgStartOptions::CDlgStartOptions(CLabSettings& settings, QWidget* parent)
    : QDialog(parent), m_Settings(settings), m_StartUndefined(settings.StartUndefined()) {
    setWindowTitle("Start options");
    auto* layout = new QVBoxLayout(this);
    auto* box = new QCheckBox("DIs/NIs undefined at system start", this);
    box->setObjectName("check1009");
    box->setChecked(m_StartUndefined);
    // The lambda only updates the member; nothing reaches the settings before accept, so Cancel
    // discards the toggle.
    connect(box, &QCheckBox::toggled, this, [this](bool on) { m_StartUndefined = on; });
    layout->addWidget(box);
    layout->addWidget(Buttons(this, true));
}

void CDlgStartOptions::accept() {
    // Stored as the text "true" or "false". The test file shows that StartUndefined reads back
    // true only for the exact text "true".
    m_Settings.WriteSetting("StartUndef", m_StartUndefined ? "true" : "false");
    QDialog::accept();
}

// ------------------------------------------------------------------- about

CDlgAbout::CDlgAbout(const std::string& coreVersion, QWidget* parent) : QDialog(parent) {
    setWindowTitle("About Tessvane");
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel("Tessvane: the Lab of the VFSM run-time system", this);
    title->setObjectName("text1010");
    auto* version = new QLabel(QString::fromStdString("Version " + coreVersion + "   July 2009"), this);
    version->setObjectName("text1011");
    layout->addWidget(title);
    layout->addWidget(version);
    layout->addWidget(Buttons(this, false));
}

}  // namespace rn
