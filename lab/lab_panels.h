// The panels of the Lab window: switches for the digital inputs (CLabDI),
// lamps for the digital outputs (CLabDO), sliders with spin buttons for the
// analog inputs (CLabAI) and bar displays for the analog outputs (CLabAO).
// Each panel is a child widget with a label; the pictures are painted with
// QPainter at the pixel positions the mouse rules refer to.
//
// Threads: window thread only. Values from other threads reach the output
// panels through queued calls of the view.
#pragma once

#include <QTimer>
#include <QWidget>

#include <functional>

namespace rn {

// Background colour of the panels and of the view's frames.
inline const QColor kPanelBackground(192, 192, 192);

// Common part: the label and its painting.
class CLabPanel : public QWidget {
    Q_OBJECT
public:
    CLabPanel(const QString& label, const QRect& rect, QWidget* parent);
    QString Label() const { return m_Label; }
    void SetLabel(const QString& label);

protected:
    // A sunken frame from x = `left` to the right edge over rows top..bottom,
    // and the label at (textX, textY).
    void PaintLabel(QPainter& painter, int left, int top, int bottom, int textX, int textY);

private:
    QString m_Label;
};

class CLabDI : public CLabPanel {
    Q_OBJECT
public:
    enum State { kOff = 0, kOn = 1, kUndefined = 2 };
    using Callback = std::function<void()>;

    CLabDI(const QString& label, const QRect& rect, QWidget* parent);
    int State() const { return m_State; }
    // Sets the state without telling the view (view update).
    void SetState(int state);
    void SetCallback(Callback callback) { m_Callback = std::move(callback); }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void Changed();

    int m_State = kOff;
    Callback m_Callback;
};

class CLabDO : public CLabPanel {
    Q_OBJECT
public:
    CLabDO(const QString& label, const QRect& rect, QWidget* parent);
    int State() const { return m_State; }
    void SetState(int state);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int m_State = 1;
};

// The slider picture both analog panels share: the x of the marker for `v`.
int MarkerX(int value);

class CLabAI : public CLabPanel {
    Q_OBJECT
public:
    using Callback = std::function<void(int channel)>;
    static constexpr int kMax = 4095;

    CLabAI(const QString& label, const QRect& rect, int channel, QWidget* parent);
    int Value() const { return m_Value; }
    bool Undefined() const { return m_Undefined; }
    // View update with start undefined: undefined, callback, value 0.
    void MakeUndefined();
    void SetCallback(Callback callback) { m_Callback = std::move(callback); }
    // The auto-repeat of the spin buttons; public so tests can step it.
    void OnSpinTimer();
    QTimer& SpinTimer() { return m_SpinTimer; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    // Asks for a value with the "AI Value:" dialog; false on Cancel.
    virtual bool AskValue(int& value);

private:
    // A value set by the user: clears undefined; repaints and calls back when
    // something changed.
    void SetByUser(int value);
    void SetFromSlider(int x);
    // Step of one spin: -1, +1 or 0 by the button.
    int Direction() const;
    void ClearSpin();

    int m_Value = 2048;
    bool m_Undefined = false;
    bool m_Shift = false;
    bool m_Ctrl = false;
    bool m_Up = false;
    bool m_Down = false;
    bool m_Pressed = false;
    int m_Channel;
    Callback m_Callback;
    QTimer m_SpinTimer;
};

class CLabAO : public CLabPanel {
    Q_OBJECT
public:
    CLabAO(const QString& label, const QRect& rect, QWidget* parent);
    int Value() const { return m_Value; }
    void SetValue(int16_t value);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int16_t m_Value = 2048;
};

}  // namespace rn
