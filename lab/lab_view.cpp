/*
 * Lays out the Lab window's 24 panels at fixed positions and moves values between them and the
 * document's simulated units. Input panels push their state into the units through callbacks into
 * RefreshInputs and RefreshAnalogInput. Output units report through OnDigitalOutput and
 * OnAnalogOutput, which queue the panel update onto the view's thread. OnUpdate rebuilds the units
 * for a loaded configuration and starts the one-shot m_Timer2, whose OnTimer2 pushes every input 2
 * seconds later. m_Timer1 drives m_Clock every 100 ms while the document runs.
 */
#include "lab/lab_view.h"

#include <QPainter>

#include "lab/lab_doc.h"
#include "lab/lab_panels.h"

namespace rn {

namespace {

// A raised frame from (a, b) to (c, d): black along the bottom and the
// right, white along the top and the left.
void RaisedFrame(QPainter& painter, int a, int b, int c, int d) {
    painter.setPen(Qt::black);
    painter.drawLine(a, d, c, d);
    painter.drawLine(c, d, c, b);
    painter.setPen(Qt::white);
    painter.drawLine(c, b, a, b);
    painter.drawLine(a, b, a, d);
}

// Appends the index in hex and upper-cases the whole name, so DI with 3 gives DI3. OnUpdate
// replaces these labels with channel names.
QString PanelName(const char* prefix, int i) { return QString("%1%2").arg(prefix).arg(i, 0, 16).toUpper(); }

}  // namespace

CLabView::CLabView(CLabDoc& doc, QWidget* parent)
    : QWidget(parent),
      m_Doc(doc),
      m_Clock([this] {
          // The clock's first function ticks the system only while the document runs. The second
          // forwards clock changes to m_ClockChanged when one is set.
          if (m_Doc.IsRunning()) m_Doc.System().Tick();
      },
              [this] {
                  if (m_ClockChanged) m_ClockChanged();
              }) {
    // One pixel more than kWidth and kHeight, so the outer rectangle's right and bottom lines,
    // drawn at kWidth and kHeight, fall inside the widget.
    setFixedSize(kWidth + 1, kHeight + 1);
    for (int i = 0; i < 8; ++i) {
        // Rows are 16 pixels apart from y 15 and 15 pixels high, inside the frames that paintEvent
        // draws.
        m_DI[i] = new CLabDI(PanelName("DI", i), QRect(4, 15 + 16 * i, 125, 15), this);
        // Object names are numbered 120..127 for DI, 140..147 for DO, 130..133 for AI and 150..153
        // for AO.
        m_DI[i]->setObjectName(QString("panel%1").arg(120 + i));
        m_DI[i]->SetCallback([this] { RefreshInputs(); });
        m_DO[i] = new CLabDO(PanelName("DO", i), QRect(140, 15 + 16 * i, 108, 15), this);
        m_DO[i]->setObjectName(QString("panel%1").arg(140 + i));
    }
    for (int i = 0; i < 4; ++i) {
        m_AI[i] = new CLabAI(PanelName("AI", i), QRect(8, 160 + 20 * i, 240, 19), i, this);
        m_AI[i]->setObjectName(QString("panel%1").arg(130 + i));
        m_AI[i]->SetCallback([this](int channel) { RefreshAnalogInput(channel); });
        m_AO[i] = new CLabAO(PanelName("AO", i), QRect(8, 258 + 20 * i, 240, 19), this);
        m_AO[i]->setObjectName(QString("panel%1").arg(150 + i));
    }
    connect(&m_Timer1, &QTimer::timeout, this, &CLabView::OnTimer1);
    m_Timer1.start(100);
    m_Timer2.setSingleShot(true);
    connect(&m_Timer2, &QTimer::timeout, this, &CLabView::OnTimer2);
    // Read only here, so a later change of the setting takes effect only in a new view.
    m_StartUndefined = doc.Settings().StartUndefined();
}

void CLabView::OnUpdate() {
    CLabUnitSet& units = m_Doc.Units();
    // The units are cleared first, so the callbacks fired by MakeUndefined below find no analog
    // unit and change nothing. Panel states reach the new units only through OnTimer2.
    units.Clear();
    for (int i = 0; i < 8; ++i) m_DI[i]->SetState(m_StartUndefined ? CLabDI::kUndefined : CLabDI::kOff);
    if (m_StartUndefined)
        for (CLabAI* panel : m_AI) panel->MakeUndefined();

    // Both output callbacks ignore their leading int argument.
    const CLabLabels labels = units.Build(
        m_Doc.System().Rtdb(), [this](int, uint16_t word) { OnDigitalOutput(word); },
        [this](int, int channel, uint16_t value) { OnAnalogOutput(channel, value); });
    for (int i = 0; i < 8; ++i) {
        m_DI[i]->SetLabel(QString::fromStdString(labels.DI[i]));
        m_DO[i]->SetLabel(QString::fromStdString(labels.DO[i]));
    }
    for (int i = 0; i < 4; ++i) {
        m_AI[i]->SetLabel(QString::fromStdString(labels.AI[i]));
        m_AO[i]->SetLabel(QString::fromStdString(labels.AO[i]));
    }
    // One-shot: 2 s after a reload, OnTimer2 pushes the panels' inputs into the new units.
    m_Timer2.start(2000);
    m_Clock.Reset();
}

void CLabView::OnTimer1() {
    if (m_Doc.IsRunning()) m_Clock.OnTimer();
}

void CLabView::OnTimer2() {
    m_Timer2.stop();
    if (!m_Doc.IsRunning()) return;
    RefreshInputs();
    CDOUnit16Packed* outputs = m_Doc.Units().DigitalOutputs();
    // Without a digital output unit, every lamp is off.
    for (int i = 0; i < 8; ++i) m_DO[i]->SetState(outputs && outputs->ChannelActive(i) ? 1 : 0);
    for (int i = 0; i < 4; ++i) RefreshAnalogInput(i);
    // The analog output bars are reset to 2047 instead of being read from the unit.
    for (CLabAO* panel : m_AO) panel->SetValue(2047);
    // repaint paints at once instead of queuing the way update does.
    repaint();
}

void CLabView::RefreshInputs() {
    uint16_t inputs = 0;
    uint16_t valid = 0;
    for (int i = 0; i < 8; ++i) {
        const int state = m_DI[i]->State();
        // For example, DI0 On, DI2 undefined and the rest Off give inputs 0x0001 and valid 0x00FB;
        // an undefined switch clears only its valid bit.
        if (state == CLabDI::kOn) inputs |= static_cast<uint16_t>(1u << i);
        if (state == CLabDI::kOn || state == CLabDI::kOff) valid |= static_cast<uint16_t>(1u << i);
    }
    if (CDIUnit16Packed* unit = m_Doc.Units().DigitalInputs()) unit->UpdateInputs(inputs, valid);
}

void CLabView::RefreshAnalogInput(int channel) {
    CAIUnit4Single* unit = m_Doc.Units().AnalogInputs();
    // Without an analog unit, before Build or after Clear, the value stays only in the panel.
    if (!unit || channel < 0 || channel > 3) return;
    if (m_AI[channel]->Undefined())
        unit->SetChannelUndefined(channel);
    else
        unit->SetChannel(channel, m_AI[channel]->Value());
}

void CLabView::OnDigitalOutput(uint16_t word) {
    // The unit may report from another thread, and the queued call runs the panel update on the
    // view's thread. Bits 0..7 of word light DO0..DO7; higher bits are ignored.
    QMetaObject::invokeMethod(
        this,
        [this, word] {
            for (int i = 0; i < 8; ++i) m_DO[i]->SetState((word >> i) & 1);
        },
        Qt::QueuedConnection);
}

void CLabView::OnAnalogOutput(int channel, uint16_t value) {
    // The channel is checked before queuing because the lambda indexes m_AO. The uint16_t value is
    // shown as int16_t, so values above 32767 appear negative.
    if (channel < 0 || channel > 3) return;
    QMetaObject::invokeMethod(
        this, [this, channel, value] { m_AO[channel]->SetValue(static_cast<int16_t>(value)); },
        Qt::QueuedConnection);
}

void CLabView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    painter.setPen(Qt::black);
    painter.setBrush(QColor(212, 212, 212));
    painter.drawRect(0, 0, kWidth, kHeight);
    painter.setBrush(Qt::NoBrush);
    // Four raised areas: the DI column, the DO column, the AI rows and the AO rows.
    RaisedFrame(painter, 0, 0, 134, 150);
    RaisedFrame(painter, 135, 0, 258, 150);
    RaisedFrame(painter, 0, 151, 258, 248);
    RaisedFrame(painter, 0, 249, 258, 348);
    QFont small = font();
    small.setPixelSize(11);
    painter.setFont(small);
    const QRect textRect(3, 1, 40, 13);
    // The caption's bounding box is filled with the panel colour, so the caption stands apart from
    // the lighter fill of the outer rectangle.
    painter.fillRect(painter.fontMetrics().boundingRect(textRect, Qt::AlignLeft | Qt::AlignTop, "On Off"),
                     kPanelBackground);
    painter.setPen(Qt::black);
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignTop, "On Off");
}

}  // namespace rn
