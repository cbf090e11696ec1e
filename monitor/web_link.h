// The monitor's link to runnoch-web: the address of a state machine's page
// there, and whether runnoch-web answers. No widgets; any thread.
#pragma once

#include <string>

namespace rn {

// runnoch-web's address: the environment variable RUNNOCH_WEB_URL, else
// "http://127.0.0.1:8080/"; always ending with "/".
std::string WebMonitorBase();

// The page of state machine `name` under `base`: base + "#machine=" and the
// name with every byte but letters, digits and "-._~" percent-encoded.
std::string MachineDiagramUrl(const std::string& base, const std::string& name);

// True when a TCP connection to the host and port of `base` (an
// "http://HOST[:PORT]/..." address; port 80 when none) opens within one
// second: runnoch-web is running there.
bool WebMonitorAnswers(const std::string& base);

}  // namespace rn
