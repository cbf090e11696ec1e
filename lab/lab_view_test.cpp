// The Lab window on the example application: panels at their places, the
// mouse rules, the refreshes 2 s after a start, the labels, the dialogs, and
// a client of the RTDB server that sees the events of a click. Time is driven
// by calling the timer slots; nothing waits for a real timer.
#include "lab/lab_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>

#include <algorithm>

#include "core/objects/data.h"
#include "lab/lab_dialogs.h"
#include "lab/lab_panels.h"
#include "lab/lab_test_support.h"
#include "lab/main_frame.h"
#include "tests/support/rtdb_test_client.h"

namespace rn {
namespace {

using testing::CScriptedPrompts;
using testing::CSettingsSandbox;
using testing::TempDir;

constexpr int kLow = 0, kHigh = 1, kUnknown = 2;

class LabViewTest : public ::testing::Test {
protected:
    // Stores the example as the last configuration (served on a free port)
    // and starts the Lab the way a program start without a file does.
    void Start(const std::string& exampleConfig = "filling_line.tqd", bool startUndefined = false) {
        const std::string config = testing::CopyExample(m_Dir, "filling_line", "filling_line.tqd");
        std::string path = config;
        if (exampleConfig != "filling_line.tqd") path = m_Dir.Write(exampleConfig, m_OwnConfig);
        CLabSettings settings;
        settings.WriteSetting("ConfigName", path);
        settings.WriteSetting("DataFilePath", m_Dir.Dir());
        settings.WriteSetting("VFSMTypePath", m_Dir.Dir());
        m_Port = test::FindFreePort();
        settings.WriteSetting("TCPIPPort", std::to_string(m_Port));
        settings.WriteSetting("StartUndef", startUndefined ? "true" : "false");
        auto prompts = std::make_unique<CScriptedPrompts>();
        m_Prompts = prompts.get();
        m_Frame = std::make_unique<CMainFrame>(std::move(prompts));
        m_Frame->show();
        ASSERT_TRUE(m_Frame->StartUp(std::string()));
        ASSERT_TRUE(m_Frame->Doc().IsRunning()) << ::testing::PrintToString(m_Prompts->Messages);
    }

    CLabView& View() { return m_Frame->View(); }
    CItem& Object(const char* name) {
        CItem* item = m_Frame->Doc().System().Rtdb().Find(name);
        EXPECT_NE(item, nullptr) << name;
        return *item;
    }
    int Value(const char* name) { return Object(name).GetValue(); }
    // Output panels change through queued calls.
    void Settle() { QApplication::processEvents(); }

    static void Click(QWidget& panel, int x, int y = 7, Qt::KeyboardModifiers modifiers = {}) {
        QTest::mouseClick(&panel, Qt::LeftButton, modifiers, QPoint(x, y));
    }

    CSettingsSandbox m_Sandbox;
    TempDir m_Dir;
    std::string m_OwnConfig;
    int m_Port = 0;
    CScriptedPrompts* m_Prompts = nullptr;
    std::unique_ptr<CMainFrame> m_Frame;
};

TEST_F(LabViewTest, PanelsSitAtTheirPlacesWithTheNamesOfTheChannels) {
    Start();
    struct Case {
        const char* objectName;
        QRect rect;
        const char* label;
    };
    const Case cases[] = {
        {"panel120", QRect(4, 15, 125, 15), "StartButton"},
        {"panel122", QRect(4, 47, 125, 15), "LightBarrier"},
        {"panel127", QRect(4, 127, 125, 15), "-"},
        {"panel140", QRect(140, 15, 108, 15), "Motor"},
        {"panel143", QRect(140, 63, 108, 15), "FillPump"},
        {"panel147", QRect(140, 127, 108, 15), "-"},
        {"panel130", QRect(8, 160, 240, 19), "TankLevel"},
        {"panel133", QRect(8, 220, 240, 19), "-"},
        {"panel150", QRect(8, 258, 240, 19), "DrainValve"},
        {"panel153", QRect(8, 318, 240, 19), "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.objectName);
        auto* panel = View().findChild<CLabPanel*>(c.objectName);
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel->geometry(), c.rect);
        EXPECT_EQ(panel->Label().toStdString(), c.label);
    }
}

TEST_F(LabViewTest, TwoSecondsAfterAStartEveryInputWithAPanelIsDefined) {
    Start();
    // Before the refresh the inputs keep their initial state.
    EXPECT_EQ(Value("StartButton"), kUnknown);
    View().OnTimer2();
    Settle();
    EXPECT_EQ(Value("StartButton"), kLow);
    // Inverted inputs: an open switch reads HIGH.
    EXPECT_EQ(Value("StopButton"), kHigh);
    EXPECT_EQ(Value("LightBarrier"), kHigh);
    // The panel's 2048 counts, scaled to centimetres.
    std::string level;
    ASSERT_TRUE(m_Frame->Doc().System().Rtdb().GetAttributeText("TankLevel.Dat", level));
    EXPECT_NEAR(std::stod(level), 2048 * 0.06105, 0.01);
    EXPECT_EQ(View().AnalogOutput(0).Value(), 2047);
    EXPECT_FALSE(View().Timer2().isActive());
}

TEST_F(LabViewTest, WithStartUndefinedTheInputsStayUnknownAndNumericInputsGoUndefined) {
    Start("filling_line.tqd", true);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(View().DigitalInput(i).State(), CLabDI::kUndefined);
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(View().AnalogInput(i).Undefined());
        EXPECT_EQ(View().AnalogInput(i).Value(), 0);
    }
    View().OnTimer2();
    EXPECT_EQ(Value("StartButton"), kUnknown);
    EXPECT_EQ(Value("StopButton"), kUnknown);
    EXPECT_EQ(Object("TankLevel").GetValue(), kDataUndef);
}

TEST_F(LabViewTest, ClickPositionsOfTheSwitchAndTheSlider) {
    Start();
    CLabDI& in = View().DigitalInput(7);
    struct SwitchCase {
        int from;
        int x;
        int to;
    };
    const SwitchCase switches[] = {
        {CLabDI::kOff, 10, CLabDI::kOn}, {CLabDI::kOn, 10, CLabDI::kOff}, {CLabDI::kOff, 23, CLabDI::kOff},
        {CLabDI::kOff, 22, CLabDI::kOn}, {CLabDI::kOn, 6, CLabDI::kOn},   {CLabDI::kOn, 29, CLabDI::kOff},
        {CLabDI::kOff, 30, CLabDI::kOff}, {CLabDI::kUndefined, 10, CLabDI::kOff},
        {CLabDI::kUndefined, 5, CLabDI::kOn},
    };
    for (const SwitchCase& c : switches) {
        SCOPED_TRACE(::testing::Message() << "state " << c.from << " x " << c.x);
        in.SetState(c.from);
        Click(in, c.x);
        EXPECT_EQ(in.State(), c.to);
    }

    CLabAI& slider = View().AnalogInput(0);
    struct SliderCase {
        int x;
        int value;
    };
    const SliderCase positions[] = {{7, 0}, {67, 4095}, {73, 4095}, {0, 0}, {37, 2047}};
    for (const SliderCase& c : positions) {
        SCOPED_TRACE(::testing::Message() << "x " << c.x);
        Click(slider, c.x);
        EXPECT_EQ(slider.Value(), c.value);
    }
    // Beside the scale and the buttons a click changes nothing.
    Click(slider, 76);
    EXPECT_EQ(slider.Value(), 2047);
    EXPECT_EQ(MarkerX(0), 7);
    EXPECT_EQ(MarkerX(4095), 67);
}

TEST_F(LabViewTest, SpinButtonsStepWithShiftCtrlAndRepeat) {
    Start();
    CLabAI& slider = View().AnalogInput(0);
    struct Case {
        const char* name;
        int y;
        Qt::KeyboardModifiers modifiers;
        int step;
    };
    const Case clicks[] = {
        {"up", 4, {}, 1},
        {"down", 14, {}, -1},
        {"up with Shift", 4, Qt::ShiftModifier, 8},
        {"up with Ctrl", 4, Qt::ControlModifier, 64},
        {"down with both", 14, Qt::ShiftModifier | Qt::ControlModifier, -512},
        {"between the buttons", 9, {}, 0},
    };
    for (const Case& c : clicks) {
        SCOPED_TRACE(c.name);
        const int before = slider.Value();
        Click(slider, 120, c.y, c.modifiers);
        EXPECT_EQ(slider.Value(), before + c.step);
        EXPECT_FALSE(slider.SpinTimer().isActive());
    }

    // Held with Ctrl: after the first 700 ms, 100 counts every 300 ms; the
    // release adds no step of its own.
    const int before = slider.Value();
    QTest::mousePress(&slider, Qt::LeftButton, Qt::ControlModifier, QPoint(120, 4));
    EXPECT_EQ(slider.SpinTimer().interval(), 700);
    slider.OnSpinTimer();
    EXPECT_EQ(slider.Value(), before + 100);
    EXPECT_EQ(slider.SpinTimer().interval(), 300);
    slider.OnSpinTimer();
    EXPECT_EQ(slider.Value(), before + 200);
    QTest::mouseRelease(&slider, Qt::LeftButton, Qt::ControlModifier, QPoint(120, 4));
    EXPECT_EQ(slider.Value(), before + 200);
    // Held with Shift and Ctrl it repeats every millisecond, one count a time,
    // and stops at the end of the range.
    QTest::mousePress(&slider, Qt::LeftButton, Qt::ShiftModifier | Qt::ControlModifier, QPoint(120, 4));
    slider.OnSpinTimer();
    EXPECT_EQ(slider.SpinTimer().interval(), 1);
    EXPECT_EQ(slider.Value(), before + 201);
    for (int i = 0; i < 5000; ++i) slider.OnSpinTimer();
    EXPECT_EQ(slider.Value(), 4095);
    QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(120, 4));
}

TEST_F(LabViewTest, ASwitchDrivesTheStateMachinesAndLightsTheirLamps) {
    Start();
    View().OnTimer2();
    Settle();
    EXPECT_EQ(View().DigitalOutput(0).State(), 0);
    // Close the stop button and free the light barrier, then press start.
    Click(View().DigitalInput(1), 10);
    Click(View().DigitalInput(2), 10);
    Click(View().DigitalInput(0), 10);
    EXPECT_EQ(Value("StartButton"), kHigh);
    EXPECT_EQ(Value("Motor"), 1);
    Settle();
    EXPECT_EQ(View().DigitalOutput(0).State(), 1) << "motor lamp";
    EXPECT_EQ(View().DigitalOutput(1).State(), 1) << "warning lamp";
    EXPECT_EQ(View().DigitalOutput(2).State(), 0) << "call lamp";
    // Pressing stop (opening the contact) stops the belt.
    Click(View().DigitalInput(1), 10);
    Settle();
    EXPECT_EQ(Value("Motor"), 0);
    EXPECT_EQ(View().DigitalOutput(0).State(), 0);

    // A right double click makes an input UNKNOWN.
    QTest::mouseDClick(&View().DigitalInput(0), Qt::RightButton, {}, QPoint(10, 7));
    EXPECT_EQ(View().DigitalInput(0).State(), CLabDI::kUndefined);
    EXPECT_EQ(Value("StartButton"), kUnknown);
    // And on a slider: the numeric input becomes undefined, the panel 0.
    QTest::mouseDClick(&View().AnalogInput(0), Qt::RightButton, {}, QPoint(30, 7));
    EXPECT_TRUE(View().AnalogInput(0).Undefined());
    EXPECT_EQ(Object("TankLevel").GetValue(), kDataUndef);
    // A click on 0 defines it again, although the value stays 0.
    Click(View().AnalogInput(0), 7);
    EXPECT_FALSE(View().AnalogInput(0).Undefined());
    EXPECT_NE(Object("TankLevel").GetValue(), kDataUndef);
}

TEST_F(LabViewTest, TheSliderFeedsTheTankAndTheTimeBaseTicksOnTimer1) {
    Start();
    View().OnTimer2();
    Settle();
    // A level of 240 cm (raw 3932): pump off, overflow alarm.
    CLabAI& level = View().AnalogInput(0);
    QTimer::singleShot(0, [] {
        auto* dialog = qobject_cast<CDlgEnterValue*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->findChild<QLineEdit*>("edit1000")->setText("3932");
        dialog->accept();
    });
    QTest::mouseDClick(&level, Qt::LeftButton, {}, QPoint(90, 7));
    EXPECT_EQ(level.Value(), 3932);
    EXPECT_EQ(Value("FillPump"), 0);
    std::string state;
    m_Frame->Doc().System().Rtdb().GetAttributeText("HighLevelAlarm.Val", state);
    EXPECT_NE(state, "0");
    // The drain valve follows its 50 % setpoint on the analog output.
    Settle();
    EXPECT_EQ(View().AnalogOutput(0).Value(), 2047);

    // Each timer-1 event is one tick of the time base.
    const int before = m_Frame->Doc().System().TimeBase().TickCounter();
    View().OnTimer1();
    EXPECT_EQ(m_Frame->Doc().System().TimeBase().TickCounter(), (before + 1) % 10);
}

// The Clock menu: held, the timer events tick nothing and the belt's run
// timer stands; Step gives one tick; 10x gives ten per event. The label
// shows the plant time.
TEST_F(LabViewTest, TheClockHoldsStepsAndRunsAtTenTimesSpeed) {
    Start();
    View().Timer1().stop();  // the test gives the timer events
    View().Clock().Reset();
    auto action = [this](const char* name) {
        QAction* found = m_Frame->findChild<QAction*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    };
    auto* label = m_Frame->findChild<QLabel*>("clockLabel");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text().toStdString(), "0:00:00.0 running");
    EXPECT_FALSE(action("clockStep")->isEnabled());
    const CTimeBase& timeBase = m_Frame->Doc().System().TimeBase();
    auto ticks = [&timeBase] { return timeBase.SecondCounter() * 10 + timeBase.TickCounter(); };
    const int start = ticks();
    View().OnTimer1();
    EXPECT_EQ(ticks(), start + 1);

    action("clockHold")->trigger();
    EXPECT_TRUE(action("clockStep")->isEnabled());
    for (int i = 0; i < 30; ++i) View().OnTimer1();
    EXPECT_EQ(ticks(), start + 1) << "a held clock ticks nothing";
    action("clockStep")->trigger();
    action("clockStep")->trigger();
    EXPECT_EQ(ticks(), start + 3);
    EXPECT_EQ(label->text().toStdString(), "0:00:00.3 held");

    action("clockFast")->trigger();
    EXPECT_FALSE(action("clockStep")->isEnabled());
    action("clockStep")->trigger();
    EXPECT_EQ(ticks(), start + 3) << "Step works only while held";
    View().OnTimer1();
    EXPECT_EQ(ticks(), start + 13);
    EXPECT_EQ(label->text().toStdString(), "0:00:01.3 10x");
    action("clockRun")->trigger();
    View().OnTimer1();
    EXPECT_EQ(ticks(), start + 14);
}

TEST_F(LabViewTest, AConfigurationWithoutUnitsLeavesEveryLabelADash) {
    m_OwnConfig = "H TARVENHOLT\nDI 1 1 Lonely\n  Invert = 0\nEND\n";
    Start("plain.tqd");
    for (auto* panel : View().findChildren<CLabPanel*>()) EXPECT_EQ(panel->Label().toStdString(), "-");
    // The panels still work; they feed nothing.
    Click(View().DigitalInput(0), 10);
    EXPECT_EQ(View().DigitalInput(0).State(), CLabDI::kOn);
    View().OnTimer2();
    EXPECT_EQ(Value("Lonely"), kUnknown);
}

TEST_F(LabViewTest, StatisticsShowTheShortenedPathThePortAndTheCounts) {
    struct Case {
        size_t length;
        bool shortened;
    };
    for (const Case& c : {Case{60, false}, Case{61, true}}) {
        const std::string head = "/plants/";
        const std::string tail = "/plant.tqd";
        const std::string path = head + std::string(c.length - head.size() - tail.size(), 'd') + tail;
        ASSERT_EQ(path.size(), c.length);
        EXPECT_EQ(ShortenConfigPath(path), c.shortened ? "/plants/../plant.tqd" : path) << c.length;
    }
    EXPECT_EQ(ShortenConfigPath(std::string("C:\\plants\\") + std::string(60, 'x') + "\\plant.tqd"),
              "C:\\plants\\..\\plant.tqd");

    Start();
    CDlgStatistics dialog(m_Frame->Doc(), m_Frame.get());
    const auto text = [&](const char* name) { return dialog.findChild<QLabel*>(name)->text().toStdString(); };
    std::string config;
    m_Frame->Settings().ReadSetting("ConfigName", config);
    EXPECT_EQ(text("text1001"), ShortenConfigPath(config));
    EXPECT_EQ(text("text1002"), std::to_string(m_Port));
    EXPECT_EQ(text("text1003"), "3");
    EXPECT_EQ(text("text1004"), std::to_string(m_Frame->Doc().System().ObjectCount() - 3));
}

TEST_F(LabViewTest, StartOptionsTakeEffectAtTheNextStart) {
    Start();
    QTimer::singleShot(0, [] {
        QWidget* dialog = QApplication::activeModalWidget();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), "Start options");
        dialog->findChild<QAbstractButton*>("check1009")->click();
        qobject_cast<QDialog*>(dialog)->reject();
    });
    m_Frame->ShowStartOptions();
    // Cancel keeps the stored value but the view takes the new one.
    EXPECT_FALSE(m_Frame->Settings().StartUndefined());
    EXPECT_TRUE(View().StartUndefined());
    EXPECT_EQ(View().DigitalInput(0).State(), CLabDI::kOff);
    m_Frame->NewDocument();  // Ctrl+N: "System is running!", OK
    EXPECT_EQ(m_Prompts->Messages, std::vector<std::string>{kTextSystemRunning});
    EXPECT_EQ(View().DigitalInput(0).State(), CLabDI::kUndefined);
}

TEST_F(LabViewTest, AClientOfTheServerSeesTheEventsOfAClick) {
    Start();
    View().OnTimer2();
    Settle();
    test::CRtdbTestClient client;
    ASSERT_TRUE(client.Connect(static_cast<uint16_t>(m_Port)));
    std::string value;
    ASSERT_EQ(client.Subscribe("StartButton", kAttrVal, value), 0);
    ASSERT_EQ(client.Subscribe("Motor", kAttrVal, value), 0);
    Click(View().DigitalInput(1), 10);
    Click(View().DigitalInput(2), 10);
    Click(View().DigitalInput(0), 10);
    std::vector<std::string> seen;
    rtdb::CMessage event;
    while (seen.size() < 2 && client.ReceiveEvent(event)) seen.push_back(event.m_Name + "=" + event.m_Value);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"Motor=1", "StartButton=1"}));
}

// What a user sees through a client of the server: a refused open leaves
// the switches and the inputs they drive as they were.
TEST_F(LabViewTest, ARefusedOpenLeavesThePanelsAndTheRunningInputs) {
    Start();
    View().OnTimer2();
    Click(View().DigitalInput(0), 10);  // StartButton on
    test::CRtdbTestClient client;
    ASSERT_TRUE(client.Connect(static_cast<uint16_t>(m_Port)));
    std::string value;
    ASSERT_EQ(client.Get("StartButton", kAttrVal, value), 0);
    ASSERT_EQ(value, "1");

    const std::string capitals = m_Dir.Write("PLANT.TQD", TempDir::ReadFile(m_Dir.Path("filling_line.tqd")));
    EXPECT_FALSE(m_Frame->OpenFile(capitals));
    EXPECT_EQ(m_Prompts->Messages, (std::vector<std::string>{kTextSystemRunning, kTextWrongFile}));
    EXPECT_EQ(View().DigitalInput(0).State(), CLabDI::kOn);
    EXPECT_FALSE(View().Timer2().isActive()) << "no refresh is due after a refused open";
    View().OnTimer2();  // a refresh that still comes drives what the panels show
    ASSERT_EQ(client.Get("StartButton", kAttrVal, value), 0);
    EXPECT_EQ(value, "1");
}

// The second click of a left double click does not act again: the switch
// stays on, the spin button steps once. A right double click still makes
// the switch undefined.
TEST_F(LabViewTest, ALeftDoubleClickActsOnce) {
    Start();
    View().OnTimer2();
    // What a real double click delivers to a widget.
    const auto doubleClick = [](QWidget& panel, QPoint at) {
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                                  QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
            QMouseEvent event(type, at, panel.mapToGlobal(at), Qt::LeftButton,
                              type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, {});
            QApplication::sendEvent(&panel, &event);
        }
    };
    test::CRtdbTestClient client;
    ASSERT_TRUE(client.Connect(static_cast<uint16_t>(m_Port)));
    std::string value;
    doubleClick(View().DigitalInput(0), QPoint(10, 7));
    EXPECT_EQ(View().DigitalInput(0).State(), CLabDI::kOn);
    ASSERT_EQ(client.Get("StartButton", kAttrVal, value), 0);
    EXPECT_EQ(value, "1");

    CLabAI& slider = View().AnalogInput(0);
    const int before = slider.Value();
    doubleClick(slider, QPoint(120, 4));
    EXPECT_EQ(slider.Value(), before + 1);
    EXPECT_FALSE(slider.SpinTimer().isActive());
}

}  // namespace
}  // namespace rn
