// Grabs a picture of the running Lab for the documentation:
//   tessvane-screenshot <configuration.tqd> <out.png>
// Starts the configuration with settings in a temporary directory, lets the
// start-up refresh run, closes the stop contact and the light barrier,
// presses start, sets the level slider, and saves the window as PNG.
#include <QApplication>
#include <QMouseEvent>
#include <QPixmap>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdio>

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
    if (argc != 3) {
        std::fprintf(stderr, "usage: tessvane-screenshot <configuration.tqd> <out.png>\n");
        return 2;
    }
    QTemporaryDir settings;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    rn::CMainFrame frame;
    frame.show();
    if (!frame.StartUp(argv[1])) return 1;
    rn::CLabView& view = frame.View();
    view.OnTimer2();
    Click(view.DigitalInput(1), 10, 7);
    Click(view.DigitalInput(2), 10, 7);
    Click(view.DigitalInput(0), 10, 7);
    view.DigitalInput(4).SetState(rn::CLabDI::kUndefined);
    Click(view.AnalogInput(0), 52, 7);
    QApplication::processEvents();
    if (!frame.grab().save(argv[2], "PNG")) return 1;
    return 0;
}
