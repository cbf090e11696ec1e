/*
 * Creates the Qt application and the dialog, prefills host and port, shows the window, and returns
 * the event loop's exit code.
 */
#include "monitor/dialog_main.h"

#include <QApplication>

#include "monitor/glimmerk_dlg.h"

namespace rn {

int RunDialog(int argc, char** argv, const std::string& host, int port,
              const std::string& typeDirectory) {
    QApplication app(argc, argv);
    GlimmerkDlg dialog(typeDirectory);
    dialog.SetHost(host);
    dialog.SetPort(port);
    dialog.show();
    return app.exec();
}

}  // namespace rn
