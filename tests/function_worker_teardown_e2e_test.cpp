// Closing the real Runnoch while the workers of "SetStep" and "DACControl"
// are busy: started by a client, fed with commands until the very end, and
// then the program is told to stop, with "q" as an operator does or with
// SIGTERM. It must end with exit code 0; built with a sanitizer
// (RUNNOCH_BIN pointing at such a build), its output must hold no report.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "core/model/attributes.h"
#include "tests/support/rtdb_test_client.h"
#include "tests/support/runnoch_process.h"

namespace rn {
namespace {

std::string Configuration() {
    std::string c = "H TARVENHOLT\n";
    for (const char* name : {"Setpoint", "Tolerance", "Time1", "Time2", "Time3", "Set1", "Set2", "Set3"})
        c += std::string("DAT 1 1 ") + name + "\n  Format = float\n  Unit = -\n";
    c += "CNT 1 1 StepCounter\n  Const = 50\n";
    c += "SWIP 1 1 StepWindow\n  Input = Setpoint\n  LimitLow = 0\n  LimitHigh = 1\n";
    c += "XDA 1 1 StepBlock\n  Size = 64\n";
    c += "XDA 1 1 DacBlock\n  Size = 64\n";
    for (const char* name : {"Clock", "DataLine", "LoadA", "LoadB"})
        c += std::string("DO 1 1 ") + name + "\n  Invert = 0\n";
    for (const char* name : {"ValueA", "ValueB"})
        c += std::string("NO 1 1 ") + name +
             "\n  Format = int\n  Unit = -\n  ScaleMode = None\n  ScaleFactor = 1\n  Offset = 0\n"
             "  OutData = 0\n";
    // SetStep operands 1 to 16 (the ones it does not use name the tolerance).
    c += "UNIT 1 1 StepUnit\n  Type = Steps\n  CommPort = None\n  PhysAddr = 0\n";
    const char* step[] = {"Tolerance", "StepCounter", "Tolerance", "Tolerance", "Tolerance", "Setpoint",
                          "Tolerance", "StepWindow",  "StepBlock", "Tolerance", "Time1",    "Time2",
                          "Time3",     "Set1",        "Set2",      "Set3"};
    for (const char* name : step) c += std::string("  Channel = ") + name + "\n";
    c += "UNIT 1 1 DacUnit\n  Type = Dac\n  CommPort = None\n  PhysAddr = 0\n";
    for (const char* name : {"Clock", "DataLine", "LoadA", "LoadB", "ValueA", "ValueB", "DacBlock"})
        c += std::string("  Channel = ") + name + "\n";
    c += "OFUN 1 1 Stepper\n  UnitName = StepUnit\n  FuncName = SetStep\n";
    c += "OFUN 1 1 Dac\n  UnitName = DacUnit\n  FuncName = DACControl\n";
    c += "END\n";
    return c;
}

// Reports of AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer.
bool HasSanitizerReport(const std::string& output) {
    for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                             "WARNING: ThreadSanitizer", "SUMMARY: "})
        if (output.find(mark) != std::string::npos) return true;
    return false;
}

TEST(FunctionWorkerTeardown, StopsCleanlyWhileWorkersAreBusy) {
    enum class How { Quit, Terminate };
    struct Case {
        const char* name;
        How how;
    };
    const Case kCases[] = {{"q", How::Quit}, {"SIGTERM", How::Terminate}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        test::CRunnochProcess runnoch(Configuration());
        ASSERT_TRUE(runnoch.Start()) << runnoch.Error();
        test::CRtdbTestClient client;
        ASSERT_TRUE(client.Connect(runnoch.Port()));

        // The workers start with their first command.
        ASSERT_EQ(client.Set("Stepper", kAttrVal, "1"), 0);
        ASSERT_EQ(client.Set("Dac", kAttrVal, "1"), 0);
        std::string value;
        EXPECT_EQ(client.Get("Stepper", kAttrVal, value), 0);
        EXPECT_EQ(value, "1");
        EXPECT_EQ(client.Get("Dac", kAttrVal, value), 0);
        EXPECT_EQ(value, "1");
        // The step worker has done its step once its first wait is over: the
        // counter has the step time and the setpoint is the step's.
        ASSERT_EQ(client.Set("Time1", kAttrDat, "7"), 0);
        ASSERT_EQ(client.Set("Set1", kAttrDat, "2.5"), 0);
        ASSERT_EQ(client.Set("Stepper", kAttrVal, "1"), 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < deadline) {
            if (client.Get("Setpoint", kAttrDat, value) == 0 && value == "2.5") break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(value, "2.5");

        // Another client keeps both workers fed until the program goes.
        std::atomic<bool> done{false};
        std::atomic<int> sent{0};
        std::thread feeder([&] {
            test::CRtdbTestClient busy;
            if (!busy.Connect(runnoch.Port())) return;
            for (int i = 0; !done.load(); ++i) {
                if (busy.Set("Dac", kAttrVal, i % 2 ? "2" : "3") != 0) break;
                if (busy.Set("Stepper", kAttrVal, std::to_string(1 + i % 3)) != 0) break;
                ++sent;
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_GT(sent.load(), 0);
        const bool clean = c.how == How::Quit ? runnoch.Stop() : runnoch.StopWithSignal(SIGTERM);
        done.store(true);
        feeder.join();
        client.Close();
        const std::string output = runnoch.Output();
        EXPECT_TRUE(clean) << runnoch.Error() << "\n" << output;
        EXPECT_FALSE(HasSanitizerReport(output)) << output;
    }
}

}  // namespace
}  // namespace rn
