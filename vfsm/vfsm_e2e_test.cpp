// A type written in the readable form, built by runnoch-vfsm, loaded by a
// real Runnoch and run: pressing the button lights the lamp, releasing it
// puts it out.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/rtdb_test_client.h"
#include "tests/support/run_program.h"
#include "tests/support/runnoch_process.h"
#include "tests/support/temp_dir.h"

namespace rn {
namespace {

// Attribute numbers handed to the client's Get and Set: kStN is read on Control, kVal on Light,
// and kRaw is written on Button.
constexpr int kVal = 1, kStN = 6, kRaw = 32;

// The type under test: state Off sets Light low on entry and moves to On when Pressed holds, while
// On sets it high and moves back when Released holds.
const char* const kLampSource =
    "# A lamp that is on while its button is pressed.\n"
    "type Lamp\n"
    "object Button DI \"Push button\"\n"
    "object Light  DO \"Lamp\"\n"
    "input  Pressed  = Button is HIGH\n"
    "input  Released = Button is not HIGH\n"
    "output LightOn  = Light := High\n"
    "output LightOff = Light := Low\n"
    "state Off\n"
    "  entry LightOff\n"
    "  Pressed -> On\n"
    "state On\n"
    "  entry LightOn\n"
    "  Released -> Off\n";

// The application the run-time loads: one digital input, one digital output and a state machine
// object of type Lamp whose Button and Light are bound to them by name.
const char* const kConfig =
    "H TARVENHOLT\n"
    "DI 10 10 Button\n"
    "  Invert = 0\n"
    "DO 10 20 Light\n"
    "  Invert = 0\n"
    "VFSM 20 10 Control\n"
    "  Type = Lamp\n"
    "  Button = Button\n"
    "  Light = Light\n"
    "END\n";

// Polls `name`.attribute until it reads `expected`; the last value read.
std::string WaitFor(test::CRtdbTestClient& client, const std::string& name, int attribute, const std::string& expected) {
    std::string value;
    // At most 200 reads 25 ms apart, about five seconds; a failed Get leaves `value` unchanged, so
    // the caller sees the last value actually read.
    for (int i = 0; i < 200; ++i) {
        if (client.Get(name, attribute, value) == 0 && value == expected) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return value;
}

TEST(VfsmEndToEnd, RunnochRunsABuiltType) {
    testing::TempDir app;
    app.Write("Lamp.vfsm", kLampSource);
    app.Write("app.tqd", kConfig);
    // The strict check against the configuration must pass before the type files are built into
    // the same directory.
    const testing::ProgramResult check =
        testing::RunProgram(RUNNOCH_VFSM_BIN, {"check", "Lamp.vfsm", "--config", "app.tqd", "--strict"}, app.Dir(), "");
    ASSERT_EQ(check.ExitCode, 0) << check.Output;
    const testing::ProgramResult build = testing::RunProgram(RUNNOCH_VFSM_BIN, {"build", "Lamp.vfsm"}, app.Dir(), "");
    ASSERT_EQ(build.ExitCode, 0) << build.Output;

    test::CRunnochProcess runnoch(app.Path(""), "app.tqd");
    ASSERT_TRUE(runnoch.Start()) << runnoch.Error();
    test::CRtdbTestClient client;
    ASSERT_TRUE(client.Connect(runnoch.Port()));
    EXPECT_EQ(WaitFor(client, "Control", kStN, "Off"), "Off");
    EXPECT_EQ(WaitFor(client, "Light", kVal, "0"), "0");
    // Setting the button's attribute to 1 should move Control to On, whose entry output lights the
    // lamp.
    ASSERT_EQ(client.Set("Button", kRaw, "1"), 0);
    EXPECT_EQ(WaitFor(client, "Control", kStN, "On"), "On");
    EXPECT_EQ(WaitFor(client, "Light", kVal, "1"), "1");
    ASSERT_EQ(client.Set("Button", kRaw, "0"), 0);
    EXPECT_EQ(WaitFor(client, "Control", kStN, "Off"), "Off");
    EXPECT_EQ(WaitFor(client, "Light", kVal, "0"), "0");
    client.Close();
    EXPECT_TRUE(runnoch.Stop());
    // Once the run-time has stopped, its log must hold no "Not found" text.
    EXPECT_EQ(runnoch.ReadFile("SULOG.TXT").find("Not found"), std::string::npos);
}

}  // namespace
}  // namespace rn
