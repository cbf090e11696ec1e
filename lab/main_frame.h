// CMainFrame: the Lab's main window. It owns the settings and the document,
// shows the view in a scroll area, and carries the menus: File (Open, the
// recent files, Exit), Options (TCP/IP, Start), Clock (run, hold, step,
// 10 times speed; also a toolbar with the plant time) and Help (the
// statistics, About, Help), with Ctrl+N starting the last configuration again.
//
// Threads: window thread only.
#pragma once

#include <QMainWindow>

#include <memory>
#include <string>

#include "lab/lab_doc.h"

class QAction;
class QLabel;
class QMenu;
class QToolBar;

namespace rn {

class CLabView;

class CMainFrame : public QMainWindow {
    Q_OBJECT
public:
    // `prompts` answers the document's messages; null shows message boxes.
    explicit CMainFrame(std::unique_ptr<CLabPrompts> prompts = nullptr, QWidget* parent = nullptr);
    // The document (and with it the units and the core) goes before the view.
    ~CMainFrame() override;

    // The program start: the named file, or the last configuration. False
    // when the program should end.
    bool StartUp(const std::string& file);

    bool OpenFile(const std::string& path);
    void NewDocument();
    void ShowStatistics();
    void ShowTcpIpPort();
    void ShowStartOptions();
    void ShowAbout();

    CLabDoc& Doc() { return *m_Doc; }
    CLabView& View() { return *m_View; }
    CLabSettings& Settings() { return *m_Settings; }

private:
    void BuildMenus();
    // The Clock menu and its toolbar: Run, Hold, Step 100 ms, Run 10x, and
    // the plant time.
    void BuildClock();
    void ShowClock();
    void FillRecentMenu();
    void UpdateTitle();

    std::unique_ptr<CLabSettings> m_Settings;
    std::unique_ptr<CLabPrompts> m_Prompts;
    std::unique_ptr<CLabDoc> m_Doc;
    CLabView* m_View = nullptr;  // child of the scroll area
    QMenu* m_FileMenu = nullptr;
    QAction* m_RecentStart = nullptr;  // the recent files follow this separator
    QList<QAction*> m_RecentActions;
    std::string m_Title;
    QMenu* m_ClockMenu = nullptr;
    QToolBar* m_ClockBar = nullptr;
    QLabel* m_ClockLabel = nullptr;
    QAction* m_StepAction = nullptr;
};

}  // namespace rn
