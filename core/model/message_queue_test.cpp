/*
 * Tests for the message queue, in which CQueueReceiver creates a fixed pool of equal-sized buffers
 * and each attached CQueueSender writes into its own slot. Posting hands that slot over to the
 * pending FIFO and gives the sender a free buffer in exchange. The receiver's Wait makes the
 * oldest pending buffer current and returns the previous current one to the pool, so each buffer
 * cycles sender, pending, current, free. The helpers copy a uint32_t in and out of the raw
 * buffers. The tests cover sizing, ordering, timeouts, blocking on an empty pool, unique and
 * overwriting posts, shutdown by Close, and a several-thread stress run.
 */
#include "core/model/message_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace rn {
namespace {

// Generous bound for anything that should happen "soon": only reached when a
// wake-up was lost, and then the test fails instead of hanging.
constexpr int kLongWaitMs = 30000;

// The slot is raw storage of ElementSize bytes, so the value is copied with memcpy; every queue
// that uses this helper has elements of at least 4 bytes.
void Put(CQueueSender& s, uint32_t v) { std::memcpy(s.Slot(), &v, sizeof v); }

// Reads the receiver's current buffer; before the first successful Wait this is the zeroed initial
// buffer, so it reads 0.
uint32_t Got(const CQueueReceiver& r) {
    uint32_t v;
    std::memcpy(&v, r.Current(), sizeof v);
    return v;
}

// On success the sender's Slot points to a different buffer afterwards, the one it was given in
// exchange.
bool PostValue(CQueueSender& s, uint32_t v) {
    Put(s, v);
    return s.Post();
}

// Takes everything pending without waiting.
std::vector<uint32_t> Drain(CQueueReceiver& r) {
    std::vector<uint32_t> out;
    while (r.Wait(0)) out.push_back(Got(r));
    return out;
}

// Count must be at least 1 and element size at least 0; a size of 0 is accepted. On success the
// whole pool is free and nothing is pending. A second Create on the same receiver fails. On
// failure Current stays null and Wait(0) returns false.
TEST(MessageQueueCreate, RejectsBadSizesAndSecondCreate) {
    struct Case {
        const char* name;
        int elementSize;
        int count;
        bool ok;
    } cases[] = {
        {"count 0", 4, 0, false},          {"negative count", 4, -3, false},
        {"negative size", -1, 5, false},   {"one buffer", 4, 1, true},
        {"empty messages", 0, 3, true},    {"trace sized", 56, 5000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CQueueReceiver r;
        EXPECT_EQ(r.Create(c.elementSize, c.count), c.ok);
        if (c.ok) {
            EXPECT_EQ(r.Capacity(), c.count);
            EXPECT_EQ(r.FreeCount(), c.count);
            EXPECT_EQ(r.PendingCount(), 0);
            EXPECT_EQ(r.ElementSize(), c.elementSize);
            ASSERT_NE(r.Current(), nullptr);
            EXPECT_FALSE(r.Create(c.elementSize, c.count)) << "second Create";
        } else {
            EXPECT_EQ(r.Current(), nullptr);
            EXPECT_FALSE(r.Wait(0));
        }
    }
}

// Before Attach a sender has no slot and every post fails. Attach itself fails until the receiver
// has been created.
TEST(MessageQueueCreate, SenderNeedsCreatedReceiver) {
    CQueueReceiver r;
    CQueueSender s;
    EXPECT_EQ(s.Slot(), nullptr);
    EXPECT_FALSE(s.Post());
    EXPECT_FALSE(s.PostUnique());
    EXPECT_FALSE(s.PostOverwrite());
    EXPECT_FALSE(s.Attach(r));
    EXPECT_EQ(s.Slot(), nullptr);

    ASSERT_TRUE(r.Create(8, 2));
    ASSERT_TRUE(s.Attach(r));
    EXPECT_EQ(s.ElementSize(), 8);
    ASSERT_NE(s.Slot(), nullptr);
    const unsigned char zero[8] = {};
    EXPECT_EQ(std::memcmp(s.Slot(), zero, 8), 0) << "buffers start zeroed";
    EXPECT_EQ(std::memcmp(r.Current(), zero, 8), 0);
    EXPECT_TRUE(s.Attach(r)) << "re-attaching is allowed";
}

// Batches of 1 to 4 never exceed the pool of 4, so no Post here blocks.
TEST(MessageQueueOrder, FifoAcrossBufferReuse) {
    CQueueReceiver r;
    ASSERT_TRUE(r.Create(sizeof(uint32_t), 4));
    CQueueSender a, b;
    ASSERT_TRUE(a.Attach(r));
    ASSERT_TRUE(b.Attach(r));

    // Fill the pool from two senders, then cycle many times through it so
    // every buffer travels sender -> pending -> current -> free repeatedly.
    std::vector<uint32_t> expected, received;
    uint32_t next = 1;
    for (int round = 0; round < 50; ++round) {
        // Every third round takes the whole batch by Wait, and the other rounds take one fewer and
        // leave the rest to Drain. Round 5, for example, has batch 2, takes 1 and drains 1.
        int batch = 1 + round % 4;
        for (int i = 0; i < batch; ++i) {
            CQueueSender& s = (i % 2) ? b : a;
            void* before = s.Slot();
            ASSERT_TRUE(PostValue(s, next));
            EXPECT_NE(s.Slot(), before) << "posting hands the buffer over";
            expected.push_back(next++);
            // The senders' slots and the receiver's current buffer are outside both counts, so
            // pending plus free stays equal to the capacity after every post.
            EXPECT_EQ(r.PendingCount() + r.FreeCount(), r.Capacity());
        }
        int take = round % 3 == 0 ? batch : batch - 1;
        for (int i = 0; i < take; ++i) {
            ASSERT_TRUE(r.Wait(0));
            received.push_back(Got(r));
        }
        for (uint32_t v : Drain(r)) received.push_back(v);
    }
    EXPECT_EQ(received, expected);
    EXPECT_EQ(r.FreeCount(), 4);
    EXPECT_EQ(r.LostCount(), 0);
}

// Wait(0) only polls, and Wait(20) gives up after about 20 ms. Neither replaces the current buffer
// when it fails.
TEST(MessageQueueWait, EmptyQueueTimesOut) {
    CQueueReceiver r;
    ASSERT_TRUE(r.Create(4, 2));
    EXPECT_FALSE(r.Wait(0));
    EXPECT_FALSE(r.Wait(20));
    EXPECT_EQ(Got(r), 0u) << "a failed Wait leaves the current message alone";

    CQueueSender s;
    ASSERT_TRUE(s.Attach(r));
    ASSERT_TRUE(PostValue(s, 7));
    ASSERT_TRUE(r.Wait(0));
    EXPECT_FALSE(r.Wait(0));
    EXPECT_EQ(Got(r), 7u) << "a failed Wait leaves the current message alone";
}

// Wait(-1) has no time limit. The flag shows only that the thread started, so the post may come
// before or after the receiver blocks, and both orders must end with 42.
TEST(MessageQueueWait, ForeverReturnsWhenAMessageIsPosted) {
    CQueueReceiver r;
    ASSERT_TRUE(r.Create(4, 2));
    std::atomic<bool> waiting{false};
    uint32_t got = 0;
    bool ok = false;
    std::thread receiver([&] {
        waiting = true;
        ok = r.Wait(-1);
        if (ok) got = Got(r);
    });
    while (!waiting) std::this_thread::yield();
    CQueueSender s;
    ASSERT_TRUE(s.Attach(r));
    ASSERT_TRUE(PostValue(s, 42));
    receiver.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(got, 42u);
}

// Posting 1 and 2 uses up the pool of 2, so the third Post blocks until a buffer is free.
TEST(MessageQueuePost, BlocksOnEmptyPoolUntilABufferIsFreed) {
    CQueueReceiver r;
    ASSERT_TRUE(r.Create(4, 2));
    CQueueSender s;
    ASSERT_TRUE(s.Attach(r));
    ASSERT_TRUE(PostValue(s, 1));
    ASSERT_TRUE(PostValue(s, 2));
    ASSERT_EQ(r.FreeCount(), 0);

    std::atomic<bool> posted{false};
    bool result = false;
    std::thread poster([&] {
        result = PostValue(s, 3);
        posted = true;
    });
    // Give the poster ample chance to get past Post if it wrongly does not wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(posted);
    EXPECT_EQ(r.PendingCount(), 2);

    // Taking 1 moves the previous current buffer back to the pool, which releases the blocked
    // poster; 3 is then queued after 2.
    ASSERT_TRUE(r.Wait(0));
    EXPECT_EQ(Got(r), 1u);
    poster.join();
    EXPECT_TRUE(result);
    EXPECT_EQ(Drain(r), (std::vector<uint32_t>{2, 3}));
}

// PostUnique compares the bytes of the slot with the pending messages of any sender. A refused
// post keeps the sender's buffer and data.
TEST(MessageQueuePost, UniqueDropsAnEqualPendingMessage) {
    CQueueReceiver r;
    ASSERT_TRUE(r.Create(4, 5));
    CQueueSender s, other;
    ASSERT_TRUE(s.Attach(r));
    ASSERT_TRUE(other.Attach(r));

    Put(s, 10);
    ASSERT_TRUE(s.PostUnique());
    Put(s, 11);
    ASSERT_TRUE(s.PostUnique());

    // Equal to the second pending one, from another sender: refused, and the
    // sender keeps its buffer and data.
    Put(other, 11);
    void* slot = other.Slot();
    EXPECT_FALSE(other.PostUnique());
    EXPECT_EQ(other.Slot(), slot);
    uint32_t kept;
    std::memcpy(&kept, other.Slot(), sizeof kept);
    EXPECT_EQ(kept, 11u);
    EXPECT_EQ(r.PendingCount(), 2);

    // Differs in one byte only: accepted.
    Put(other, 11 | 0x01000000);
    EXPECT_TRUE(other.PostUnique());
    EXPECT_EQ(r.PendingCount(), 3);

    // Once the receiver has taken 10, an equal message is accepted again.
    ASSERT_TRUE(r.Wait(0));
    EXPECT_EQ(Got(r), 10u);
    Put(s, 10);
    EXPECT_TRUE(s.PostUnique()) << "the current message is not pending";
    EXPECT_EQ(Drain(r), (std::vector<uint32_t>{11, 11 | 0x01000000, 10}));
}

// The single buffer holds the pending 1, so PostUnique blocks. When Wait takes 1, the poster gets
// a buffer, compares again against what is then pending, and posts 2.
TEST(MessageQueuePost, UniqueWaitsForABufferAndRechecks) {
    CQueueReceiver r;
    ASSERT_TRUE(r.Create(4, 1));
    CQueueSender s;
    ASSERT_TRUE(s.Attach(r));
    ASSERT_TRUE(PostValue(s, 1));
    bool result = false;
    std::thread poster([&] {
        Put(s, 2);
        result = s.PostUnique();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(r.Wait(0));
    poster.join();
    EXPECT_TRUE(result);
    EXPECT_EQ(Drain(r), (std::vector<uint32_t>{2}));
}

// TryPostUnique reports a CPostOutcome without blocking. A detached sender gets Closed. A message
// equal to a pending one is Duplicate even when the pool is empty, and only a new message on an
// empty pool is Full.
TEST(MessageQueuePost, TryUniqueNeverWaits) {
    CQueueReceiver r;
    ASSERT_TRUE(r.Create(4, 2));
    CQueueSender s, detached;
    ASSERT_TRUE(s.Attach(r));
    using Outcome = CQueueSender::CPostOutcome;
    EXPECT_EQ(detached.TryPostUnique(), Outcome::Closed);

    Put(s, 1);
    EXPECT_EQ(s.TryPostUnique(), Outcome::Posted);
    Put(s, 1);
    void* slot = s.Slot();
    EXPECT_EQ(s.TryPostUnique(), Outcome::Duplicate);
    EXPECT_EQ(s.Slot(), slot) << "a refused post keeps its slot";
    Put(s, 2);
    EXPECT_EQ(s.TryPostUnique(), Outcome::Posted);
    // Every buffer is pending: a new message is refused at once, an equal
    // one is still a duplicate.
    Put(s, 3);
    EXPECT_EQ(s.TryPostUnique(), Outcome::Full);
    Put(s, 2);
    EXPECT_EQ(s.TryPostUnique(), Outcome::Duplicate);
    EXPECT_EQ(Drain(r), (std::vector<uint32_t>{1, 2}));

    Put(s, 3);
    // After Close the post is refused with Closed, and nothing is pending.
    r.Close();
    EXPECT_EQ(s.TryPostUnique(), Outcome::Closed);
    EXPECT_EQ(r.PendingCount(), 0);
}

// With no free buffer, PostOverwrite drops the oldest pending message and counts it as lost. Here
// 4 drops 1 and 5 drops 2, which leaves 3, 4, 5 and a LostCount of 2.
TEST(MessageQueuePost, OverwriteLosesTheOldestWhenThePoolIsEmpty) {
    CQueueReceiver r;
    ASSERT_TRUE(r.Create(4, 3));
    CQueueSender s;
    ASSERT_TRUE(s.Attach(r));
    for (uint32_t v = 1; v <= 3; ++v) ASSERT_TRUE(PostValue(s, v));

    Put(s, 4);
    EXPECT_TRUE(s.PostOverwrite());  // must not block
    EXPECT_EQ(r.PendingCount(), 3);
    EXPECT_EQ(r.LostCount(), 1);
    Put(s, 5);
    EXPECT_TRUE(s.PostOverwrite());
    EXPECT_EQ(r.LostCount(), 2);
    EXPECT_EQ(r.PendingCount() + r.FreeCount(), r.Capacity());
    EXPECT_EQ(Drain(r), (std::vector<uint32_t>{3, 4, 5}));

    // With free buffers it posts like Post and loses nothing.
    Put(s, 6);
    EXPECT_TRUE(s.PostOverwrite());
    EXPECT_EQ(r.LostCount(), 2);
    EXPECT_EQ(Drain(r), (std::vector<uint32_t>{6}));
}

// With one buffer, each overwrite after the first drops the previous pending message: five posts
// leave only 5, and 4 are lost.
TEST(MessageQueuePost, OverwriteWithASingleBuffer) {
    CQueueReceiver r;
    ASSERT_TRUE(r.Create(4, 1));
    CQueueSender s;
    ASSERT_TRUE(s.Attach(r));
    for (uint32_t v = 1; v <= 5; ++v) {
        Put(s, v);
        ASSERT_TRUE(s.PostOverwrite());
        // The message just posted is never the one lost.
        ASSERT_EQ(r.PendingCount(), 1);
    }
    EXPECT_EQ(Drain(r), (std::vector<uint32_t>{5}));
    EXPECT_EQ(r.LostCount(), 4);
}

// Shutdown: a stop message that cannot block, even on a full queue.
TEST(MessageQueueShutdown, StopMessageByOverwriteEndsTheReceiver) {
    constexpr uint32_t kStop = 0xFFFFFFFF;
    CQueueReceiver r;
    ASSERT_TRUE(r.Create(4, 4));
    std::atomic<bool> started{false};
    int received = 0;
    bool sawStop = false;
    std::thread receiver([&] {
        started = true;
        while (r.Wait(kLongWaitMs)) {
            if (Got(r) == kStop) {
                sawStop = true;
                return;
            }
            ++received;
        }
    });
    while (!started) std::this_thread::yield();
    CQueueSender s;
    ASSERT_TRUE(s.Attach(r));
    // The 100 overwrites race with the receiver, so how many are received or lost varies, but the
    // two always add up to 100.
    for (uint32_t v = 0; v < 100; ++v) {
        Put(s, v);
        ASSERT_TRUE(s.PostOverwrite());
    }
    Put(s, kStop);
    // The message just posted is never the one dropped, so the stop value always arrives and ends
    // the thread.
    ASSERT_TRUE(s.PostOverwrite());
    receiver.join();
    EXPECT_TRUE(sawStop);
    EXPECT_EQ(received + r.LostCount(), 100);
}

// The 20 ms sleep lets the thread block in Wait(-1) before Close wakes it with false.
TEST(MessageQueueShutdown, CloseWakesABlockedReceiver) {
    CQueueReceiver r;
    ASSERT_TRUE(r.Create(4, 2));
    std::atomic<bool> started{false};
    bool result = true;
    std::thread receiver([&] {
        started = true;
        result = r.Wait(-1);
    });
    while (!started) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    r.Close();
    receiver.join();
    EXPECT_FALSE(result);
    EXPECT_TRUE(r.IsClosed());
}

// The single buffer holds 1, so Post(2) blocks until Close wakes it with false.
TEST(MessageQueueShutdown, CloseWakesABlockedPosterAndKeepsPendingMessages) {
    CQueueReceiver r;
    ASSERT_TRUE(r.Create(4, 1));
    CQueueSender s, late;
    ASSERT_TRUE(s.Attach(r));
    ASSERT_TRUE(late.Attach(r));
    ASSERT_TRUE(PostValue(s, 1));

    bool result = true;
    std::thread poster([&] { result = PostValue(s, 2); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    r.Close();
    poster.join();
    EXPECT_FALSE(result) << "a post cut short by Close is not posted";

    // Posts after Close are refused and leave the sender's buffer alone.
    struct Case {
        const char* name;
        // A pointer to member lets one loop call each of the three post methods on a sender
        // attached before Close.
        bool (CQueueSender::*post)();
    } cases[] = {{"Post", &CQueueSender::Post},
                 {"PostUnique", &CQueueSender::PostUnique},
                 {"PostOverwrite", &CQueueSender::PostOverwrite}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Put(late, 9);
        void* slot = late.Slot();
        EXPECT_FALSE((late.*c.post)());
        EXPECT_EQ(late.Slot(), slot);
    }

    // What was pending before Close is still delivered, then Wait stops
    // waiting.
    EXPECT_EQ(r.PendingCount(), 1);
    ASSERT_TRUE(r.Wait(-1));
    EXPECT_EQ(Got(r), 1u);
    // Once the messages pending at Close are delivered, Wait(-1) returns false at once instead of
    // blocking.
    EXPECT_FALSE(r.Wait(-1));
}

// Several threads post through their own senders while one thread receives.
// Every message carries (sender, sequence): with Post and PostUnique each
// arrives exactly once, and per sender in posting order; with PostOverwrite
// what is not received is counted as lost, and the order still holds.
TEST(MessageQueueStress, SeveralPostersOneReceiver) {
    // Each (sender, sequence) pair is distinct, so PostUnique never finds a duplicate here and
    // must deliver every message.
    struct Msg {
        uint32_t sender;
        uint32_t seq;
    };
    enum class Mode { Post, Unique, Overwrite, TryUnique };
    struct Case {
        const char* name;
        Mode mode;
        int buffers;
    } cases[] = {
        {"Post, small pool", Mode::Post, 3},
        {"Post, large pool", Mode::Post, 500},
        {"PostUnique", Mode::Unique, 8},
        {"PostOverwrite", Mode::Overwrite, 8},
        // Wakes the receiver after releasing the mutex: a lost wake-up
        // leaves the receiver asleep and the posters retrying for good.
        {"TryPostUnique", Mode::TryUnique, 8},
    };
    constexpr int kPosters = 4;
    constexpr uint32_t kPerPoster = 5000;

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CQueueReceiver r;
        ASSERT_TRUE(r.Create(sizeof(Msg), c.buffers));

        std::vector<uint32_t> nextSeq(kPosters, 0);  // receiving thread only
        long long received = 0;
        bool orderOk = true;
        std::thread receiver([&] {
            // Close ends the loop once everything pending has been taken.
            while (r.Wait(-1)) {
                Msg m;
                std::memcpy(&m, r.Current(), sizeof m);
                // A sequence below the expected one means a repeat or a reordering. In Overwrite
                // mode gaps are allowed: if sender 2 expects 8 and 10 arrives, the next one
                // expected is 11.
                if (m.sender >= kPosters || m.seq < nextSeq[m.sender]) {
                    orderOk = false;
                    continue;
                }
                if (c.mode != Mode::Overwrite && m.seq != nextSeq[m.sender]) orderOk = false;
                nextSeq[m.sender] = m.seq + 1;
                ++received;
            }
        });

        std::vector<std::thread> posters;
        std::atomic<int> failures{0};
        for (uint32_t p = 0; p < kPosters; ++p) {
            posters.emplace_back([&, p] {
                CQueueSender s;
                if (!s.Attach(r)) {
                    ++failures;
                    return;
                }
                for (uint32_t i = 0; i < kPerPoster; ++i) {
                    Msg m{p, i};
                    std::memcpy(s.Slot(), &m, sizeof m);
                    bool ok;
                    if (c.mode == Mode::TryUnique) {
                        CQueueSender::CPostOutcome outcome;
                        // A TryUnique poster yields and retries while the result is Full, and
                        // gives up after kLongWaitMs, which counts as a failure.
                        const auto giveUp = std::chrono::steady_clock::now() +
                                            std::chrono::milliseconds(kLongWaitMs);
                        while ((outcome = s.TryPostUnique()) == CQueueSender::CPostOutcome::Full &&
                               std::chrono::steady_clock::now() < giveUp)
                            std::this_thread::yield();
                        ok = outcome == CQueueSender::CPostOutcome::Posted;
                    } else {
                        ok = c.mode == Mode::Post     ? s.Post()
                             : c.mode == Mode::Unique ? s.PostUnique()
                                                      : s.PostOverwrite();
                    }
                    if (!ok) ++failures;
                }
            });
        }
        for (std::thread& t : posters) t.join();
        // Close comes only after every poster has joined, so the receiver takes all pending
        // messages before Wait returns false.
        r.Close();
        receiver.join();

        EXPECT_EQ(failures, 0);
        EXPECT_TRUE(orderOk);
        // The total is 4 × 5000 = 20000, counted as long long to match received.
        const long long total = kPosters * static_cast<long long>(kPerPoster);
        if (c.mode == Mode::Overwrite) {
            EXPECT_EQ(received + r.LostCount(), total);
        } else {
            EXPECT_EQ(received, total);
            EXPECT_EQ(r.LostCount(), 0);
            for (int p = 0; p < kPosters; ++p) EXPECT_EQ(nextSeq[p], kPerPoster) << "sender " << p;
        }
        EXPECT_EQ(r.PendingCount(), 0);
        EXPECT_EQ(r.FreeCount(), c.buffers);
    }
}

}  // namespace
}  // namespace rn
