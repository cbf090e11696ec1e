// The conveyor application driven from several threads at once, as a running
// system is: I/O handler threads report inputs (C_DI::SetValue), client
// sessions write ".Raw" and read attributes (CRtdb), and the time base ticks
// every millisecond. Every run of the state machines happens under the
// database mutex, so whoever holds it sees the machines, their virtual inputs
// and their outputs agree. Meant to be run under ThreadSanitizer as well
// (cmake -DSANITIZER=thread).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/exec/vfsm.h"
#include "core/model/database_lock.h"
#include "core/system/vfsm_system.h"
#include "tests/support/paths.h"
#include "tests/support/temp_dir.h"

namespace rn {
namespace {

std::string ConveyorDir() {
    return (std::filesystem::path(testing::SourceDir()) / "examples" / "conveyor").string() + "/";
}

// The conveyor's objects, looked up once.
struct Conveyor {
    explicit Conveyor(CRtdb& rtdb)
        : start(rtdb.Find("StartButton")),
          stop(rtdb.Find("StopButton")),
          barrier(rtdb.Find("LightBarrier")),
          motor(rtdb.Find("Motor")),
          warning(rtdb.Find("WarningLamp")),
          call(rtdb.Find("CallLamp")),
          belt(dynamic_cast<C_VFSM*>(rtdb.Find("BeltControl"))),
          lamp(dynamic_cast<C_VFSM*>(rtdb.Find("LampControl"))) {}
    bool Complete() const { return start && stop && barrier && motor && warning && call && belt && lamp; }

    // What must hold whenever no run is in progress; empty when it does,
    // else the first disagreement. The caller holds the database mutex.
    std::string Disagreement() const {
        const int32_t s = belt->State();
        if (s < 1 || s > 3) return "belt state " + std::to_string(s);
        if (motor->GetValue() != (s == 2 ? 1 : 0)) return "motor against belt " + std::to_string(s);
        // The lamp machine follows the belt's state one to one.
        if (lamp->State() != s) return "lamp " + std::to_string(lamp->State()) + " belt " + std::to_string(s);
        if (warning->GetValue() != (s == 2 ? 1 : 0)) return "warning lamp";
        if (call->GetValue() != (s == 3 ? 1 : 0)) return "call lamp";
        // Belt inputs: 1 Start_HIGH, 2 Stop_HIGH, 3 Stop_LOW, 4 Barrier_HIGH,
        // 5 Barrier_LOW, each the input's current value.
        const CBitSet& vi = *belt->VirtualInput();
        const bool expected[] = {start->GetValue() == 1, stop->GetValue() == 1, stop->GetValue() == 0,
                                 barrier->GetValue() == 1, barrier->GetValue() == 0};
        for (int n = 1; n <= 5; ++n)
            if (vi.Test(n) != expected[n - 1]) return "virtual input " + std::to_string(n);
        // No transition may be left waiting in Run mode.
        const bool stopLow = vi.Test(3), barrierLow = vi.Test(5);
        if (s == 1 && vi.Test(1) && stopLow && barrierLow) return "belt should run";
        if (s != 1 && vi.Test(2)) return "belt should stop";
        if (s == 2 && vi.Test(4)) return "belt should be full";
        if (s == 3 && stopLow && barrierLow) return "belt should run again";
        return std::string();
    }

    CItem *start, *stop, *barrier, *motor, *warning, *call;
    C_VFSM *belt, *lamp;
};

TEST(ThreadSafety, ConveyorDrivenFromSeveralThreads) {
    testing::TempDir data;
    CVfsmSystem system;
    ASSERT_TRUE(system.Create(ConveyorDir(), data.Dir(), ConveyorDir() + "conveyor.tqd", false));
    CRtdb& rtdb = system.Rtdb();
    const Conveyor conveyor(rtdb);
    ASSERT_TRUE(conveyor.Complete());

    // Each writer makes at least kChanges changes and goes on until the time
    // base has ticked kTicks times, so that the ticks overlap the changes.
    constexpr int kChanges = 20000;
    constexpr int kTicks = 50;
    std::atomic<bool> writing{true};
    std::atomic<int> writersLeft{3};
    std::atomic<int> ticks{0}, reads{0}, readFailures{0};
    std::string disagreement;  // written by the checking thread only, read after join

    std::vector<std::thread> threads;
    // An I/O handler: the start button, pressed and released.
    threads.emplace_back([&] {
        for (int i = 0; i < kChanges || ticks.load() < kTicks; ++i) conveyor.start->SetValue(i % 2);
        --writersLeft;
    });
    // Another I/O handler: the light barrier, an article now and then (bit 0
    // of an inverted input), and a broken channel once in a while.
    threads.emplace_back([&] {
        for (int i = 0; i < kChanges || ticks.load() < kTicks; ++i)
            conveyor.barrier->SetValue(i % 7 == 0 ? 0 : i % 97 == 0 ? 5 : 1);
        --writersLeft;
    });
    // A client session: the stop button through ".Raw", and the belt's run
    // mode switched between Run and Hold.
    threads.emplace_back([&] {
        for (int i = 0; i < kChanges || ticks.load() < kTicks; ++i) {
            rtdb.SetAttribute("StopButton", kAttrRaw, i % 11 == 0 ? "0" : "1");
            if (i % 101 == 0) rtdb.SetAttribute("LampControl", kAttrRMo, i % 202 == 0 ? "1" : "0");
        }
        rtdb.SetAttribute("LampControl", kAttrRMo, "0");
        --writersLeft;
    });
    // The time base.
    threads.emplace_back([&] {
        while (writing.load()) {
            system.Tick();
            ++ticks;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // A client reading attributes without holding anything.
    threads.emplace_back([&] {
        static const struct {
            const char* name;
            int code;
        } kReads[] = {{"BeltControl", kAttrStN}, {"BeltControl", kAttrVI},  {"BeltControl", kAttrNSt},
                      {"LampControl", kAttrVal}, {"Motor", kAttrVal},       {"StartButton", kAttrVal},
                      {"StopButton", kAttrRaw},  {"LightBarrier", kAttrPeV}, {"CallLamp", kAttrRaw}};
        std::string value;
        while (writing.load()) {
            for (const auto& r : kReads) {
                if (rtdb.GetAttribute(r.name, r.code, value) != kRtdbOk || value.empty()) ++readFailures;
                ++reads;
            }
        }
    });
    // A checker that holds the database mutex and sees a consistent whole;
    // LampControl may be held by the session thread, so only the belt's
    // side is checked while it runs.
    threads.emplace_back([&] {
        while (writing.load() && disagreement.empty()) {
            {
                CDatabaseGuard guard;
                if (conveyor.lamp->RunMode() == kRunModeRun) disagreement = conveyor.Disagreement();
            }
            std::this_thread::yield();
        }
    });
    while (writersLeft.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    writing = false;
    for (std::thread& t : threads) t.join();

    EXPECT_EQ(disagreement, "");
    EXPECT_GT(ticks.load(), 0);
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(readFailures.load(), 0);
    {
        CDatabaseGuard guard;
        EXPECT_EQ(conveyor.lamp->RunMode(), kRunModeRun);
        EXPECT_EQ(conveyor.Disagreement(), "");
        EXPECT_EQ(system.Executor().QueuedCount(), 0);
        EXPECT_FALSE(system.Executor().IsRunning());
    }
    // And it still works: a known sequence gives the known result.
    conveyor.stop->SetValue(1);
    conveyor.barrier->SetValue(1);
    conveyor.start->SetValue(1);
    EXPECT_EQ(conveyor.belt->State(), 2);
    EXPECT_EQ(conveyor.motor->GetValue(), 1);
    EXPECT_EQ(conveyor.lamp->State(), 2);
    system.Close();
}

}  // namespace
}  // namespace rn
