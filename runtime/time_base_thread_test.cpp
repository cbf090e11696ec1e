#include "runtime/time_base_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

namespace rn {
namespace {

using std::chrono::milliseconds;

TEST(TimeBaseThread, TicksUntilStoppedAndNeverAfter) {
    std::atomic<int> ticks{0};
    CTimeBaseThread timeBase;
    timeBase.Start([&] { ++ticks; }, milliseconds(5));
    while (ticks.load() < 3) std::this_thread::sleep_for(milliseconds(1));

    ASSERT_TRUE(timeBase.Stop(milliseconds(10000)));
    const int atStop = ticks.load();
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_EQ(ticks.load(), atStop);
}

TEST(TimeBaseThread, StopWithoutStartHasNothingToWaitFor) {
    CTimeBaseThread timeBase;
    EXPECT_TRUE(timeBase.Stop(milliseconds(0)));
}

// A tick that waits for a mutex somebody else keeps: the stop gives up at its
// deadline instead of waiting with the tick, and the thread ends once the
// mutex is free again.
TEST(TimeBaseThread, StopGivesUpOnATickThatCannotEnd) {
    std::mutex database;
    std::unique_lock held(database);
    std::promise<void> tickWaiting;
    std::atomic<bool> first{true};
    std::atomic<int> ticks{0};

    CTimeBaseThread timeBase;
    timeBase.Start(
        [&] {
            if (first.exchange(false)) tickWaiting.set_value();
            std::lock_guard tick(database);
            ++ticks;
        },
        milliseconds(5));
    tickWaiting.get_future().wait();

    EXPECT_FALSE(timeBase.Stop(milliseconds(200)));
    EXPECT_EQ(ticks.load(), 0);

    held.unlock();
    EXPECT_TRUE(timeBase.Stop(milliseconds(10000)));
    EXPECT_EQ(ticks.load(), 1);
}

// The test hook: after the given number of ticks no tick completes any more,
// and the stop still ends the thread at once.
TEST(TimeBaseThread, HangAfterStopsTheTicksUntilTheStop) {
    std::atomic<int> ticks{0};
    CTimeBaseThread timeBase;
    timeBase.HangAfter(3);
    timeBase.Start([&] { ++ticks; }, milliseconds(5));
    while (ticks.load() < 3) std::this_thread::sleep_for(milliseconds(1));
    std::this_thread::sleep_for(milliseconds(60));
    EXPECT_EQ(ticks.load(), 3);
    EXPECT_TRUE(timeBase.Stop(milliseconds(10000)));
}

}  // namespace
}  // namespace rn
