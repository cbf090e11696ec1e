// What the client programs (runnoch-cli, runnoch-cli --dde, runnoch-mqtt,
// runnoch-web, Glimmerk --run) share in reading their command lines and the server's
// lists, so that each rule is written once: the port, a count, a number of
// milliseconds, the type keywords and a ".Lst" reply split into names.
//
// Plain functions without state; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rn::client {

// A TCP port: 1 to 65535, digits only. False for anything else.
bool ParsePort(std::string_view text, uint16_t& port);
// HOST, HOST:PORT, [V6ADDRESS] or [V6ADDRESS]:PORT; `port` is left as it
// was when the text gives none. False for an empty host or a bad port.
bool ParseHostPort(std::string_view text, std::string& host, uint16_t& port);
// The message of a bad --port value.
inline constexpr const char* kPortError = "--port takes a number from 1 to 65535";

// A count: a whole number from 1 up. False for anything else.
bool ParseCount(std::string_view text, long& count);

// A number of milliseconds: one to nine digits (0 allowed).
bool IsMilliseconds(std::string_view text);

// The type keywords of the object classes, in code order ("VFSM", "CMD",
// ... "TAB"): the pseudo-objects whose .Lst names the objects of a type.
const std::vector<std::string>& TypeKeywords();

// The names of a .Lst reply: one per line; a last name without its line
// feed counts as well, empty lines do not.
std::vector<std::string> SplitNameList(std::string_view list);

}  // namespace rn::client
