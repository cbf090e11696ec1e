// Reading numbers from the texts that clients and configurations write.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace rn {

// The integer prefix of `text`: leading blanks, an optional sign and decimal
// digits, saturated to 32 bits. False when the text does not start with a
// number, so that a malformed client write is refused instead of being read
// as 0 (which would, for instance, silently switch a service mode off).
bool ParseIntegerPrefix(const std::string& text, int32_t& value);

// The same for configuration texts, read the way atoi reads them: 0 when the
// text does not start with a number.
int32_t LeadingInteger(const std::string& text);

}  // namespace rn
