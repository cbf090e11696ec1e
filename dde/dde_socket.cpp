/*
 * Thin wrappers over Linux descriptor, Unix socket and eventfd calls. CDescriptor owns each
 * descriptor the calls return and closes it when its owner lets go. The socket helpers build their
 * address through MakeAddress before they connect or bind. Failures come back as false, a closed
 * descriptor or -1, with errno left as the failing call set it.
 */
#include "dde/dde_socket.h"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace rn::dde {
namespace {

bool MakeAddress(const std::string& path, sockaddr_un& address) {
    // The address is zeroed first so the tail of sun_path is NUL bytes. The length check then
    // guarantees that the copy of size()+1 bytes, terminator included, fits.
    address = sockaddr_un{};
    if (!UnixPathFits(path)) {
        // errno is set by hand so that callers can report a path that is too long the same way as
        // a failed system call.
        errno = ENAMETOOLONG;
        return false;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace

CDescriptor& CDescriptor::operator=(CDescriptor&& other) noexcept {
    // Without the self-move guard, Close would shut the descriptor and Release would then hand
    // back -1.
    if (this != &other) {
        Close();
        m_Fd = other.Release();
    }
    return *this;
}

void CDescriptor::Close() {
    if (m_Fd >= 0) ::close(m_Fd);
    m_Fd = -1;
}

int CDescriptor::Release() {
    const int fd = m_Fd;
    m_Fd = -1;
    return fd;
}

bool UnixPathFits(const std::string& path) { return path.size() < sizeof(sockaddr_un{}.sun_path); }

CDescriptor UnixStreamSocket(bool nonBlocking) {
    return CDescriptor(
        ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0));
}

bool ConnectUnix(const CDescriptor& socket, const std::string& path) {
    sockaddr_un address;
    return MakeAddress(path, address) &&
           ::connect(socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

bool ListenUnix(const CDescriptor& socket, const std::string& path, int backlog) {
    sockaddr_un address;
    return MakeAddress(path, address) &&
           ::bind(socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
           ::chmod(path.c_str(), 0600) == 0 && ::listen(socket.Get(), backlog) == 0;
}

CDescriptor AcceptUnix(const CDescriptor& listener) {
    return CDescriptor(::accept4(listener.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
}

int SocketPeerPid(const CDescriptor& socket) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(socket.Get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return 0;
    return peer.pid;
}

ssize_t SendSome(const CDescriptor& socket, const void* data, std::size_t size, bool wait) {
    // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE.
    return ::send(socket.Get(), data, size, MSG_NOSIGNAL | (wait ? 0 : MSG_DONTWAIT));
}

ssize_t ReceiveSome(const CDescriptor& socket, void* buffer, std::size_t size, bool wait) {
    return ::recv(socket.Get(), buffer, size, wait ? 0 : MSG_DONTWAIT);
}

// EINTR is counted with EAGAIN so that callers treat an interrupted call as one to try again.
bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

bool CWakeEvent::Open() {
    m_Fd = CDescriptor(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    return m_Fd.IsOpen();
}

void CWakeEvent::Signal() {
    if (!m_Fd.IsOpen()) return;
    const uint64_t one = 1;
    // EAGAIN cannot happen below 2^64 - 1 signals; nothing else to do.
    [[maybe_unused]] const ssize_t written = ::write(m_Fd.Get(), &one, sizeof one);
}

void CWakeEvent::Clear() {
    uint64_t count = 0;
    // The eventfd is not in semaphore mode, so one 8-byte read returns the counter and resets it
    // to zero however many Signals came. The pump therefore wakes once for all of them.
    [[maybe_unused]] const ssize_t read = ::read(m_Fd.Get(), &count, sizeof count);
}

}  // namespace rn::dde
