// CRtdbClient against a scripted fake server, for what a real server does
// not do on purpose: pairing answers of every kind, silence past the 1-second
// time-out, late and garbage replies, hostile events, and watching exactly
// what the client sends (or does not send).
#include "client/rtdb_client.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/big_endian.h"
#include "tests/support/callback_log.h"

namespace rn {
namespace {

using rtdb::CMessage;
using test::CCallbackLog;
// Attribute numbers passed to requests. The subscription test shows kVal giving a key ending
// ".Val" ("DI1.Val") and kRaw one ending ".Raw" ("Tank.Raw").
constexpr int kVal = 1, kRaw = 32, kTrc = 27;

// One side of a client session, played by the test: listens on a free
// loopback port, accepts the two connections of a client and reads and
// writes whole messages. Every read waits at most a few seconds. The script
// runs on a thread of its own (the client blocks while it waits for
// answers); the destructor waits for it.
class CFakeServer {
public:
    // Binding to port 0 lets the system pick a free loopback port, and GetSockName reads the
    // chosen one back, so tests running side by side never fight over a fixed port.
    CFakeServer() {
        m_Listen.Create();
        m_Listen.Bind(CSocketAddress(INADDR_LOOPBACK, 0));
        m_Listen.Listen();
        CSocketAddress local;
        m_Listen.GetSockName(local);
        m_Port = local.Port();
    }
    // Tests declare the server before the client, so the client is destroyed first. That closes
    // its connections and lets a script blocked in PeerCloses return before this join.
    ~CFakeServer() {
        if (m_Script.joinable()) m_Script.join();
    }

    uint16_t Port() const { return m_Port; }
    // The script runs on its own thread because the client under test blocks in Connect and in
    // every request until the script answers. The lambda holds its own copy of the script.
    void Run(std::function<void(CFakeServer&)> script) {
        m_Script = std::thread([this, script] { script(*this); });
    }
    // Anything the script records (tokens, seen requests) is written on the script thread, so a
    // test must call this before it reads those records.
    void Join() {
        if (m_Script.joinable()) m_Script.join();
    }

    // Accepts the next two connections as request and event connection.
    bool Accept(int seconds = 5) {
        // Takes the request connection first and the event connection second, the order in which
        // Connect opens them. Each accept gives up after `seconds` if nothing is pending.
        return AcceptOne(m_Request, seconds) && AcceptOne(m_Event, seconds);
    }
    // Accepts a session and answers its pairing with `code` and `result`
    // (Done/0 as a server that pairs, Pair/1 as one that predates pairing).
    bool AcceptPaired(int32_t code = rtdb::Done, int32_t result = 0) {
        // Both Pair requests are read before anything is answered: the client sends the event
        // connection's Pair before it waits for the reply on the request connection.
        if (!Accept()) return false;
        CMessage first, second;
        if (!Read(m_Request, first) || !Read(m_Event, second)) return false;
        m_Token = first.m_Value;
        // The checks below hold the client to its pairing form. Both connections carry the same
        // valid token, attribute 1 marks the request connection and 2 the event connection, the
        // name is empty, and Length is always 117 whatever token was drawn.
        EXPECT_EQ(first.m_Header.m_Code, rtdb::Pair);
        EXPECT_EQ(second.m_Header.m_Code, rtdb::Pair);
        EXPECT_EQ(first.m_Header.m_Attribute, 1);
        EXPECT_EQ(second.m_Header.m_Attribute, 2);
        EXPECT_EQ(first.m_Value, second.m_Value);
        EXPECT_TRUE(rtdb::IsValidPairToken(first.m_Value)) << first.m_Value;
        EXPECT_EQ(first.m_Header.m_Length, 117);
        EXPECT_EQ(first.m_Name, "");
        // The reply goes on the request connection only; the event connection gets no answer to
        // its Pair. Its value is cleared, so Length drops to 85: 84 bytes before the value plus
        // the value's terminating NUL.
        CMessage reply = rtdb::MakeReply(first, code, result);
        reply.m_Value.clear();
        reply.m_Header.m_Length = 85;
        Send(m_Request, reply);
        return true;
    }

    // Reads one message by its Length; false on time-out, end of stream or
    // bytes that are not a message.
    static bool Read(CBlockingSocket& socket, CMessage& message, std::vector<uint8_t>* raw = nullptr,
                     int seconds = 5) {
        // The message is read in two steps. First comes a fixed-size header, whose Length says how
        // many bytes the whole message has; then the rest. A short read means the stream ended,
        // and a socket exception (time-out, reset) is also reported as false.
        try {
            std::vector<uint8_t> bytes(rtdb::kHeaderSize);
            if (socket.ReceiveExactly(bytes.data(), bytes.size(), seconds) != bytes.size()) return false;
            rtdb::CHeader header;
            if (rtdb::DecodeHeader(bytes.data(), bytes.size(), header) != rtdb::DecodeStatus::Ok) return false;
            // For a well-formed message, `rest` is Length minus the header bytes already read. For
            // example, a Get request of Length 85 leaves 85 - kHeaderSize bytes to read.
            bytes.resize(static_cast<std::size_t>(header.m_Length));
            const std::size_t rest = bytes.size() - rtdb::kHeaderSize;
            if (socket.ReceiveExactly(bytes.data() + rtdb::kHeaderSize, rest, seconds) != rest) return false;
            // The raw bytes are handed back before decoding, so a caller can compare exact bytes
            // even when decoding fails.
            if (raw) *raw = bytes;
            return rtdb::DecodeMessage(bytes, message) == rtdb::DecodeStatus::Ok;
        } catch (const CBlockingSocketException&) {
            return false;
        }
    }
    static void Send(CBlockingSocket& socket, const CMessage& message) {
        std::vector<uint8_t> bytes;
        // ASSERT_EQ inside a void helper only returns from this helper: on an encode failure
        // nothing is sent and the test is marked failed.
        ASSERT_EQ(rtdb::EncodeMessage(message, bytes), 0);
        SendBytes(socket, bytes);
    }
    static void SendBytes(CBlockingSocket& socket, const std::vector<uint8_t>& bytes) {
        try {
            // Send errors are swallowed. Several scripts write to a client that may already have
            // closed, and the test judges the outcome from the client's side.
            socket.SendAll(bytes.data(), bytes.size());
        } catch (const CBlockingSocketException&) {
        }
    }
    // True when the peer closes `socket` within `seconds` (data is dropped).
    static bool PeerCloses(CBlockingSocket& socket, int seconds = 5) {
        char sink[4096];
        try {
            // Drains until Receive returns 0 (end of stream). A reset or other socket error also
            // counts as the peer closing; only the time-out exception means the peer kept the
            // connection open.
            while (socket.Receive(sink, sizeof sink, seconds) > 0) {
            }
            return true;
        } catch (const CBlockingSocketException& e) {
            return e.GetOperation() != "Receive timeout";
        }
    }
    // True when nothing arrives on `socket` for `ms`.
    static bool Quiet(CBlockingSocket& socket, int ms) {
        pollfd p{socket.GetHandle(), POLLIN, 0};
        // poll returns 0 only when nothing became readable within `ms`. An end of stream also
        // makes the socket readable, so a closed connection is not quiet.
        return ::poll(&p, 1, ms) == 0;
    }

    // Reads a request and answers it as a server would: a Get or Subscribe
    // with `value`, the rest with Done; result 0.
    bool Answer(const std::string& value = "0", CMessage* seen = nullptr) {
        CMessage request;
        if (!Read(m_Request, request)) return false;
        if (seen) *seen = request;
        const int32_t code = request.m_Header.m_Code;
        // A Get is answered with GetReply, but a Subscribe is answered with the Subscribe code
        // itself. Everything else (Set, Password, Unsubscribe, SetTerminate) gets a plain Done
        // with result 0.
        if (code == rtdb::Get || code == rtdb::Subscribe)
            Send(m_Request, rtdb::MakeValueReply(request, code == rtdb::Get ? rtdb::GetReply : code, 0, value));
        else
            Send(m_Request, rtdb::MakeReply(request, rtdb::Done, 0));
        return true;
    }

    CBlockingSocket m_Request;
    CBlockingSocket m_Event;
    std::string m_Token;

private:
    bool AcceptOne(CBlockingSocket& target, int seconds) {
        pollfd p{m_Listen.GetHandle(), POLLIN, 0};
        // Polling the listening socket first bounds the wait, so a client that never connects
        // fails the script after `seconds` rather than hanging it forever.
        if (::poll(&p, 1, seconds * 1000) <= 0) return false;
        CSocketAddress peer;
        return m_Listen.Accept(target, peer);
    }

    CBlockingSocket m_Listen;
    uint16_t m_Port = 0;
    std::thread m_Script;
};

TEST(RtdbClient, PairsBothConnectionsWithAFreshTokenEachTime) {
    CFakeServer server;
    std::vector<std::string> tokens;
    server.Run([&](CFakeServer& s) {
        // Two sessions in a row. Each one must pair, answer a request and see the client close, so
        // the second token is drawn by a different client object.
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(s.AcceptPaired());
            tokens.push_back(s.m_Token);
            // The session goes on after Done: a request is answered.
            EXPECT_TRUE(s.Answer("7.2.1"));
            // Waits for Disconnect(false) on the test thread to close the request connection
            // before the next session is accepted.
            EXPECT_TRUE(CFakeServer::PeerCloses(s.m_Request));
        }
    });
    for (int i = 0; i < 2; ++i) {
        CRtdbClient client;
        ASSERT_TRUE(client.Connect("127.0.0.1", server.Port()));
        std::string value;
        EXPECT_EQ(client.Get("IL", 31, value), 0);
        EXPECT_EQ(value, "7.2.1");
        client.Disconnect(false);
    }
    server.Join();
    ASSERT_EQ(tokens.size(), 2u);
    // Two fresh clients must not reuse a token: the server pairs connections by token.
    EXPECT_NE(tokens[0], tokens[1]);
}

TEST(RtdbClient, PairingAnswersOfOlderServers) {
    // A server that predates pairing answers result 1 and the session goes
    // on; one that wants the password first closes the session, and the
    // client connects again without pairing.
    {
        CFakeServer server;
        server.Run([](CFakeServer& s) {
            // Pair/1 is what a server that does not know pairing answers. Connect must still
            // succeed, and the session continues in arrival order.
            ASSERT_TRUE(s.AcceptPaired(rtdb::Pair, rtdb::ResultUnknownRequest));
            EXPECT_TRUE(s.Answer("1"));
        });
        CRtdbClient client;
        ASSERT_TRUE(client.Connect("localhost", server.Port()));
        std::string value;
        EXPECT_EQ(client.Get("DI1", kVal, value), 0);
        EXPECT_EQ(value, "1");
    }
    {
        CFakeServer server;
        server.Run([](CFakeServer& s) {
            ASSERT_TRUE(s.Accept());
            CMessage pair;
            ASSERT_TRUE(CFakeServer::Read(s.m_Request, pair));
            // Answers Pair with Closed and a "Password expected" text, then drops both
            // connections. Length is set by hand because the value was replaced after MakeReply.
            CMessage closed = rtdb::MakeReply(pair, rtdb::Closed, 0);
            closed.m_Value = "Password expected";
            closed.m_Header.m_Length = 117 + 18;
            CFakeServer::Send(s.m_Request, closed);
            s.m_Request.Close();
            s.m_Event.Close();
            // Second attempt: the first message is the log-in, not Pair,
            // and nothing arrives on the event connection.
            ASSERT_TRUE(s.Accept());
            CMessage login;
            ASSERT_TRUE(CFakeServer::Read(s.m_Request, login));
            EXPECT_EQ(login.m_Header.m_Code, rtdb::Password);
            EXPECT_EQ(login.m_Value, "secret");
            // After the fallback, no Pair may arrive on the event connection. 100 ms of silence
            // stands in for "nothing was sent".
            EXPECT_TRUE(CFakeServer::Quiet(s.m_Event, 100));
            CFakeServer::Send(s.m_Request, rtdb::MakeSetReply(login, 0));
        });
        CRtdbClient client;
        ASSERT_TRUE(client.Connect("127.0.0.1", server.Port()));
        EXPECT_EQ(client.Login("secret"), 0);
    }
    {
        // Silence, or an answer that means nothing: no connection.
        CFakeServer server;
        server.Run([](CFakeServer& s) {
            ASSERT_TRUE(s.Accept());
            CMessage pair;
            ASSERT_TRUE(CFakeServer::Read(s.m_Request, pair));
            // GetReply is not an answer to Pair. The client must fail the Connect and close both
            // connections, which the two PeerCloses checks confirm.
            CFakeServer::Send(s.m_Request, rtdb::MakeReply(pair, rtdb::GetReply, 0));
            EXPECT_TRUE(CFakeServer::PeerCloses(s.m_Request));
            EXPECT_TRUE(CFakeServer::PeerCloses(s.m_Event));
        });
        CRtdbClient client;
        EXPECT_FALSE(client.Connect("127.0.0.1", server.Port()));
        EXPECT_FALSE(client.IsConnected());
    }
}

TEST(RtdbClient, ConnectFailsCleanlyWithoutServer) {
    uint16_t port;
    {
        // The fake server goes out of scope at once, so its port is known but nothing is accepted
        // on it any more.
        CFakeServer gone;
        port = gone.Port();
    }
    CRtdbClient client;
    EXPECT_FALSE(client.Connect("127.0.0.1", port));
    // Names in the reserved .invalid domain do not resolve, so this covers a failing name lookup
    // as well as a refused connection.
    EXPECT_FALSE(client.Connect("no-such-host.invalid", port));
    std::string value;
    // After two failed Connects the client is still usable and refuses locally with
    // ResultNotConnected rather than throwing.
    EXPECT_EQ(client.Get("IL", 31, value), rtdb::ResultNotConnected);
}

TEST(RtdbClient, LocalRefusalsSendNothing) {
    CFakeServer server;
    std::atomic<bool> done{false};
    server.Run([&](CFakeServer& s) {
        // Only the last case in the table may reach the server. Any refused case that leaked a
        // request would be read here first and fail the code and size checks.
        ASSERT_TRUE(s.AcceptPaired());
        // Nothing but the one request below may arrive.
        CMessage request;
        ASSERT_TRUE(CFakeServer::Read(s.m_Request, request));
        EXPECT_EQ(request.m_Header.m_Code, rtdb::Set);
        // 299914 is the largest value the client sends. Length 299999 is 84 bytes before the
        // value, plus 299914 characters, plus the terminating NUL.
        EXPECT_EQ(request.m_Value.size(), 299914u);
        EXPECT_EQ(request.m_Header.m_Length, 299999);
        CFakeServer::Send(s.m_Request, rtdb::MakeSetReply(request, 0));
        while (!done.load()) EXPECT_TRUE(CFakeServer::Quiet(s.m_Request, 50));
    });
    CRtdbClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", server.Port()));
    std::string value;
    struct Case {
        const char* m_What;
        std::function<int32_t()> m_Call;
        int32_t m_Result;
    };
    const Case cases[] = {
        {"Get with attribute 0", [&] { return client.Get("DI1", 0, value); }, 3},
        {"Get with attribute 0 and a suffix", [&] { return client.Get("DI1.Val", 0, value); }, 3},
        {"Subscribe with attribute 0", [&] { return client.Subscribe("IL", 0, value); }, 3},
        {"Unsubscribe with attribute 0", [&] { return client.Unsubscribe("DI1", 0); }, 3},
        {"Set with attribute 0", [&] { return client.Set("DI1", "1", 0); }, 3},
        {"Set of 299915 characters", [&] { return client.Set("S1", std::string(299915, 'x'), kVal); }, 5},
        {"name of 64 characters", [&] { return client.Get(std::string(64, 'N'), kVal, value); }, 5},
        {"Set of 299914 characters is sent", [&] { return client.Set("S1", std::string(299914, 'x'), kVal); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_What);
        EXPECT_EQ(c.m_Call(), c.m_Result);
    }
    done.store(true);
    server.Join();
}

TEST(RtdbClient, SuffixIsCutAndPasswordAndTerminateUseTheirCodes) {
    CFakeServer server;
    std::vector<CMessage> seen;
    server.Run([&](CFakeServer& s) {
        ASSERT_TRUE(s.AcceptPaired());
        for (int i = 0; i < 4; ++i) {
            CMessage request;
            ASSERT_TRUE(s.Answer("0", &request));
            seen.push_back(request);
        }
    });
    CRtdbClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", server.Port()));
    std::string value;
    // "DI1.Val" is sent as "DI1": the last dot is followed by exactly three characters. Attribute
    // 1 travels separately.
    EXPECT_EQ(client.Get("DI1.Val", kVal, value), 0);
    // Attribute 0 on "IL" is the one Get that is allowed through; it reads the configuration file.
    EXPECT_EQ(client.Get("IL", 0, value), 0);
    EXPECT_EQ(client.Login("pw"), 0);
    // Attribute 33 switches the request code to SetTerminate, and ".Ter" is cut by the same suffix
    // rule, so only "Machine" is sent.
    EXPECT_EQ(client.Set("Machine.Ter", "1", 33), 0);
    server.Join();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].m_Name, "DI1");
    EXPECT_EQ(seen[0].m_Header.m_Attribute, kVal);
    // No value is sent with a Get, so Length is 84 + 1 = 85.
    EXPECT_EQ(seen[0].m_Header.m_Length, 85);
    EXPECT_EQ(seen[1].m_Name, "IL");
    EXPECT_EQ(seen[1].m_Header.m_Attribute, 0);
    EXPECT_EQ(seen[2].m_Header.m_Code, rtdb::Password);
    EXPECT_EQ(seen[2].m_Name, "__Password");
    EXPECT_EQ(seen[3].m_Header.m_Code, rtdb::SetTerminate);
    EXPECT_EQ(seen[3].m_Name, "Machine");
}

// ActFor carries the name as its value, whatever it holds (the run-time
// judges it), and passes on the run-time's answer, an older run-time's
// "unknown request" included.
TEST(RtdbClient, ActForSendsTheNameAndPassesOnTheAnswer) {
    const struct {
        std::string m_Name;
        int32_t m_ReplyCode;
        int32_t m_Result;
        int32_t m_Expected;
    } cases[] = {
        {"opcua:alice", rtdb::ActFor, 0, 0},
        {"", rtdb::ActFor, 0, 0},
        {"web:" + std::string(200, 'x'), rtdb::ActFor, rtdb::ResultTooLargeData, rtdb::ResultTooLargeData},
        {"web:a\tb", rtdb::ActFor, rtdb::ResultWrongAttribute, rtdb::ResultWrongAttribute},
        {"opcua:alice", rtdb::ActFor, rtdb::ResultUnknownRequest, rtdb::ResultUnknownRequest},  // an older run-time
        {"opcua:alice", rtdb::Done, 0, rtdb::ResultMessageCorrupted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_Name.substr(0, 20) + " answered " + std::to_string(c.m_Result));
        CFakeServer server;
        CMessage seen;
        server.Run([&](CFakeServer& s) {
            ASSERT_TRUE(s.AcceptPaired());
            ASSERT_TRUE(CFakeServer::Read(s.m_Request, seen));
            s.Send(s.m_Request, rtdb::MakeReply(seen, c.m_ReplyCode, c.m_Result));
        });
        CRtdbClient client;
        ASSERT_TRUE(client.Connect("127.0.0.1", server.Port()));
        EXPECT_EQ(client.ActFor(c.m_Name), c.m_Expected);
        server.Join();
        EXPECT_EQ(seen.m_Header.m_Code, rtdb::ActFor);
        // ActFor carries the name in the value field; the name field stays empty and the attribute
        // is 0.
        EXPECT_EQ(seen.m_Name, "");
        EXPECT_EQ(seen.m_Header.m_Attribute, 0);
        EXPECT_EQ(seen.m_Value, c.m_Name);
    }
}

TEST(RtdbClient, TimedOutRequestsLateReplyIsNeverTakenForTheNextOne) {
    // The server is silent past the time-out (7); its late reply comes
    // either before the next request (it is drained) or right after it (it
    // is skipped because it answers another question).
    for (const bool lateBeforeNext : {true, false}) {
        SCOPED_TRACE(lateBeforeNext ? "late reply before the next request" : "late reply after it");
        CFakeServer server;
        std::atomic<bool> timedOut{false};
        server.Run([&](CFakeServer& s) {
            ASSERT_TRUE(s.AcceptPaired());
            CMessage first;
            ASSERT_TRUE(CFakeServer::Read(s.m_Request, first));
            const CMessage late = rtdb::MakeValueReply(first, rtdb::GetReply, 0, "stale");
            // In the first order, the late reply is sent only after the client has given up on
            // "A". The test thread then sleeps 200 ms so that it is already waiting when "B" is
            // sent, and DrainLateReplies must drop it.
            if (lateBeforeNext) {
                while (!timedOut.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                CFakeServer::Send(s.m_Request, late);
            }
            CMessage second;
            ASSERT_TRUE(CFakeServer::Read(s.m_Request, second));
            // In the second order, the stale reply arrives after "B" was sent but before B's own
            // reply. It answers request "A", and the client skips it because one late reply is
            // still owed.
            if (!lateBeforeNext) CFakeServer::Send(s.m_Request, late);
            CFakeServer::Send(s.m_Request, rtdb::MakeValueReply(second, rtdb::GetReply, 0, "fresh"));
            // A third request is answered normally.
            EXPECT_TRUE(s.Answer("third"));
        });
        CRtdbClient client;
        ASSERT_TRUE(client.Connect("127.0.0.1", server.Port()));
        std::string value;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(client.Get("A", kVal, value), rtdb::ResultReceiveTimeout);
        // A lower bound of 900 ms for the 1-second reply time-out leaves room for timer
        // granularity.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
        timedOut.store(true);
        if (lateBeforeNext) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(client.Get("B", kVal, value), 0);
        EXPECT_EQ(value, "fresh");
        EXPECT_EQ(client.Get("C", kVal, value), 0);
        EXPECT_EQ(value, "third");
        // A time-out does not end the session: later requests on the same connection still
        // succeed.
        EXPECT_TRUE(client.IsConnected());
    }
}

TEST(RtdbClient, GarbageRepliesAreRefusedWithoutCrashOrOverRead) {
    struct Case {
        const char* m_What;
        std::function<std::vector<uint8_t>(const CMessage&)> m_Reply;
        int32_t m_Result;
        bool m_StaysConnected;
    };
    auto encode = [](const CMessage& m) {
        std::vector<uint8_t> bytes;
        rtdb::EncodeMessage(m, bytes);
        return bytes;
    };
    auto withLength = [](std::vector<uint8_t> bytes, uint32_t length) {
        // Length sits in the first four bytes, big-endian, so this overwrites the Length field
        // only.
        PutBigEndian32(bytes.data(), length);
        return bytes;
    };
    const Case cases[] = {
        {"negative Length",
         [&](const CMessage& r) { return withLength(encode(rtdb::MakeValueReply(r, 2, 0, "1")), 0xFFFFFFFFu); },
         rtdb::ResultMessageCorrupted, false},
        {"huge Length",
         [&](const CMessage& r) { return withLength(encode(rtdb::MakeValueReply(r, 2, 0, "1")), 0x7FFFFFF0u); },
         rtdb::ResultMessageCorrupted, false},
        {"value without its NUL",
         [&](const CMessage& r) {
             auto bytes = encode(rtdb::MakeValueReply(r, 2, 0, "1"));
             // Overwrites everything from offset 84 to the end, the value and its NUL included, so
             // the value has no terminator within Length.
             std::fill(bytes.begin() + 84, bytes.end(), 'x');
             return bytes;
         },
         rtdb::ResultMessageCorrupted, true},
        {"name without its NUL",
         [&](const CMessage& r) {
             auto bytes = encode(rtdb::MakeValueReply(r, 2, 0, "1"));
             // Overwrites the range the case treats as the name field, so the name has no
             // terminator.
             std::fill(bytes.begin() + 20, bytes.begin() + 84, 'n');
             return bytes;
         },
         rtdb::ResultMessageCorrupted, true},
        {"result out of range",
         [&](const CMessage& r) { return encode(rtdb::MakeValueReply(r, 2, 4711, "")); },
         rtdb::ResultMessageCorrupted, true},
        {"reply of another kind",
         [&](const CMessage& r) { return encode(rtdb::MakeReply(r, rtdb::Done, 0)); },
         rtdb::ResultMessageCorrupted, true},
        {"half a header, then silence",
         [&](const CMessage& r) {
             auto bytes = encode(rtdb::MakeValueReply(r, 2, 0, "1"));
             // Ten bytes of a header and then nothing: the read times out (7). The stream may now
             // be out of step, but the client stays connected.
             bytes.resize(10);
             return bytes;
         },
         rtdb::ResultReceiveTimeout, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_What);
        CFakeServer server;
        server.Run([&](CFakeServer& s) {
            ASSERT_TRUE(s.AcceptPaired());
            CMessage request;
            ASSERT_TRUE(CFakeServer::Read(s.m_Request, request));
            CFakeServer::SendBytes(s.m_Request, c.m_Reply(request));
            // Only cases whose reply was read whole can be answered again; the timed-out case
            // leaves a half message on the stream.
            if (c.m_StaysConnected && c.m_Result != rtdb::ResultReceiveTimeout) {
                EXPECT_TRUE(s.Answer("ok"));
            }
        });
        CRtdbClient client;
        ASSERT_TRUE(client.Connect("127.0.0.1", server.Port()));
        std::string value = "untouched";
        EXPECT_EQ(client.Get("DI1", kVal, value), c.m_Result);
        // A failed Get leaves the caller's string as it was: "untouched" survives every case.
        EXPECT_EQ(value, "untouched");
        EXPECT_EQ(client.IsConnected(), c.m_StaysConnected);
        if (c.m_StaysConnected && c.m_Result != rtdb::ResultReceiveTimeout) {
            EXPECT_EQ(client.Get("DI2", kVal, value), 0);
            EXPECT_EQ(value, "ok");
        }
        client.Disconnect(false);
    }
}

TEST(RtdbClient, PasswordExpectedIsAFailureNotAValue) {
    CFakeServer server;
    server.Run([](CFakeServer& s) {
        ASSERT_TRUE(s.AcceptPaired());
        CMessage request;
        ASSERT_TRUE(CFakeServer::Read(s.m_Request, request));
        // JudgeLogin given a Get instead of a log-in yields the server's "password expected"
        // closing reply.
        const rtdb::CLoginVerdict verdict = rtdb::JudgeLogin(request, "secret");
        CFakeServer::Send(s.m_Request, verdict.m_Reply);
        EXPECT_TRUE(CFakeServer::PeerCloses(s.m_Request));
    });
    CCallbackLog log;
    CRtdbClient client;
    client.SetCallback(log.Callback());
    ASSERT_TRUE(client.Connect("127.0.0.1", server.Port()));
    std::string value;
    // That reply must become 9 and end the session. Its text must not be returned as the value or
    // reported as a GetReply callback.
    EXPECT_EQ(client.Get("DI1", kVal, value), rtdb::ResultWrongPassword);
    EXPECT_NE(value, "Password expected");
    EXPECT_FALSE(client.IsConnected());
    server.Join();
    for (const auto& e : log.Entries()) EXPECT_NE(e.m_Code, rtdb::GetReply);
}

TEST(RtdbClient, EventsAreDeliveredAndAcknowledged) {
    CFakeServer server;
    server.Run([](CFakeServer& s) {
        ASSERT_TRUE(s.AcceptPaired());
        // The empty value checks that an event with nothing in its value is still delivered, not
        // dropped.
        for (const char* value : {"1", "0", ""}) {
            CMessage event;
            ASSERT_EQ(rtdb::MakeEvent("DI1", kVal, value, event), 0);
            std::vector<uint8_t> bytes;
            rtdb::EncodeMessage(event, bytes);
            CFakeServer::SendBytes(s.m_Event, bytes);
            // The acknowledgement: the first 85 bytes exactly as sent.
            std::vector<uint8_t> ack(rtdb::kAcknowledgementSize);
            ASSERT_EQ(s.m_Event.ReceiveExactly(ack.data(), ack.size(), 5), ack.size());
            // The acknowledgement must be exactly the first 85 bytes of the event, byte for byte,
            // and arrive before the next event is sent.
            EXPECT_TRUE(std::equal(ack.begin(), ack.end(), bytes.begin()));
        }
        // A Done on the event connection is acknowledged and ignored.
        CMessage done;
        rtdb::MakeEvent("DI1", kVal, "ignored", done);
        done.m_Header.m_Code = rtdb::Done;
        CFakeServer::Send(s.m_Event, done);
        std::vector<uint8_t> ack(rtdb::kAcknowledgementSize);
        EXPECT_EQ(s.m_Event.ReceiveExactly(ack.data(), ack.size(), 5), ack.size());
        // Then the shutdown message.
        const auto shutdown = rtdb::MakeShutdownMessage();
        // The shutdown message ends the event connection in the way reported as "exited?". The
        // client then closes the request connection, which PeerCloses waits for.
        CFakeServer::SendBytes(s.m_Event, std::vector<uint8_t>(shutdown.begin(), shutdown.end()));
        EXPECT_TRUE(CFakeServer::PeerCloses(s.m_Request));
    });
    CCallbackLog log;
    CRtdbClient client;
    client.SetCallback(log.Callback());
    ASSERT_TRUE(client.Connect("127.0.0.1", server.Port()));
    ASSERT_TRUE(log.WaitFor(rtdb::Closed, "exited?"));
    server.Join();
    const auto entries = log.Entries();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].m_Name, "DI1.Val");
    EXPECT_EQ(entries[0].m_Value, "1");
    EXPECT_EQ(entries[1].m_Value, "0");
    EXPECT_EQ(entries[2].m_Value, "");
    EXPECT_EQ(entries[3].m_Name, "IL");
    EXPECT_FALSE(client.IsConnected());
}

TEST(RtdbClient, HostileEventsEndTheSessionWithoutCrash) {
    struct Case {
        const char* m_What;
        std::function<std::vector<uint8_t>()> m_Bytes;
        const char* m_Report;
    };
    auto event = [](int32_t attribute) {
        CMessage m;
        rtdb::MakeEvent("DI1", kVal, "1", m);
        m.m_Header.m_Attribute = attribute;
        std::vector<uint8_t> bytes;
        rtdb::EncodeMessage(m, bytes);
        return bytes;
    };
    const Case cases[] = {
        {"huge Length", [&] { auto b = event(kVal); b[0] = 0x7f; return b; }, "exited?"},
        {"Length below a header", [&] { auto b = event(kVal); b[2] = 0, b[3] = 20; return b; }, "exited?"},
        {"value without NUL", [&] { auto b = event(kVal); b.back() = 'x'; return b; }, "exited?"},
        {"unknown code", [&] { auto b = event(kVal); b[7] = 42; return b; }, "exited?"},
        {"attribute out of range counts as Closed", [&] { return event(34); }, "Disconnect"},
        {"peer hangs up mid-message", [&] { auto b = event(kVal); b.resize(50); return b; }, "exited?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_What);
        CFakeServer server;
        server.Run([&](CFakeServer& s) {
            ASSERT_TRUE(s.AcceptPaired());
            CFakeServer::SendBytes(s.m_Event, c.m_Bytes());
            // Closing the write side makes a truncated message end in end of stream rather than a
            // time-out.
            s.m_Event.Shutdown(SHUT_WR);
            EXPECT_TRUE(CFakeServer::PeerCloses(s.m_Request));
        });
        CCallbackLog log;
        CRtdbClient client;
        client.SetCallback(log.Callback());
        ASSERT_TRUE(client.Connect("127.0.0.1", server.Port()));
        EXPECT_TRUE(log.WaitFor(rtdb::Closed, c.m_Report));
        server.Join();
        EXPECT_FALSE(client.IsConnected());
        // No hostile event may reach the callback as an Event, not even partly decoded.
        for (const auto& e : log.Entries()) EXPECT_NE(e.m_Code, rtdb::Event);
    }
}

TEST(RtdbClient, DisconnectWithUnsubscribeAllSendsOneUnsubscribePerSubscription) {
    // From the caller's thread and from the event thread (a Closed event).
    for (const bool fromEventThread : {false, true}) {
        SCOPED_TRACE(fromEventThread ? "Closed event" : "Disconnect(true)");
        CFakeServer server;
        std::vector<CMessage> unsubscribes;
        std::atomic<bool> subscribed{false};
        server.Run([&](CFakeServer& s) {
            ASSERT_TRUE(s.AcceptPaired());
            for (int i = 0; i < 3; ++i) EXPECT_TRUE(s.Answer("5"));
            // The test looks at the table before the Closed event empties it.
            while (!subscribed.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (fromEventThread) {
                CMessage closed;
                // In the event-thread case, the Closed message (name "IL", attribute 0) arrives on
                // the event connection. The three Unsubscribes that follow are sent from the event
                // thread.
                rtdb::MakeEvent("IL", 0, "", closed);
                closed.m_Header.m_Code = rtdb::Closed;
                CFakeServer::Send(s.m_Event, closed);
            }
            for (int i = 0; i < 3; ++i) {
                CMessage request;
                ASSERT_TRUE(s.Answer("", &request));
                unsubscribes.push_back(request);
            }
            EXPECT_TRUE(CFakeServer::PeerCloses(s.m_Request));
        });
        CCallbackLog log;
        CRtdbClient client;
        client.SetCallback(log.Callback());
        ASSERT_TRUE(client.Connect("127.0.0.1", server.Port()));
        std::string value;
        EXPECT_EQ(client.Subscribe("DI1.Val", kVal, value), 0);
        EXPECT_EQ(client.Subscribe("Tank", kRaw, value), 0);
        EXPECT_EQ(client.Subscribe("IL", kTrc, value), 0);
        const auto table = client.Subscriptions();
        EXPECT_EQ(table.size(), 3u);
        EXPECT_EQ(table.count("DI1.Val"), 1u);
        EXPECT_EQ(table.count("Tank.Raw"), 1u);
        subscribed.store(true);
        if (fromEventThread)
            EXPECT_TRUE(log.WaitFor(rtdb::Closed, "Disconnect"));
        else
            client.Disconnect(true);
        server.Join();
        EXPECT_FALSE(client.IsConnected());
        EXPECT_TRUE(client.Subscriptions().empty());
        ASSERT_EQ(unsubscribes.size(), 3u);
        for (const CMessage& m : unsubscribes) EXPECT_EQ(m.m_Header.m_Code, rtdb::Unsubscribe);
        // Unsubscribes follow the table's key order: "DI1…" < "IL…" < "Tank…" in byte order. So
        // DI1 comes first, IL second and Tank third, each sent with its suffix cut.
        EXPECT_EQ(unsubscribes[0].m_Name, "DI1");
        EXPECT_EQ(unsubscribes[0].m_Header.m_Attribute, kVal);
        EXPECT_EQ(unsubscribes[1].m_Name, "IL");
        EXPECT_EQ(unsubscribes[2].m_Name, "Tank");
        EXPECT_EQ(unsubscribes[2].m_Header.m_Attribute, kRaw);
    }
}

TEST(RtdbClient, RequestsFromTwoThreadsNeverInterleave) {
    CFakeServer server;
    constexpr int kEach = 200;
    server.Run([&](CFakeServer& s) {
        ASSERT_TRUE(s.AcceptPaired());
        // Every request arrives whole (a mixed stream would break the
        // framing) and gets its own name back as the value.
        for (int i = 0; i < 2 * kEach; ++i) {
            CMessage request;
            ASSERT_TRUE(CFakeServer::Read(s.m_Request, request));
            CFakeServer::Send(s.m_Request, rtdb::MakeValueReply(request, rtdb::GetReply, 0, request.m_Name));
        }
    });
    CRtdbClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", server.Port()));
    auto work = [&](const std::string& prefix) {
        for (int i = 0; i < kEach; ++i) {
            const std::string name = prefix + std::to_string(i);
            std::string value;
            EXPECT_EQ(client.Get(name, kVal, value), 0);
            EXPECT_EQ(value, name);
        }
    };
    std::thread other(work, "B");
    work("A");
    other.join();
    server.Join();
}

TEST(RtdbClient, DestroyingAConnectedClientStopsItsEventThread) {
    // The event thread is blocked in a receive and the callback is running
    // or not: the destructor must wake it and wait for it.
    for (int round = 0; round < 3; ++round) {
        CFakeServer server;
        server.Run([](CFakeServer& s) {
            ASSERT_TRUE(s.AcceptPaired());
            CMessage event;
            rtdb::MakeEvent("DI1", kVal, "1", event);
            CFakeServer::Send(s.m_Event, event);
            EXPECT_TRUE(CFakeServer::PeerCloses(s.m_Request));
        });
        std::atomic<int> calls{0};
        {
            CRtdbClient client;
            client.SetCallback([&](int32_t, const std::string&, const std::string&, void*) {
                ++calls;
                std::this_thread::sleep_for(std::chrono::milliseconds(round * 20));
            });
            ASSERT_TRUE(client.Connect("127.0.0.1", server.Port()));
            if (round == 2) {
                while (calls.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        // Joined only after the client is gone: the script's PeerCloses returns once the
        // destructor has closed the request connection.
        server.Join();
    }
}

TEST(RtdbClient, CallbackOnTheEventThreadMayDisconnect) {
    CFakeServer server;
    server.Run([](CFakeServer& s) {
        ASSERT_TRUE(s.AcceptPaired());
        CMessage event;
        rtdb::MakeEvent("DI1", kVal, "1", event);
        CFakeServer::Send(s.m_Event, event);
        EXPECT_TRUE(CFakeServer::PeerCloses(s.m_Request));
    });
    CRtdbClient client;
    std::atomic<bool> disconnected{false};
    client.SetCallback([&](int32_t code, const std::string&, const std::string&, void*) {
        if (code == rtdb::Event) {
            // Disconnect(true) called on the event thread must not join that thread. With no
            // subscriptions it sends nothing before closing.
            client.Disconnect(true);
            disconnected.store(true);
        }
    });
    ASSERT_TRUE(client.Connect("127.0.0.1", server.Port()));
    server.Join();
    // Disconnect returned on the event thread (it did not wait for itself).
    for (int i = 0; i < 500 && !disconnected.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(disconnected.load());
    EXPECT_FALSE(client.IsConnected());
    // And it can connect again afterwards.
    CFakeServer second;
    second.Run([](CFakeServer& s) { ASSERT_TRUE(s.AcceptPaired()); });
    // Reconnecting from the test thread after a Disconnect that ran on the event thread must work;
    // the second server only has to pair.
    EXPECT_TRUE(client.Connect("127.0.0.1", second.Port()));
    second.Join();
}

}  // namespace
}  // namespace rn
