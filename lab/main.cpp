// Tessvane, the Lab: runs a VFSM application on the desktop with simulated
// I/O panels.  Usage: Tessvane [configuration.tqd]
#include <QApplication>

#include <csignal>

#include "lab/main_frame.h"

int main(int argc, char* argv[]) {
    // A client that vanishes must not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    QApplication app(argc, argv);
    QApplication::setApplicationName("Tessvane");
    const QStringList args = QApplication::arguments();
    rn::CMainFrame frame;
    if (!frame.StartUp(args.size() > 1 ? args[1].toStdString() : std::string())) return 1;
    frame.show();
    return QApplication::exec();
}
