// Blocking IPv4 TCP/UDP sockets whose every failed call becomes a
// CBlockingSocketException naming the operation and carrying errno.
//
// Used by the RTDB server (listen, accept, one thread per connection) and by
// the monitor (connect, request/reply, event connection). Every call blocks the
// calling thread; there is no event loop.
//
// Ownership: a CBlockingSocket owns its descriptor. `Close` closes it; the
// destructor closes a descriptor that is still open, so an exception on the way
// can never leak one. `Detach` hands the descriptor over without closing it.
// Sockets can be moved but not copied.
//
// Threads: one thread uses a socket at a time, except that one thread may send
// while another receives, and `Shutdown` may be called from any thread to wake
// a thread blocked in `Accept` or `Receive` on the same socket (the blocked
// thread then sees an error or end of stream and closes the socket itself).
// Closing a socket that another thread is blocked on does not wake that thread
// on Linux; use `Shutdown` (or `ShutdownAndClose` from the owning thread).
//
// No call raises SIGPIPE: sends use MSG_NOSIGNAL.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

namespace rn {

// A failed socket operation: the operation's name ("Accept", "Send", ...) and
// the error number at the moment of the failure (errno; 0 when the failure is
// not a system error, e.g. a closed peer in ReadHeaderLine; for GetHostByName
// and GetHostByAddr a resolver code (EAI_...) unless the resolver reported a
// system error). Thrown and caught by value.
class CBlockingSocketException : public std::exception {
public:
    // Takes the error number from errno.
    explicit CBlockingSocketException(std::string operation);
    CBlockingSocketException(std::string operation, int errorNumber);

    // "<operation> error #<number>", or "<operation> error" when the number is 0.
    const char* what() const noexcept override { return m_Text.c_str(); }

    // Copies at most size - 1 characters of the text above into `buffer` and
    // terminates it with a NUL (nothing is written when size is 0). Always true.
    bool GetMessageText(char* buffer, std::size_t size) const;
    std::string GetMessageText() const { return m_Text; }

    const std::string& GetOperation() const { return m_Operation; }
    int GetErrorNumber() const { return m_ErrorNumber; }

private:
    std::string m_Operation;
    int m_ErrorNumber;
    std::string m_Text;
};

// An IPv4 socket address: exactly the system's sockaddr_in (family, port and
// address in network byte order, zero padding), so it can be handed to the
// socket calls as it is.
class CSocketAddress {
public:
    // Family IPv4, port 0, address 0 (any local address).
    CSocketAddress();
    // From a host-order address (e.g. INADDR_LOOPBACK) and a host-order port.
    CSocketAddress(uint32_t hostOrderAddress, uint16_t hostOrderPort);
    explicit CSocketAddress(const sockaddr_in& address) : m_Address(address) {}

    uint16_t Port() const;          // host order
    uint32_t Address() const;       // host order
    std::string DottedDecimal() const;  // "127.0.0.1"

    const sockaddr* Raw() const { return reinterpret_cast<const sockaddr*>(&m_Address); }
    sockaddr* Raw() { return reinterpret_cast<sockaddr*>(&m_Address); }
    static constexpr socklen_t RawSize() { return sizeof(sockaddr_in); }

private:
    sockaddr_in m_Address;
};
static_assert(sizeof(CSocketAddress) == 16, "an IPv4 socket address is 16 bytes");

class CBlockingSocket {
public:
    // Socket types for Create.
    static constexpr int kStream = SOCK_STREAM;
    static constexpr int kDatagram = SOCK_DGRAM;
    // Time-out argument meaning "wait as long as it takes".
    static constexpr int kNoTimeout = -1;

    CBlockingSocket() = default;
    // Takes ownership of an open descriptor.
    explicit CBlockingSocket(int descriptor) : m_hSocket(descriptor) {}
    virtual ~CBlockingSocket();

    CBlockingSocket(const CBlockingSocket&) = delete;
    CBlockingSocket& operator=(const CBlockingSocket&) = delete;
    CBlockingSocket(CBlockingSocket&& other) noexcept;
    CBlockingSocket& operator=(CBlockingSocket&& other) noexcept;

    // True while the socket holds a descriptor (Create or Accept was called
    // and Close was not).
    bool IsOpen() const { return m_hSocket.load() >= 0; }
    int GetHandle() const { return m_hSocket.load(); }
    // Gives up ownership without closing; the socket is closed afterwards.
    int Detach();

    // Opens an IPv4 socket of the given type (kStream or kDatagram). A stream
    // socket gets SO_REUSEADDR, so a restarted server can listen again at once
    // on its port. A socket that is already open is closed first.
    void Create(int type = kStream);                       // "Create"
    void Bind(const CSocketAddress& address);              // "Bind"
    // Listens with a queue of `backlog` connections not yet accepted (the
    // system caps it at its own maximum, kMaxBacklog).
    void Listen(int backlog = 5);                          // "Listen"
    static constexpr int kMaxBacklog = SOMAXCONN;
    // Accepts one connection into `target` (closing any socket it held) and
    // stores the peer's address. False when the wait was interrupted by a
    // signal; true on success.
    bool Accept(CBlockingSocket& target, CSocketAddress& peer);  // "Accept"
    // Closes the socket; the handle is forgotten even when close fails.
    // Does nothing when the socket is not open.
    void Close();                                          // "Close"
    // Shuts down the receiving direction, then closes. The socket is closed in
    // every case; a peer that is already gone (ENOTCONN) is not an error.
    void ShutdownAndClose();                               // "Close"
    // shutdown(2) without closing; `how` is SHUT_RD, SHUT_WR or SHUT_RDWR.
    // Wakes a thread blocked in Accept or Receive on this socket. A socket
    // that is not open or not connected is left alone without error.
    void Shutdown(int how = SHUT_RDWR);                    // "Shutdown"

    void Connect(const CSocketAddress& address);           // "Connect"
    // Connects within `seconds` (default 5); the socket is blocking again
    // afterwards, whatever the outcome. A refused or unreachable peer fails at
    // once with its errno, a silent one with ETIMEDOUT.
    void ConnectWithTimeout(const CSocketAddress& address, int seconds = 5);  // "Connect"

    // Time-outs: `seconds` < 0 (kNoTimeout) waits as long as it takes; >= 0
    // waits at most that long for the socket to become ready (poll) and then
    // fails with the operation "Send timeout" / "Receive timeout" and ETIMEDOUT.
    // A receive time-out set with SetReceiveTimeout makes a receive fail with
    // "Receive" and EAGAIN.

    // One send call; returns the number of bytes the system took.
    std::size_t Send(const void* data, std::size_t length, int seconds = kNoTimeout);  // "Send"
    // Sends until all `length` bytes have gone; returns `length`.
    std::size_t SendAll(const void* data, std::size_t length, int seconds = kNoTimeout);
    // One receive call of at most `size` bytes; 0 means the peer closed.
    std::size_t Receive(void* buffer, std::size_t size, int seconds = kNoTimeout);  // "Receive"
    // Receives until exactly `size` bytes have arrived or the peer closes the
    // connection; returns the count received (less than `size` only when the
    // peer closed). `seconds` bounds the whole call, not each piece.
    std::size_t ReceiveExactly(void* buffer, std::size_t size, int seconds = kNoTimeout);  // "Receive"

    std::size_t ReceiveDatagram(void* buffer, std::size_t size, CSocketAddress& from,
                                int seconds);              // "ReceiveDatagram"
    std::size_t SendDatagram(const void* data, std::size_t length, const CSocketAddress& to,
                             int seconds);                 // "SendDatagram"

    // Turns Nagle's algorithm off (TCP_NODELAY): small messages that the
    // peer waits for leave at once. Stream sockets only.
    void SetNoDelay();                                     // "SetNoDelay"
    // Switches O_NONBLOCK on or off. A non-blocking Accept with nothing
    // waiting fails with EAGAIN instead of waiting.
    void SetNonBlocking(bool on);                          // "SetNonBlocking"

    // Without waiting and without taking anything: copies up to `size` bytes
    // that have arrived into `buffer` and returns their count; 0 when the
    // peer closed or the connection failed (reset); kNothingYet when nothing
    // has arrived yet. Never throws.
    static constexpr long kNothingYet = -1;
    long PeekWithoutWaiting(void* buffer, std::size_t size) const;
    // Without waiting: true when the peer closed or reset the connection (or
    // shut down its sending side). Data still unread does not count.
    bool PeerHungUp() const;
    // Without waiting: reads and drops what has arrived, at most `limit`
    // bytes; returns the count. Used before closing a connection whose
    // unread input would otherwise make the close a reset. Never throws.
    std::size_t DiscardReceived(std::size_t limit);

    // SO_RCVTIMEO: a receive that waits longer fails ("Receive", EAGAIN).
    // 0 switches the time-out off.
    void SetReceiveTimeout(int milliseconds);              // "SetReceiveTimeout"

    void GetPeerName(CSocketAddress& address) const;       // "GetPeerName"
    void GetSockName(CSocketAddress& address) const;       // "GetSockName"

    // Resolves `host` (a name or dotted decimal) to its first IPv4 address.
    static CSocketAddress GetHostByName(const std::string& host, uint16_t hostOrderPort);  // "GetHostByName"
    // Reverse look-up of the address; fails when it has no name.
    static std::string GetHostByAddr(const CSocketAddress& address);  // "GetHostByAddr"

protected:
    // Fails with `operation` when the socket is not open (EBADF), so that no
    // system call is ever made on a stale descriptor.
    int HandleFor(const char* operation) const;

private:
    // Waits until the socket is ready for `events` or `milliseconds` passed;
    // false on time-out. Negative waits as long as it takes.
    bool WaitFor(short events, int milliseconds, const char* operation) const;

    // -1 = no socket. Atomic because Shutdown may read it from another thread.
    std::atomic<int> m_hSocket{-1};
};

// Raises this process's limit of open descriptors (RLIMIT_NOFILE) to its hard
// limit, so that a server or a load tool can hold a connection per client
// beyond the usual 1024. Returns the limit now in force (0 when it cannot be
// read). Any thread; a process-wide setting.
std::size_t RaiseDescriptorLimit();

// A stream socket with a 1000-byte line buffer for text that arrives in
// pieces (header lines ending with a line feed, then the rest of a response).
// Same threading rules as CBlockingSocket; the line buffer belongs to the one
// thread that receives.
class CHttpBlockingSocket : public CBlockingSocket {
public:
    static constexpr std::size_t kBufferSize = 1000;

    CHttpBlockingSocket();
    ~CHttpBlockingSocket() override;

    // Returns one line, line feed included, copied into `buffer` cut to
    // size - 1 bytes and terminated with a NUL; the rest of a cut line is
    // lost, bytes after the line feed stay for the next call. Fails with
    // "ReadHeaderLine" when the peer closes before a line feed arrives or
    // when 1000 bytes hold no line feed (EMSGSIZE). Returns the bytes copied.
    std::size_t ReadHeaderLine(char* buffer, std::size_t size, int seconds = kNoTimeout);
    // Copies what the line buffer still holds, then receives until the peer
    // closes or `size` bytes are used up; returns the total.
    std::size_t ReadResponse(char* buffer, std::size_t size, int seconds = kNoTimeout);

private:
    std::unique_ptr<char[]> m_pReadBuf;
    std::size_t m_nReadBuf = 0;  // bytes currently held in m_pReadBuf
};

}  // namespace rn
