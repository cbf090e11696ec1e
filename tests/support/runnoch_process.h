// Starts the real Runnoch program for a test: in a fresh temporary directory
// holding the test's configuration file, with its prompts answered on
// standard input (the configuration confirmed, a free port, the password),
// and stops it with "q" the way an operator does.
//
// The program's path comes from the environment variable RUNNOCH_BIN (the
// build passes it to every test). Every wait has a time-out; a program that
// does not stop is killed, and the directory is removed at destruction.
//
// One thread uses a launcher at a time.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace rn::test {

// The smallest configuration: the header and the end line.
extern const char* const kEmptyConfiguration;

class CRunnochProcess {
public:
    // Creates the temporary directory and writes `configuration` into it as
    // "app.tqd".
    explicit CRunnochProcess(const std::string& configuration = kEmptyConfiguration);
    // Copies every file of `directory` (a sample application with its type
    // files) into the temporary directory; `configName` names its
    // configuration file there.
    CRunnochProcess(const std::string& directory, const std::string& configName);
    // Kills the program if it still runs and removes the directory.
    ~CRunnochProcess();
    CRunnochProcess(const CRunnochProcess&) = delete;
    CRunnochProcess& operator=(const CRunnochProcess&) = delete;

    // Starts the program on a free port with `password` and waits until it
    // reports "RTDB Server (port N) started". False (with the reason in
    // Error()) when it cannot be started or does not report in time.
    bool Start(const std::string& password = std::string());
    // Starts the program on `port` only (a restart where clients expect it).
    bool StartOnPort(uint16_t port, const std::string& password = std::string());
    // Types "q" and waits for the program to end; kills it after `seconds`.
    // True when it ended by itself with exit code 0.
    bool Stop(int seconds = 20);
    // Sends `signal` (SIGTERM, SIGINT) and waits for the program to end;
    // kills it after `seconds`. True when it ended by itself with exit code 0.
    bool StopWithSignal(int signal, int seconds = 20);

    // Starts the program with --virtual-time (before Start).
    void SetVirtualTime(bool on) { m_VirtualTime = on; }
    // More options for the command line ("--modbus-server", "127.0.0.1:0"),
    // before Start.
    void AddOptions(const std::vector<std::string>& options) {
        m_Options.insert(m_Options.end(), options.begin(), options.end());
    }
    // Further options before the arguments ("--retain", FILE), for the next Start.
    void SetOptions(std::vector<std::string> options) { m_Options = std::move(options); }

    uint16_t Port() const { return m_Port; }
    const std::string& Directory() const { return m_Directory; }
    // Everything the program wrote to standard output so far.
    const std::string& Output();
    // Reads standard output until `text` appears; false after `seconds`.
    bool WaitForOutput(const std::string& text, int seconds = 10);
    // Contents of a file in the directory ("SULOG.TXT"); empty when missing.
    std::string ReadFile(const std::string& name) const;
    const std::string& Error() const { return m_Error; }
    // Kills the program at once with SIGKILL, as a crash would, and reaps it.
    // The directory stays, so the program can be started again on it.
    void KillNow() { Kill(); }
    bool Running() const { return m_Pid > 0; }
    // The process id while it runs (-1 otherwise), e.g. to stop it with
    // SIGSTOP as a server that no longer answers.
    pid_t Pid() const { return m_Pid; }

private:
    bool Launch(uint16_t port, const std::string& password);
    // Launches on `port` (a free one when 0, tried up to five times).
    bool StartOn(uint16_t port, const std::string& password);
    // Waits for the program to end after it was asked to; see Stop.
    bool WaitForExit(int seconds);
    // Reads what is available on the output pipe, waiting at most `ms`.
    void Pump(int ms);
    void Kill();

    std::string m_Directory;
    std::string m_ConfigName = "app.tqd";
    bool m_VirtualTime = false;
    std::vector<std::string> m_Options;
    uint16_t m_Port = 0;
    pid_t m_Pid = -1;
    int m_Input = -1;   // the program's standard input
    int m_Output = -1;  // its standard output and standard error
    std::string m_Text;
    std::string m_Error;
};

}  // namespace rn::test
