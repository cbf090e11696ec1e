// The pairing stage alone, driven step by step: connections are accepted and
// examined exactly when the test says, so races between a legacy client that
// speaks and a pairing client that connects at the same moment can be laid
// out one by one.
#include "core/server/session_pairing.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "core/model/rtdb.h"
#include "core/server/ip_server.h"

namespace rn {
namespace {

using namespace std::chrono_literals;

// Starts no threads: records each session it is asked for.
class CRecordingHost : public CPairingHost {
public:
    struct CStarted {
        std::string m_Token;
        uint16_t m_ClientPort = 0;  // the client's end of the request connection
        CIPServer* m_Session = nullptr;
    };

    CRecordingHost() {
        m_Listen.Create();
        m_Listen.Bind(CSocketAddress(INADDR_LOOPBACK, 0));
        m_Listen.Listen(CBlockingSocket::kMaxBacklog);
        m_Listen.SetNonBlocking(true);
        CSocketAddress address;
        m_Listen.GetSockName(address);
        m_Port = address.Port();
    }

    CIPServer* StartSession(CBlockingSocket requestSocket, CBlockingSocket eventSocket,
                            const rtdb::CMessage&, const std::string& token) override {
        CStarted started;
        started.m_Token = token;
        CSocketAddress peer;
        requestSocket.GetPeerName(peer);
        started.m_ClientPort = peer.Port();
        m_Sessions.push_back(std::make_unique<CIPServer>(std::move(requestSocket), std::move(eventSocket),
                                                         std::string(), m_Rtdb, m_Listener));
        started.m_Session = m_Sessions.back().get();
        m_Started.push_back(started);
        return started.m_Session;
    }
    bool TokenInUse(const std::string&) override { return false; }
    void AcceptWaiting() override {
        for (;;) {
            CBlockingSocket accepted;
            CSocketAddress peer;
            try {
                if (!m_Listen.Accept(accepted, peer)) continue;
            } catch (const CBlockingSocketException&) {
                return;  // nothing more waiting
            }
            m_Pairing->Add(std::move(accepted), peer.Address());
        }
    }

    // A client connection to the pairing stage (not accepted yet).
    CBlockingSocket Connect() {
        CBlockingSocket socket;
        socket.Create();
        socket.Connect(CSocketAddress(INADDR_LOOPBACK, m_Port));
        return socket;
    }

    CRtdb m_Rtdb;
    CIPListener m_Listener;  // never started; the sessions only name it
    CBlockingSocket m_Listen;
    uint16_t m_Port = 0;
    CSessionPairing* m_Pairing = nullptr;
    std::vector<CStarted> m_Started;
    std::vector<std::unique_ptr<CIPServer>> m_Sessions;
};

class SessionPairingTest : public ::testing::Test {
protected:
    SessionPairingTest() : m_Pairing(m_Host) { m_Host.m_Pairing = &m_Pairing; }

    static void Send(CBlockingSocket& socket, const rtdb::CMessage& message) {
        std::vector<uint8_t> bytes;
        ASSERT_EQ(rtdb::EncodeMessage(message, bytes), rtdb::ResultOk);
        socket.SendAll(bytes.data(), bytes.size(), 5);
    }
    static void SendPair(CBlockingSocket& socket, int32_t connection, const std::string& token) {
        rtdb::CMessage pair;
        ASSERT_EQ(rtdb::MakePairRequest(connection, token, pair), rtdb::ResultOk);
        Send(socket, pair);
    }
    static void SendGet(CBlockingSocket& socket) {
        rtdb::CMessage get;
        ASSERT_EQ(rtdb::MakeRequest(rtdb::Get, "IL", 31, "", get), rtdb::ResultOk);
        Send(socket, get);
    }
    static uint16_t LocalPort(const CBlockingSocket& socket) {
        CSocketAddress address;
        socket.GetSockName(address);
        return address.Port();
    }
    // Accepts what waits and examines it, as one round of the accept thread.
    void Round() {
        m_Host.AcceptWaiting();
        m_Pairing.Examine();
    }
    // The session started for `token`, or null.
    const CRecordingHost::CStarted* SessionOf(const std::string& token) const {
        for (const auto& started : m_Host.m_Started)
            if (started.m_Token == token) return &started;
        return nullptr;
    }

    CRecordingHost m_Host;
    CSessionPairing m_Pairing;
};

// A legacy client with a request connection only speaks; in the same moment a
// pairing client connects and sends its Pair, and its connection is still in
// the listening socket. It is accepted only because the legacy client spoke,
// so it holds its Pair before the pairing stage ever looked at it: it must be
// paired by its token, not bound as the legacy client's event connection.
TEST_F(SessionPairingTest, PairingClientAcceptedWhileALegacyClientSpeaksKeepsItsPair) {
    CBlockingSocket legacy = m_Host.Connect();
    Round();  // accepted, silent

    const std::string token = rtdb::NewPairToken();
    CBlockingSocket request = m_Host.Connect();
    SendPair(request, rtdb::kPairRequestConnection, token);
    SendGet(legacy);
    // The accept thread woke for the legacy client's request alone; the
    // pairing client's connection is taken in only because it spoke.
    m_Pairing.Examine();

    CBlockingSocket event = m_Host.Connect();
    SendPair(event, rtdb::kPairEventConnection, token);
    Round();

    const CRecordingHost::CStarted* paired = SessionOf(token);
    ASSERT_NE(paired, nullptr) << "the pairing client's request connection was taken by another session";
    EXPECT_EQ(paired->m_ClientPort, LocalPort(request));
    const CRecordingHost::CStarted* old = SessionOf("");
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->m_ClientPort, LocalPort(legacy));
    EXPECT_EQ(m_Pairing.PendingCount(), 0u) << "the legacy client has no event connection to wait for";
}

// The same race one step later: the pairing client's connection was accepted
// and looked at while it was still silent, then the legacy client spoke, and
// the Pair arrives just after. A lone candidate that young is not bound: once
// it speaks it drops out, and it is paired by its token.
TEST_F(SessionPairingTest, YoungLoneCandidateThatSpeaksIsNotBound) {
    CBlockingSocket legacy = m_Host.Connect();
    const std::string token = rtdb::NewPairToken();
    CBlockingSocket request = m_Host.Connect();
    Round();  // both accepted, both silent
    SendGet(legacy);
    Round();  // the legacy session starts; its lone candidate is young
    SendPair(request, rtdb::kPairRequestConnection, token);
    CBlockingSocket event = m_Host.Connect();
    SendPair(event, rtdb::kPairEventConnection, token);
    Round();

    const CRecordingHost::CStarted* paired = SessionOf(token);
    ASSERT_NE(paired, nullptr) << "the pairing client was bound as a legacy event connection";
    EXPECT_EQ(paired->m_ClientPort, LocalPort(request));
}

// A legacy client's own event connection is bound once it has stayed silent
// for the quiet time, and not before.
TEST_F(SessionPairingTest, LegacyEventConnectionIsBoundAfterTheQuietTime) {
    CBlockingSocket legacyRequest = m_Host.Connect();
    CBlockingSocket legacyEvent = m_Host.Connect();
    Round();
    SendGet(legacyRequest);
    Round();
    ASSERT_EQ(m_Host.m_Started.size(), 1u);
    EXPECT_EQ(m_Pairing.PendingCount(), 2u) << "bound before the quiet time";
    std::this_thread::sleep_for(CSessionPairing::kQuietBeforeBind + 5ms);
    m_Pairing.Examine();
    EXPECT_EQ(m_Pairing.PendingCount(), 0u) << "the event connection was not bound";
}

// Many legacy clients that open all their connections first and then speak
// at once are all bound to their own event connections (each request's lone
// candidate is settled from the last one down).
TEST_F(SessionPairingTest, ManyLegacyClientsSpeakingAtOnceAreAllBound) {
    constexpr int kClients = 200;
    std::vector<CBlockingSocket> requests, events;
    for (int i = 0; i < kClients; ++i) {
        requests.push_back(m_Host.Connect());
        events.push_back(m_Host.Connect());
    }
    Round();
    for (auto& request : requests) SendGet(request);
    Round();
    EXPECT_EQ(m_Host.m_Started.size(), static_cast<std::size_t>(kClients));
    std::this_thread::sleep_for(CSessionPairing::kQuietBeforeBind + 5ms);
    m_Pairing.Examine();
    EXPECT_EQ(m_Pairing.PendingCount(), 0u);
}

}  // namespace
}  // namespace rn
