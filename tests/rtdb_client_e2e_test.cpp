// CRtdbClient against the real Runnoch program: names and attributes as
// sent, the local refusals next to what the server answers, the log-in,
// events through the callback, unsubscribing, and the server's shutdown.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/rtdb_client.h"
#include "tests/support/callback_log.h"
#include "tests/support/rtdb_test_client.h"
#include "tests/support/runnoch_process.h"

namespace rn {
namespace {

using test::CCallbackLog;
using test::CRunnochProcess;

// Attribute codes as the server numbers them. kRaw is the one written to drive an input, as the
// raw write followed by a read of kVal shows below.
constexpr int kVal = 1, kCnR = 10, kTrc = 27, kVer = 31, kRaw = 32;

// Two digital inputs and one digital output, so the count of objects read below is "3". Each test
// gets its own server started with this text.
const char* const kConfiguration = "H TARVENHOLT\nDI x y DI1\nDI x y DI2\nDO x y DO1\nEND\n";

class RtdbClientE2eTest : public ::testing::Test {
protected:
    // Empty here, and the password fixture overrides it. SetUp, unlike a constructor, reaches the
    // override, so the derived fixture's server starts with "secret".
    virtual std::string Password() const { return std::string(); }
    void SetUp() override { ASSERT_TRUE(m_Runnoch.Start(Password())) << m_Runnoch.Error(); }
    // Some tests stop the server themselves to watch the shutdown, so Stop is only tried while it
    // still runs.
    void TearDown() override {
        if (m_Runnoch.Running()) {
            EXPECT_TRUE(m_Runnoch.Stop()) << m_Runnoch.Error();
        }
    }
    CRunnochProcess m_Runnoch{kConfiguration};
};

class RtdbClientPasswordE2eTest : public RtdbClientE2eTest {
protected:
    std::string Password() const override { return "secret"; }
};

TEST_F(RtdbClientE2eTest, RequestsAndRefusals) {
    CRtdbClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", m_Runnoch.Port()));
    // One step of the table: m_Get picks Get or Set, and m_Result is the code the client call must
    // return.
    struct Case {
        const char* m_What;
        bool m_Get;
        const char* m_Name;
        int32_t m_Attribute;
        std::string m_Value;  // written, or expected when read
        int32_t m_Result;
    };
    // The rows share one client and one server and run in order. DI1 reads "2" at first, the raw
    // write sets it, and the last row reads the new "1". Result 5 marks a value one character past
    // the 299914 that still goes out.
    const Case cases[] = {
        // Sent as DI1 with attribute 1: the server knows no object "DI1.Val".
        {"suffix is cut", true, "DI1.Val", kVal, "2", 0},
        {"attribute 0 of IL is the configuration", true, "IL", 0, "", 0},
        {"attribute 0 of an object is refused", true, "DI1", 0, "", 3},
        {"unknown object", true, "NoSuchObject", kVal, "", 2},
        {"count of objects", true, "IL", kCnR, "3", 0},
        {"version", true, "IL.Ver", kVer, "7.2.1", 0},
        {"longest value is sent", false, "IL", kTrc, std::string(299914, 'x'), 0},
        {"one more is refused", false, "IL", kTrc, std::string(299915, 'x'), 5},
        {"value of an input is not writable", false, "DI1", kVal, "1", 3},
        {"raw write", false, "DI1.Raw", kRaw, "1", 0},
        {"after the raw write", true, "DI1.Val", kVal, "1", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_What);
        if (c.m_Get) {
            std::string value;
            EXPECT_EQ(client.Get(c.m_Name, c.m_Attribute, value), c.m_Result);
            // Attribute 0 of IL answers with the configuration's path, which depends on the
            // server's directory, so it is compared there and not through the table.
            if (c.m_Attribute == 0 && c.m_Result == 0) {
                EXPECT_EQ(value, m_Runnoch.Directory() + "app.tqd");
            } else if (c.m_Result == 0) {
                EXPECT_EQ(value, c.m_Value);
            }
        } else {
            // Set takes the value before the attribute, the reverse of Get's argument order.
            EXPECT_EQ(client.Set(c.m_Name, c.m_Value, c.m_Attribute), c.m_Result);
        }
    }
    // None of the refusals, local or from the server, drops the connection.
    EXPECT_TRUE(client.IsConnected());
}

TEST_F(RtdbClientE2eTest, EventsArriveThroughTheCallbackAndTheShutdownSaysExited) {
    CCallbackLog delivered;
    CRtdbClient client;
    // The callback is set before Connect and the subscriptions, so the log receives the Subscribe
    // replies as well as the events, as the first wait expects.
    client.SetCallback(delivered.Callback());
    ASSERT_TRUE(client.Connect("localhost", m_Runnoch.Port()));
    std::string value;
    ASSERT_EQ(client.Subscribe("DI1.Val", kVal, value), 0);
    ASSERT_EQ(client.Subscribe("DI2", kVal, value), 0);
    ASSERT_EQ(client.Subscribe("DO1", kVal, value), 0);
    // The subscription reply comes through the callback under the name as given, with the value
    // "2" an input starts with.
    EXPECT_TRUE(delivered.WaitFor(rtdb::Subscribe, "2", "DI1.Val"));
    EXPECT_EQ(client.Subscriptions().size(), 3u);

    // Each event must be acknowledged before the server sends the next.
    test::CRtdbTestClient writer;
    ASSERT_TRUE(writer.Connect(m_Runnoch.Port()));
    for (const char* raw : {"1", "0", "1"}) {
        ASSERT_EQ(writer.Set("DI1", kRaw, raw), 0);
        // The values alternate, so each write changes DI1 and yields an event. Waiting on the
        // latest entry means the second "1" is only met by its own event.
        EXPECT_TRUE(delivered.WaitForLast(rtdb::Event, "DI1.Val", raw)) << "DI1.Val " << raw;
    }
    ASSERT_EQ(writer.Set("DI2", kRaw, "0"), 0);
    // DI2 was subscribed under the bare name, yet its event is reported as "DI2.Val".
    EXPECT_TRUE(delivered.WaitFor(rtdb::Event, "0", "DI2.Val"));

    writer.Close();
    ASSERT_TRUE(m_Runnoch.Stop()) << m_Runnoch.Error();
    // The shutdown arrives as a Closed entry for IL with the value "exited?" and leaves the client
    // disconnected.
    EXPECT_TRUE(delivered.WaitFor(rtdb::Closed, "exited?", "IL"));
    EXPECT_FALSE(client.IsConnected());
    // The table stays: the server, not the client, ended the session.
    EXPECT_EQ(client.Subscriptions().size(), 3u);
}

TEST_F(RtdbClientE2eTest, DisconnectUnsubscribesAndTheClientConnectsAgain) {
    CRtdbClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", m_Runnoch.Port()));
    std::string value;
    for (const char* name : {"DI1", "DI2", "DO1"}) ASSERT_EQ(client.Subscribe(name, kVal, value), 0);
    // Disconnect(true) unsubscribes before closing, which is why the table is empty here, unlike
    // after the server's shutdown.
    client.Disconnect(true);
    EXPECT_TRUE(client.Subscriptions().empty());
    // The closed client refuses at once with ResultNotConnected. The same object can then connect
    // again and is served.
    EXPECT_EQ(client.Get("IL", kVer, value), rtdb::ResultNotConnected);
    ASSERT_TRUE(client.Connect("127.0.0.1", m_Runnoch.Port()));
    EXPECT_EQ(client.Get("IL", kVer, value), 0);
}

TEST_F(RtdbClientPasswordE2eTest, LogIn) {
    CRtdbClient client;
    std::string value = "untouched";

    // A read before the log-in: the server ends the session with "Password
    // expected", which is a failure, not a value.
    ASSERT_TRUE(client.Connect("127.0.0.1", m_Runnoch.Port()));
    // Without a log-in the server closes the session. The client turns that into
    // ResultWrongPassword, leaves the output string as it was and counts itself disconnected.
    EXPECT_EQ(client.Get("DI1", kVal, value), rtdb::ResultWrongPassword);
    EXPECT_EQ(value, "untouched");
    EXPECT_FALSE(client.IsConnected());

    ASSERT_TRUE(client.Connect("127.0.0.1", m_Runnoch.Port()));
    // A wrong password also ends the session, so the next Get fails with ResultNotConnected until
    // Connect is called again.
    EXPECT_EQ(client.Login("wrong"), rtdb::ResultWrongPassword);
    EXPECT_FALSE(client.IsConnected());
    EXPECT_EQ(client.Get("DI1", kVal, value), rtdb::ResultNotConnected);

    ASSERT_TRUE(client.Connect("127.0.0.1", m_Runnoch.Port()));
    EXPECT_EQ(client.Login("secret"), 0);
    EXPECT_EQ(client.Get("DI1", kVal, value), 0);
    EXPECT_EQ(value, "2");
}

TEST(RtdbClientPairingE2e, ClientsConnectingAtOnceEachGetTheirOwnEvents) {
    // Each client's event connection must belong to its own session: the
    // events of its subscription reach it, and nobody else's do.
    constexpr int kClients = 6;
    std::string configuration = "H TARVENHOLT\n";
    // Inputs In0 to In5, one per client, so each client's events can be told apart by name.
    for (int i = 0; i < kClients; ++i) configuration += "DI x y In" + std::to_string(i) + "\n";
    CRunnochProcess runnoch(configuration + "END\n");
    ASSERT_TRUE(runnoch.Start()) << runnoch.Error();

    std::vector<std::unique_ptr<CCallbackLog>> logs;
    std::vector<std::unique_ptr<CRtdbClient>> clients;
    for (int i = 0; i < kClients; ++i) {
        logs.push_back(std::make_unique<CCallbackLog>());
        clients.push_back(std::make_unique<CRtdbClient>());
        clients.back()->SetCallback(logs.back()->Callback());
    }
    std::vector<std::thread> connecting;
    for (int i = 0; i < kClients; ++i) {
        // All six connect and subscribe at the same moment. i is captured by value so each thread
        // keeps its own index, and an ASSERT inside the lambda only leaves that thread.
        connecting.emplace_back([&, i] {
            ASSERT_TRUE(clients[i]->Connect("127.0.0.1", runnoch.Port()));
            std::string value;
            EXPECT_EQ(clients[i]->Subscribe("In" + std::to_string(i), kVal, value), 0);
        });
    }
    for (auto& t : connecting) t.join();

    test::CRtdbTestClient writer;
    ASSERT_TRUE(writer.Connect(runnoch.Port()));
    // One raw write of "1" to every input, from a session that subscribes to nothing.
    for (int i = 0; i < kClients; ++i) ASSERT_EQ(writer.Set("In" + std::to_string(i), kRaw, "1"), 0);
    for (int i = 0; i < kClients; ++i) {
        SCOPED_TRACE(i);
        const std::string own = "In" + std::to_string(i) + ".Val";
        EXPECT_TRUE(logs[i]->WaitFor(rtdb::Event, "1", own));
        // Every entry in a client's log, the subscription reply included, must carry its own
        // input's name. An entry for another input would mean its event connection was paired with
        // the wrong session.
        for (const auto& e : logs[i]->Entries()) EXPECT_EQ(e.m_Name, own);
    }
    writer.Close();
    // The clients are destroyed before the server is stopped.
    clients.clear();
    EXPECT_TRUE(runnoch.Stop());
}

}  // namespace
}  // namespace rn
