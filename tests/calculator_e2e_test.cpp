// The sample application in examples/calculator, run by the real Runnoch: a
// client keys in expressions one key at a time through Key.Dat and reads the
// answer from Display.Dat (and Result, Expression, Pending).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/model/attributes.h"
#include "tests/support/paths.h"
#include "tests/support/rtdb_test_client.h"
#include "tests/support/runnoch_process.h"

namespace rn {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string ExampleDir() {
    return (fs::path(testing::SourceDir()) / "examples" / "calculator").string();
}

// One Runnoch for all cases: each case starts with the reset key.
class CalculatorE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_Process = std::make_unique<test::CRunnochProcess>(ExampleDir(), "calculator.tqd");
        if (!s_Process->Start()) {
            s_StartError = "Runnoch did not start: " + s_Process->Error();
            return;
        }
        s_Client = std::make_unique<test::CRtdbTestClient>();
        if (!s_Client->Connect(s_Process->Port())) s_StartError = "no connection";
    }
    static void TearDownTestSuite() {
        if (s_Client) s_Client->Close();
        s_Client.reset();
        if (s_Process && s_Process->Running()) {
            const bool stopped = s_Process->Stop();
            const std::string log = s_Process->ReadFile("SULOG.TXT");
            // The suite is over: report through a failure of a last check.
            if (!stopped || log.find("Ok, there is no comment") == std::string::npos)
                ADD_FAILURE() << "stop: " << stopped << " " << s_Process->Error() << "\nSULOG.TXT:\n"
                              << log << "\noutput:\n"
                              << s_Process->Output();
        }
        s_Process.reset();
    }
    void SetUp() override { ASSERT_TRUE(s_StartError.empty()) << s_StartError; }

    static std::string Get(const std::string& name, int attribute = kAttrDat) {
        std::string value;
        if (s_Client->Get(name, attribute, value) != 0) return "<no answer>";
        return value;
    }
    // Writes one key; the machines run inside the write.
    static void Key(const std::string& key) {
        ASSERT_EQ(s_Client->Set("Key", kAttrDat, key), 0) << "key " << key;
    }
    // Reads `name` until it holds `expected` or a short deadline passes;
    // gives the last text read.
    static std::string WaitFor(const std::string& name, const std::string& expected) {
        const auto deadline = Clock::now() + std::chrono::seconds(2);
        std::string value = Get(name);
        while (value != expected && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            value = Get(name);
        }
        return value;
    }

    static std::unique_ptr<test::CRunnochProcess> s_Process;
    static std::unique_ptr<test::CRtdbTestClient> s_Client;
    static std::string s_StartError;
};

std::unique_ptr<test::CRunnochProcess> CalculatorE2E::s_Process;
std::unique_ptr<test::CRtdbTestClient> CalculatorE2E::s_Client;
std::string CalculatorE2E::s_StartError;

// Keys are single characters: digits, ".", "+-*/=", the function keys "i"
// (1/x), "j" (square root), "%", "c" (C), "g" (CE), "#" (sign), "?"
// (backspace).
struct Step {
    const char* keys;
    const char* display;     // after the last key
    const char* expression;  // null: not checked
    const char* pending;     // null: not checked
};

struct Case {
    const char* name;
    std::vector<Step> steps;
};

TEST_F(CalculatorE2E, KeySequences) {
    const Case kCases[] = {
        {"precedence", {{"12+", "12", "12+", "+12"}, {"3*", "3", "12+3*", "+12"}, {"2=", "18", "", nullptr}}},
        {"negative result", {{"7-10=", "-3", "", nullptr}}},
        {"reduce on the additive operator", {{"2+3*4-", "14", "14-", nullptr}, {"5=", "9", "", nullptr}}},
        {"division", {{"8/4=", "2", nullptr, nullptr}}},
        {"decimal point", {{"1.5*4=", "6", nullptr, nullptr}}},
        {"second point ignored", {{"1.2.3", "1.23", nullptr, nullptr}}},
        {"sign", {{"5#", "-5", nullptr, nullptr}, {"#", "5", nullptr, nullptr}, {"#+2=", "-3", "", nullptr}}},
        {"sign of 0 stays", {{"#", "0", nullptr, nullptr}}},
        {"repeat with =", {{"2+3=", "5", "", "+3"}, {"=", "8", "", nullptr}, {"=", "11", "", nullptr}}},
        {"operator replaced", {{"12+*", "12", "12*", "*12"}, {"3=", "36", "", nullptr}}},
        {"backspace", {{"123?", "12", nullptr, nullptr}, {"+1=", "13", nullptr, nullptr}}},
        {"clear entry keeps the expression", {{"5+3g", "0", "5+", nullptr}, {"2=", "7", "", nullptr}}},
        {"unknown key ignored", {{"1x2=", "12", "", nullptr}}},
        {"= alone keeps the number", {{"5=", "5", "", ""}, {"+2=", "7", "", nullptr}}},
        {"new number after a result", {{"3=", "3", nullptr, nullptr}, {"4+1=", "5", "", nullptr}}},
        {"continue with a result", {{"2*3=", "6", nullptr, nullptr}, {"*2=", "12", "", nullptr}}},
        // Function keys on a number of their own: the value is a plain number
        // afterwards.
        {"square root", {{"9j", "3", "", nullptr}, {"+1=", "4", "", nullptr}}},
        {"reciprocal", {{"4i", "0.25", "", nullptr}, {"*8=", "2", "", nullptr}}},
        {"function after a result", {{"2*8=j", "4", "", nullptr}, {"1", "1", nullptr, nullptr}}},
        // Inside an expression the value goes into the expression and the
        // display is emptied.
        {"square root in an expression", {{"9+16j", "", "9+4", "+4"}, {"=", "13", "", nullptr}}},
        {"percent", {{"200+5%", "", "200+10", "+10"}, {"=", "210", "", nullptr}}},
        {"function then operator", {{"10-4j*3=", "4", "", nullptr}}},
        {"digits ignored after a function", {{"9+16j7=", "13", "", nullptr}}},
        // Errors.
        {"divide by 0", {{"8/0=", "Cannot divide by 0", nullptr, nullptr},
                         {"5", "Reset (C) to continue", nullptr, nullptr},
                         {"g", "Reset (C) to continue", nullptr, nullptr},
                         {"c", "0", "", ""},
                         {"2+2=", "4", "", nullptr}}},
        {"divide by 0 on *", {{"8/0*", "Cannot divide by 0", nullptr, nullptr}}},
        {"undefined result", {{"0+0=", "Undefined result", nullptr, nullptr},
                              {"+", "Reset (C) to continue", nullptr, nullptr},
                              {"c", "0", nullptr, nullptr}}},
        {"reciprocal of 0", {{"0i", "Cannot divide by 0", nullptr, nullptr},
                             {"1", "Reset (C) to continue", nullptr, nullptr}}},
        {"root of a negative", {{"9#j", "Wrong operand", nullptr, nullptr},
                                {"5", "Clear (CE) to continue", nullptr, nullptr},
                                {"g", "0", nullptr, nullptr},
                                {"4=", "4", "", nullptr}}},
        {"root of a negative in an expression", {{"3+4#j", "Wrong operand", "3+", nullptr},
                                                 {"g", "0", "3+", nullptr},
                                                 {"6=", "9", "", nullptr}}},
        {"reset from an expression", {{"12+3c", "0", "", ""}, {"4=", "4", nullptr, nullptr}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Key("c");
        ASSERT_EQ(WaitFor("Display", "0"), "0");
        ASSERT_EQ(Get("Calculator", kAttrStN), "Entering");
        std::string typed;
        for (const Step& step : c.steps) {
            for (const char* k = step.keys; *k; ++k) Key(std::string(1, *k));
            typed += step.keys;
            SCOPED_TRACE("keys " + typed);
            EXPECT_EQ(WaitFor("Display", step.display), step.display);
            if (step.expression) {
                EXPECT_EQ(Get("Expression"), step.expression);
            }
            if (step.pending) {
                EXPECT_EQ(Get("Pending"), step.pending);
            }
            // Every key is taken: the key object is emptied again.
            EXPECT_EQ(Get("Key"), "");
        }
    }
}

TEST_F(CalculatorE2E, ResultHoldsTheLastResult) {
    Key("c");
    ASSERT_EQ(WaitFor("Result", "0"), "0");
    for (const char* k : {"6", "*", "7", "="}) Key(k);
    EXPECT_EQ(WaitFor("Result", "42"), "42");
    EXPECT_EQ(Get("Calculator", kAttrStN), "Result");
    // A negative result is kept with its "m" inside the calculator.
    for (const char* k : {"-", "5", "0", "="}) Key(k);
    EXPECT_EQ(WaitFor("Display", "-8"), "-8");
    EXPECT_EQ(Get("Result"), "m8");
}

}  // namespace
}  // namespace rn
