// Events of the real Runnoch under load: writers change several attributes
// much faster than a slow subscriber acknowledges. Changes of one attribute
// that wait in the session's queue merge, yet per attribute the values
// arrive in the order they were written, nothing arrives that was never
// written, and every attribute's last value arrives.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/rtdb_test_client.h"
#include "tests/support/runnoch_process.h"

namespace rn {
namespace {

using namespace std::chrono_literals;
using test::CRtdbTestClient;
using test::CRunnochProcess;

constexpr int kDat = 17;
constexpr int kWriters = 2;
constexpr int kObjects = 4;  // each writer owns every kWriters-th object
constexpr long kWritesPerObject = 1500;

std::string ObjectName(int i) { return "D" + std::to_string(i); }

std::string Configuration() {
    std::string c = "H TARVENHOLT\n";
    for (int i = 0; i < kObjects; ++i) c += "DAT 1 1 " + ObjectName(i) + "\n  Format = long\n  Unit = -\n";
    return c + "END\n";
}

TEST(EventOrderE2e, FastWritersSlowSubscriberValuesMergeInOrderAndTheLastArrives) {
    CRunnochProcess runnoch(Configuration());
    ASSERT_TRUE(runnoch.Start()) << runnoch.Error();

    CRtdbTestClient subscriber;
    ASSERT_TRUE(subscriber.Connect(runnoch.Port()));
    std::map<std::string, long> last;  // per object, the last value seen
    for (int i = 0; i < kObjects; ++i) {
        std::string value;
        ASSERT_EQ(subscriber.Subscribe(ObjectName(i), kDat, value), 0);
        last[ObjectName(i)] = std::stol(value);
    }

    // Each object has one writer, which writes it 1, 2, 3, ... in turn with
    // its other objects, each write answered before the next.
    std::atomic<long> writes{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            CRtdbTestClient writer;
            if (!writer.Connect(runnoch.Port())) {
                ++failures;
                return;
            }
            for (long n = 1; n <= kWritesPerObject; ++n)
                for (int i = w; i < kObjects; i += kWriters) {
                    if (writer.Set(ObjectName(i), kDat, std::to_string(n)) != 0) ++failures;
                    ++writes;
                }
        });
    }

    // The subscriber takes its time over every event, so changes pile up.
    long events = 0;
    int finished = 0;
    bool inOrder = true, onlyWritten = true;
    rtdb::CMessage event;
    while (finished < kObjects && failures.load() == 0 && subscriber.ReceiveEvent(event, false)) {
        std::this_thread::sleep_for(300us);
        std::array<uint8_t, rtdb::kAcknowledgementSize> ack{};
        std::vector<uint8_t> bytes;
        rtdb::EncodeMessage(event, bytes);
        rtdb::MakeAcknowledgement(bytes.data(), bytes.size(), ack);
        subscriber.EventSocket().SendAll(ack.data(), ack.size(), 5);
        ++events;

        const auto seen = last.find(event.m_Name);
        if (seen == last.end() || event.m_Header.m_Attribute != kDat) {
            ADD_FAILURE() << "an event for " << event.m_Name << " attribute " << event.m_Header.m_Attribute
                          << ", which is not subscribed";
            break;
        }
        long value = -1;
        try {
            value = std::stol(event.m_Value);
        } catch (const std::exception&) {
        }
        if (value < 1 || value > kWritesPerObject) {
            ADD_FAILURE() << event.m_Name << " arrived as \"" << event.m_Value << "\", never written";
            onlyWritten = false;
        }
        // The value is read when the event is sent, so one value may come
        // twice (a change that arrived while the previous event went out),
        // but never an older one after a newer one.
        if (value < seen->second) {
            ADD_FAILURE() << event.m_Name << " went back from " << seen->second << " to " << value;
            inOrder = false;
        }
        if (value == kWritesPerObject && seen->second != kWritesPerObject) ++finished;
        seen->second = value;
    }
    for (auto& writer : writers) writer.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(inOrder);
    EXPECT_TRUE(onlyWritten);
    for (const auto& [name, value] : last) EXPECT_EQ(value, kWritesPerObject) << name << ": the last write did not arrive";
    ASSERT_EQ(writes.load(), kObjects * kWritesPerObject);
    // The changes outran the subscriber, so waiting changes of one attribute
    // were merged.
    EXPECT_LT(events, writes.load()) << "no change was merged";
    RecordProperty("events", static_cast<int>(events));
    RecordProperty("writes", static_cast<int>(writes.load()));
    EXPECT_TRUE(runnoch.Stop()) << runnoch.Error();
}

}  // namespace
}  // namespace rn
