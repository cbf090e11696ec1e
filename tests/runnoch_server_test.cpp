// The real Runnoch program serving its RTDB: results of the pseudo-objects,
// the exact replies, framing of requests, the log-in, hostile clients, many
// sessions at once, and the shutdown message on "q".
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "tests/support/hostile_clients.h"
#include "tests/support/rtdb_test_client.h"
#include "tests/support/runnoch_process.h"

namespace rn {
namespace {

using test::CRtdbTestClient;
using test::CRunnochProcess;

// Attribute codes used below.
constexpr int kVal = 1, kCnC = 9, kCnR = 10, kLst = 24, kTrc = 27, kVer = 31, kRaw = 32;

// One digital input and one digital output besides the pseudo-objects.
const char* const kConfiguration = "H TARVENHOLT\nDI x y Lamp\nDO x y Motor\nEND\n";

// A fresh server for each test, started without a password.
class RunnochServerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_Runnoch.Start()) << m_Runnoch.Error(); }
    void TearDown() override {
        if (m_Runnoch.Running()) {
            EXPECT_TRUE(m_Runnoch.Stop()) << m_Runnoch.Error();
        }
    }
    CRunnochProcess m_Runnoch{kConfiguration};
};

TEST_F(RunnochServerTest, ReadsAndWritesAnswerWithTheDatabaseResults) {
    struct Case {
        const char* m_Name;
        int32_t m_Code;
        const char* m_Object;
        int32_t m_Attribute;
        const char* m_Value;
        int32_t m_ReplyCode;
        int32_t m_Result;
        const char* m_ReplyValue;
        int32_t m_Length;
    };
    // The rows share one client and run in order, so the raw write of "1" to Lamp is seen by the
    // next read. Result 2 marks an unknown object and 3 a wrong attribute, though a type name with
    // another attribute, DI with kVal, gets 2. The value starts at byte 84, and a successful read
    // carries the value, a NUL and one more zero. So "7.2.1" gives 84 + 5 + 2 = 91, "2" gives 87
    // and an empty list 86. Replies without a value are 85.
    const Case cases[] = {
        {"version", rtdb::Get, "IL", kVer, "", rtdb::GetReply, 0, "7.2.1", 91},
        {"object count", rtdb::Get, "IL", kCnR, "", rtdb::GetReply, 0, "2", 87},
        {"count of a type", rtdb::Get, "DI", kCnR, "", rtdb::GetReply, 0, "1", 87},
        {"digital input starts UNKNOWN", rtdb::Get, "Lamp", kVal, "", rtdb::GetReply, 0, "2", 87},
        {"raw write to a digital input", rtdb::Set, "Lamp", kRaw, "1", rtdb::Done, 0, "", 85},
        {"digital input after the write", rtdb::Get, "Lamp", kVal, "", rtdb::GetReply, 0, "1", 87},
        {"value of a digital input is not writable", rtdb::Set, "Lamp", kVal, "0", rtdb::Done, 3, "", 85},
        {"wrong attribute of an object", rtdb::Get, "Lamp", kCnC, "", rtdb::GetReply, 3, "", 85},
        {"digital output", rtdb::Get, "Motor", kVal, "", rtdb::GetReply, 0, "0", 87},
        {"empty list of a type", rtdb::Get, "VFSM", kLst, "", rtdb::GetReply, 0, "", 86},
        {"unknown object", rtdb::Get, "NoSuchObject", kVal, "", rtdb::GetReply, 2, "", 85},
        {"wrong attribute of IL", rtdb::Get, "IL", kVal, "", rtdb::GetReply, 3, "", 85},
        {"wrong attribute of VFSM", rtdb::Get, "VFSM", kVal, "", rtdb::GetReply, 3, "", 85},
        {"other attribute of a type", rtdb::Get, "DI", kVal, "", rtdb::GetReply, 2, "", 85},
        {"subscribe to nothing", rtdb::Subscribe, "NoSuchObject", kVal, "", rtdb::Subscribe, 2, "", 85},
        {"unsubscribe from nothing", rtdb::Unsubscribe, "NoSuchObject", kVal, "", rtdb::Done, 2, "", 85},
        {"set is always 85", rtdb::Set, "IL", kTrc, "accepted and ignored", rtdb::Done, 0, "", 85},
        {"set wrong attribute", rtdb::Set, "IL", kVal, "1", rtdb::Done, 3, "", 85},
        {"set unknown object", rtdb::Set, "NoSuchObject", kVal, "1", rtdb::Done, 2, "", 85},
        {"password without one", rtdb::Password, "__Password", 0, "any", rtdb::Done, 0, "", 85},
        {"unknown code", 42, "IL", kVer, "", 42, 1, "", 85},
    };
    CRtdbTestClient client;
    ASSERT_TRUE(client.Connect(m_Runnoch.Port()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_Name);
        rtdb::CMessage request;
        ASSERT_EQ(rtdb::MakeRequest(c.m_Code, c.m_Object, c.m_Attribute, c.m_Value, request), 0);
        if (c.m_Code == 42) request.m_Header.m_Code = 42;  // no builder makes unknown codes
        std::vector<uint8_t> bytes;
        ASSERT_EQ(rtdb::EncodeMessage(request, bytes), 0);
        ASSERT_TRUE(client.SendRaw(bytes));
        rtdb::CMessage reply;
        std::vector<uint8_t> raw;
        // The raw bytes are kept so the header's length can be checked against what actually
        // arrived.
        ASSERT_TRUE(client.ReceiveReply(reply, &raw));
        EXPECT_EQ(reply.m_Header.m_Code, c.m_ReplyCode);
        EXPECT_EQ(reply.m_Header.m_Result, c.m_Result);
        EXPECT_EQ(reply.m_Header.m_Length, c.m_Length);
        EXPECT_EQ(raw.size(), static_cast<std::size_t>(c.m_Length));
        // Every reply echoes the request's attribute and object name, whatever its result. A
        // refused subscription even keeps the code Subscribe, and the unknown code 42 comes back
        // with result 1.
        EXPECT_EQ(reply.m_Header.m_Attribute, c.m_Attribute);
        EXPECT_EQ(reply.m_Name, c.m_Object);
        EXPECT_EQ(reply.m_Value, c.m_ReplyValue);
    }
}

TEST_F(RunnochServerTest, GetReplyBytesAreTheRequestPlusTheValue) {
    CRtdbTestClient client;
    ASSERT_TRUE(client.Connect(m_Runnoch.Port()));
    const std::vector<uint8_t> request = test::GoodGetBytes();
    ASSERT_TRUE(client.SendRaw(request));
    rtdb::CMessage reply;
    std::vector<uint8_t> raw;
    ASSERT_TRUE(client.ReceiveReply(reply, &raw));
    ASSERT_EQ(raw.size(), 91u);
    // The reply is the request's bytes padded with zeros to 91, with two header bytes changed and
    // the value written at byte 84: 84 + 5 characters + NUL + one zero = 91.
    std::vector<uint8_t> expected = request;
    expected.resize(91, 0);
    expected[3] = 91;                            // Length
    expected[7] = rtdb::GetReply;                // Code
    std::memcpy(expected.data() + 84, "7.2.1", 5);  // value, NUL, one more zero
    EXPECT_EQ(raw, expected);
}

TEST_F(RunnochServerTest, RequestsThatArriveTogetherOrInPiecesAreAllAnswered) {
    CRtdbTestClient client;
    ASSERT_TRUE(client.Connect(m_Runnoch.Port()));
    rtdb::CMessage a, b, c;
    // Three requests of different kinds let each reply be matched to its request: a version read,
    // an unknown object and a 5000-character write.
    rtdb::MakeRequest(rtdb::Get, "IL", kVer, "", a);
    rtdb::MakeRequest(rtdb::Get, "NoSuchObject", kVal, "", b);
    rtdb::MakeRequest(rtdb::Set, "IL", kTrc, std::string(5000, 'x'), c);
    std::vector<uint8_t> all, bytes;
    for (const rtdb::CMessage* m : {&a, &b, &c}) {
        rtdb::EncodeMessage(*m, bytes);
        all.insert(all.end(), bytes.begin(), bytes.end());
    }
    // First all three in one piece, then the same bytes in pieces that cut
    // through headers, names and values.
    for (const std::size_t piece : {all.size(), std::size_t{1}, std::size_t{7}, std::size_t{1000}}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        // Sends every piece in turn, and the last one may be shorter.
        for (std::size_t at = 0; at < all.size(); at += piece) {
            ASSERT_TRUE(client.SendRaw(all.data() + at, std::min(piece, all.size() - at)));
            // A short pause between pieces of 7 and 1000 bytes makes them likelier to arrive as
            // separate reads. With single bytes, the more than 5000 sends would add over 10
            // seconds.
            if (piece >= 7 && piece < all.size()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        rtdb::CMessage reply;
        // The replies come back in the order the requests were sent, for every way of cutting.
        ASSERT_TRUE(client.ReceiveReply(reply));
        EXPECT_EQ(reply.m_Value, "7.2.1");
        ASSERT_TRUE(client.ReceiveReply(reply));
        EXPECT_EQ(reply.m_Header.m_Result, rtdb::ResultUnknownObject);
        ASSERT_TRUE(client.ReceiveReply(reply));
        EXPECT_EQ(reply.m_Header.m_Code, rtdb::Done);
        EXPECT_EQ(reply.m_Header.m_Length, 85);
    }
}

TEST_F(RunnochServerTest, HostileClientsLeaveEveryOtherClientServed) {
    CRtdbTestClient victim;
    ASSERT_TRUE(victim.Connect(m_Runnoch.Port()));
    // Each hostile client is kept open until the test ends, so later cases run while the earlier
    // ones still hold their connections.
    std::vector<std::unique_ptr<CRtdbTestClient>> held;
    for (const test::CHostileCase& hostile : test::HostileCases()) {
        SCOPED_TRACE(hostile.m_Name);
        held.push_back(std::make_unique<CRtdbTestClient>());
        test::PlayHostileCase(hostile, m_Runnoch.Port(), *held.back());
        std::string value;
        // After each hostile case, both the session opened before it and a brand-new one must
        // still be served.
        EXPECT_EQ(victim.Get("IL", kVer, value), 0);
        CRtdbTestClient fresh;
        ASSERT_TRUE(fresh.Connect(m_Runnoch.Port()));
        EXPECT_EQ(fresh.Get("IL", kVer, value), 0);
    }
}

TEST_F(RunnochServerTest, TwoHundredSessionsAreServedAtOnce) {
    constexpr int kSessions = 200, kThreads = 8, kRequests = 20;
    std::vector<std::unique_ptr<CRtdbTestClient>> clients;
    // Connections are paired in the order they arrive, so each client
    // connects both of its connections before the next one starts.
    for (int i = 0; i < kSessions; ++i) {
        clients.push_back(std::make_unique<CRtdbTestClient>());
        ASSERT_TRUE(clients.back()->Connect(m_Runnoch.Port())) << "client " << i;
    }
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Thread t handles clients t, t + 8, t + 16 and so on, so no client is used by two
        // threads. Each thread has 25 clients, and 20 rounds give it 500 reads.
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRequests; ++r)
                for (int i = t; i < kSessions; i += kThreads) {
                    std::string value;
                    // Counts a refused read and a wrong value alike, and the total is checked once
                    // all threads have joined.
                    if (clients[i]->Get("IL", kVer, value) != 0 || value != "7.2.1") ++failures;
                }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST_F(RunnochServerTest, QuitSendsTheShutdownMessageToEverySession) {
    CRtdbTestClient clients[4];
    for (auto& client : clients) ASSERT_TRUE(client.Connect(m_Runnoch.Port()));
    std::string value;
    for (auto& client : clients) ASSERT_EQ(client.Get("IL", kVer, value), 0);
    // Stopping the server must give each session the shutdown message first, and then a closed
    // request connection.
    ASSERT_TRUE(m_Runnoch.Stop()) << m_Runnoch.Error();
    for (auto& client : clients) {
        EXPECT_TRUE(client.ReceiveShutdown());
        EXPECT_TRUE(client.RequestConnectionClosed());
    }
    EXPECT_NE(m_Runnoch.ReadFile("SULOG.TXT"), "");
}

// A server with a password: each case is a fresh client.
TEST(RunnochPasswordTest, SessionsLogInBeforeAnythingElse) {
    CRunnochProcess runnoch;
    // A server with the password "s3cret". Each row connects its own client, since a failed first
    // request ends the session.
    ASSERT_TRUE(runnoch.Start("s3cret")) << runnoch.Error();
    // The typed password never shows on the console.
    EXPECT_EQ(runnoch.Output().find("s3cret"), std::string::npos);

    struct Case {
        const char* m_Name;
        int32_t m_Code;                  // first request
        const char* m_Value;             // its value (the password for code 9)
        int32_t m_ReplyCode;
        const char* m_ReplyValue;
        int32_t m_Length;
        bool m_LoggedIn;
    };
    // Result stays 0 in every row, and the reply code tells whether the log-in worked. A password
    // reply is 84 + the password's length + 1 bytes, accepted or not: "s3cret" gives 91, the empty
    // one 85 and "s3cret!" 92. Any other first request is closed with "Password expected".
    const Case cases[] = {
        {"right password", rtdb::Password, "s3cret", rtdb::Done, "", 91, true},
        {"wrong password", rtdb::Password, "s3creT", rtdb::Closed, "", 91, false},
        {"empty password", rtdb::Password, "", rtdb::Closed, "", 85, false},
        {"longer password", rtdb::Password, "s3cret!", rtdb::Closed, "", 92, false},
        {"get before password", rtdb::Get, "", rtdb::Closed, "Password expected", 103, false},
        {"set before password", rtdb::Set, "1", rtdb::Closed, "Password expected", 104, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_Name);
        CRtdbTestClient client;
        ASSERT_TRUE(client.Connect(runnoch.Port()));
        rtdb::CMessage request;
        // The log-in has its own builder. The other rows send a request on IL's version attribute
        // with the row's value.
        if (c.m_Code == rtdb::Password)
            ASSERT_EQ(rtdb::MakePasswordRequest(c.m_Value, request), 0);
        else
            ASSERT_EQ(rtdb::MakeRequest(c.m_Code, "IL", kVer, c.m_Value, request), 0);
        std::vector<uint8_t> bytes;
        ASSERT_EQ(rtdb::EncodeMessage(request, bytes), 0);
        ASSERT_TRUE(client.SendRaw(bytes));
        rtdb::CMessage reply;
        ASSERT_TRUE(client.ReceiveReply(reply));
        EXPECT_EQ(reply.m_Header.m_Code, c.m_ReplyCode);
        EXPECT_EQ(reply.m_Header.m_Result, 0);
        EXPECT_EQ(reply.m_Header.m_Length, c.m_Length);
        EXPECT_EQ(reply.m_Value, c.m_ReplyValue);
        if (c.m_LoggedIn) {
            std::string value;
            EXPECT_EQ(client.Get("IL", kVer, value), 0);
            EXPECT_EQ(value, "7.2.1");
            // A second log-in is answered like a write.
            rtdb::CMessage again;
            // A second log-in on a session that is already logged in gets the plain 85-byte Done
            // of a write.
            ASSERT_TRUE(client.Request(rtdb::Password, "__Password", 0, "whatever", again));
            EXPECT_EQ(again.m_Header.m_Code, rtdb::Done);
            EXPECT_EQ(again.m_Header.m_Length, 85);
        } else {
            // After any failed first request the server closes the request connection.
            EXPECT_TRUE(client.RequestConnectionClosed());
        }
    }
    EXPECT_TRUE(runnoch.Stop()) << runnoch.Error();
}

}  // namespace
}  // namespace rn
