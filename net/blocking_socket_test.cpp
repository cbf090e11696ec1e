/*
 * Exercises CBlockingSocket, its exception type and CHttpBlockingSocket over real loopback
 * connections. Listener opens a listening socket on a port the kernel picks and reads the port
 * back with GetSockName. Pair builds on Listener by connecting a client and accepting the server
 * end, so a test starts with two connected sockets. ExpectThrow runs a body and hands back the
 * CBlockingSocketException so its operation name and errno can be checked, and IsBlocking reads
 * O_NONBLOCK through fcntl. When one end must act while the other blocks, a second thread does the
 * acting and is joined before the test ends.
 */
#include "net/blocking_socket.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace rn {
namespace {

// A listening socket on a free loopback port.
struct Listener {
    CBlockingSocket socket;
    // Set by the constructor from the bound address, because binding to port 0 leaves the choice
    // of port to the kernel.
    uint16_t port = 0;

    Listener() {
        socket.Create();
        // Port 0 asks for any free port; the real port is only known after binding, through
        // GetSockName below.
        socket.Bind(CSocketAddress(INADDR_LOOPBACK, 0));
        socket.Listen();
        CSocketAddress local;
        socket.GetSockName(local);
        port = local.Port();
    }
    // Builds a fresh loopback address on the learned port, which is what clients connect to.
    CSocketAddress Address() const { return CSocketAddress(INADDR_LOOPBACK, port); }
};

// Both ends of one loopback connection.
struct Pair {
    // Declared before client and server, and members are built in declaration order, so the socket
    // is already listening when the constructor body connects.
    Listener listener;
    CBlockingSocket client;
    CBlockingSocket server;

    // Connect can return before Accept runs because the kernel queues the finished handshake on
    // the listening socket; Accept then takes it.
    Pair() {
        client.Create();
        client.Connect(listener.Address());
        CSocketAddress peer;
        EXPECT_TRUE(listener.socket.Accept(server, peer));
    }
};

// Runs `body` and returns the exception it throws; fails the test if none.
template <typename F>
CBlockingSocketException ExpectThrow(F body) {
    try {
        body();
    } catch (const CBlockingSocketException& e) {
        return e;
    }
    // At this point the test has already failed. Returning an exception named "none" with errno 0
    // still gives the caller a value, so its checks report a mismatch too.
    ADD_FAILURE() << "no CBlockingSocketException";
    return CBlockingSocketException("none", 0);
}

bool IsBlocking(const CBlockingSocket& s) {
    // F_GETFL returns the descriptor's status flags; a clear O_NONBLOCK bit means calls on it
    // block.
    return (::fcntl(s.GetHandle(), F_GETFL) & O_NONBLOCK) == 0;
}

TEST(BlockingSocket, LoopbackConnectSendReceive) {
    Pair p;
    ASSERT_TRUE(p.client.IsOpen());
    ASSERT_TRUE(p.server.IsOpen());

    CSocketAddress serverSeen, clientLocal;
    p.server.GetPeerName(serverSeen);
    p.client.GetSockName(clientLocal);
    // The client's local port equals the peer port the server sees, which shows that both objects
    // are ends of the same connection.
    EXPECT_EQ(clientLocal.Port(), serverSeen.Port());
    EXPECT_EQ("127.0.0.1", serverSeen.DottedDecimal());

    const std::string text = "hello";
    EXPECT_EQ(text.size(), p.client.SendAll(text.data(), text.size()));
    char buffer[16] = {};
    // The third argument is a time limit; TimeOuts shows that 0 throws at once when nothing is
    // queued.
    EXPECT_EQ(text.size(), p.server.ReceiveExactly(buffer, text.size(), 5));
    EXPECT_EQ(text, std::string(buffer, text.size()));

    // And back the other way, with a single receive.
    EXPECT_EQ(2u, p.server.Send("ok", 2));
    // A single Receive returns what one read gets, at most the buffer size; here that is the two
    // bytes sent.
    EXPECT_EQ(2u, p.client.Receive(buffer, sizeof buffer, 5));
    EXPECT_EQ("ok", std::string(buffer, 2));

    p.client.Close();
    EXPECT_FALSE(p.client.IsOpen());
    p.client.Close();  // closing twice is harmless
}

TEST(BlockingSocket, ReceiveExactlyCollectsSplitSends) {
    Pair p;
    std::vector<char> sent(300084);
    // The value changes from byte to byte, so a chunk that is lost, repeated or misplaced makes
    // the final comparison fail.
    for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7);
    std::thread sender([&] {
        // Uneven pieces with pauses, so the receiver sees several partial reads.
        const std::size_t pieces[] = {1, 3, 16, 65, 1000, 40000};
        std::size_t offset = 0;
        // Piece sizes cycle through the six entries, and the last piece is cut to what remains.
        // Only the first eight sends pause, so the small pieces trickle in and the rest follows in
        // bulk.
        for (std::size_t i = 0; offset < sent.size(); ++i) {
            const std::size_t n = std::min(pieces[i % 6], sent.size() - offset);
            p.client.SendAll(sent.data() + offset, n);
            offset += n;
            if (i < 8) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::vector<char> received(sent.size());
    // Called without a time limit; it returns only once the whole vector is filled, however many
    // reads that takes.
    const std::size_t n = p.server.ReceiveExactly(received.data(), received.size());
    // Joined before the checks and before p goes out of scope, because the thread uses p.client by
    // reference.
    sender.join();
    EXPECT_EQ(sent.size(), n);
    EXPECT_TRUE(sent == received);
}

TEST(BlockingSocket, PeerCloseEndsReceiving) {
    Pair p;
    p.client.SendAll("abc", 3);
    p.client.Close();
    char buffer[10];
    // Fewer bytes than asked for: the peer closed after three.
    EXPECT_EQ(3u, p.server.ReceiveExactly(buffer, sizeof buffer, 5));
    // Once the stream has ended, both Receive and ReceiveExactly report 0 bytes instead of
    // throwing.
    EXPECT_EQ(0u, p.server.Receive(buffer, sizeof buffer, 5));
    EXPECT_EQ(0u, p.server.ReceiveExactly(buffer, sizeof buffer, 5));
}

// What the server's pairing stage asks of a connection without waiting:
// nothing yet, data left in place, a hang-up, a reset.
TEST(BlockingSocket, LooksWithoutWaitingOrTaking) {
    Pair p;
    char buffer[10];
    // kNothingYet is kept apart from 0: 0 means the peer closed (see below), while kNothingYet
    // means the connection is open but nothing is queued.
    EXPECT_EQ(CBlockingSocket::kNothingYet, p.server.PeekWithoutWaiting(buffer, sizeof buffer));
    EXPECT_FALSE(p.server.PeerHungUp());

    p.client.SendAll("abc", 3);
    // Without this wait, the peek below could run before the three bytes arrive and see
    // kNothingYet.
    ASSERT_TRUE(p.server.Receive(buffer, 0, 5) == 0);  // waits until readable
    EXPECT_EQ(3, p.server.PeekWithoutWaiting(buffer, sizeof buffer));
    EXPECT_EQ(2, p.server.PeekWithoutWaiting(buffer, 2));  // at most the size asked for
    EXPECT_EQ(0, std::memcmp(buffer, "ab", 2));
    // Both peeks left the bytes queued, so DiscardReceived takes the same three and returns that
    // count, even though it was allowed up to 100.
    EXPECT_EQ(3u, p.server.DiscardReceived(100));
    EXPECT_EQ(CBlockingSocket::kNothingYet, p.server.PeekWithoutWaiting(buffer, sizeof buffer));

    p.client.SendAll("de", 2);
    p.client.Shutdown(SHUT_WR);
    // Reading the two bytes first empties the queue, so PeerHungUp and the peek below see only the
    // end of stream.
    EXPECT_EQ(2u, p.server.ReceiveExactly(buffer, 2, 5));
    EXPECT_TRUE(p.server.PeerHungUp());
    EXPECT_EQ(0, p.server.PeekWithoutWaiting(buffer, sizeof buffer));

    // A reset (SO_LINGER 0) reads as closed too.
    Pair reset;
    // l_onoff 1 with l_linger 0 makes close send a reset instead of the normal orderly close.
    const linger abort{1, 0};
    ASSERT_EQ(0, ::setsockopt(reset.client.GetHandle(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort));
    reset.client.Close();
    // The reset can reach the server shortly after close returns, so the loop polls up to 100
    // times, 5 ms apart, before the check.
    for (int i = 0; i < 100 && !reset.server.PeerHungUp(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(reset.server.PeerHungUp());
    EXPECT_EQ(0, reset.server.PeekWithoutWaiting(buffer, sizeof buffer));
    // After a reset there is nothing to discard, and DiscardReceived reports 0 instead of
    // throwing.
    EXPECT_EQ(0u, reset.server.DiscardReceived(100));
}

TEST(BlockingSocket, SendToClosedPeerFailsWithoutSignal) {
    Pair p;
    p.server.Close();
    // The first send may still be accepted by the kernel; a later one fails
    // with EPIPE or ECONNRESET. Without MSG_NOSIGNAL the process would die.
    const std::vector<char> data(65536, 'x');
    // Makes up to 100 sends of 64 KiB each, 1 ms apart. The loop ends normally only if every send
    // succeeds, and ExpectThrow reports that as a failure.
    const auto e = ExpectThrow([&] {
        for (int i = 0; i < 100; ++i) {
            p.client.SendAll(data.data(), data.size());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    EXPECT_EQ("Send", e.GetOperation());
    EXPECT_TRUE(e.GetErrorNumber() == EPIPE || e.GetErrorNumber() == ECONNRESET) << e.what();
}

TEST(BlockingSocket, TimeOuts) {
    Pair p;
    char buffer[10];

    // With a time limit of 0 and nothing queued, Receive throws at once, naming the operation
    // "Receive timeout" with ETIMEDOUT.
    auto e = ExpectThrow([&] { p.server.Receive(buffer, sizeof buffer, 0); });
    EXPECT_EQ("Receive timeout", e.GetOperation());
    EXPECT_EQ(ETIMEDOUT, e.GetErrorNumber());

    // Part of a message arrives, the rest never does.
    p.client.SendAll("ab", 2);
    // Two bytes are queued but ten are asked for, so ReceiveExactly times out. A peer close would
    // instead have made it return the short count.
    e = ExpectThrow([&] { p.server.ReceiveExactly(buffer, sizeof buffer, 0); });
    EXPECT_EQ("Receive timeout", e.GetOperation());

    // The receive time-out of the socket option.
    p.client.SetReceiveTimeout(20);
    // With the socket option set and no time-limit argument, the kernel's own timeout fails the
    // read. It is reported as plain "Receive" with EAGAIN or EWOULDBLOCK, not as "Receive
    // timeout".
    e = ExpectThrow([&] { p.client.Receive(buffer, sizeof buffer); });
    EXPECT_EQ("Receive", e.GetOperation());
    EXPECT_TRUE(e.GetErrorNumber() == EAGAIN || e.GetErrorNumber() == EWOULDBLOCK);
}

TEST(BlockingSocket, FailuresNameTheOperationAndErrno) {
    // busy keeps a loopback port listening, so binding other to the same address is expected to
    // fail with EADDRINUSE.
    Listener busy;
    // Never created, so every case that uses it expects EBADF.
    CBlockingSocket unopened;
    CBlockingSocket other;
    other.Create();
    char byte = 0;

    struct Case {
        const char* what;
        std::function<void()> body;
        const char* operation;
        int errorNumber;
    } cases[] = {
        {"bind to a port in use",
         [&] { other.Bind(busy.Address()); }, "Bind", EADDRINUSE},
        {"receive on no socket", [&] { unopened.Receive(&byte, 1); }, "Receive", EBADF},
        {"send on no socket", [&] { unopened.Send(&byte, 1); }, "Send", EBADF},
        {"listen on no socket", [&] { unopened.Listen(); }, "Listen", EBADF},
        {"accept on no socket",
         [&] {
             CSocketAddress a;
             unopened.Accept(other, a);
         },
         "Accept", EBADF},
        {"peer name of an unconnected socket",
         [&] {
             CSocketAddress a;
             other.GetPeerName(a);
         },
         "GetPeerName", ENOTCONN},
    };
    for (auto& c : cases) {
        // Labels any failed expectation in this iteration with the case's description.
        SCOPED_TRACE(c.what);
        const auto e = ExpectThrow(c.body);
        EXPECT_EQ(c.operation, e.GetOperation());
        EXPECT_EQ(c.errorNumber, e.GetErrorNumber()) << e.what();
    }
}

TEST(BlockingSocket, ConnectToClosedPortIsRefused) {
    uint16_t port;
    {
        // The listener is destroyed at the closing brace, closing its socket, so nothing listens
        // on that port afterwards.
        Listener gone;
        port = gone.port;
    }
    for (bool withTimeout : {false, true}) {
        SCOPED_TRACE(withTimeout ? "ConnectWithTimeout" : "Connect");
        CBlockingSocket s;
        s.Create();
        const auto e = ExpectThrow([&] {
            if (withTimeout)
                s.ConnectWithTimeout(CSocketAddress(INADDR_LOOPBACK, port));
            else
                s.Connect(CSocketAddress(INADDR_LOOPBACK, port));
        });
        EXPECT_EQ("Connect", e.GetOperation());
        EXPECT_EQ(ECONNREFUSED, e.GetErrorNumber());
        // Even after a refused connect, neither form may leave O_NONBLOCK set on the descriptor.
        EXPECT_TRUE(IsBlocking(s));
    }
}

TEST(BlockingSocket, ConnectWithTimeoutLeavesSocketBlocking) {
    Listener l;
    CBlockingSocket client, server;
    client.Create();
    client.ConnectWithTimeout(l.Address());
    EXPECT_TRUE(IsBlocking(client));
    CSocketAddress peer;
    ASSERT_TRUE(l.socket.Accept(server, peer));
    client.SendAll("x", 1);
    char c = 0;
    EXPECT_EQ(1u, server.Receive(&c, 1, 5));
    EXPECT_EQ('x', c);
}

TEST(BlockingSocket, ShutdownWakesBlockedAccept) {
    Listener l;
    std::string operation;
    std::thread acceptor([&] {
        try {
            CBlockingSocket target;
            CSocketAddress peer;
            l.socket.Accept(target, peer);
            operation = "accepted";
        } catch (const CBlockingSocketException& e) {
            operation = e.GetOperation();
        }
    });
    // The pause gives the acceptor time to block in Accept before Shutdown; the thread records the
    // operation named by the exception Accept throws.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    l.socket.Shutdown();
    // Joined before operation is read, so the string written by the acceptor thread is complete
    // and visible here.
    acceptor.join();
    EXPECT_EQ("Accept", operation);
    l.socket.Close();
}

TEST(BlockingSocket, ListeningAgainOnPortAtOnce) {
    uint16_t port;
    {
        Pair p;
        port = p.listener.port;
        p.client.SendAll("x", 1);
        char c;
        ASSERT_EQ(1u, p.server.Receive(&c, 1, 5));
        // The server side closes first (with nothing unread, so no reset), so
        // its end of the connection lingers in TIME_WAIT on the port.
        p.server.ShutdownAndClose();
        // Waiting here for the client to read end of stream confirms the server's close arrived
        // before the client closes its own end.
        ASSERT_EQ(0u, p.client.Receive(&c, 1, 5));
        p.client.Close();
        p.listener.socket.Close();
    }
    CBlockingSocket again;
    again.Create();
    // The test passes only if Bind lets a new socket take a port that still has a connection in
    // TIME_WAIT.
    again.Bind(CSocketAddress(INADDR_LOOPBACK, port));
    again.Listen();
}

TEST(BlockingSocket, MoveAndDetachTransferOwnership) {
    CBlockingSocket a;
    a.Create();
    const int fd = a.GetHandle();
    CBlockingSocket b(std::move(a));
    // After the move, a is no longer open and b holds the same descriptor number.
    EXPECT_FALSE(a.IsOpen());
    EXPECT_EQ(fd, b.GetHandle());
    const int detached = b.Detach();
    EXPECT_EQ(fd, detached);
    EXPECT_FALSE(b.IsOpen());
    // F_GETFD fails on a closed descriptor, so the 0 shows that Detach returned the descriptor
    // without closing it.
    EXPECT_EQ(0, ::fcntl(detached, F_GETFD) < 0 ? -1 : 0);  // still open
    // Constructing from the raw descriptor gives c ownership of it; without this, the descriptor
    // would stay open after the test.
    CBlockingSocket c(detached);  // and closed by c's destructor
}

TEST(BlockingSocket, DatagramsAndTheirTimeOut) {
    CBlockingSocket receiver, sender;
    receiver.Create(CBlockingSocket::kDatagram);
    receiver.Bind(CSocketAddress(INADDR_LOOPBACK, 0));
    CSocketAddress at;
    receiver.GetSockName(at);
    char buffer[16];
    CSocketAddress from;
    // The socket is bound but nothing has been sent, so a time limit of 0 makes ReceiveDatagram
    // throw "Receive timeout".
    auto e = ExpectThrow([&] { receiver.ReceiveDatagram(buffer, sizeof buffer, from, 0); });
    EXPECT_EQ("Receive timeout", e.GetOperation());

    sender.Create(CBlockingSocket::kDatagram);
    // The sender is never bound explicitly; SendDatagram returns the 4 bytes it sent.
    EXPECT_EQ(4u, sender.SendDatagram("ping", 4, at, 5));
    EXPECT_EQ(4u, receiver.ReceiveDatagram(buffer, sizeof buffer, from, 5));
    EXPECT_EQ("ping", std::string(buffer, 4));
    // from is filled with the sender's address, which is loopback.
    EXPECT_EQ("127.0.0.1", from.DottedDecimal());
}

TEST(BlockingSocket, HostLookUp) {
    // A dotted address resolves to itself, and the port passes through unchanged.
    const CSocketAddress a = CBlockingSocket::GetHostByName("127.0.0.1", 59091);
    EXPECT_EQ(INADDR_LOOPBACK, a.Address());
    EXPECT_EQ(59091, a.Port());
    const auto e = ExpectThrow([] { CBlockingSocket::GetHostByName("", 1); });
    EXPECT_EQ("GetHostByName", e.GetOperation());
    // Only a nonzero error number is required, not a particular one.
    EXPECT_NE(0, e.GetErrorNumber());
}

TEST(BlockingSocketException, MessageText) {
    struct Case {
        const char* operation;
        int errorNumber;
        const char* text;
    } cases[] = {
        {"Listen", 0, "Listen error"},
        {"Listen", 98, "Listen error #98"},
        {"Accept", 22, "Accept error #22"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Each case expects the text to be the operation followed by " error", with " #" and the
        // number added only when the number is nonzero.
        const CBlockingSocketException e(c.operation, c.errorNumber);
        EXPECT_STREQ(c.text, e.what());
        char buffer[64];
        EXPECT_TRUE(e.GetMessageText(buffer, sizeof buffer));
        EXPECT_STREQ(c.text, buffer);
        // With room for 5 characters the text is cut to its first 4 plus the terminator, and
        // GetMessageText still returns true.
        EXPECT_TRUE(e.GetMessageText(buffer, 5));
        EXPECT_STREQ(std::string(c.text).substr(0, 4).c_str(), buffer);
    }
    // The one-argument constructor takes its error number from errno at the moment of
    // construction.
    errno = ECONNRESET;
    EXPECT_EQ(ECONNRESET, CBlockingSocketException("Receive").GetErrorNumber());
}

TEST(HttpBlockingSocket, ReadsLinesThatArriveInPieces) {
    Listener l;
    CHttpBlockingSocket client;
    CBlockingSocket server;
    client.Create();
    client.Connect(l.Address());
    CSocketAddress peer;
    ASSERT_TRUE(l.socket.Accept(server, peer));

    // The status line arrives in two parts, the second one 20 ms later, so ReadHeaderLine has to
    // wait for more data before it finds the line feed.
    server.SendAll("HTTP/1.0 200", 12);
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::string rest = " OK\nA very long header line\nShort\nbody bytes";
        server.SendAll(rest.data(), rest.size());
        server.Close();
    });
    char line[64];
    // The count of 16 includes the line feed, which is kept in the copied line.
    EXPECT_EQ(16u, client.ReadHeaderLine(line, sizeof line, 5));
    EXPECT_STREQ("HTTP/1.0 200 OK\n", line);
    // Cut to size - 1; the rest of the line is lost.
    EXPECT_EQ(6u, client.ReadHeaderLine(line, 7, 5));
    EXPECT_STREQ("A very", line);
    // Reading resumes after the line feed of the cut line, so the dropped words of that line never
    // appear.
    EXPECT_EQ(6u, client.ReadHeaderLine(line, sizeof line, 5));
    EXPECT_STREQ("Short\n", line);
    char body[64] = {};
    // The body arrived in the same send as the headers, yet ReadResponse still returns all 10 of
    // its bytes.
    EXPECT_EQ(10u, client.ReadResponse(body, sizeof body, 5));
    EXPECT_EQ("body bytes", std::string(body, 10));
    later.join();

    // The server has closed and everything has been read, so another line read throws, naming
    // "ReadHeaderLine".
    const auto e = ExpectThrow([&] { client.ReadHeaderLine(line, sizeof line, 5); });
    EXPECT_EQ("ReadHeaderLine", e.GetOperation());
}

TEST(HttpBlockingSocket, LineLongerThanTheBufferFails) {
    Listener l;
    CHttpBlockingSocket client;
    CBlockingSocket server;
    client.Create();
    client.Connect(l.Address());
    CSocketAddress peer;
    ASSERT_TRUE(l.socket.Accept(server, peer));
    // kBufferSize + 10 bytes with no line feed can never form a line, so the read fails with
    // EMSGSIZE rather than a timeout.
    const std::string noLineFeed(CHttpBlockingSocket::kBufferSize + 10, 'x');
    server.SendAll(noLineFeed.data(), noLineFeed.size());
    char line[64];
    const auto e = ExpectThrow([&] { client.ReadHeaderLine(line, sizeof line, 5); });
    EXPECT_EQ("ReadHeaderLine", e.GetOperation());
    EXPECT_EQ(EMSGSIZE, e.GetErrorNumber());
}

}  // namespace
}  // namespace rn
