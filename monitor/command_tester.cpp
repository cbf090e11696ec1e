/*
 * Carries out the operations of the monitor's state machine for a test run. Operation casts a
 * number to a MonitorOperation, Perform dispatches it, and each handler answers with an input
 * through Give, or with kNoInput. A run loads the executed-command list with OpenCmdFile, then
 * calls TakeLine repeatedly; each call moves the cursor and classifies the previous cursor line,
 * and RunG, RunS, StartE or CheckT then executes it and reports through Succeed or Fail. An e
 * command subscribes and waits, OnEvent or EventTimedOut ends the wait, and EndWait unsubscribes.
 */
#include "monitor/command_tester.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "core/model/attributes.h"
#include "net/debug_output.h"
#include "net/rtdb_protocol.h"

namespace rn {

namespace {

// A reply as a one-line text: a final line feed dropped, the others made
// blanks, then blanks folded as the lines of a command file are, so that a
// value recorded by the dialog compares equal when its file is played.
std::string OneLine(std::string answer) {
    // Only one final line feed is dropped. Any others become blanks, which NormaliseCommandLine
    // then folds or trims, cutting the text at kMaxCommandLine.
    if (!answer.empty() && answer.back() == '\n') answer.pop_back();
    for (char& c : answer)
        if (c == '\n') c = ' ';
    return NormaliseCommandLine(answer);
}

std::string ResultTextOf(int32_t result) {
    const std::string_view text = rtdb::ResultText(result);
    // A code the protocol has no text for is shown by number, for example "result 7".
    return text.empty() ? "result " + std::to_string(result) : std::string(text);
}

}  // namespace

CCommandTester::CCommandTester(CRtdbRequests& requests, CTesterDisplay& display)
    : m_Requests(requests), m_Display(display) {}

int CCommandTester::Operation(int number) {
    const int result = Perform(static_cast<MonitorOperation>(number));
    // The trace text is built only when debug output is on.
    if (DebugOutputEnabled())
        DebugOutput("Glimmerk operation " + std::to_string(number) + " -> " + std::to_string(result) + "\n");
    return result;
}

int CCommandTester::Perform(MonitorOperation operation) {
    using Op = MonitorOperation;
    using In = MonitorInput;
    switch (operation) {
        // kShowLoad hides the test buttons and clears m_Loaded, and kShowTerminate does the
        // opposite, so Loaded() follows what the buttons show.
        case Op::kShowLoad:
            m_Loaded = false;
            m_Display.ShowTestButtons(false);
            return kNoInput;
        case Op::kShowTerminate:
            m_Loaded = true;
            m_Display.ShowTestButtons(true);
            return kNoInput;
        case Op::kChooseFile: return ChooseFile();
        case Op::kStartE: return StartEvent();
        case Op::kRunG: return RunGet();
        case Op::kRunS: return RunSet();
        case Op::kCheckT: return CheckTime();
        case Op::kPrepare: Prepare(); return kNoInput;
        case Op::kOpenCmdFile: return OpenCommandFile();
        case Op::kOpenErrorFile: return OpenErrorFile();
        case Op::kOpenListFile: return OpenListFile();
        case Op::kTakeLine: return TakeNextLine();
        case Op::kNextListFile: return NextListFile();
        case Op::kDefaultDelay:
            // Puts back a delay that a t command or an e wait changed, and answers Done.
            m_Delay = m_DelayDefault;
            m_Display.ShowDelay(m_Delay);
            return Give(In::kDone);
        case Op::kETimeout: return EventTimedOut();
        case Op::kEndWait: EndWait(); return kNoInput;
        case Op::kStartTimer: {
            // strtol reads only leading decimal digits, and text without any gives 0. The result
            // is clamped to 1 through 86400000 ms, so "0" starts a 1 ms timer and "5s" a 5 ms
            // timer.
            const long period = std::strtol(m_Delay.c_str(), nullptr, 10);
            m_Display.StartStepTimer(period < 1 ? 1 : period > 86400000 ? 86400000 : static_cast<int>(period));
            return ClearGroupOf(In::kTick);
        }
        case Op::kStopTimer: m_Display.StopStepTimer(); return ClearGroupOf(In::kTick);
        case Op::kClearButtons: return ClearGroupOf(In::kNext);
        case Op::kClearCmdFile: return ClearGroupOf(In::kCmdNotOpened);
        case Op::kClearErrorFile: return ClearGroupOf(In::kErrNotOpened);
        case Op::kClearResult: return ClearGroupOf(In::kDone);
        case Op::kClearChoice: return ClearGroupOf(In::kCmdChosen);
        case Op::kClearList: return ClearGroupOf(In::kListNotOpened);
        case Op::kClearLine: return ClearGroupOf(In::kNothing);
        case Op::kClearListNext: return ClearGroupOf(In::kEndOfList);
        // kNone, and any number outside the enumeration, reaches the final kNoInput.
        case Op::kNone: break;
    }
    return kNoInput;
}

void CCommandTester::SetConfigurationPath(const std::string& path) {
    // An empty path means disconnected: the files close, any wait ends, and with the directory
    // cleared, relative names resolve against an empty prefix.
    if (path.empty()) {
        CloseFiles();
        m_ConfigDir.clear();
        return;
    }
    m_ConfigDir = DirectoryOfPath(path);
}

// The path is resolved on each call, so a changed name or directory takes effect at the next
// OpenErrorFile.
std::string CCommandTester::ErrorFilePath() const { return ResolveInDirectory(m_ConfigDir, m_ErrorFileName); }

void CCommandTester::ResetCycles() {
    m_Cycle = m_Cycles = 1;
    // Clearing m_Kept makes the next TakeNextLine execute an empty line.
    m_Kept.clear();
    m_Display.ShowCycles("1");
}

void CCommandTester::CloseFiles() {
    EndWait();
    if (m_ErrorFile.is_open()) m_ErrorFile.close();
    m_ListOpen = false;
    m_ListNames.clear();
}

// ---- files ---------------------------------------------------------------

int CCommandTester::ChooseFile() {
    const std::optional<std::string> chosen = m_Display.ChooseFile(m_ConfigDir);
    if (!chosen) return Give(MonitorInput::kNothingChosen);
    // Choosing a file forgets the previous choice of both kinds and the unopened files, so Prepare
    // shows a good status icon again.
    m_UnopenedFiles.clear();
    m_ListOpen = false;
    m_CommandFile.clear();
    m_ListFile.clear();
    m_Display.ShowCommandFile("");
    m_Display.ShowListFile("");
    // Only the name's ending is tested, and without a dot, so "x.tqc" and "xtqc" both count as
    // command files.
    if (chosen->ends_with("tqc")) {
        m_CommandFile = *chosen;
        m_Display.ShowCommandFile(m_CommandFile);
        return Give(MonitorInput::kCmdChosen);
    }
    if (chosen->ends_with("tql")) {
        m_ListFile = *chosen;
        m_Display.ShowListFile(m_ListFile);
        return Give(MonitorInput::kListChosen);
    }
    m_Display.ShowMessage("Cannot file " + *chosen);
    return Give(MonitorInput::kNothingChosen);
}

void CCommandTester::Prepare() {
    // Prepare clears the list, cursor, response, event count and delay, so the display keeps
    // nothing of a previous run before a file is opened.
    m_Index = 0;
    m_Kept.clear();
    m_Display.ShowStatusIcon(m_UnopenedFiles.empty());
    m_Display.ShowResponse("");
    m_Display.ClearEventCount();
    m_Delay = m_DelayDefault;
    m_Display.ShowDelay(m_Delay);
    m_Lines.clear();
    m_Display.ShowCommandList(m_Lines);
}

int CCommandTester::OpenCommandFile() {
    // The path is built even for an empty name, so the failure report can still name it; an empty
    // name counts as kCannotOpen without reading any file.
    const std::string path = ResolveInDirectory(m_ConfigDir, m_CommandFile);
    CCommandFileText file;
    const CommandFileStatus status = m_CommandFile.empty() ? CommandFileStatus::kCannotOpen
                                                           : ReadCommandFile(path, file);
    if (status != CommandFileStatus::kOk) {
        // Both failures go through FileFailed, so each adds to the failure count, joins
        // m_UnopenedFiles and writes a dated error-file line; only the not-TQC line carries the
        // path.
        if (status == CommandFileStatus::kNotTqc)
            FileFailed(path, "The file is not a TQC file", ErrorFileDate() + ": The file is not a TQC file: " + path);
        else
            FileFailed(path, "Cannot open file " + path, ErrorFileDate() + ": Could not open cmd file");
        return Give(MonitorInput::kCmdNotOpened);
    }
    DebugOutput("\nCopying Command file");
    m_Lines = std::move(file.m_Lines);
    m_Cycles = file.m_Cycles;
    m_Cycle = 1;
    m_Index = 0;
    m_Kept.clear();
    m_Display.ShowCommandList(m_Lines);
    m_Display.SelectCommand(0);
    return Give(MonitorInput::kCmdOpened);
}

int CCommandTester::OpenErrorFile() {
    // Each opening truncates, so the error file only ever holds the current session's lines.
    if (m_ErrorFile.is_open()) m_ErrorFile.close();
    const std::string path = ErrorFilePath();
    m_ErrorFile.open(path, std::ios::trunc);
    if (!m_ErrorFile) {
        m_Display.ShowMessage("Cannot open file " + path);
        return Give(MonitorInput::kErrNotOpened);
    }
    return Give(MonitorInput::kErrOpened);
}

int CCommandTester::OpenListFile() {
    const std::string path = ResolveInDirectory(m_ConfigDir, m_ListFile);
    // Reading in binary passes carriage returns to ParseListFile, which trims them with the other
    // blanks.
    std::ifstream in(path, std::ios::binary);
    if (m_ListFile.empty() || !in) {
        FileFailed(path, "Cannot open file " + path, ErrorFileDate() + ": Could not open list file");
        return Give(MonitorInput::kListNotOpened);
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    m_ListNames = ParseListFile(text);
    m_ListPos = 0;
    m_ListOpen = true;
    return Give(MonitorInput::kListOpened);
}

int CCommandTester::NextListFile() {
    // Names are handed out in file order; once all are used, or while no list is open, every call
    // answers EndOfList.
    if (!m_ListOpen || m_ListPos >= m_ListNames.size()) return Give(MonitorInput::kEndOfList);
    // The resolved path is stored, and OpenCommandFile resolves it again, which leaves an absolute
    // path unchanged.
    m_CommandFile = ResolveInDirectory(m_ConfigDir, m_ListNames[m_ListPos++]);
    m_Display.ShowCommandFile(m_CommandFile);
    return Give(MonitorInput::kNextCmdFile);
}

void CCommandTester::FileFailed(const std::string& path, const std::string& message,
                                const std::string& errorLine) {
    // Counted as a failure but, unlike Fail, not as a command.
    ++m_Failures;
    m_UnopenedFiles.push_back(path);
    m_Display.ShowStatusIcon(false);
    m_Display.ShowMessage(message);
    WriteError(errorLine);
}

void CCommandTester::WriteError(const std::string& line) {
    // While no error file is open, lines are dropped without notice, for example before
    // OpenErrorFile or after CloseFiles.
    if (!m_ErrorFile.is_open()) return;
    m_ErrorFile << line << '\n';
    m_ErrorFile.flush();
}

// ---- taking lines ----------------------------------------------------------

int CCommandTester::TakeNextLine() {
    m_Display.ShowCycles(std::to_string(m_Cycle) + " of " + std::to_string(m_Cycles));
    m_Display.ShowStatusIcon(m_UnopenedFiles.empty());
    const int count = static_cast<int>(m_Lines.size());
    // The list's last line is the wrap position and never becomes the cursor. This test is met
    // only when the list has at most one line, as after Prepare, and it ends the file at once.
    if (m_Index >= count - 1) {
        m_Index = 0;
        m_Kept.clear();
        m_Display.SelectCommand(0);
        return Give(MonitorInput::kEndOfFile);
    }
    m_ExecutedIndex = m_Index;
    m_Index = (m_Index + 1) % (count - 1);
    m_Display.SelectCommand(m_Index);
    m_Executed = m_Kept;
    m_Kept = m_Lines[static_cast<size_t>(m_Index)];
    int result = ClassifyExecuted();
    // On a wrap, any outcome other than Restart becomes EndOfFile, so the file ends once its
    // cycles are done.
    if (m_Index == 0 && result != Give(MonitorInput::kRestart)) result = Give(MonitorInput::kEndOfFile);
    return result;
}

int CCommandTester::ClassifyExecuted() {
    // Only e and t lines are acted on here: e stores what to wait for, using the operator's event
    // timeout when the line gives none, and t works out its delay at once; RunGet and RunSet parse
    // g and s lines again.
    const CCommand command = ParseCommand(m_Executed);
    switch (command.m_Kind) {
        case CCommand::kGet: return Give(MonitorInput::kLineG);
        case CCommand::kSet: return Give(MonitorInput::kLineS);
        case CCommand::kEvent:
            m_AwaitObject = command.m_Object;
            m_AwaitName = command.m_Object + command.m_AttributeText;
            m_AwaitAttribute = command.m_Attribute;
            m_AwaitValue = command.m_Value;
            m_AwaitTimeout = command.m_Timeout.empty() ? m_EventTimeout : command.m_Timeout;
            return Give(MonitorInput::kLineE);
        case CCommand::kTime:
            m_Delay = ComputeDelay(command.m_Value);
            // A delay that is not all decimal digits, such as "5s" or a NAME.Attr text that could
            // not be read, marks the t command for CheckTime to fail.
            m_TimeError = m_Delay.empty() || m_Delay.find_first_not_of("0123456789") != std::string::npos;
            m_Display.ShowDelay(m_Delay);
            return Give(MonitorInput::kLineT);
        case CCommand::kCycle:
            // The line's own count is not read: every c command compares against m_Cycles, the
            // count of the file's last c command. With 3, the command restarts twice (m_Cycle 2,
            // then 3); the third time it resets m_Cycle to 1 and answers Nothing.
            if (m_Cycle < m_Cycles) {
                ++m_Cycle;
                m_Index = 0;
                m_Kept.clear();
                m_Display.SelectCommand(0);
                return Give(MonitorInput::kRestart);
            }
            m_Cycle = 1;
            return Give(MonitorInput::kNothing);
        default: return Give(MonitorInput::kNothing);
    }
}

// A number of milliseconds, or NAME.Attr: the attribute's value in the
// object's unit (".Uni"): "min" minutes, "sec" seconds, else tenths.
std::string CCommandTester::ComputeDelay(const std::string& text) {
    const size_t dot = text.find('.');
    // Text without a dot is returned as it is, to be checked by the caller.
    if (dot == std::string::npos) return text;
    const std::string object = text.substr(0, dot);
    const int32_t attribute = rtdb::AttributeCodeOfText(text.substr(dot));
    std::string value, unit;
    if (attribute <= 0 || m_Requests.Get(object, attribute, value) != rtdb::ResultOk) {
        m_Display.ShowMessage("Cannot read delay value");
        return text;
    }
    char* end = nullptr;
    const double number = std::strtod(value.c_str(), &end);
    // A reply that is not a non-negative finite number is returned unchanged, so the caller's
    // digit check fails the t command.
    if (end == value.c_str() || !std::isfinite(number) || number < 0) return value;
    // A unit that cannot be read counts as no unit, which means tenths.
    if (m_Requests.Get(object, kAttrUni, unit) != rtdb::ResultOk) unit.clear();
    while (!unit.empty() && (unit.back() == '\n' || unit.back() == ' ')) unit.pop_back();
    // For example, the value "2.5" with unit "sec" gives llround(2.5 × 1000) = 2500 ms, and with
    // any other unit llround(2.5 × 100) = 250 ms.
    const double factor = unit == "min" ? 60000 : unit == "sec" ? 1000 : 100;
    return std::to_string(static_cast<long long>(std::llround(number * factor)));
}

// ---- commands --------------------------------------------------------------

std::string CCommandTester::LinePrefix() const { return "\tLine " + std::to_string(m_ExecutedIndex) + ": "; }

// Fail and Succeed both count the command and report the executed line and its index to the
// display.
int CCommandTester::Fail(const std::string& errorLine, const std::string& detail) {
    ++m_Commands;
    ++m_Failures;
    m_Display.ShowStatusIcon(false);
    WriteError(errorLine);
    m_Display.CommandDone(m_ExecutedIndex, m_Executed, false, detail);
    return Give(MonitorInput::kFailed);
}

int CCommandTester::Succeed(const std::string& detail) {
    ++m_Commands;
    m_Display.CommandDone(m_ExecutedIndex, m_Executed, true, detail);
    return Give(MonitorInput::kDone);
}

int CCommandTester::RunGet() {
    const CCommand command = ParseCommand(m_Executed);
    // A missing or unknown attribute fails before any request is made.
    if (command.m_Attribute < 0)
        return Fail(LinePrefix() + "Missing or unknown attribute in g command", "missing or unknown attribute");
    std::string answer;
    const int32_t result = m_Requests.Get(command.m_Object, command.m_Attribute, answer);
    if (result != rtdb::ResultOk) {
        const std::string why = "Request error: " + ResultTextOf(result);
        m_Display.ShowStatus(why);
        return Fail(LinePrefix() + m_Executed + " <> " + why, why);
    }
    // The reply is folded the same way file lines are, so a multi-line reply can match its
    // one-line expected text. The comparison is on exact text, so "1" and "1.0" differ.
    answer = OneLine(answer);
    m_Display.ShowResponse(answer);
    if (answer != command.m_Value)
        return Fail(LinePrefix() + m_Executed + " <> " + answer, "expected " + command.m_Value + ", got " + answer);
    return Succeed(answer);
}

// A refused write is a failure (14) with its error-file line: a test that
// cannot set its inputs has not run.
int CCommandTester::RunSet() {
    const CCommand command = ParseCommand(m_Executed);
    // A line without attribute text or without a value is refused even when an attribute code was
    // found.
    if (command.m_Attribute < 0 || command.m_AttributeText.empty() || !command.m_HasValue)
        return Fail(LinePrefix() + "Missing argument (value) in s command", "missing argument");
    // Set takes the value before the attribute code, unlike Get.
    const int32_t result = m_Requests.Set(command.m_Object, command.m_Value, command.m_Attribute);
    if (result != rtdb::ResultOk) {
        const std::string why = "Poke error: " + ResultTextOf(result);
        m_Display.ShowStatus(why);
        return Fail(LinePrefix() + m_Executed + " <> " + why, why);
    }
    m_Display.ShowStatus("");
    m_Display.ShowResponse("");
    return Succeed("written");
}

int CCommandTester::CheckTime() {
    if (m_TimeError) {
        m_TimeError = false;
        m_Display.ShowResponse("Error in t cmd");
        // substr(2) drops "tq", so "tq t 5s" appears in the message as " t 5s".
        const std::string rest = m_Executed.size() > 2 ? m_Executed.substr(2) : std::string();
        return Fail(LinePrefix() + "Wrong object name or attribute (" + rest + ") in t cmd", "Error in t cmd");
    }
    m_Display.ShowResponse("");
    return Succeed("wait " + m_Delay + " ms");
}

int CCommandTester::StartEvent() {
    // Any earlier wait is ended first, so at most one subscription is held.
    EndWait();
    if (m_AwaitAttribute < 0) {
        m_Display.ShowMessage("Unknown object name in the command file");
        return Fail(LinePrefix() + m_Executed + " <> Unknown object name", "unknown object name or attribute");
    }
    // The settle pause blocks the driving thread, 1000 ms by default, before the first read.
    if (m_SettleMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(m_SettleMs));
    std::string value;
    int32_t result = m_Requests.Get(m_AwaitObject, m_AwaitAttribute, value);
    if (result != rtdb::ResultOk) {
        const std::string why = "Request error: " + ResultTextOf(result);
        return Fail(LinePrefix() + m_Executed + " <> " + why, why);
    }
    // A value that is already present succeeds without subscribing.
    if (OneLine(value) == m_AwaitValue) return Succeed("already " + m_AwaitValue);
    // The value may change between the read and the subscription: the
    // subscription's own reply is the value from which events follow.
    result = m_Requests.Subscribe(m_AwaitObject, m_AwaitAttribute, value);
    if (result != rtdb::ResultOk) {
        const std::string why = "Request error: " + ResultTextOf(result);
        return Fail(LinePrefix() + m_Executed + " <> " + why, why);
    }
    if (OneLine(value) == m_AwaitValue) {
        // Unsubscribing at once means no subscription is left behind when no wait follows.
        m_Requests.Unsubscribe(m_AwaitObject, m_AwaitAttribute);
        return Succeed("already " + m_AwaitValue);
    }
    m_Waiting = true;
    // m_Delay takes the wait's timeout, so a StartTimer that comes next runs for that timeout.
    m_Delay = m_AwaitTimeout;
    m_Display.ShowDelay(m_Delay);
    return Give(MonitorInput::kWaiting);
}

bool CCommandTester::OnEvent(const std::string& name, const std::string& value) {
    // Returning false leaves events for other names or values, and events that come while nothing
    // waits, to the caller.
    if (!m_Waiting || name != m_AwaitName || OneLine(value) != m_AwaitValue) return false;
    EndWait();
    m_Display.ShowResponse(OneLine(value));
    // Succeed's input is dropped; when this returns true, the caller gives the machine its event
    // itself.
    Succeed("arrived " + m_AwaitValue);
    return true;
}

int CCommandTester::EventTimedOut() {
    // A timeout after the wait has already ended, for example through a matching event, gives no
    // input.
    if (!m_Waiting) return kNoInput;
    EndWait();
    m_Display.ShowResponse("Event timeout");
    return Fail(LinePrefix() + m_Executed + " <> no " + m_AwaitValue + " within " + m_AwaitTimeout + " ms",
                "timed out after " + m_AwaitTimeout + " ms waiting for " + m_AwaitValue);
}

void CCommandTester::EndWait() {
    if (!m_Waiting) return;
    m_Waiting = false;
    // When disconnected, Unsubscribe is skipped, but the wait state is still dropped.
    if (m_Requests.IsConnected()) m_Requests.Unsubscribe(m_AwaitObject, m_AwaitAttribute);
}

}  // namespace rn
