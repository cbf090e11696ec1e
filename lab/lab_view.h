// CLabView: the panel board of the Lab. It holds the 24 panels, rebuilds the
// simulated units after each start (OnUpdate), ticks the core's time base
// with timer 1 (100 ms) through the plant clock (held, stepped or fast,
// lab/lab_clock.h), refreshes the inputs and outputs once with timer 2
// (2 s after an update), feeds the panels' changes to the input units and
// shows what the output units report.
//
// The output units report from whatever thread changed an output; the view
// takes those reports to the window thread with queued calls only.
//
// Threads: window thread, apart from the output callbacks described above.
#pragma once

#include <QTimer>
#include <QWidget>

#include <functional>

#include <array>

#include "lab/lab_clock.h"

namespace rn {

class CLabDoc;
class CLabDI;
class CLabDO;
class CLabAI;
class CLabAO;

class CLabView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 258;
    static constexpr int kHeight = 348;

    // Creates the panels, starts timer 1 and reads "StartUndef".
    CLabView(CLabDoc& doc, QWidget* parent);

    // The view update: rebuilds the units, labels the panels, sets the
    // inputs' start state and starts timer 2.
    void OnUpdate();
    // Timer events; public so tests drive time without waiting.
    void OnTimer1();
    void OnTimer2();
    // Input refresh: both words from the switches to the digital input unit.
    void RefreshInputs();
    // Analog input refresh of one channel.
    void RefreshAnalogInput(int channel);

    bool StartUndefined() const { return m_StartUndefined; }
    void SetStartUndefined(bool on) { m_StartUndefined = on; }

    CLabDI& DigitalInput(int i) { return *m_DI[i]; }
    CLabDO& DigitalOutput(int i) { return *m_DO[i]; }
    CLabAI& AnalogInput(int i) { return *m_AI[i]; }
    CLabAO& AnalogOutput(int i) { return *m_AO[i]; }
    QTimer& Timer1() { return m_Timer1; }
    CLabClock& Clock() { return m_Clock; }
    // Who hears the clock's changes (the main frame's time label).
    void SetClockChanged(std::function<void()> changed) { m_ClockChanged = std::move(changed); }
    QTimer& Timer2() { return m_Timer2; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    // Output callbacks, run in the thread that changed the output.
    void OnDigitalOutput(uint16_t word);
    void OnAnalogOutput(int channel, uint16_t value);

    CLabDoc& m_Doc;
    bool m_StartUndefined = false;
    std::array<CLabDI*, 8> m_DI{};  // children of the view
    std::array<CLabDO*, 8> m_DO{};
    std::array<CLabAI*, 4> m_AI{};
    std::array<CLabAO*, 4> m_AO{};
    QTimer m_Timer1;
    QTimer m_Timer2;
    std::function<void()> m_ClockChanged;
    CLabClock m_Clock;  // after m_Doc: it ticks the document's system
};

}  // namespace rn
