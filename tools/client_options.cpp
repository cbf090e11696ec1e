/*
 * Parsing helpers shared by the command-line clients: a port number, a positive count, a
 * millisecond text, the object-type keywords and a newline-separated list of names. Each parser
 * writes its output only when it returns true.
 */
#include "tools/client_options.h"

#include <charconv>

#include "core/model/attributes.h"

namespace rn::client {

namespace {

bool AllDigits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

// The length check comes before the conversion so that the value always fits in `unsigned`;
// leading zeros pass ("00080" gives 80), while "0" and "65536" fail the range check.
bool ParsePort(std::string_view text, uint16_t& port) {
    if (!AllDigits(text) || text.size() > 5) return false;
    unsigned value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    if (value < 1 || value > 65535) return false;
    port = static_cast<uint16_t>(value);
    return true;
}

// AllDigits rejects signs ("-5", "+3"), `error` catches a value too large for `long`, and `value <
// 1` rejects "0".
bool ParseCount(std::string_view text, long& count) {
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (!AllDigits(text) || error != std::errc() || end != text.data() + text.size() || value < 1) return false;
    count = value;
    return true;
}

// At most nine digits, so the value is at most 999999999 and fits in a 32-bit int.
bool IsMilliseconds(std::string_view text) { return AllDigits(text) && text.size() < 10; }

// Built once, on the first call, from the type numbers kTypeVFSM up to kTypeCount - 1.
const std::vector<std::string>& TypeKeywords() {
    static const std::vector<std::string> keywords = [] {
        std::vector<std::string> names;
        for (int type = kTypeVFSM; type < kTypeCount; ++type) names.emplace_back(TypeNameOf(type));
        return names;
    }();
    return keywords;
}

// Empty lines are skipped: "a\n\nb" and "a\n\nb\n" both give {"a", "b"}.
std::vector<std::string> SplitNameList(std::string_view list) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start < list.size()) {
        std::size_t end = list.find('\n', start);
        if (end == std::string_view::npos) end = list.size();
        if (end > start) names.emplace_back(list.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

}  // namespace rn::client
