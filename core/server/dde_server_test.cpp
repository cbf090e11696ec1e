// CServerList on the test thread as its DDE thread, so that the test decides
// when the advise queue is drained: changes that pile up before a drain are
// merged, and a full queue never makes Notify wait yet loses no last value.
#include "core/server/dde_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "core/system/vfsm_system.h"
#include "dde/dde_client.h"
#include "tests/support/temp_dir.h"

namespace rn {
namespace {

using dde::CDdeClient;
using Status = CDdeClient::Status;

std::string DataObjects(int count) {
    std::string config = "H TARVENHOLT\n";
    for (int i = 0; i < count; ++i)
        config += "DAT 1 = D" + std::to_string(i) + "\n  Format = int\n  Unit = -\n";
    return config + "END\n";
}

class DdeServerTest : public ::testing::Test {
protected:
    void Build(int objects) {
        const std::string config = m_Dir.Write("app.tqd", DataObjects(objects));
        ASSERT_TRUE(m_System.Create(m_Dir.Dir(), m_Dir.Dir(), config, false));
        // The system's own DDE thread gives way to the server under test.
        m_System.Dde().Stop();
        ASSERT_TRUE(m_Server.Start(m_System.Rtdb())) << m_Server.StartError();
    }
    void TearDown() override { m_System.Close(); }

    // Runs a client call on another thread while this thread serves it and
    // drains the advise queue, as the DDE thread does.
    template <class F>
    auto Serve(F call) {
        auto result = std::async(std::launch::async, call);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready &&
               std::chrono::steady_clock::now() < deadline) {
            m_Server.PumpMessages(10);
            while (m_Server.Poll()) {
            }
        }
        return result.get();
    }

    testing::TempDir m_Dir;
    CVfsmSystem m_System;
    // Declared after the system: it goes first, while the RTDB still stands.
    CServerList m_Server;
    CDdeClient m_Client;
};

TEST_F(DdeServerTest, TwoChangesBeforeADrainGiveOneAdvise) {
    Build(1);
    ASSERT_EQ(Serve([&] { return m_Client.Connect("VS", "IL"); }), Status::Ok) << m_Client.Error();
    ASSERT_EQ(Serve([&] { return m_Client.AdviseStart("D0.Dat"); }), Status::Ok);

    ASSERT_TRUE(m_System.Rtdb().SetAttributeText("D0.Dat", "1"));
    ASSERT_TRUE(m_System.Rtdb().SetAttributeText("D0.Dat", "2"));
    EXPECT_EQ(m_Server.PendingCount(), 1);
    EXPECT_TRUE(m_Server.Poll());
    EXPECT_FALSE(m_Server.Poll());

    std::string item, value;
    ASSERT_EQ(Serve([&] { return m_Client.ReceiveAdvise(item, value); }), Status::Ok);
    EXPECT_EQ(item, "D0.Dat");
    EXPECT_EQ(value, "2");
    EXPECT_EQ(Serve([&] { return m_Client.ReceiveAdvise(item, value, 300); }), Status::Timeout)
        << "a second advise: " << item << " " << value;
}

TEST_F(DdeServerTest, AFullQueueNeverBlocksAndTheLastValuesStillArrive) {
    constexpr int kItems = CServerList::kQueueSlots + 200;
    Build(kItems);
    ASSERT_EQ(Serve([&] { return m_Client.Connect("VS", "IL"); }), Status::Ok) << m_Client.Error();
    const Status advised = Serve([&] {
        for (int i = 0; i < kItems; ++i) {
            const Status s = m_Client.AdviseStart("D" + std::to_string(i) + ".Dat");
            if (s != Status::Ok) return s;
        }
        return Status::Ok;
    });
    ASSERT_EQ(advised, Status::Ok) << m_Client.Error();

    // Nobody drains while every item changes twice: Notify must come back
    // each time, although the queue is full after the first thousand.
    for (const char* v : {"5", "6"})
        for (int i = 0; i < kItems; ++i)
            ASSERT_TRUE(m_System.Rtdb().SetAttributeText("D" + std::to_string(i) + ".Dat", v));
    EXPECT_EQ(m_Server.PendingCount(), CServerList::kQueueSlots);

    std::map<std::string, std::string> last;
    const bool allSix = Serve([&] {
        std::string item, value;
        while (m_Client.ReceiveAdvise(item, value, 5000) == Status::Ok) {
            last[item] = value;
            if (static_cast<int>(last.size()) == kItems &&
                std::all_of(last.begin(), last.end(),
                            [](const auto& e) { return e.second == "6"; }))
                return true;
        }
        return false;
    });
    EXPECT_TRUE(allSix) << "items with their last value: " << last.size() << " of " << kItems;
}

// A client that sends its requests and then shuts its side of the socket
// still gets every reply before the conversation ends.
TEST_F(DdeServerTest, RepliesGoOutAfterTheClientHasShutItsSide) {
    Build(2);
    ASSERT_EQ(Serve([&] { return m_Client.Connect("VS", "IL"); }), Status::Ok) << m_Client.Error();
    ASSERT_TRUE(m_System.Rtdb().SetAttributeText("D1.Dat", "7"));
    dde::CMessage poke;
    poke.m_Type = dde::MessageType::Poke;
    poke.m_Format = dde::kFormatText;
    poke.m_Text1 = "D0.Dat";
    poke.m_Data = dde::TextData("5");
    dde::CMessage request;
    request.m_Type = dde::MessageType::Request;
    request.m_Format = dde::kFormatText;
    request.m_Text1 = "D1.Dat";
    ASSERT_TRUE(m_Client.Send(poke));
    ASSERT_TRUE(m_Client.Send(request));
    ASSERT_EQ(::shutdown(m_Client.Fd(), SHUT_WR), 0);

    const auto replies = Serve([&] {
        std::vector<dde::CMessage> got;
        dde::CMessage reply;
        while (m_Client.Receive(reply, 5000) == Status::Ok) got.push_back(reply);
        return got;
    });
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].m_Type, dde::MessageType::PokeReply);
    EXPECT_EQ(replies[0].m_Status, dde::kAck);
    EXPECT_EQ(replies[1].m_Type, dde::MessageType::RequestReply);
    EXPECT_EQ(replies[1].DataText(), "7");
    std::string value;
    EXPECT_TRUE(m_System.Rtdb().GetAttributeText("D0.Dat", value));
    EXPECT_EQ(value, "5");
    EXPECT_EQ(m_Server.Instance().ConversationCount(), 0);
}

// Items are taken by their attribute's first letters, so "D0.Data" advises
// D0.Dat: its changes must reach the link under the client's own spelling,
// beside a link spelt as announced, until that link is stopped.
TEST_F(DdeServerTest, AdviseUnderAnotherSpellingGetsTheChanges) {
    Build(1);
    ASSERT_EQ(Serve([&] { return m_Client.Connect("VS", "IL"); }), Status::Ok) << m_Client.Error();
    ASSERT_EQ(Serve([&] { return m_Client.AdviseStart("D0.Data"); }), Status::Ok);
    ASSERT_EQ(Serve([&] { return m_Client.AdviseStart("D0.Dat"); }), Status::Ok);

    const auto receiveAll = [&] {
        return Serve([&] {
            std::map<std::string, std::string> got;
            std::string item, value;
            while (m_Client.ReceiveAdvise(item, value, 500) == Status::Ok) got[item] = value;
            return got;
        });
    };
    ASSERT_TRUE(m_System.Rtdb().SetAttributeText("D0.Dat", "4"));
    EXPECT_EQ(receiveAll(), (std::map<std::string, std::string>{{"D0.Dat", "4"}, {"D0.Data", "4"}}));

    ASSERT_EQ(Serve([&] { return m_Client.AdviseStop("D0.Data"); }), Status::Ok);
    ASSERT_TRUE(m_System.Rtdb().SetAttributeText("D0.Dat", "5"));
    EXPECT_EQ(receiveAll(), (std::map<std::string, std::string>{{"D0.Dat", "5"}}));
}

}  // namespace
}  // namespace rn
