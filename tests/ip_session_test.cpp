// The RTDB server inside this process, over a database of test objects whose
// attributes the test changes itself: events, their merging, clients that stop
// acknowledging, subscriptions of ended sessions, hostile clients.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <latch>
#include <map>
#include <mutex>
#include <thread>

#include "core/model/rtdb.h"
#include "core/server/ip_server.h"
#include "tests/support/hostile_clients.h"
#include "tests/support/rtdb_test_client.h"

namespace rn {
namespace {

using namespace std::chrono_literals;
using test::CRtdbTestClient;

// An object whose every attribute 0..33 reads as the text last set.
class CTestItem : public CItem {
public:
    explicit CTestItem(const std::string& name) : CItem(name) {}

    bool GetAttribute(int code, std::string& out) override {
        std::lock_guard lock(m_Mutex);
        const auto it = m_Values.find(code);
        out = it == m_Values.end() ? "0" : it->second;
        return code >= 0 && code < kAttrCount;
    }
    bool SetAttribute(int code, const std::string& text) override {
        if (code < 0 || code >= kAttrCount) return false;
        Change(code, text);
        return true;
    }
    // Changes an attribute and tells its subscribers, as an object does.
    void Change(int code, const std::string& text) {
        {
            std::lock_guard lock(m_Mutex);
            m_Values[code] = text;
        }
        NotifyAttributeChanged(code);
    }

private:
    std::mutex m_Mutex;  // guards m_Values
    std::map<int, std::string> m_Values;
};

constexpr int kVal = 1;

class IpSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 20; ++i) {
            const std::string name = "T" + std::to_string(i);
            std::unique_ptr<CItem> item = std::make_unique<CTestItem>(name);
            m_Items.push_back(static_cast<CTestItem*>(item.get()));
            ASSERT_TRUE(m_Rtdb.Register(name, item));
        }
        m_Port = test::FindFreePort();
        ASSERT_TRUE(m_Listener.Start(m_Rtdb, m_Port, ""));
    }
    void TearDown() override { m_Listener.Stop(); }

    // Waits (bounded) until the server has `count` live sessions.
    bool WaitForSessions(int count) {
        for (int i = 0; i < 500; ++i) {
            if (m_Listener.SessionCount() == count) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    CRtdb m_Rtdb;
    CIPListener m_Listener;  // stopped before the RTDB goes
    std::vector<CTestItem*> m_Items;
    uint16_t m_Port = 0;
};

TEST_F(IpSessionTest, EventCarriesTheLatestValueOfABurst) {
    CRtdbTestClient client;
    ASSERT_TRUE(client.Connect(m_Port));
    std::string value;
    ASSERT_EQ(client.Subscribe("T0", kVal, value), 0);
    EXPECT_EQ(value, "0");

    for (int i = 1; i <= 100; ++i) m_Items[0]->Change(kVal, std::to_string(i));
    int events = 0;
    rtdb::CMessage event;
    while (client.ReceiveEvent(event)) {
        ++events;
        EXPECT_EQ(event.m_Name, "T0");
        EXPECT_EQ(event.m_Header.m_Attribute, kVal);
        if (event.m_Value == "100") break;
    }
    EXPECT_EQ(event.m_Value, "100");
    EXPECT_LE(events, 100);
}

TEST_F(IpSessionTest, ClientThatNeverAcknowledgesBlocksNoChangeAndLosesNothing) {
    // 20 objects x 30 attributes = 600 subscriptions: more than the queue's
    // 500 slots, so the overflow set is used.
    CRtdbTestClient client;
    ASSERT_TRUE(client.Connect(m_Port));
    std::string value;
    for (CTestItem* item : m_Items)
        for (int code = 1; code <= 30; ++code)
            ASSERT_EQ(client.Subscribe(item->GetName(), code, value), 0);

    // Take the first event and do not acknowledge it: the event thread now
    // waits for this client for good.
    m_Items[0]->Change(kVal, "first");
    rtdb::CMessage event;
    ASSERT_TRUE(client.ReceiveEvent(event, false));

    auto changer = std::async(std::launch::async, [this] {
        for (int round = 0; round < 10; ++round)
            for (CTestItem* item : m_Items)
                for (int code = 1; code <= 30; ++code)
                    item->Change(code, item->GetName() + "/" + std::to_string(code) + "/" +
                                           std::to_string(round));
    });
    if (changer.wait_for(30s) != std::future_status::ready) {
        ADD_FAILURE() << "a change was blocked by a client that does not acknowledge";
        std::_Exit(1);  // the blocked thread cannot be ended any other way
    }
    // Requests of the same session are still answered.
    EXPECT_EQ(client.Get("T3", 7, value), 0);
    EXPECT_EQ(value, "T3/7/9");

    // Acknowledge the first event; then every subscribed attribute must
    // arrive with its final value.
    std::array<uint8_t, rtdb::kAcknowledgementSize> ack{};
    rtdb::CMessage request;
    std::vector<uint8_t> bytes;
    rtdb::MakeEvent("T0", kVal, "first", request);
    rtdb::EncodeMessage(request, bytes);
    rtdb::MakeAcknowledgement(bytes.data(), bytes.size(), ack);
    ASSERT_EQ(client.EventSocket().SendAll(ack.data(), ack.size(), 5), ack.size());

    std::map<std::pair<std::string, int>, std::string> latest;
    int final = 0;
    while (final < 600 && client.ReceiveEvent(event)) {
        auto& last = latest[{event.m_Name, event.m_Header.m_Attribute}];
        const std::string expected =
            event.m_Name + "/" + std::to_string(event.m_Header.m_Attribute) + "/9";
        if (last != expected && event.m_Value == expected) ++final;
        last = event.m_Value;
    }
    EXPECT_EQ(final, 600) << "changes were lost";
}

TEST_F(IpSessionTest, SubscriptionsVanishWhenTheClientDisconnects) {
    CRtdbTestClient client;
    ASSERT_TRUE(client.Connect(m_Port));
    std::string value;
    ASSERT_EQ(client.Subscribe("T1", kVal, value), 0);
    ASSERT_EQ(client.Subscribe("T1", 5, value), 0);
    ASSERT_EQ(client.Subscribe("T2", kVal, value), 0);
    ASSERT_TRUE(WaitForSessions(1));
    const CServer* session = m_Listener.Sessions().at(0);
    EXPECT_EQ(m_Items[1]->Subscribers().CountOf(const_cast<CServer*>(session), kVal), 1);

    client.Close();
    ASSERT_TRUE(WaitForSessions(0));
    // The pointer is only compared, never followed.
    EXPECT_EQ(m_Items[1]->Subscribers().CountOf(const_cast<CServer*>(session), kVal), 0);
    EXPECT_EQ(m_Items[1]->Subscribers().CountOf(const_cast<CServer*>(session), 5), 0);
    EXPECT_EQ(m_Items[2]->Subscribers().CountOf(const_cast<CServer*>(session), kVal), 0);
    // A change after the end reaches no ended session.
    m_Items[1]->Change(kVal, "after");
}

TEST_F(IpSessionTest, UnsubscribeEndsTheEvents) {
    CRtdbTestClient client;
    ASSERT_TRUE(client.Connect(m_Port));
    std::string value;
    ASSERT_EQ(client.Subscribe("T4", kVal, value), 0);
    rtdb::CMessage reply;
    ASSERT_TRUE(client.Request(rtdb::Unsubscribe, "T4", kVal, "", reply));
    EXPECT_EQ(reply.m_Header.m_Code, rtdb::Done);
    EXPECT_EQ(reply.m_Header.m_Result, 0);
    ASSERT_TRUE(client.Request(rtdb::Unsubscribe, "Nobody", kVal, "", reply));
    EXPECT_EQ(reply.m_Header.m_Result, rtdb::ResultUnknownObject);

    m_Items[4]->Change(kVal, "unseen");
    EXPECT_FALSE(client.ReceiveEvent(reply, true, 1));
}

TEST_F(IpSessionTest, HostileClientsLeaveOtherSessionsAndTheirSubscriptions) {
    CRtdbTestClient victim;
    ASSERT_TRUE(victim.Connect(m_Port));
    std::string value;
    ASSERT_EQ(victim.Subscribe("T5", kVal, value), 0);

    std::vector<std::unique_ptr<CRtdbTestClient>> held;  // kept open to the end
    int round = 0;
    for (const test::CHostileCase& hostile : test::HostileCases()) {
        SCOPED_TRACE(hostile.m_Name);
        held.push_back(std::make_unique<CRtdbTestClient>());
        test::PlayHostileCase(hostile, m_Port, *held.back());

        // The victim is still served and still subscribed.
        EXPECT_EQ(victim.Get("IL", 31, value), 0);
        const std::string text = "round " + std::to_string(++round);
        m_Items[5]->Change(kVal, text);
        rtdb::CMessage event;
        ASSERT_TRUE(victim.ReceiveEvent(event));
        EXPECT_EQ(event.m_Value, text);

        // A new client is paired correctly afterwards.
        CRtdbTestClient fresh;
        ASSERT_TRUE(fresh.Connect(m_Port));
        EXPECT_EQ(fresh.Get("IL", 31, value), 0);
        EXPECT_EQ(value, "7.2.1");
    }
}

TEST_F(IpSessionTest, StopEndsEverySessionAndDropsItsSubscriptions) {
    CRtdbTestClient clients[3];
    std::string value;
    for (auto& client : clients) {
        ASSERT_TRUE(client.Connect(m_Port));
        ASSERT_EQ(client.Subscribe("T6", kVal, value), 0);
    }
    ASSERT_TRUE(WaitForSessions(3));
    const std::vector<const CServer*> sessions = m_Listener.Sessions();
    m_Listener.Stop();
    for (auto& client : clients) EXPECT_TRUE(client.ReceiveShutdown());
    for (const CServer* session : sessions)
        EXPECT_EQ(m_Items[6]->Subscribers().CountOf(const_cast<CServer*>(session), kVal), 0);
    EXPECT_EQ(m_Listener.SessionCount(), 0);
    m_Items[6]->Change(kVal, "after stop");
}

TEST_F(IpSessionTest, ValuesTooLongToTravelAreRefusedWithAResult) {
    struct Case {
        std::size_t m_Size;
        int32_t m_Result;
        int32_t m_Length;
    };
    const Case cases[] = {
        {299913, 0, 85 + 299913 + 1},  // the request's 85 + value + NUL still fits
        {299999, 0, 85 + 299999},      // the longest value: Length is capped at 300084
        {300000, rtdb::ResultTooLargeData, 85},
        {400000, rtdb::ResultTooLargeData, 85},
    };
    CRtdbTestClient client;
    ASSERT_TRUE(client.Connect(m_Port));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_Size);
        m_Items[7]->Change(kVal, std::string(c.m_Size, 'v'));
        for (int32_t code : {rtdb::Get, rtdb::Subscribe}) {
            rtdb::CMessage reply;
            ASSERT_TRUE(client.Request(code, "T7", kVal, "", reply));
            EXPECT_EQ(reply.m_Header.m_Result, c.m_Result);
            EXPECT_EQ(reply.m_Header.m_Length, c.m_Length);
            EXPECT_EQ(reply.m_Value.size(), c.m_Result == 0 ? c.m_Size : 0u);
        }
    }
    // An event whose value cannot travel is left out, and the events after
    // it still come. (The subscriptions to T7 above may send events first.)
    std::string value;
    ASSERT_EQ(client.Subscribe("T8", kVal, value), 0);
    ASSERT_EQ(client.Subscribe("T9", kVal, value), 0);
    m_Items[8]->Change(kVal, std::string(300000, 'x'));
    m_Items[9]->Change(kVal, "marker");
    auto nextOtherThanT7 = [&client](rtdb::CMessage& event) {
        while (client.ReceiveEvent(event))
            if (event.m_Name != "T7") return true;
        return false;
    };
    rtdb::CMessage event;
    ASSERT_TRUE(nextOtherThanT7(event));
    EXPECT_EQ(event.m_Name, "T9");
    EXPECT_EQ(event.m_Value.size(), 6u);
    m_Items[8]->Change(kVal, "short");
    ASSERT_TRUE(nextOtherThanT7(event));
    EXPECT_EQ(event.m_Name, "T8");
    EXPECT_EQ(event.m_Value.size(), 5u);
}

TEST_F(IpSessionTest, StopReturnsWhileAClientDoesNotReadItsEvents) {
    CRtdbTestClient client;
    ASSERT_TRUE(client.Connect(m_Port, true, 2048));
    std::string value;
    ASSERT_EQ(client.Subscribe("T10", kVal, value), 0);
    // Events far larger than what the connection can hold: the event thread
    // is left blocked in its send.
    for (int i = 0; i < 3; ++i) m_Items[10]->Change(kVal, std::string(299000, 'a' + i));
    std::this_thread::sleep_for(200ms);

    auto stop = std::async(std::launch::async, [this] { m_Listener.Stop(); });
    if (stop.wait_for(30s) != std::future_status::ready) {
        ADD_FAILURE() << "Stop waited for a client that does not read";
        std::_Exit(1);
    }
    EXPECT_EQ(m_Listener.SessionCount(), 0);
}

TEST_F(IpSessionTest, SecondStartInTheProcessIsANoOp) {
    CIPListener second;
    const uint16_t other = test::FindFreePort();
    EXPECT_TRUE(second.Start(m_Rtdb, other, ""));
    EXPECT_FALSE(second.IsListening());
    CRtdbTestClient client;
    EXPECT_FALSE(client.Connect(other));
}

TEST(IpListenerTest, PortInUseFailsTheStart) {
    CBlockingSocket occupier;
    occupier.Create();
    occupier.Bind(CSocketAddress(INADDR_ANY, 0));
    occupier.Listen();
    CSocketAddress address;
    occupier.GetSockName(address);

    CRtdb rtdb;
    CIPListener listener;
    EXPECT_FALSE(listener.Start(rtdb, address.Port(), ""));
    // A failed start leaves the server free to start elsewhere.
    EXPECT_TRUE(listener.Start(rtdb, test::FindFreePort(), ""));
    EXPECT_TRUE(listener.IsListening());
    listener.Stop();
}


// Pairing of the two connections of each session. Short limits, so that what
// must be refused is refused within a test's patience.
class IpPairingTest : public ::testing::TestWithParam<std::string> {
protected:
    static constexpr int kClients = 50;

    void SetUp() override {
        for (int i = 0; i < kClients; ++i) {
            const std::string name = "C" + std::to_string(i);
            std::unique_ptr<CItem> item = std::make_unique<CTestItem>(name);
            ASSERT_TRUE(m_Rtdb.Register(name, item));
        }
        CPairingLimits limits;
        limits.m_PairWait = 1s;
        limits.m_LegacyBindWait = 2s;
        limits.m_SilentWait = 3s;
        m_Listener.SetPairingLimits(limits);
        m_Port = test::FindFreePort();
        ASSERT_TRUE(m_Listener.Start(m_Rtdb, m_Port, GetParam()));
    }
    void TearDown() override { m_Listener.Stop(); }

    // Logs in when the server has a password; false when refused.
    bool LogIn(CRtdbTestClient& client) {
        return GetParam().empty() || client.Login(GetParam()) == rtdb::Done;
    }

    enum class Outcome { Works, Refused, Crossed, Hung };

    // One client's whole life: connect, log in, subscribe to its own object,
    // write it, read it, and take the event of its own write. Anything that
    // names another client's object, or an event on the request connection,
    // is a crossing.
    Outcome PlayClient(int index, bool paired, std::latch& start) {
        const std::string own = "C" + std::to_string(index);
        const std::string written = "written by " + own;
        CRtdbTestClient client;
        start.arrive_and_wait();
        if (!(paired ? client.ConnectPaired(m_Port) : client.Connect(m_Port))) return Outcome::Refused;
        auto gone = [&client] {
            return client.RequestConnectionClosed(2) ? Outcome::Refused : Outcome::Hung;
        };
        if (!LogIn(client)) return gone();
        rtdb::CMessage reply;
        for (int32_t code : {rtdb::Subscribe, rtdb::Set, rtdb::Get}) {
            if (!client.Request(code, own, kVal, code == rtdb::Set ? written : "", reply)) return gone();
            if (reply.m_Name != own || reply.m_Header.m_Code == rtdb::Event) return Outcome::Crossed;
            if (reply.m_Header.m_Result != 0) return Outcome::Crossed;
        }
        if (reply.m_Value != written) return Outcome::Crossed;
        rtdb::CMessage event;
        if (!client.ReceiveEvent(event)) return gone();
        if (event.m_Name != own || event.m_Value != written) return Outcome::Crossed;
        return Outcome::Works;
    }

    std::map<Outcome, int> PlayAtOnce(bool paired) {
        std::latch start(kClients);
        std::vector<std::future<Outcome>> outcomes;
        for (int i = 0; i < kClients; ++i)
            outcomes.push_back(std::async(std::launch::async, [this, i, paired, &start] {
                return PlayClient(i, paired, start);
            }));
        std::map<Outcome, int> counts;
        for (auto& outcome : outcomes) ++counts[outcome.get()];
        return counts;
    }

    CRtdb m_Rtdb;
    CIPListener m_Listener;
    uint16_t m_Port = 0;
};

TEST_P(IpPairingTest, FiftyPairingClientsAtOnceEachGetOnlyTheirOwnData) {
    auto counts = PlayAtOnce(true);
    EXPECT_EQ(counts[Outcome::Works], kClients);
    EXPECT_EQ(counts[Outcome::Crossed], 0);
}

TEST_P(IpPairingTest, FiftyLegacyClientsAtOnceWorkOrAreRefusedButNeverCross) {
    auto counts = PlayAtOnce(false);
    EXPECT_EQ(counts[Outcome::Crossed], 0);
    EXPECT_EQ(counts[Outcome::Hung], 0);
    EXPECT_EQ(counts[Outcome::Works] + counts[Outcome::Refused], kClients);
    // Afterwards, one at a time, legacy clients work as always.
    std::latch start(1);
    EXPECT_EQ(PlayClient(0, false, start), Outcome::Works);
}

TEST_P(IpPairingTest, InterleavedLegacyConnectionsAreRefusedNotCrossed) {
    // Two legacy clients whose connections arrive as A's request, B's
    // request, A's events, B's events: nothing tells which event connection
    // is whose.
    const CSocketAddress server(INADDR_LOOPBACK, m_Port);
    CBlockingSocket requestA, requestB, eventA, eventB;
    for (CBlockingSocket* s : {&requestA, &requestB, &eventA, &eventB}) {
        s->Create();
        s->ConnectWithTimeout(server, 5);
    }
    CRtdbTestClient a, b;  // only used to speak on the raw sockets
    a.RequestSocket() = std::move(requestA);
    a.EventSocket() = std::move(eventA);
    b.RequestSocket() = std::move(requestB);
    b.EventSocket() = std::move(eventB);
    // Requests are answered on the connection they came on at once.
    ASSERT_TRUE(LogIn(a));
    ASSERT_TRUE(LogIn(b));
    std::string value;
    ASSERT_EQ(a.Subscribe("C1", kVal, value), 0);
    ASSERT_EQ(b.Subscribe("C2", kVal, value), 0);
    ASSERT_EQ(a.Set("C1", kVal, "secret of A"), 0);
    // No event reaches either client; both are refused.
    rtdb::CMessage event;
    EXPECT_FALSE(b.ReceiveEvent(event, true, 3));
    EXPECT_FALSE(a.ReceiveEvent(event, true, 1));
    EXPECT_TRUE(a.RequestConnectionClosed());
    EXPECT_TRUE(b.RequestConnectionClosed());
}

TEST_P(IpPairingTest, PairWithoutPartnerDuplicateOrMalformedIsClosed) {
    const std::string token = test::MakePairToken();
    std::string badToken = token;
    badToken[0] = 'G';
    std::vector<uint8_t> malformed = test::PairBytes(rtdb::kPairRequestConnection, token);
    malformed[20] = 'x';  // a name where none belongs
    struct Case {
        const char* m_Name;
        std::vector<uint8_t> m_Bytes;
    };
    const Case cases[] = {
        {"no partner", test::PairBytes(rtdb::kPairRequestConnection, test::MakePairToken())},
        {"event side without partner", test::PairBytes(rtdb::kPairEventConnection, test::MakePairToken())},
        {"name in a Pair", malformed},
        {"Pair cut short", std::vector<uint8_t>(malformed.begin(), malformed.begin() + 50)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_Name);
        CRtdbTestClient client;
        ASSERT_TRUE(client.Connect(m_Port, false));
        ASSERT_TRUE(client.SendRaw(c.m_Bytes));
        EXPECT_TRUE(client.RequestConnectionClosed());
    }
    EXPECT_TRUE(test::PairBytes(rtdb::kPairRequestConnection, badToken).empty());

    // A token already in use by a session: the newcomer is closed and the
    // session goes on.
    CRtdbTestClient first, second;
    ASSERT_TRUE(first.ConnectPaired(m_Port, token));
    EXPECT_FALSE(second.ConnectPaired(m_Port, token));
    ASSERT_TRUE(LogIn(first));
    std::string value;
    EXPECT_EQ(first.Get("IL", 31, value), 0);
    EXPECT_EQ(m_Listener.SessionCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(Passwords, IpPairingTest, ::testing::Values("", "pa55"),
                         [](const auto& info) { return info.param.empty() ? "Open" : "Password"; });

}  // namespace
}  // namespace rn
