// Misbehaving clients of the RTDB server, as a table shared by the tests of
// the server in the process and of the real Runnoch program: broken framing,
// lengths out of range, garbage, clients that hang up half-way or never speak.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/rtdb_test_client.h"

namespace rn::test {

enum class HostileOutcome {
    SessionEnds,   // the server must close the request connection
    SessionGoesOn, // no reply, but the next good request is answered
    Answered,      // a reply with m_ReplyCode and m_ReplyResult, and the session goes on
    Gone,          // the client went away itself
};

struct CHostileCase {
    const char* m_Name;
    std::vector<uint8_t> m_Bytes;  // sent on the request connection
    bool m_EventConnection;        // open the event connection too
    bool m_HangUp;                 // close right after sending
    HostileOutcome m_Outcome;
    int32_t m_ReplyCode = 0;    // Answered only
    int32_t m_ReplyResult = 0;  // Answered only
};

// The table of hostile clients.
std::vector<CHostileCase> HostileCases();

// A well-formed Get request ("IL", .Ver) as bytes, optionally changed.
std::vector<uint8_t> GoodGetBytes();

// Plays one case against the server on `port`. The client is returned open
// (unless the case hangs up) so that a test can hold it while checking others.
// Adds a GoogleTest failure when the server does not behave as the case says.
void PlayHostileCase(const CHostileCase& hostile, uint16_t port, CRtdbTestClient& client);

}  // namespace rn::test
