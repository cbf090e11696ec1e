// A serial line for a test without hardware: two pseudo-terminals joined by
// Debian's socat, reached through two links in a directory ("a" for the
// master of the line, "b" for its slaves). Kill() takes the line away as a
// pulled adapter would; Start() brings it back under the same names.
//
// One thread uses a pair at a time; socat is killed at destruction.
#pragma once

#include <sys/types.h>

#include <string>

namespace rn::test {

class CPtyPair {
public:
    // The links go into `directory` (made when missing).
    explicit CPtyPair(std::string directory) : m_Directory(std::move(directory)) {}
    ~CPtyPair() { Kill(); }
    CPtyPair(const CPtyPair&) = delete;
    CPtyPair& operator=(const CPtyPair&) = delete;

    // True when socat is installed.
    static bool Available();
    // Starts socat and waits until both links are there. False with the
    // reason in Error().
    bool Start();
    // Kills socat (SIGKILL) and removes the links.
    void Kill();

    std::string A() const { return m_Directory + "/a"; }
    std::string B() const { return m_Directory + "/b"; }
    const std::string& Error() const { return m_Error; }

private:
    std::string m_Directory;
    pid_t m_Pid = -1;
    int m_Input = -1;
    int m_Output = -1;
    std::string m_Error;
};

}  // namespace rn::test
