// Reading a run-time's attributes in end-to-end tests: one read as text, and
// a read repeated until the attribute shows what the test expects.
#pragma once

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/rtdb_test_client.h"

namespace rn::test {

// The attribute's text, or "<result n>" when the read failed.
inline std::string ReadAttribute(CRtdbTestClient& client, const std::string& name, int code) {
    std::string value;
    const int32_t result = client.Get(name, code, value);
    return result == 0 ? value : "<result " + std::to_string(result) + ">";
}

// Reads the attribute until it shows `expected` or `seconds` have passed;
// the last text read, so that a failure says what the attribute showed.
inline std::string WaitForAttribute(CRtdbTestClient& client, const std::string& name, int code,
                                    const std::string& expected, int seconds = 10) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::string value = ReadAttribute(client, name, code);
    while (value != expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        value = ReadAttribute(client, name, code);
    }
    return value;
}

}  // namespace rn::test

// Expects name.code to show `expected` within ten seconds.
#define EXPECT_ATTRIBUTE(client, name, code, expected)                                   \
    EXPECT_EQ(::rn::test::WaitForAttribute(client, name, code, expected), expected)     \
        << (name) << " code " << (code)
