// Waiting for several sockets at once, and a pipe that wakes such a wait.
//
// Used by the RTDB server's accept thread, which watches the listening socket,
// the connections not yet paired into sessions and its wake pipe in one wait.
//
// Threads: a CSocketPoll belongs to the one thread that waits on it. A
// CWakePipe's Signal may be called from any thread while another waits.
#pragma once

#include <poll.h>

#include <cstddef>
#include <vector>

namespace rn {

class CBlockingSocket;

// A set of descriptors to wait for, rebuilt before each wait.
class CSocketPoll {
public:
    // Forgets every entry.
    void Clear() { m_Fds.clear(); }
    // Adds a descriptor (a closed socket's -1 is kept and ignored by the
    // wait); returns its index for Events. `events` are poll(2) bits
    // (POLLIN, POLLRDHUP, ...).
    std::size_t Add(int descriptor, short events);
    std::size_t Add(const CBlockingSocket& socket, short events);
    // Waits until an entry is ready or `timeoutMs` passed (negative: without
    // limit). A signal ends the wait early with 0. Returns the number of
    // ready entries; -1 when the wait itself failed (errno tells why).
    int Wait(int timeoutMs);
    // The events seen on entry `index` by the last Wait.
    short Events(std::size_t index) const { return m_Fds[index].revents; }
    std::size_t Size() const { return m_Fds.size(); }

private:
    std::vector<pollfd> m_Fds;
};

// A pipe whose read end becomes readable once Signal has been called.
class CWakePipe {
public:
    CWakePipe() = default;
    ~CWakePipe() { Close(); }
    CWakePipe(const CWakePipe&) = delete;
    CWakePipe& operator=(const CWakePipe&) = delete;

    // False when the pipe cannot be made (out of descriptors).
    bool Open();
    void Close();
    // Makes the read end readable for good (nothing reads it back).
    void Signal();
    // The end to wait on; -1 when not open.
    int ReadHandle() const { return m_Ends[0]; }

private:
    int m_Ends[2] = {-1, -1};
};

}  // namespace rn
