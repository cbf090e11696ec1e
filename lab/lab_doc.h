// CLabDoc: the Lab's document. It owns the run-time core (CVfsmSystem) and
// the simulated units of the running configuration, starts a configuration
// (the last one, or a named ".tqd" file), replaces a running one, remembers
// the paths in the settings and starts the RTDB server.
//
// The server keeps the port of its first start for the whole program run:
// closing a configuration stops the server (its sessions must not outlive
// the objects they serve), and every later start serves again on that port.
//
// Messages to the user go through CLabPrompts, so the document runs and is
// tested without a window.
//
// Threads: window thread only; the core's own threads run beside it.
#pragma once

#include <functional>
#include <string>

#include "core/system/vfsm_system.h"
#include "lab/lab_settings.h"
#include "lab/lab_unit_set.h"

namespace rn {

// The texts the document shows.
inline constexpr const char* kTextSystemRunning = "System is running!";
inline constexpr const char* kTextCannotStart =
    "Cannot start the application.\nSee SULOG.TXT file for details.";
inline constexpr const char* kTextWrongFile = "Cannot start: wrong configuration file";

// How the document asks and tells the user.
class CLabPrompts {
public:
    virtual ~CLabPrompts() = default;
    // A message with OK and Cancel; true for OK.
    virtual bool AskOkCancel(const std::string& text) = 0;
    // A message with OK.
    virtual void Tell(const std::string& text) = 0;
    // Wait cursor on (a start begins) and off.
    virtual void SetBusy(bool) {}
};

class CLabDoc {
public:
    CLabDoc(CLabSettings& settings, CLabPrompts& prompts);
    // Removes the units, then closes the system.
    ~CLabDoc();
    CLabDoc(const CLabDoc&) = delete;
    CLabDoc& operator=(const CLabDoc&) = delete;

    // Starts the configuration stored in the settings. False only when the
    // user keeps the running application (Cancel).
    bool OnNewDocument();
    // Starts the configuration file `path`; a failed build restarts the last
    // good configuration. The result tells whether a configuration runs from
    // this open on.
    bool OnOpenDocument(const std::string& path);

    bool IsRunning() const { return m_Running; }
    CVfsmSystem& System() { return m_System; }
    CLabSettings& Settings() { return m_Settings; }
    CLabUnitSet& Units() { return m_Units; }
    // The port the server serves on, 0 before its first start.
    int ServerPort() const { return m_ServerPort; }
    // Called after every start that the views must show (units rebuilt).
    void SetUpdateViews(std::function<void()> update) { m_UpdateViews = std::move(update); }

private:
    // Stops the units and the system; not running afterwards.
    void CloseSystem();
    // Create with the three paths; on success the paths are stored, the
    // server is started and the document runs.
    bool Start(const std::string& typeDir, const std::string& dataDir, const std::string& config,
               int firstPort);
    void StartServer(int firstPort);
    void UpdateViews();

    CLabSettings& m_Settings;
    CLabPrompts& m_Prompts;
    CVfsmSystem m_System;
    CLabUnitSet m_Units;  // after the system: the units go first
    bool m_Running = false;
    int m_ServerPort = 0;
    std::function<void()> m_UpdateViews;
};

}  // namespace rn
