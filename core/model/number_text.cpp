/*
 * Reads the leading decimal integer of a text, saturated to 32 bits.
 */
#include "core/model/number_text.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace rn {

bool ParseIntegerPrefix(const std::string& text, int32_t& value) {
    const char* begin = text.c_str();
    char* end = nullptr;
    const long long n = std::strtoll(begin, &end, 10);
    // When strtoll reads no digits, it leaves end at begin. Out-of-range values are clamped:
    // 99999999999 becomes 2147483647.
    if (end == begin) return false;
    value = static_cast<int32_t>(std::clamp<long long>(n, std::numeric_limits<int32_t>::min(),
                                                       std::numeric_limits<int32_t>::max()));
    return true;
}

int32_t LeadingInteger(const std::string& text) {
    int32_t value = 0;
    return ParseIntegerPrefix(text, value) ? value : 0;
}

}  // namespace rn
