/*
 * Checks command-line numbers and host texts and splits server name lists for the client programs.
 * Every numeric check first requires digits only (AllDigits), so empty text, signs and spaces fail
 * before any conversion. ParseHostPort reuses ParsePort for its port part.
 */
#include "client/client_options.h"

#include <charconv>

#include "core/model/attributes.h"

namespace rn::client {

namespace {

bool AllDigits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

bool ParsePort(std::string_view text, uint16_t& port) {
    // The five-digit cap keeps the value within unsigned before from_chars, so "000080" fails even
    // though its value is 80. Past the cap, "0" and "65536" fail on range.
    if (!AllDigits(text) || text.size() > 5) return false;
    unsigned value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    if (value < 1 || value > 65535) return false;
    port = static_cast<uint16_t>(value);
    return true;
}

bool ParseCount(std::string_view text, long& count) {
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // AllDigits rejects "-1", which from_chars alone would accept. from_chars reports out-of-range
    // for a number too large for long (twenty nines), and value < 1 rejects "0".
    if (!AllDigits(text) || error != std::errc() || end != text.data() + text.size() || value < 1) return false;
    count = value;
    return true;
}

// Fewer than ten digits caps the value at 999999999, and leading zeros count as digits.
bool IsMilliseconds(std::string_view text) { return AllDigits(text) && text.size() < 10; }

const std::vector<std::string>& TypeKeywords() {
    static const std::vector<std::string> keywords = [] {
        std::vector<std::string> names;
        // Built once on the first call from kTypeVFSM up to but not including kTypeCount; C++
        // static initialization makes this first call safe from any thread.
        for (int type = kTypeVFSM; type < kTypeCount; ++type) names.emplace_back(TypeNameOf(type));
        return names;
    }();
    return keywords;
}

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

// HOST, HOST:PORT, [V6ADDRESS] or [V6ADDRESS]:PORT.
bool ParseHostPort(std::string_view text, std::string& host, uint16_t& port) {
    // Bracketed form: "[]" fails (close == 1). After ']' there must be nothing, which leaves
    // `port` untouched, or ':' followed by a valid port; "[::1]x" fails.
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos || close == 1) return false;
        host = std::string(text.substr(1, close - 1));
        const std::string_view rest = text.substr(close + 1);
        if (rest.empty()) return true;
        return rest.front() == ':' && ParsePort(rest.substr(1), port);
    }
    // Unbracketed form: the last colon separates the port. A host that still holds a colon (a bare
    // "::1") fails, and so does "host:", because ParsePort rejects the empty port.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        host = std::string(text);
        return !host.empty();
    }
    host = std::string(text.substr(0, colon));
    return !host.empty() && host.find(':') == std::string::npos &&
           ParsePort(text.substr(colon + 1), port);
}


}  // namespace rn::client
