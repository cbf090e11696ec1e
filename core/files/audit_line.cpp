/*
 * Writes and reads one audit line of nine tab-separated fields ending in a line feed. Text fields
 * are escaped so that tabs, line breaks, quotes and backslashes never appear raw. Values are
 * quoted and may carry a "...(N bytes)" note giving the full length of a value that
 * CAuditValue::Of cut at kAuditValueLimit, with the cut made on a UTF-8 character boundary.
 * ParseAuditLine reverses AppendAuditLine field by field, and it rejects raw control characters,
 * bad escapes and a wrong field count.
 */
#include "core/files/audit_line.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace rn {
namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr std::string_view kForcedPrefix = "forced \"";
constexpr std::string_view kCutOpen = "...(";
constexpr std::string_view kCutClose = " bytes)";

// Bytes of 0x80 and above pass through unchanged, so UTF-8 text stays readable. Every tab and line
// feed is escaped, which keeps the field split on reading unambiguous.
bool NeedsEscape(unsigned char byte) { return byte < 0x20 || byte == 0x7F || byte == '\\' || byte == '"'; }

// Accepts lowercase digits only, matching kHex, so "\x7F" fails to parse.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

void AppendValue(const CAuditValue& value, std::string& out) {
    if (!value.m_Present) return;
    out += '"';
    AuditEscape(value.m_Text, out);
    out += '"';
    // The note records the original length, e.g. "abc"...(5000 bytes).
    if (value.Cut()) {
        out += kCutOpen;
        out += std::to_string(value.m_Length);
        out += kCutClose;
    }
}

// Reads a quoted value that starts `text`, with its note of a cut; the whole
// of `text` must be used. An empty text is an absent value.
bool ParseValue(std::string_view text, CAuditValue& value) {
    value = CAuditValue();
    if (text.empty()) return true;
    if (text.front() != '"') return false;
    std::size_t close = 1;
    while (close < text.size() && text[close] != '"') close += text[close] == '\\' ? 2 : 1;
    if (close >= text.size()) return false;
    if (!AuditUnescape(text.substr(1, close - 1), value.m_Text)) return false;
    value.m_Present = true;
    value.m_Length = value.m_Text.size();
    std::string_view rest = text.substr(close + 1);
    if (rest.empty()) return true;
    // The rest must be exactly the opening marker, at least one character, and the closing marker.
    if (rest.size() <= kCutOpen.size() + kCutClose.size() || rest.substr(0, kCutOpen.size()) != kCutOpen ||
        rest.substr(rest.size() - kCutClose.size()) != kCutClose)
        return false;
    const std::string digits(rest.substr(kCutOpen.size(), rest.size() - kCutOpen.size() - kCutClose.size()));
    char* end = nullptr;
    const unsigned long long length = std::strtoull(digits.c_str(), &end, 10);
    // strtoull would accept leading space or a sign, so the first character must be a digit. The
    // length must also exceed the kept text: "ab"...(2 bytes) is rejected.
    if (digits.empty() || *end != '\0' || digits[0] < '0' || digits[0] > '9' ||
        length <= value.m_Text.size())
        return false;
    value.m_Length = static_cast<std::size_t>(length);
    return true;
}

bool ParseText(std::string_view text, std::string& out) {
    out.clear();
    return AuditUnescape(text, out);
}

}  // namespace

CAuditValue CAuditValue::Of(std::string_view text) {
    CAuditValue value;
    value.m_Present = true;
    value.m_Length = text.size();
    std::size_t keep = std::min(text.size(), kAuditValueLimit);
    if (keep < text.size()) {
        // Back to the start of a UTF-8 character: continuation bytes are
        // 10xxxxxx; a character is at most four bytes long.
        std::size_t back = keep;
        // Steps back over at most three continuation bytes. If the cut lands on the second byte of
        // a three-byte character, back reaches the lead byte and the partial character is dropped.
        for (int i = 0; i < 3 && back > 0 && (static_cast<unsigned char>(text[back]) & 0xC0) == 0x80; ++i)
            --back;
        // If a lead byte is still not found after three steps, the text is malformed, and the
        // original cut is kept.
        if ((static_cast<unsigned char>(text[back]) & 0xC0) != 0x80) keep = back;
    }
    value.m_Text.assign(text.substr(0, keep));
    return value;
}

void AuditEscape(std::string_view text, std::string& out) {
    // Unescaped stretches are copied in one append each.
    std::size_t run = 0;  // start of the bytes that go out as they are
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (!NeedsEscape(byte)) continue;
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (byte) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: {
                // Other control bytes become lowercase \xHH, so 0x01 gives \x01 and 0x7F gives
                // \x7f.
                const char hex[4] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
                out.append(hex, sizeof hex);
            }
        }
    }
    out.append(text.data() + run, text.size() - run);
}

bool AuditUnescape(std::string_view escaped, std::string& out) {
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        const char c = escaped[i];
        // The writer escapes these three characters, so finding one raw means the text is not
        // valid.
        if (c == '\t' || c == '\n' || c == '\r') return false;
        if (c != '\\') {
            out += c;
            continue;
        }
        // A lone trailing backslash fails. On any failure, `out` keeps the bytes already added.
        if (++i >= escaped.size()) return false;
        switch (escaped[i]) {
            case '\\': out += '\\'; break;
            case '"': out += '"'; break;
            case 't': out += '\t'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 'x': {
                if (i + 2 >= escaped.size()) return false;
                const int high = HexDigit(escaped[i + 1]);
                const int low = HexDigit(escaped[i + 2]);
                if (high < 0 || low < 0) return false;
                out += static_cast<char>(high * 16 + low);
                i += 2;
                break;
            }
            default: return false;
        }
    }
    return true;
}

std::string FormatAuditLine(const CAuditLine& line) {
    std::string out;
    AppendAuditLine(line, out);
    return out;
}

void AppendAuditLine(const CAuditLine& line, std::string& out) {
    // The time is written without escaping but still unescaped on reading.
    out += line.m_Time;
    out += '\t';
    AuditEscape(line.m_Event, out);
    out += '\t';
    AuditEscape(line.m_Who, out);
    out += '\t';
    AuditEscape(line.m_Object, out);
    out += '\t';
    AuditEscape(line.m_Attribute, out);
    out += '\t';
    AppendValue(line.m_Before, out);
    out += '\t';
    AppendValue(line.m_Written, out);
    out += '\t';
    AuditEscape(line.m_Result, out);
    out += '\t';
    // A forced value takes the place of the note.
    if (line.m_Forced.m_Present) {
        out += "forced ";
        AppendValue(line.m_Forced, out);
    } else {
        AuditEscape(line.m_Note, out);
    }
    out += '\n';
}

bool ParseAuditLine(std::string_view text, CAuditLine& line) {
    line = CAuditLine();
    // Only one trailing line feed is dropped.
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = text.find('\t', start);
        // Splits at every tab and keeps empty fields, so text without a tab gives a single field.
        fields.push_back(text.substr(start, tab == std::string_view::npos ? tab : tab - start));
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    if (fields.size() != kAuditFieldCount) return false;
    // The time and the event must not be empty; the other text fields may be.
    if (!ParseText(fields[0], line.m_Time) || line.m_Time.empty()) return false;
    if (!ParseText(fields[1], line.m_Event) || line.m_Event.empty()) return false;
    if (!ParseText(fields[2], line.m_Who) || !ParseText(fields[3], line.m_Object) ||
        !ParseText(fields[4], line.m_Attribute) || !ParseValue(fields[5], line.m_Before) ||
        !ParseValue(fields[6], line.m_Written) || !ParseText(fields[7], line.m_Result))
        return false;
    const std::string_view note = fields[8];
    // A plain note cannot begin with this prefix, because its quote would have been escaped. The
    // size-1 keeps the opening quote for ParseValue.
    if (note.substr(0, kForcedPrefix.size()) == kForcedPrefix)
        return ParseValue(note.substr(kForcedPrefix.size() - 1), line.m_Forced);
    return ParseText(note, line.m_Note);
}

// "AUDIT.TXT" becomes "AUDIT.OLD.TXT". The match is case-sensitive, so "a.txt" becomes
// "a.txt.OLD", and a name of just ".TXT" becomes ".TXT.OLD".
std::string AuditOldFileName(const std::string& fileName) {
    constexpr std::string_view kSuffix = ".TXT";
    if (fileName.size() > kSuffix.size() &&
        std::string_view(fileName).substr(fileName.size() - kSuffix.size()) == kSuffix)
        return fileName.substr(0, fileName.size() - kSuffix.size()) + ".OLD.TXT";
    return fileName + ".OLD";
}

}  // namespace rn
