/*
 * Paints the Lab's four kinds of panel and turns mouse input into their states. Each panel fills
 * its whole rectangle, draws its picture at fixed pixel positions, then draws its label through
 * CLabPanel::PaintLabel. The switch and the analog slider call the view back only when the user
 * changes them; the view's SetState and SetValue repaint without calling back. The analog input
 * and the analog output share the slider picture and MarkerX. The spin buttons run a press, timer
 * and release cycle kept in the m_Shift, m_Ctrl, m_Up, m_Down and m_Pressed flags.
 */
#include "lab/lab_panels.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "lab/lab_dialogs.h"

namespace rn {

namespace {

// A pixel of the slider stands for 1 / kCountsPerPixel counts.
constexpr double kPixelPerCount = 0.014652;
// Pixel column of count 0. MarkerX and SetFromSlider both measure from it, and the first scale
// tick is drawn here.
constexpr int kSliderLeft = 7;

// SetByUser passes every user value through this, so spin steps and slider columns beyond either
// end stop at 0 or 4095.
int Limit(int value) { return std::clamp(value, 0, CLabAI::kMax); }

// A frame from (a, b) to (c, d): `lowRight` from (a, d) to (c, d) to (c, b),
// `topLeft` from there back to (a, b) and (a, d).
void Frame(QPainter& painter, int a, int b, int c, int d, const QColor& topLeft,
           const QColor& lowRight) {
    // The topLeft lines are drawn last, so they own the two corners, (c, b) and (a, d), that they
    // share with the lowRight lines.
    painter.setPen(lowRight);
    painter.drawLine(a, d, c, d);
    painter.drawLine(c, d, c, b);
    painter.setPen(topLeft);
    painter.drawLine(c, b, a, b);
    painter.drawLine(a, b, a, d);
}

void Sunken(QPainter& painter, int a, int b, int c, int d) {
    // Dark top and left, light bottom and right, so the edge reads as recessed.
    Frame(painter, a, b, c, d, Qt::black, Qt::white);
}

// The slider picture (126 by 19): groove, scale, number box, spin buttons.
void PaintSliderBackground(QPainter& painter) {
    painter.fillRect(0, 0, 126, 19, kPanelBackground);
    // Groove from 0 to 4095 counts.
    painter.fillRect(kSliderLeft - 2, 9, 64, 3, QColor(128, 128, 128));
    // The groove fill covers x 5..68, just inside this frame, which runs from 4 to 69.
    Sunken(painter, kSliderLeft - 3, 8, kSliderLeft + 62, 12);
    painter.setPen(QColor(64, 64, 64));
    // Five ticks 15 pixels apart, at x 7, 22, 37, 52 and 67. Fifteen pixels are about 1024 counts,
    // so the ticks mark 0, 1024, 2048, 3072 and 4095, and the even ones are drawn longer.
    for (int i = 0; i <= 4; ++i) {
        const int x = kSliderLeft + i * 15;
        painter.drawLine(x, 15, x, i % 2 == 0 ? 18 : 16);
    }
    // Number box.
    painter.fillRect(78, 1, 34, 17, Qt::white);
    Sunken(painter, 77, 0, 112, 18);
    // Spin buttons: up over down.
    for (int half = 0; half < 2; ++half) {
        // The halves cover rows 0..8 and 10..18. Row 9 belongs to neither, and
        // CLabAI::mousePressEvent likewise gives y = 9 no direction.
        const int top = half == 0 ? 0 : 10;
        painter.fillRect(114, top, 12, 9, QColor(212, 212, 212));
        Frame(painter, 114, top, 125, top + 8, Qt::white, QColor(64, 64, 64));
        QPolygon arrow;
        if (half == 0)
            arrow << QPoint(117, top + 6) << QPoint(122, top + 6) << QPoint(119, top + 3) << QPoint(120, top + 3);
        else
            arrow << QPoint(117, top + 2) << QPoint(122, top + 2) << QPoint(120, top + 5) << QPoint(119, top + 5);
        painter.setPen(Qt::black);
        painter.setBrush(Qt::black);
        painter.drawPolygon(arrow);
        // Leaves the painter without a brush for whatever the caller draws next.
        painter.setBrush(Qt::NoBrush);
    }
}

// The marker (1 by 11 at (x, 6)) with a small grip around it.
void PaintMarker(QPainter& painter, int x, const QColor& colour) {
    // A 3-pixel coloured grip with a 1-pixel black line in its middle column at x.
    painter.fillRect(x - 1, 6, 3, 11, colour);
    painter.fillRect(x, 6, 1, 11, Qt::black);
}

void PaintSliderValue(QPainter& painter, const QString& text) {
    painter.setPen(Qt::black);
    // Placed inside the white number box, which spans x 78..111.
    painter.drawText(QRect(81, 3, 30, 14), Qt::AlignLeft | Qt::AlignTop, text);
}

}  // namespace

// Rounds to the nearest pixel. 0 gives 7, 2048 gives 7 + round(30.007) = 37, and 4095 gives 7 +
// round(59.9999) = 67, the last tick.
int MarkerX(int value) { return kSliderLeft + static_cast<int>(value * kPixelPerCount + 0.5); }

// --------------------------------------------------------------- label part

CLabPanel::CLabPanel(const QString& label, const QRect& rect, QWidget* parent)
    : QWidget(parent), m_Label(label) {
    setGeometry(rect);
    QFont small = font();
    small.setPixelSize(11);
    setFont(small);
    // Every paintEvent of the panels fills rect() first, so Qt need not erase the background
    // beforehand.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CLabPanel::SetLabel(const QString& label) {
    // An equal label skips the repaint, since the view sets every label again on each reload.
    if (label == m_Label) return;
    m_Label = label;
    update();
}

void CLabPanel::PaintLabel(QPainter& painter, int left, int top, int bottom, int textX, int textY) {
    // The frame runs to the widget's right edge, so its width follows the panel's rectangle.
    Sunken(painter, left, top, width() - 1, bottom);
    painter.setPen(Qt::black);
    painter.drawText(QRect(textX, textY, width() - textX - 2, height() - textY),
                     Qt::AlignLeft | Qt::AlignTop, m_Label);
}

// ------------------------------------------------------------ digital input

CLabDI::CLabDI(const QString& label, const QRect& rect, QWidget* parent)
    : CLabPanel(label, rect, parent) {}

// Unlike the mouse handlers, this does not call back, so a state set by the view is not fed back
// into the input unit.
void CLabDI::SetState(int state) {
    if (state == m_State) return;
    m_State = state;
    update();
}

void CLabDI::Changed() {
    update();
    // The callback reads State(), so the new state must be stored before Changed runs.
    if (m_Callback) m_Callback();
}

void CLabDI::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), kPanelBackground);
    // The switch (30 by 15): a rocker, lever on the left ("On") or the right
    // ("Off"), in the middle with a question mark when undefined.
    const QColor housing = m_State == kUndefined ? QColor(200, 160, 0) : QColor(80, 80, 80);
    painter.fillRect(1, 2, 28, 11, housing);
    Sunken(painter, 0, 1, 29, 13);
    // Left edge of the 12-pixel lever: 3 for On, 15 for Off, 9 for undefined, so it spans 3..14,
    // 15..26 or 9..20.
    const int leverX = m_State == kOn ? 3 : m_State == kOff ? 15 : 9;
    const QColor lever = m_State == kOn ? QColor(0, 190, 0) : m_State == kOff ? QColor(230, 230, 230)
                                                                            : QColor(255, 230, 120);
    painter.fillRect(leverX, 3, 12, 9, lever);
    Frame(painter, leverX, 3, leverX + 11, 11, Qt::white, Qt::black);
    if (m_State == kUndefined) {
        painter.setPen(Qt::black);
        painter.drawText(QRect(leverX, 2, 12, 11), Qt::AlignCenter, "?");
    }
    PaintLabel(painter, 35, 0, height() - 1, 38, 1);
}

void CLabDI::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const int x = event->position().toPoint().x();
    // The threshold follows the lever. Off: x below 23 switches On, 24..29 stays Off, and 23 does
    // nothing. On or undefined: x below 6 is On, 7..29 is Off, and 6 does nothing. For example, On
    // with a click at x = 10 gives Off; x of 30 or more, the label, never switches.
    const int limit = m_State == kOff ? 23 : 6;
    int state = m_State;
    if (x < limit)
        state = kOn;
    else if (limit < x && x < 30)
        state = kOff;
    // A click that keeps the state neither repaints nor reports.
    if (state == m_State) return;
    m_State = state;
    Changed();
}

void CLabDI::mouseDoubleClickEvent(QMouseEvent* event) {
    // Only the right double click acts. The first press of a left double
    // click has already switched; its second click must not switch back.
    if (event->button() != Qt::RightButton) return;
    // Changed is called even when the switch is already undefined, so the view is told again.
    m_State = kUndefined;
    Changed();
}

// ----------------------------------------------------------- digital output

CLabDO::CLabDO(const QString& label, const QRect& rect, QWidget* parent)
    : CLabPanel(label, rect, parent) {}

void CLabDO::SetState(int state) {
    if (state == m_State) return;
    m_State = state;
    update();
}

void CLabDO::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), kPanelBackground);
    // The lamp (13 by 15).
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QColor(40, 40, 40));
    // Any nonzero state lights the lamp, and only then is the highlight added.
    painter.setBrush(m_State ? QColor(255, 50, 30) : QColor(90, 20, 20));
    painter.drawEllipse(QRectF(1, 2, 11, 11));
    if (m_State) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 210, 190));
        painter.drawEllipse(QRectF(3.5, 4.5, 3, 3));
    }
    // Antialiasing is switched off again, so the label frame is drawn without it.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setBrush(Qt::NoBrush);
    PaintLabel(painter, 18, 0, height() - 1, 21, 1);
}

// ------------------------------------------------------------- analog input

CLabAI::CLabAI(const QString& label, const QRect& rect, int channel, QWidget* parent)
    : CLabPanel(label, rect, parent), m_Channel(channel) {
    // The timer repeats, so after its first timeout OnSpinTimer keeps stepping until ClearSpin
    // stops it.
    connect(&m_SpinTimer, &QTimer::timeout, this, &CLabAI::OnSpinTimer);
}

void CLabAI::MakeUndefined() {
    m_Undefined = true;
    // The callback runs while m_Undefined is already true, so the view marks the channel undefined
    // in the unit without reading the value, which is zeroed only afterwards.
    if (m_Callback) m_Callback(m_Channel);
    m_Value = 0;
    update();
}

void CLabAI::SetByUser(int value) {
    value = Limit(value);
    // A panel that was undefined tells the view as well, so that its input
    // becomes defined again even when the value stays the same.
    const bool changed = value != m_Value || m_Undefined;
    m_Undefined = false;
    m_Value = value;
    if (!changed) return;
    update();
    if (m_Callback) m_Callback(m_Channel);
}

void CLabAI::SetFromSlider(int x) {
    // Only columns 0..73 are slider. For example, x = 37 gives 30 / 0.014652 = 2047.5, truncated
    // to 2047; x = 67 gives 4095; x = 73 gives 4504, limited to 4095; x = 0 gives -477, limited to
    // 0.
    if (x < 0 || x > 73) return;
    // Truncated toward zero, then limited.
    SetByUser(static_cast<int>((x - kSliderLeft) / kPixelPerCount));
}

int CLabAI::Direction() const { return m_Down ? -1 : m_Up ? 1 : 0; }

void CLabAI::ClearSpin() {
    // Clears every spin flag, so a later release outside a spin cycle steps nothing.
    m_Shift = m_Ctrl = m_Up = m_Down = m_Pressed = false;
    m_SpinTimer.stop();
}

void CLabAI::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const QPoint p = event->position().toPoint();
    if (p.x() >= 0 && p.x() <= 73) {
        SetFromSlider(p.x());
    } else if (p.x() > 114 && p.x() <= 125) {
        // The modifiers are captured at the press and hold for the whole press, timer and release
        // cycle.
        m_Shift = event->modifiers() & Qt::ShiftModifier;
        m_Ctrl = event->modifiers() & Qt::ControlModifier;
        m_Up = p.y() < 9;
        m_Down = p.y() > 9;
        m_Pressed = true;
        // Auto-repeat begins after 700 ms. A release before that gives exactly one step in
        // mouseReleaseEvent.
        m_SpinTimer.start(700);
    }
}

void CLabAI::mouseMoveEvent(QMouseEvent* event) {
    // A drag with the left button moves the value, but only while the pointer is over columns
    // 0..73.
    if (event->buttons() & Qt::LeftButton) SetFromSlider(event->position().toPoint().x());
}

void CLabAI::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    if (m_Pressed) {
        // A short click steps by 1, Shift by 8, Ctrl by 64 and both by 512; from 2048, Shift gives
        // 2056. Once the timer has fired, m_Pressed is false, so a release after auto-repeat adds
        // no step.
        const int step = Direction() * (m_Shift ? 8 : 1) * (m_Ctrl ? 64 : 1);
        SetByUser(m_Value + step);
    }
    ClearSpin();
}

void CLabAI::OnSpinTimer() {
    if (m_Pressed) {
        m_Pressed = false;
        // The first timeout switches to the repeat rate: every 300 ms, or every 1 ms with both
        // modifiers.
        m_SpinTimer.start(m_Shift && m_Ctrl ? 1 : 300);
    }
    // Repeat steps differ from click steps: 1, 10 with Shift, 100 with Ctrl, and 1 with both,
    // where the 1 ms interval gives the speed instead.
    int factor = 1;
    if (m_Shift && !m_Ctrl) factor = 10;
    if (m_Ctrl && !m_Shift) factor = 100;
    SetByUser(m_Value + Direction() * factor);
}

void CLabAI::mouseDoubleClickEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    if (event->button() == Qt::RightButton) {
        // The same order as MakeUndefined: the callback sees the panel undefined before the value
        // is zeroed.
        m_Undefined = true;
        if (m_Callback) m_Callback(m_Channel);
        m_Value = 0;
        update();
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    // Columns 80..111 lie inside the number box.
    if (p.x() >= 80 && p.x() < 112) {
        int value = m_Value;
        // On Cancel the value stays. On OK it goes through SetByUser, so it is limited to 0..4095
        // and clears undefined.
        if (AskValue(value)) SetByUser(value);
    }
    // Elsewhere the first press of the double click has already acted (a
    // spin button has stepped, the scale has moved); the second does not.
}

bool CLabAI::AskValue(int& value) {
    CDlgEnterValue dialog(value, this);
    if (dialog.exec() != QDialog::Accepted) return false;
    value = dialog.Value();
    return true;
}

void CLabAI::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), kPanelBackground);
    PaintSliderBackground(painter);
    // An undefined input shows no marker, while the number box still shows m_Value, which is then
    // 0.
    if (!m_Undefined) PaintMarker(painter, MarkerX(m_Value), QColor(0, 90, 200));
    PaintSliderValue(painter, QString::number(m_Value));
    PaintLabel(painter, 130, 2, height() - 3, 133, 3);
}

// ------------------------------------------------------------ analog output

CLabAO::CLabAO(const QString& label, const QRect& rect, QWidget* parent)
    : CLabPanel(label, rect, parent) {}

void CLabAO::SetValue(int16_t value) {
    if (value == m_Value) return;
    m_Value = value;
    update();
}

void CLabAO::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), kPanelBackground);
    PaintSliderBackground(painter);
    // Clamped to 4..70, so values far outside 0..4095 stop at the groove's ends. A unit output
    // above 32767 arrives here as a negative int16_t.
    PaintMarker(painter, std::clamp(MarkerX(m_Value), 4, 70), QColor(220, 120, 0));
    PaintSliderValue(painter, QString::number(m_Value));
    PaintLabel(painter, 130, 2, height() - 3, 133, 3);
}

}  // namespace rn
