// The Modbus handlers in one process with a real system and the device
// simulator: inputs fed by the I/O threads, outputs changed by other threads
// the way state machines change them (under the database mutex), the time
// base ticking, and the handlers stopped while outputs keep changing. Run
// under ThreadSanitizer by the sanitizer stage.
#include "io/modbus_io.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/model/database_lock.h"
#include "core/system/vfsm_system.h"
#include "tests/support/modbus_device.h"
#include "tests/support/temp_dir.h"

namespace rn {
namespace {

using Clock = std::chrono::steady_clock;

// Waits until `done` holds; false after 5 s.
template <typename F>
bool Eventually(F done) {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The level of the last write the device printed for `unit`'s coil 0 ("0"
// or "1"); empty when there was none.
std::string LastCoilWrite(test::CModbusDevice& device, int unit) {
    const std::string prefix = "write " + std::to_string(unit) + ":co 0 = ";
    const std::vector<std::string>& lines = device.Lines();
    for (auto line = lines.rbegin(); line != lines.rend(); ++line)
        if (line->compare(0, prefix.size(), prefix) == 0) return line->substr(prefix.size());
    return std::string();
}

TEST(ModbusIoThreads, InputsOutputsAndStopWhileOutputsChange) {
    test::CModbusDevice device;
    ASSERT_TRUE(device.Start({1, 2})) << device.Error();
    const std::string port = std::to_string(device.Port());
    rn::testing::TempDir dir;
    std::string config = "H TARVENHOLT\n"
                         "PAR 1 1 _ModbusCycle\n  Cat = PP\n  Unit = ms\n  InitValue = 10\n";
    for (int u = 1; u <= 2; ++u) {
        const std::string n = std::to_string(u);
        config += "DI 1 1 In" + n + "\n  Invert = 0\nDO 1 1 Out" + n + "\n  Invert = 0\n" +
                  "NI 1 1 Level" + n +
                  "\n  Format = int\n  Unit = -\n  ScaleMode = None\n  ScaleFactor = 1\n"
                  "  Offset = 0\n  Threshold = 0\n" +
                  "UNIT 1 1 Rack" + n + "\n  Type = MODBUS-TCP\n  CommPort = 127.0.0.1:" + port +
                  "\n  PhysAddr = " + n + "\n  Channel = In" + n + "\n  Channel = Out" + n +
                  "\n  Channel = Level" + n + "\n";
    }
    config += "END\n";
    dir.Write("app.tqd", config);
    CVfsmSystem system;
    ASSERT_TRUE(system.Create(dir.Dir(), dir.Dir(), dir.Path("app.tqd"), false));
    CItem* in1 = system.Rtdb().Find("In1");
    CItem* level2 = system.Rtdb().Find("Level2");
    CItem* out[2] = {system.Rtdb().Find("Out1"), system.Rtdb().Find("Out2")};

    CModbusIo io;
    ASSERT_EQ(io.Start(system.Rtdb()), 2);
    std::atomic<bool> running{true};
    std::thread ticker([&] {
        while (running) {
            system.Tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    // Outputs change from two threads, as machines run by different inputs do;
    // while `paused` they hold their level (and say so in `holding`).
    std::atomic<int> toggles{0};
    std::atomic<bool> paused{false};
    std::atomic<bool> holding[2] = {false, false};
    std::thread writers[2];
    for (int w = 0; w < 2; ++w)
        writers[w] = std::thread([&, w] {
            for (int i = 0; running; ++i) {
                holding[w] = paused.load();
                if (holding[w]) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    continue;
                }
                {
                    CDatabaseGuard guard;
                    out[w]->SetValue(i % 2);
                }
                ++toggles;
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        });

    ASSERT_TRUE(device.Send("di 0 1"));
    ASSERT_TRUE(device.Send("2:ir 0 4321"));
    // Read under the database mutex, as a state machine run would.
    EXPECT_TRUE(Eventually([&] {
        CDatabaseGuard guard;
        return in1->GetValue() == 1;
    }));
    EXPECT_TRUE(Eventually([&] {
        CDatabaseGuard guard;
        return level2->GetDataLong() == 4321;
    }));
    EXPECT_TRUE(Eventually([&] { return toggles > 200; }));

    // Once the outputs hold still, the last level written to each coil is
    // the one its output holds: no write is lost or sent out of order.
    paused = true;
    ASSERT_TRUE(Eventually([&] { return holding[0] && holding[1]; }));
    for (int w = 0; w < 2; ++w) {
        SCOPED_TRACE("Out" + std::to_string(w + 1));
        int level = 0;
        {
            CDatabaseGuard guard;
            level = out[w]->GetValue();
        }
        EXPECT_TRUE(Eventually([&] { return LastCoilWrite(device, w + 1) == std::to_string(level); }))
            << "the output holds " << level << ", the last write was " << LastCoilWrite(device, w + 1);
    }
    paused = false;
    const int resumed = toggles;
    EXPECT_TRUE(Eventually([&] { return toggles > resumed + 50; }));

    io.Stop();  // the writers go on: nothing may reach the stopped handlers
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    running = false;
    for (auto& t : writers) t.join();
    ticker.join();
    system.Close();
    // Both coils saw writes.
    EXPECT_GT(device.Count("write 1:co 0 = 1") + device.Count("write 1:co 0 = 0"), 0);
    EXPECT_GT(device.Count("write 2:co 0 = 1") + device.Count("write 2:co 0 = 0"), 0);
}

}  // namespace
}  // namespace rn
