// GlimmerkDlg: the monitor's window. Its upper half ("Monitoring") connects
// to a run-time program's RTDB, lists the objects, shows the attributes of
// the selected one with their live values, reads and writes them and records
// every read and write in the command log; its lower half ("Testing") is the
// face of CTestingHalf, which it drives with its buttons and step timer and
// which shows itself through this window (CTesterDisplay).
//
// Every numbered control has the objectName "ctl" + its number ("ctl1006"
// is the status line) so that tests and screenshots find it.
//
// Threads:
// - The window thread (the Qt thread that made the window) owns every
//   widget and the window's state. It never waits for the server.
// - The request thread (CRequestQueue) makes every request of the client
//   and runs the testing half; the window posts jobs there in the order the
//   operator acts, so requests reach the server in that order however long
//   each one waits (up to the client's 1 s). What a job finds goes back to
//   the window by queued calls. A job result of an earlier session or an
//   earlier selection is dropped.
// - The client's callback runs on the client's event thread for events and
//   disconnections. It only queues: events are collected under a mutex and
//   handed over in batches by one queued call, so a burst of events costs
//   one repaint, not one per event, and never blocks the event thread on the
//   window.
// Disconnect answers at once: the window is emptied, the jobs not yet
// started are dropped and the closing of the session is queued behind the
// request that runs.
//
// Questions to the operator (message boxes, the file choice, the Save /
// Append / Cancel choice) go through the virtual Ask* members, which a test
// may override to answer them.
#pragma once

#include <QDialog>
#include <QPixmap>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "monitor/request_queue.h"
#include "monitor/rtdb_requests.h"
#include "monitor/tester_display.h"
#include "monitor/testing_half.h"
#include "client/rtdb_client.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace rn {

class GlimmerkDlg : public QDialog, public CTesterDisplay {
public:
    // `typeDirectory` holds the monitor's own type files (glimmerk.iod/.str).
    explicit GlimmerkDlg(const std::string& typeDirectory, QWidget* parent = nullptr);
    // Drops the requests not yet started, then disconnects (unsubscribing
    // everything) on the request thread and waits for that, before anything
    // is torn down.
    ~GlimmerkDlg() override;
    GlimmerkDlg(const GlimmerkDlg&) = delete;
    GlimmerkDlg& operator=(const GlimmerkDlg&) = delete;

    void SetHost(const std::string& host);
    void SetPort(int port);

    CRtdbClient& Client() { return m_Client; }
    // Runs on the request thread: touch it only while Busy() is false and
    // the testing half rests.
    CTestingHalf& TestingHalf() { return m_Half; }

    // What the window knows of the testing half, as of the last job that
    // drove it (window thread).
    struct CTestingState {
        std::string m_StateText;  // "Ready (5)"
        bool m_AtRest = true;     // "Idle" or "Ready"
        bool m_Waiting = false;   // an e command waits for its value
        int m_Commands = 0;
        int m_Failures = 0;
    };
    const CTestingState& TestingState() const { return m_TestingState; }
    // True while a request job waits or runs, or its findings have not yet
    // reached the window.
    bool Busy() const;
    // The "Received events" count.
    long ReceivedEvents() const { return m_EventCount; }
    // Full path of the command file that "Save to Cmd File" writes.
    const std::string& CommandFilePath() const { return m_CommandFilePath; }

    // CTesterDisplay
    void ShowStatus(const std::string& text) override;
    void ShowResponse(const std::string& text) override;
    void ShowDelay(const std::string& text) override;
    void ShowCycles(const std::string& text) override;
    void ShowCommandList(const std::vector<std::string>& lines) override;
    void SelectCommand(int index) override;
    void ShowCommandFile(const std::string& path) override;
    void ShowListFile(const std::string& path) override;
    void ShowStatusIcon(bool good) override;
    void ShowTestButtons(bool loaded) override;
    void ClearEventCount() override;
    void ShowMessage(const std::string& text) override;
    std::optional<std::string> ChooseFile(const std::string& directory) override;
    void StartStepTimer(int milliseconds) override;
    void StopStepTimer() override;

    // The status icon's current picture: true good, false error.
    bool StatusIconGood() const { return m_IconGood; }

    enum class SaveChoice { kSave, kAppend, kCancel };

protected:
    // A message box with an OK button.
    virtual void AskOk(const std::string& text);
    // The Save dialog of "Save to Cmd File".
    virtual SaveChoice AskSaveChoice();
    // The file-open dialog of "Load Test File" in `directory`.
    virtual std::optional<std::string> AskFile(const std::string& directory);

    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    class CWindowDisplay;
    // What a connection attempt found (made on the request thread).
    struct CConnectOutcome {
        enum Step { kNoMachine, kNoConnection, kRefused, kConnected } m_Step = kNoConnection;
        std::string m_Status;  // for the status line; "" clears it
        std::string m_ConfigPath;
        std::string m_ErrorFilePath;
        std::string m_Counts;              // "objects / machines"
        std::vector<std::string> m_Lines;  // the object list
    };
    // What selecting an object found (request thread).
    struct CSelectOutcome {
        std::vector<std::string> m_Names;  // attribute lines after the first
        std::vector<std::string> m_StateNames;
        std::string m_Status;
    };

    void BuildControls();
    QWidget* BuildMonitoringGroup();
    QWidget* BuildTestingGroup();
    void SetInitialEnabling();
    void ConnectSignals();
    void InstallCallback();

    // Queues `fn` to run on the window thread; counted by Busy().
    void ToWindow(std::function<void()> fn);
    // Queues a step of the testing half; afterwards its state goes to the
    // window.
    void RunTesting(std::function<void()> step);
    // Request thread: the testing half's state, sent to the window.
    void PublishTestingState();
    // Request thread: the steps of a connection and of a disconnection.
    CConnectOutcome ConnectSession(const std::string& host, int port, const std::string& password);
    void CloseSession();
    CSelectOutcome SelectOnServer(const std::string& object, int type);
    // Window thread: shows what ConnectSession found.
    void ShowConnectOutcome(const CConnectOutcome& outcome);
    void ShowSelectOutcome(const CSelectOutcome& outcome);
    // Empties the window after a disconnection; `reason` for the status line.
    void ClearWindow(const std::string& reason);

    // Monitoring
    void OnConnect();
    void OnDisconnect();
    void OnHelp();
    void OnObjectSelected(int row);
    void OnAttributeSelected(int row);
    void OnGet();
    void OnSet();
    void OnClearEvents();
    void OnDiagram();  // the selected machine in runnoch-web
    // Disconnects and empties the window; `asked` false when the server or
    // closing the window caused it (no "Already disconnected" then).
    void Disconnect(bool asked, const std::string& reason = std::string());
    // The attribute line Get and Set act on; -1 (after saying why) when
    // there is no connection, no object or no attribute line selected.
    int RequestedRow();
    // Reads the attributes of the attribute lines `rows` on the request
    // thread and shows them as they come back.
    void GetLines(const std::vector<int>& rows);
    int AttributeOfRow(int row) const;
    void ShowValue(int row, const std::string& value);
    void DeliverEvents();

    // Testing
    void OnLoad();
    void OnSaveToCmdFile();

    // The client and the testing half (declared first: destroyed last).
    // Touched on the request thread only, apart from the client's
    // thread-safe IsConnected and Subscriptions.
    CRtdbClient m_Client;
    CClientRequests m_Requests{m_Client};
    std::unique_ptr<CWindowDisplay> m_WindowDisplay;  // the half's display
    CTestingHalf m_Half;
    std::string m_Subscribing;      // object whose attributes m_Subscribed holds
    std::vector<int> m_Subscribed;  // attributes subscribed for the value list
    std::atomic<bool> m_TickQueued{false};  // a step timer tick waits in the queue
    std::atomic<int> m_TimerEpoch{0};       // counts step timer starts and stops
    std::atomic<int> m_ToWindow{0};         // queued calls not yet run on the window

    QTimer m_StepTimer;

    // Dialog state (window thread only).
    bool m_Logging = false;         // connected and set up
    bool m_Connecting = false;      // a connection is being made
    // The server closed the connection while it was being made; told once
    // the outcome of the connection is shown (a refused log-in ends the
    // session from the server's side, and then the refusal is the news).
    std::optional<std::string> m_ClosedWhileConnecting;
    int m_Session = 0;              // counts connections and disconnections
    int m_Selection = 0;            // counts selections of objects
    bool m_TestLoaded = false;      // the Load button shows "Terminate"
    int m_StepEpoch = 0;            // the m_TimerEpoch the step timer runs for
    std::string m_ConfigDir;        // of the connected application
    CTestingState m_TestingState;
    int m_Type = 0;                 // type code of the selected object; 0 none
    std::string m_Selected;         // name of the selected object
    std::vector<std::string> m_StateNames;
    std::string m_CommandFilePath;
    std::string m_DelayText = "100";
    std::string m_TimeoutText = "10000";
    bool m_DelayEdited = false;
    bool m_TimeoutEdited = false;
    long m_EventCount = 0;
    bool m_IconGood = true;
    QPixmap m_GoodIcon;
    QPixmap m_ErrorIcon;

    // Events from the client's event thread, waiting for the window thread.
    std::mutex m_EventMutex;  // guards the two members below
    std::vector<std::pair<std::string, std::string>> m_PendingEvents;
    bool m_DeliveryQueued = false;

    // Controls, owned by the window.
    QLineEdit* m_Host = nullptr;                // 1001
    QLineEdit* m_Port = nullptr;                // 1002
    QLineEdit* m_Password = nullptr;            // 1018
    QPushButton* m_Connect = nullptr;           // 1004
    QPushButton* m_DisconnectButton = nullptr;  // 1005
    QPushButton* m_Help = nullptr;              // 57670
    QLineEdit* m_Status = nullptr;              // 1006
    QLineEdit* m_Messages = nullptr;            // 1042
    QLabel* m_Counts = nullptr;                 // 1037
    QListWidget* m_Objects = nullptr;           // 1000
    QListWidget* m_Attributes = nullptr;        // 1007
    QListWidget* m_Values = nullptr;            // 1009
    QPushButton* m_Get = nullptr;               // 1008
    QPushButton* m_Set = nullptr;               // 1012
    QComboBox* m_Choices = nullptr;             // 1049
    QLineEdit* m_FreeValue = nullptr;           // 1013
    QLabel* m_Events = nullptr;                 // 1054
    QPushButton* m_ClearEvents = nullptr;       // 1046
    QPushButton* m_Diagram = nullptr;           // 1060
    QPushButton* m_Save = nullptr;              // 1019
    QLineEdit* m_CmdFile = nullptr;             // 1020
    QPushButton* m_Load = nullptr;              // 1021
    QPushButton* m_Next = nullptr;              // 1022
    QPushButton* m_Run = nullptr;               // 1023
    QPushButton* m_RunCont = nullptr;           // 1033
    QPushButton* m_Stop = nullptr;              // 1030
    QLineEdit* m_Delay = nullptr;               // 1031
    QLineEdit* m_Timeout = nullptr;             // 1041
    QLineEdit* m_ErrorFile = nullptr;           // 1034
    QLabel* m_ListFile = nullptr;               // 1036
    QLabel* m_TestFile = nullptr;               // 1039
    QListWidget* m_Executed = nullptr;          // 1040
    QLineEdit* m_Response = nullptr;            // 1025
    QLabel* m_Icon = nullptr;                   // 1029
    QLabel* m_State = nullptr;                  // 1035
    QLabel* m_Cycles = nullptr;                 // 1053

    // Last: its worker is joined (the destructor waited for its jobs) before
    // anything it uses goes.
    CRequestQueue m_Queue;
};

}  // namespace rn
