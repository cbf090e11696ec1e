/*
 * Tests CRequestQueue, which runs posted jobs one after another in the order they were posted. A
 * job that blocks on a promise holds back every job behind it. DropWaiting discards the jobs that
 * have not begun, while the running job is left to finish. Destroying the queue waits only for the
 * running job. Each step spins with yield until an atomic flag or Idle shows that the worker has
 * reached the point being checked, so no assertion races the worker.
 */
#include "monitor/request_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <vector>

namespace rn {
namespace {

TEST(RequestQueue, RunsJobsInOrderOnOneThreadAndDropsTheWaitingOnes) {
    CRequestQueue queue;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::vector<int> ran;  // touched by the worker only until Idle
    std::atomic<bool> started{false};
    queue.Post([&] {
        started = true;
        released.wait();  // a request that waits for its server
        ran.push_back(0);
    });
    for (int i = 1; i <= 3; ++i) queue.Post([&ran, i] { ran.push_back(i); });
    while (!started) std::this_thread::yield();
    // Job 0 is blocked and jobs 1 to 3 wait behind it, so the queue is not idle.
    EXPECT_FALSE(queue.Idle());
    // Job 4 is posted after job 0 started, but it still queues behind jobs 1 to 3, which gives the
    // order 0, 1, 2, 3, 4.
    queue.Post([&] { ran.push_back(4); });
    release.set_value();
    while (!queue.Idle()) std::this_thread::yield();
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));

    // A disconnection drops what has not started; the running job ends.
    std::promise<void> release2;
    std::shared_future<void> released2 = release2.get_future().share();
    started = false;
    ran.clear();
    queue.Post([&] {
        started = true;
        released2.wait();
        ran.push_back(10);
    });
    queue.Post([&] { ran.push_back(11); });
    while (!started) std::this_thread::yield();
    // Job 10 is running at this point, so only job 11 is dropped. Job 12 is posted afterwards and
    // still runs, which gives {10, 12}.
    queue.DropWaiting();
    queue.Post([&] { ran.push_back(12); });
    release2.set_value();
    while (!queue.Idle()) std::this_thread::yield();
    EXPECT_EQ(ran, (std::vector<int>{10, 12}));
}

TEST(RequestQueue, DestructionWaitsForTheRunningJobOnly) {
    std::atomic<int> ran{0};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> started{false};
    std::thread releaser;
    {
        CRequestQueue queue;
        queue.Post([&] {
            started = true;
            released.wait();
            ++ran;
        });
        // This job has not started when the queue is destroyed, so ran ending at 1 rather than 101
        // shows that it was dropped.
        queue.Post([&] { ran += 100; });
        while (!started) std::this_thread::yield();
        // The release comes from another thread after 20 ms because leaving the scope blocks on
        // the running job. Setting the promise here first would not test that destruction waits.
        releaser = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            release.set_value();
        });
    }
    releaser.join();
    EXPECT_EQ(ran.load(), 1);
}

}  // namespace
}  // namespace rn
