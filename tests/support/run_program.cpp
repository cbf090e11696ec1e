/*
 * Starts child programs for tests. RunProgram forks and execs a program with standard input from
 * an unlinked temporary file and both output streams merged into one pipe, gathers that output
 * until end of stream or a time-out, and reports the exit code. StartPiped instead leaves pipes to
 * the child's input and output open for the caller, and KillPiped kills and reaps that child and
 * closes both pipes.
 */
#include "tests/support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace rn::testing {

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& workingDirectory, const std::string& input,
                         int timeoutSeconds, int terminateAfterMs) {
    ProgramResult result;
    // Standard input comes from a file, so the whole text is there at once and
    // the end of input follows it.
    char inputName[] = "/tmp/runnoch-input-XXXXXX";
    const int inputFd = mkstemp(inputName);
    if (inputFd < 0) return result;
    // Unlinked at once, so the file disappears when the last descriptor closes.
    unlink(inputName);
    if (write(inputFd, input.data(), input.size()) != static_cast<ssize_t>(input.size()) ||
        lseek(inputFd, 0, SEEK_SET) != 0) {
        close(inputFd);
        return result;
    }
    int out[2];
    // The pipe is close-on-exec, but dup2's copies are not, so only the child's standard output
    // and error stay open after exec, and end of stream comes when the child has exited.
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(inputFd);
        return result;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(inputFd, STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(out[1], STDERR_FILENO);
        // 127 on a failed chdir or exec, as a shell reports a command it cannot run.
        if (chdir(workingDirectory.c_str()) != 0) _exit(127);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(inputFd);
    // The parent closes its write end; otherwise read would never see end of stream.
    close(out[1]);
    if (pid < 0) {
        close(out[0]);
        return result;
    }
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::seconds(timeoutSeconds);
    // A negative terminateAfterMs never sends SIGTERM; 0 sends it on the first pass.
    bool terminated = terminateAfterMs < 0;
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        // With timeoutSeconds 5, SIGKILL comes at 5 s and ExitCode is left as it was.
        if (left <= 0) {
            result.TimedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        if (!terminated &&
            std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(terminateAfterMs)) {
            kill(pid, SIGTERM);
            terminated = true;
        }
        pollfd pfd{out[0], POLLIN, 0};
        // Polls for at most 200 ms, so the SIGTERM time and the deadline are checked at least that
        // often.
        if (poll(&pfd, 1, static_cast<int>(std::min<long long>(left, 200))) > 0) {
            const ssize_t n = read(out[0], buffer, sizeof buffer);
            if (n <= 0) break;  // the program closed its output: it is ending
            result.Output.append(buffer, static_cast<size_t>(n));
        }
    }
    close(out[0]);
    int status = 0;
    // Retried until the child is reaped.
    while (waitpid(pid, &status, 0) < 0) {
    }
    // Only a normal exit sets ExitCode; death by a signal leaves it as it was.
    if (!result.TimedOut && WIFEXITED(status)) result.ExitCode = WEXITSTATUS(status);
    return result;
}

// `args` is taken by value because execv needs mutable strings; args[0] is the program's path,
// with no PATH search. An empty `directory` keeps the current one.
bool StartPiped(std::vector<std::string> args, const std::string& directory, bool withStandardError,
                pid_t& pid, int& input, int& output) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return false;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return false;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
        return false;
    }
    if (child == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        if (withStandardError) ::dup2(out[1], 2);
        if (!directory.empty() && ::chdir(directory.c_str()) != 0) ::_exit(127);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    pid = child;
    input = in[1];
    output = out[0];
    return true;
}

void KillPiped(pid_t& pid, int& input, int& output) {
    // Kills with SIGKILL and then reaps the child, so no zombie remains. Resetting every handle to
    // -1 makes a second call do nothing.
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
    }
    if (input >= 0) ::close(input);
    if (output >= 0) ::close(output);
    input = output = -1;
}

}  // namespace rn::testing
