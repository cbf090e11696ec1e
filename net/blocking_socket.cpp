/*
 * Implements IPv4 socket wrappers over POSIX calls, turning every failure into a
 * CBlockingSocketException that carries the operation name and an error number. CBlockingSocket
 * keeps its descriptor in an atomic int that every call reads through HandleFor, and the exchange
 * of that int to -1 is what hands ownership over or closes it. Time-outs are handled by WaitFor,
 * which polls before each blocking system call. CHttpBlockingSocket adds a line buffer in front of
 * Receive, so ReadHeaderLine and ReadResponse share bytes that were received but not yet handed
 * out.
 */
#include "net/blocking_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

namespace rn {

// ---------------------------------------------------------------------------
// CBlockingSocketException

CBlockingSocketException::CBlockingSocketException(std::string operation)
    : CBlockingSocketException(std::move(operation), errno) {}

CBlockingSocketException::CBlockingSocketException(std::string operation, int errorNumber)
    : m_Operation(std::move(operation)), m_ErrorNumber(errorNumber) {
    // The text is built once, so what() returns a pointer that stays valid for the object's
    // lifetime.
    m_Text = m_Operation + " error";
    if (m_ErrorNumber != 0) m_Text += " #" + std::to_string(m_ErrorNumber);
}

bool CBlockingSocketException::GetMessageText(char* buffer, std::size_t size) const {
    if (buffer == nullptr || size == 0) return true;
    // Example: size 8 with "Send error #32" copies 7 characters, "Send er", and then the NUL.
    const std::size_t n = std::min(size - 1, m_Text.size());
    std::memcpy(buffer, m_Text.data(), n);
    buffer[n] = '\0';
    return true;
}

// ---------------------------------------------------------------------------
// CSocketAddress

CSocketAddress::CSocketAddress() : CSocketAddress(INADDR_ANY, 0) {}

CSocketAddress::CSocketAddress(uint32_t hostOrderAddress, uint16_t hostOrderPort) {
    // Zeroing first clears sin_zero. Port and address are then stored in network order.
    std::memset(&m_Address, 0, sizeof m_Address);
    m_Address.sin_family = AF_INET;
    m_Address.sin_port = htons(hostOrderPort);
    m_Address.sin_addr.s_addr = htonl(hostOrderAddress);
}

uint16_t CSocketAddress::Port() const { return ntohs(m_Address.sin_port); }
uint32_t CSocketAddress::Address() const { return ntohl(m_Address.sin_addr.s_addr); }

std::string CSocketAddress::DottedDecimal() const {
    // The zero fill makes a failed inet_ntop return an empty string.
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &m_Address.sin_addr, text, sizeof text);
    return text;
}

// ---------------------------------------------------------------------------
// CBlockingSocket

namespace {

// Milliseconds left until `deadline`, never negative.
int RemainingMs(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Once the deadline has passed, 0 is returned, so poll checks readiness and returns at once
    // instead of waiting forever as a negative time-out would.
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

int SecondsToMs(int seconds) {
    if (seconds < 0) return -1;
    constexpr int kMaxSeconds = 24 * 3600;  // keeps the product inside int
    // Negative means no time-out (-1). Larger values are capped at one day, because 86400 × 1000 =
    // 86,400,000 fits in an int where unbounded seconds would overflow.
    return (seconds > kMaxSeconds ? kMaxSeconds : seconds) * 1000;
}

}  // namespace

CBlockingSocket::~CBlockingSocket() {
    // Taking and clearing the descriptor in one step means that no other path can close it again.
    const int fd = m_hSocket.exchange(-1);
    if (fd >= 0) ::close(fd);
}

CBlockingSocket::CBlockingSocket(CBlockingSocket&& other) noexcept
    : m_hSocket(other.m_hSocket.exchange(-1)) {}

CBlockingSocket& CBlockingSocket::operator=(CBlockingSocket&& other) noexcept {
    if (this != &other) {
        // The other socket is left at -1, so its destructor closes nothing. This socket's previous
        // descriptor is closed only after the swap.
        const int old = m_hSocket.exchange(other.m_hSocket.exchange(-1));
        if (old >= 0) ::close(old);
    }
    return *this;
}

int CBlockingSocket::Detach() { return m_hSocket.exchange(-1); }

int CBlockingSocket::HandleFor(const char* operation) const {
    const int fd = m_hSocket.load();
    if (fd < 0) throw CBlockingSocketException(operation, EBADF);
    return fd;
}

bool CBlockingSocket::WaitFor(short events, int milliseconds, const char* operation) const {
    const int fd = HandleFor(operation);
    if (milliseconds < 0) return true;  // the blocking call itself will wait
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        pollfd p{fd, events, 0};
        // After an EINTR the remaining time is recomputed from the fixed deadline, so
        // interruptions never lengthen the total wait.
        const int n = ::poll(&p, 1, RemainingMs(deadline));
        if (n > 0) return true;  // ready, or an error the next call will report
        if (n == 0) return false;
        if (errno != EINTR) throw CBlockingSocketException(operation);
    }
}

void CBlockingSocket::Create(int type) {
    // Close may throw, in which case no new socket is made.
    if (IsOpen()) Close();
    // SOCK_CLOEXEC keeps the descriptor out of programs started with exec.
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) throw CBlockingSocketException("Create");
    if (type == kStream) {
        const int on = 1;
        if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
            // errno is saved before close, which could overwrite it.
            const int error = errno;
            ::close(fd);
            throw CBlockingSocketException("Create", error);
        }
    }
    // The descriptor is stored only after the option succeeded, so a failed Create leaves the
    // socket closed.
    m_hSocket.store(fd);
}

void CBlockingSocket::Bind(const CSocketAddress& address) {
    if (::bind(HandleFor("Bind"), address.Raw(), CSocketAddress::RawSize()) != 0)
        throw CBlockingSocketException("Bind");
}

void CBlockingSocket::Listen(int backlog) {
    if (::listen(HandleFor("Listen"), backlog) != 0) throw CBlockingSocketException("Listen");
}

bool CBlockingSocket::Accept(CBlockingSocket& target, CSocketAddress& peer) {
    const int listener = HandleFor("Accept");
    // The length is both input and output: accept4 writes the size of the peer address it filled
    // in.
    socklen_t length = CSocketAddress::RawSize();
    const int fd = ::accept4(listener, peer.Raw(), &length, SOCK_CLOEXEC);
    if (fd < 0) {
        if (errno == EINTR) return false;
        throw CBlockingSocketException("Accept");
    }
    // The move assignment closes whatever descriptor the target held before.
    target = CBlockingSocket(fd);
    return true;
}

void CBlockingSocket::Close() {
    const int fd = m_hSocket.exchange(-1);
    if (fd < 0) return;
    // The descriptor is released by close even when it reports an error, so
    // it is forgotten first and never closed twice.
    if (::close(fd) != 0) throw CBlockingSocketException("Close");
}

void CBlockingSocket::ShutdownAndClose() {
    const int fd = m_hSocket.load();
    if (fd < 0) return;
    int error = 0;
    // ENOTCONN is ignored. The first error seen is kept and thrown only after the descriptor has
    // been forgotten and closed.
    if (::shutdown(fd, SHUT_RD) != 0 && errno != ENOTCONN) error = errno;
    m_hSocket.store(-1);
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) throw CBlockingSocketException("Close", error);
}

void CBlockingSocket::Shutdown(int how) {
    const int fd = m_hSocket.load();
    if (fd < 0) return;
    if (::shutdown(fd, how) != 0 && errno != ENOTCONN) throw CBlockingSocketException("Shutdown");
}

void CBlockingSocket::Connect(const CSocketAddress& address) {
    const int fd = HandleFor("Connect");
    if (::connect(fd, address.Raw(), CSocketAddress::RawSize()) != 0)
        throw CBlockingSocketException("Connect");
}

void CBlockingSocket::ConnectWithTimeout(const CSocketAddress& address, int seconds) {
    const int fd = HandleFor("Connect");
    // The original flags are kept so that they can be restored exactly after the attempt.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        throw CBlockingSocketException("Connect");

    int error = 0;
    if (::connect(fd, address.Raw(), CSocketAddress::RawSize()) != 0) {
        error = errno;
        // A non-blocking connect reports EINPROGRESS while the handshake runs. An interrupted one
        // goes on in the background, so both cases wait for writability.
        if (error == EINPROGRESS || error == EINTR) {
            // Writable means the attempt has finished, not that it succeeded:
            // SO_ERROR tells which.
            error = 0;
            try {
                // Negative seconds fall back to 5 here instead of waiting indefinitely.
                if (!WaitFor(POLLOUT, SecondsToMs(seconds < 0 ? 5 : seconds), "Connect")) {
                    error = ETIMEDOUT;
                } else {
                    socklen_t length = sizeof error;
                    // SO_ERROR 0 means connected. Otherwise it holds the failure, for example
                    // ECONNREFUSED.
                    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
                }
            } catch (const CBlockingSocketException& e) {
                // A poll failure inside WaitFor reuses its error number, so the flags are still
                // restored below.
                error = e.GetErrorNumber();
            }
        }
    }
    // Back to blocking whatever happened, so later calls behave as documented.
    if (::fcntl(fd, F_SETFL, flags) != 0 && error == 0) error = errno;
    if (error != 0) throw CBlockingSocketException("Connect", error);
}

std::size_t CBlockingSocket::Send(const void* data, std::size_t length, int seconds) {
    // With seconds 0, poll does not wait, and the call fails at once unless the socket is already
    // writable.
    if (!WaitFor(POLLOUT, SecondsToMs(seconds), "Send"))
        throw CBlockingSocketException("Send timeout", ETIMEDOUT);
    const int fd = HandleFor("Send");
    for (;;) {
        const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
        // The count may be smaller than length. SendAll loops over these partial sends.
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) throw CBlockingSocketException("Send");
    }
}

std::size_t CBlockingSocket::SendAll(const void* data, std::size_t length, int seconds) {
    const auto* bytes = static_cast<const char*>(data);
    std::size_t sent = 0;
    while (sent < length) {
        // Each piece gets the full `seconds` again, so the whole call can take longer than
        // `seconds`.
        const std::size_t n = Send(bytes + sent, length - sent, seconds);
        // A stream send of at least one byte never returns 0; guard anyway so
        // that this loop cannot spin.
        if (n == 0) throw CBlockingSocketException("Send", EIO);
        sent += n;
    }
    return length;
}

std::size_t CBlockingSocket::Receive(void* buffer, std::size_t size, int seconds) {
    if (!WaitFor(POLLIN, SecondsToMs(seconds), "Receive"))
        throw CBlockingSocketException("Receive timeout", ETIMEDOUT);
    const int fd = HandleFor("Receive");
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, size, 0);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) throw CBlockingSocketException("Receive");
    }
}

std::size_t CBlockingSocket::ReceiveExactly(void* buffer, std::size_t size, int seconds) {
    auto* bytes = static_cast<char*>(buffer);
    const int totalMs = SecondsToMs(seconds);
    // The deadline is fixed once for the whole call. When totalMs is -1 it is never used, because
    // waitMs stays -1.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(totalMs);
    std::size_t received = 0;
    while (received < size) {
        // Example: with 2 seconds and a first piece arriving after 1.5 s, only about 500 ms remain
        // for the rest.
        const int waitMs = totalMs < 0 ? -1 : RemainingMs(deadline);
        if (!WaitFor(POLLIN, waitMs, "Receive"))
            throw CBlockingSocketException("Receive timeout", ETIMEDOUT);
        const int fd = HandleFor("Receive");
        const ssize_t n = ::recv(fd, bytes + received, size - received, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw CBlockingSocketException("Receive");
        }
        // Breaking here returns a count below size, which tells the caller that the peer closed.
        if (n == 0) break;  // peer closed
        received += static_cast<std::size_t>(n);
    }
    return received;
}

std::size_t CBlockingSocket::ReceiveDatagram(void* buffer, std::size_t size, CSocketAddress& from,
                                             int seconds) {
    if (!WaitFor(POLLIN, SecondsToMs(seconds), "ReceiveDatagram"))
        throw CBlockingSocketException("Receive timeout", ETIMEDOUT);
    const int fd = HandleFor("ReceiveDatagram");
    for (;;) {
        // The length is reset on each try because recvfrom overwrites it.
        socklen_t length = CSocketAddress::RawSize();
        const ssize_t n = ::recvfrom(fd, buffer, size, 0, from.Raw(), &length);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) throw CBlockingSocketException("ReceiveDatagram");
    }
}

std::size_t CBlockingSocket::SendDatagram(const void* data, std::size_t length,
                                          const CSocketAddress& to, int seconds) {
    if (!WaitFor(POLLOUT, SecondsToMs(seconds), "SendDatagram"))
        throw CBlockingSocketException("Send timeout", ETIMEDOUT);
    const int fd = HandleFor("SendDatagram");
    for (;;) {
        const ssize_t n =
            ::sendto(fd, data, length, MSG_NOSIGNAL, to.Raw(), CSocketAddress::RawSize());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) throw CBlockingSocketException("SendDatagram");
    }
}

void CBlockingSocket::SetNoDelay() {
    const int on = 1;
    if (::setsockopt(HandleFor("SetNoDelay"), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0)
        throw CBlockingSocketException("SetNoDelay");
}

void CBlockingSocket::SetNonBlocking(bool on) {
    const int fd = HandleFor("SetNonBlocking");
    const int flags = ::fcntl(fd, F_GETFL);
    // Only O_NONBLOCK changes; the other status flags are kept.
    if (flags < 0 || ::fcntl(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) != 0)
        throw CBlockingSocketException("SetNonBlocking");
}

long CBlockingSocket::PeekWithoutWaiting(void* buffer, std::size_t size) const {
    const int fd = m_hSocket.load();
    if (fd < 0) return 0;
    for (;;) {
        // MSG_DONTWAIT makes just this call non-blocking without changing the socket's mode, and
        // MSG_PEEK leaves the bytes queued.
        const ssize_t n = ::recv(fd, buffer, size, MSG_PEEK | MSG_DONTWAIT);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        // Any other error, such as a reset, is reported as 0, the same as a closed peer.
        return errno == EAGAIN || errno == EWOULDBLOCK ? kNothingYet : 0;
    }
}

bool CBlockingSocket::PeerHungUp() const {
    const int fd = m_hSocket.load();
    if (fd < 0) return true;
    pollfd p{fd, POLLRDHUP, 0};
    // A zero time-out makes this a pure check. POLLHUP and POLLERR are reported even though only
    // POLLRDHUP was requested.
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

std::size_t CBlockingSocket::DiscardReceived(std::size_t limit) {
    const int fd = m_hSocket.load();
    if (fd < 0) return 0;
    char sink[512];
    std::size_t total = 0;
    while (total < limit) {
        // Each read is capped at the smaller of 512 and the bytes still allowed. A limit of 1200
        // reads 512, 512 and then 176.
        const ssize_t n = ::recv(fd, sink, std::min(sizeof sink, limit - total), MSG_DONTWAIT);
        if (n > 0) {
            total += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // The loop stops on end of stream, on EAGAIN when nothing is queued, or on any other
        // error.
        break;
    }
    return total;
}

void CBlockingSocket::SetReceiveTimeout(int milliseconds) {
    const int fd = HandleFor("SetReceiveTimeout");
    // A negative value is treated as 0, which switches the time-out off. 1500 ms becomes 1 s and
    // 500000 µs.
    if (milliseconds < 0) milliseconds = 0;
    timeval tv{};
    tv.tv_sec = milliseconds / 1000;
    tv.tv_usec = (milliseconds % 1000) * 1000;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
        throw CBlockingSocketException("SetReceiveTimeout");
}

void CBlockingSocket::GetPeerName(CSocketAddress& address) const {
    socklen_t length = CSocketAddress::RawSize();
    if (::getpeername(HandleFor("GetPeerName"), address.Raw(), &length) != 0)
        throw CBlockingSocketException("GetPeerName");
}

void CBlockingSocket::GetSockName(CSocketAddress& address) const {
    socklen_t length = CSocketAddress::RawSize();
    if (::getsockname(HandleFor("GetSockName"), address.Raw(), &length) != 0)
        throw CBlockingSocketException("GetSockName");
}

CSocketAddress CBlockingSocket::GetHostByName(const std::string& host, uint16_t hostOrderPort) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    // Only IPv4 results are requested, and the port is set afterwards instead of going through the
    // service argument.
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &result);
    if (rc != 0 || result == nullptr) {
        // Resolver codes and errno values share the one error field. EAI_SYSTEM means the real
        // cause is in errno.
        const int error = rc == EAI_SYSTEM ? errno : rc;
        if (result != nullptr) ::freeaddrinfo(result);
        throw CBlockingSocketException("GetHostByName", error);
    }
    sockaddr_in address{};
    // Only the first result is used, copied before the list is freed.
    std::memcpy(&address, result->ai_addr, sizeof address);
    ::freeaddrinfo(result);
    address.sin_port = htons(hostOrderPort);
    return CSocketAddress(address);
}

std::string CBlockingSocket::GetHostByAddr(const CSocketAddress& address) {
    char host[NI_MAXHOST] = {};
    const int rc = ::getnameinfo(address.Raw(), CSocketAddress::RawSize(), host, sizeof host,
                                 nullptr, 0, NI_NAMEREQD);
    if (rc != 0) throw CBlockingSocketException("GetHostByAddr", rc == EAI_SYSTEM ? errno : rc);
    return host;
}

std::size_t RaiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        // If raising fails, the old soft limit is kept and returned.
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return static_cast<std::size_t>(limit.rlim_cur);
}

// ---------------------------------------------------------------------------
// CHttpBlockingSocket

CHttpBlockingSocket::CHttpBlockingSocket() : m_pReadBuf(new char[kBufferSize]) {}

CHttpBlockingSocket::~CHttpBlockingSocket() = default;

std::size_t CHttpBlockingSocket::ReadHeaderLine(char* buffer, std::size_t size, int seconds) {
    char* held = m_pReadBuf.get();
    // Bytes before `searched` were already scanned, so each pass after a receive looks only at the
    // new tail.
    std::size_t searched = 0;  // bytes already known to hold no line feed
    for (;;) {
        const void* lf = std::memchr(held + searched, '\n', m_nReadBuf - searched);
        if (lf != nullptr) {
            // Example: "HTTP/1.1 200\r\nX" has its line feed at index 13, so lineLength is 14.
            // With size 10, 9 bytes are copied and the rest of the line is lost, while "X" moves
            // to the front for the next call.
            const std::size_t lineLength = static_cast<const char*>(lf) - held + 1;
            std::size_t copied = 0;
            if (buffer != nullptr && size > 0) {
                copied = std::min(lineLength, size - 1);
                std::memcpy(buffer, held, copied);
                buffer[copied] = '\0';
            }
            m_nReadBuf -= lineLength;
            std::memmove(held, held + lineLength, m_nReadBuf);
            // When buffer is null or size is 0, the line is consumed and 0 is returned.
            return copied;
        }
        searched = m_nReadBuf;
        // A full buffer with no line feed can never complete a line, so it fails before another
        // receive is tried.
        if (m_nReadBuf == kBufferSize) throw CBlockingSocketException("ReadHeaderLine", EMSGSIZE);
        const std::size_t n = Receive(held + m_nReadBuf, kBufferSize - m_nReadBuf, seconds);
        // A peer that closes in the middle of a line fails with error number 0, which is not a
        // system error.
        if (n == 0) throw CBlockingSocketException("ReadHeaderLine", 0);
        m_nReadBuf += n;
    }
}

std::size_t CHttpBlockingSocket::ReadResponse(char* buffer, std::size_t size, int seconds) {
    // Bytes already buffered behind the header lines come first, so nothing read ahead is lost.
    std::size_t total = std::min(size, m_nReadBuf);
    std::memcpy(buffer, m_pReadBuf.get(), total);
    std::memmove(m_pReadBuf.get(), m_pReadBuf.get() + total, m_nReadBuf - total);
    m_nReadBuf -= total;
    while (total < size) {
        const std::size_t n =
            Receive(buffer + total, std::min(kBufferSize, size - total), seconds);
        if (n == 0) break;
        total += n;
    }
    return total;
}

}  // namespace rn
