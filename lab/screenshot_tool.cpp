// Grabs a picture of the running Lab for the documentation:
//   tessvane-screenshot <configuration.tqd> <out.png> [held]
// Starts the configuration with settings in a temporary directory, lets the
// start-up refresh run, closes the stop contact and the light barrier,
// presses start, sets the level slider, and saves the window as PNG. With
// "held" the clock is held first and stepped 37 times (3.7 s of plant time).
#include <QAction>
#include <QApplication>
#include <QMouseEvent>
#include <QPixmap>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdio>
#include <string>

#include "lab/lab_panels.h"
#include "lab/lab_view.h"
#include "lab/main_frame.h"

namespace {

void Click(QWidget& panel, int x, int y) {
    const QPointF local(x, y);
    const QPointF global = panel.mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(&panel, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, {}, {});
    QApplication::sendEvent(&panel, &release);
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    const bool held = argc == 4 && std::string(argv[3]) == "held";
    if (argc != 3 && !held) {
        std::fprintf(stderr, "usage: tessvane-screenshot <configuration.tqd> <out.png> [held]\n");
        return 2;
    }
    QTemporaryDir settings;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    rn::CMainFrame frame;
    frame.show();
    if (!frame.StartUp(argv[1])) return 1;
    rn::CLabView& view = frame.View();
    if (held) {
        view.Timer1().stop();
        frame.findChild<QAction*>("clockHold")->trigger();
    }
    view.OnTimer2();
    Click(view.DigitalInput(1), 10, 7);
    Click(view.DigitalInput(2), 10, 7);
    Click(view.DigitalInput(0), 10, 7);
    view.DigitalInput(4).SetState(rn::CLabDI::kUndefined);
    Click(view.AnalogInput(0), 52, 7);
    if (held)
        for (int i = 0; i < 37; ++i) frame.findChild<QAction*>("clockStep")->trigger();
    QApplication::processEvents();
    if (!frame.grab().save(argv[2], "PNG")) return 1;
    return 0;
}
