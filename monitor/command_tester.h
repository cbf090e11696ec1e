// CCommandTester: the run state of the monitor's testing half and the 27
// operations that the monitor's state machine calls (MonitorOperation, see
// monitor_codes.h), each giving back an input of the machine (MonitorInput)
// or kNoInput:
//
//   ShowLoad, ShowTerminate  buttons to "Load" (disabled) / "Terminate"
//   ChooseFile       CmdChosen, ListChosen, NothingChosen
//   StartE           Done (value already there), Failed, Waiting
//   RunG             Done (equal), Failed (different or read failed)
//   RunS             Done (written), Failed (malformed or refused)
//   CheckT           Done, Failed (bad delay)
//   Prepare          prepares a run
//   OpenCmdFile      CmdOpened, CmdNotOpened
//   OpenErrorFile    ErrOpened, ErrNotOpened (the file is emptied)
//   OpenListFile     ListOpened, ListNotOpened
//   TakeLine         Restart (cycle), Nothing, LineE, EndOfFile, LineG,
//                    LineS, LineT
//   NextListFile     NextCmdFile, EndOfList
//   DefaultDelay     Done (the delay back to its default)
//   ETimeout         Failed (the e command's wait ends, error-file line)
//   EndWait          ends a pending wait (stop, terminate), if any
//   StartTimer, StopTimer  the step timer; clear the group of Tick
//   Clear...         clear the group of Next, CmdNotOpened, ErrNotOpened,
//                    Done, CmdChosen, ListNotOpened, Nothing, EndOfList
//
// Files: the configuration directory is that of the path the server gives
// for "IL"; relative command, list and error file names are taken in it.
// The error file gets "\tLine N: ..." for every failed command (N is the
// command's line number in its file) and dated lines for files that cannot
// be opened; it is flushed line by line.
//
// One thread only: the one that drives the state machine. Events from the
// client's event thread reach OnEvent through that thread.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "monitor/command_file.h"
#include "monitor/monitor_codes.h"
#include "monitor/rtdb_requests.h"
#include "monitor/tester_display.h"

namespace rn {

class CCommandTester {
public:
    CCommandTester(CRtdbRequests& requests, CTesterDisplay& display);
    CCommandTester(const CCommandTester&) = delete;
    CCommandTester& operator=(const CCommandTester&) = delete;

    // Operation `number` (a MonitorOperation; others do nothing and give
    // kNoInput). Returns the value for the machine's virtual input.
    int Operation(int number);

    // The configuration path of the connected server; sets the directory
    // of all files. "" (disconnected) closes the files.
    void SetConfigurationPath(const std::string& path);
    const std::string& ConfigurationDirectory() const { return m_ConfigDir; }
    void SetErrorFileName(const std::string& name) { m_ErrorFileName = name; }
    std::string ErrorFilePath() const;
    // The default of the Delay field ("100") and the Event Timeout field
    // ("10000"), milliseconds, as the operator leaves them.
    void SetDelayDefault(const std::string& text) { m_DelayDefault = text; }
    void SetEventTimeout(const std::string& text) { m_EventTimeout = text; }
    // How long an e command waits before its first read (1 s).
    void SetSettleMilliseconds(int ms) { m_SettleMs = ms; }

    // "Load Test File" pressed: cycle counter and required cycles back to 1.
    void ResetCycles();
    // An event of the client (name "DI1.Val"). True when it is the value an
    // e command waits for: the wait ends, and the caller gives event 13.
    bool OnEvent(const std::string& name, const std::string& value);
    // Closes the command, list and error files and ends a wait.
    void CloseFiles();

    bool Loaded() const { return m_Loaded; }
    bool Waiting() const { return m_Waiting; }
    // What a waiting e command waits for: object, attribute code, and the
    // name its events carry ("DI1.Val").
    const std::string& AwaitObject() const { return m_AwaitObject; }
    int32_t AwaitAttribute() const { return m_AwaitAttribute; }
    const std::string& AwaitName() const { return m_AwaitName; }
    const std::string& Delay() const { return m_Delay; }
    const std::vector<std::string>& Lines() const { return m_Lines; }
    int LineIndex() const { return m_Index; }
    int Cycle() const { return m_Cycle; }
    int Cycles() const { return m_Cycles; }
    const std::string& CommandFile() const { return m_CommandFile; }
    // Commands run (g, s, e, t) and those that failed, files that could not
    // be opened included, since the tester was made or ResetCounts. A file
    // that cannot be opened counts as a failure whether it is met while a
    // file is loaded or while a list runs on.
    int CommandCount() const { return m_Commands; }
    int FailureCount() const { return m_Failures; }
    // The command and list files that could not be opened, in that order.
    const std::vector<std::string>& UnopenedFiles() const { return m_UnopenedFiles; }
    void ResetCounts() {
        m_Commands = m_Failures = 0;
        m_UnopenedFiles.clear();
    }

private:
    int Perform(MonitorOperation operation);
    int ChooseFile();
    int StartEvent();
    int RunGet();
    int RunSet();
    int CheckTime();
    void Prepare();
    int OpenCommandFile();
    int OpenErrorFile();
    int OpenListFile();
    int TakeNextLine();
    int NextListFile();
    int EventTimedOut();
    void EndWait();
    int ClassifyExecuted();
    std::string ComputeDelay(const std::string& text);

    // Reports a failed command: error icon, error-file line, counts.
    int Fail(const std::string& errorLine, const std::string& detail);
    int Succeed(const std::string& detail);
    // Reports a command or list file that cannot be opened: a failure with
    // the error icon (kept until the next file is chosen), message and
    // error-file line.
    void FileFailed(const std::string& path, const std::string& message, const std::string& errorLine);
    void WriteError(const std::string& line);
    std::string LinePrefix() const;  // "\tLine N: "

    CRtdbRequests& m_Requests;
    CTesterDisplay& m_Display;

    std::string m_ConfigDir;
    std::string m_ErrorFileName = "Error.log";
    std::ofstream m_ErrorFile;
    std::string m_CommandFile;  // as chosen or named by the list file
    std::string m_ListFile;
    std::vector<std::string> m_ListNames;
    size_t m_ListPos = 0;
    bool m_ListOpen = false;
    bool m_Loaded = false;      // buttons show "Terminate"

    // Run state.
    std::vector<std::string> m_Lines;  // the executed-command list
    int m_Index = 0;                   // the cursor: the line that runs next
    std::string m_Kept;                // text of the cursor's line
    std::string m_Executed;            // the line being executed
    int m_ExecutedIndex = 0;
    int m_Cycle = 1;
    int m_Cycles = 1;
    bool m_TimeError = false;
    std::string m_Delay = "100";
    std::string m_DelayDefault = "100";
    std::string m_EventTimeout = "10000";
    int m_SettleMs = 1000;

    // The wait of an e command.
    bool m_Waiting = false;
    std::string m_AwaitObject;
    std::string m_AwaitName;  // object + attribute text
    int32_t m_AwaitAttribute = 0;
    std::string m_AwaitValue;
    std::string m_AwaitTimeout;

    int m_Commands = 0;
    int m_Failures = 0;
    std::vector<std::string> m_UnopenedFiles;  // since the last choice of a file
};

}  // namespace rn
