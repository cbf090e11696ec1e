// The operating-system side of the DDE service: a descriptor that closes
// itself, the Unix stream socket calls the instance and the client make, and
// the event that wakes the instance's pump. Waiting on several descriptors
// at once is net/socket_poll.h's CSocketPoll.
//
// Threads: a CDescriptor belongs to one thread (the one that owns the
// conversation or client); CWakeEvent::Signal may be called from any thread
// while another waits on the event. Cost: one system call per function.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace rn::dde {

// Owns one descriptor and closes it once: on Close, on assignment of another
// and in the destructor. Move-only.
class CDescriptor {
public:
    CDescriptor() = default;
    explicit CDescriptor(int descriptor) : m_Fd(descriptor) {}
    ~CDescriptor() { Close(); }
    CDescriptor(CDescriptor&& other) noexcept : m_Fd(other.Release()) {}
    CDescriptor& operator=(CDescriptor&& other) noexcept;
    CDescriptor(const CDescriptor&) = delete;
    CDescriptor& operator=(const CDescriptor&) = delete;

    int Get() const { return m_Fd; }
    bool IsOpen() const { return m_Fd >= 0; }
    void Close();
    // Gives the descriptor up without closing it.
    int Release();

private:
    int m_Fd = -1;
};

// True when `path` fits a Unix socket address (with its NUL).
bool UnixPathFits(const std::string& path);
// A new Unix stream socket, blocking or not; closed (errno set) when the
// system has none to give.
CDescriptor UnixStreamSocket(bool nonBlocking);
// Connects `socket` to the socket at `path`; false with errno set (a path
// too long for a socket address: ENAMETOOLONG).
bool ConnectUnix(const CDescriptor& socket, const std::string& path);
// Binds `socket` to `path`, makes it readable and writable by the user only
// and listens; false with errno set when any step fails.
bool ListenUnix(const CDescriptor& socket, const std::string& path, int backlog);
// The next waiting connection, non-blocking; closed when none is waiting.
CDescriptor AcceptUnix(const CDescriptor& listener);
// The process id of the peer of a Unix socket; 0 when unknown.
int SocketPeerPid(const CDescriptor& socket);

// One send or receive of up to `size` bytes; never raises SIGPIPE. With
// `wait` false they do not block. As send(2) and recv(2): the count, 0 at
// the end of the stream (receive), or -1 with errno set.
ssize_t SendSome(const CDescriptor& socket, const void* data, std::size_t size, bool wait);
ssize_t ReceiveSome(const CDescriptor& socket, void* buffer, std::size_t size, bool wait);
// errno says that a non-blocking call would have waited, or a signal came.
bool WouldBlock(int error);

// A counter the pump waits on (readable while signalled).
class CWakeEvent {
public:
    // False (errno set) when the event cannot be made.
    bool Open();
    void Close() { m_Fd.Close(); }
    // Makes the event readable; any thread.
    void Signal();
    // Reads the event back to unsignalled.
    void Clear();
    int Handle() const { return m_Fd.Get(); }

private:
    CDescriptor m_Fd;
};

}  // namespace rn::dde
