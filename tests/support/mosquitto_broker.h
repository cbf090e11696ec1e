// A real mosquitto broker for a test: started on a free loopback port with a
// small configuration in a temporary directory (anonymous clients, no
// persistence, so a restart forgets every retained message), waited for until
// it accepts connections, and ended at destruction.
//
// The program is MOSQUITTO_BIN when set, else "mosquitto" on the PATH or in
// /usr/sbin (where Debian installs it). Tests skip when it is missing.
//
// One thread uses a broker at a time.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "tests/support/temp_dir.h"

namespace rn::test {

class CMosquittoBroker {
public:
    CMosquittoBroker() = default;
    ~CMosquittoBroker() { Stop(); }
    CMosquittoBroker(const CMosquittoBroker&) = delete;
    CMosquittoBroker& operator=(const CMosquittoBroker&) = delete;

    // The broker program, or empty when none is installed.
    static std::string Program();

    // Starts the broker on a free port (or on `port`, for a restart) and
    // waits until it accepts. False with the reason in Error().
    bool Start(uint16_t port = 0);
    // Ends the broker (SIGTERM, SIGKILL after 10 s); the port stays known.
    void Stop();
    bool Restart() {
        Stop();
        return Start(m_Port);
    }

    uint16_t Port() const { return m_Port; }
    const std::string& Error() const { return m_Error; }

private:
    ::rn::testing::TempDir m_Dir;
    uint16_t m_Port = 0;
    pid_t m_Pid = -1;
    std::string m_Error;
};

}  // namespace rn::test
