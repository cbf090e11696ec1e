/*
 * Builds the retained-state text, checks it, and moves it to and from disk. FormatRetainFile
 * writes the magic line, a hex-coded APP line, one line per record and a closing END line. That
 * END line holds the record count and a CRC-32 of every byte before it. ParseRetainFile checks
 * these in the opposite order: it verifies the end line and checksum before it reads any record.
 * ReadRetainFile passes a file's bytes to the parser, and WriteFileAtomically replaces a file
 * through a temporary file beside it.
 */
#include "core/files/retain_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace rn {

namespace {

// ParseRetainFile compares this first line byte for byte, newline included, so any change to the
// text makes older files refused.
const char* const kMagic = "RNRETAIN 1";

// Splits on any run of whitespace, so a blank line gives no words and leading or trailing blanks
// vanish; a field can therefore never hold a blank.
std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string word;
    while (in >> word) words.push_back(word);
    return words;
}

// Always eight lowercase digits with leading zeros, so 255 gives "000000ff", and the END line can
// be compared as plain text.
std::string Hex8(uint32_t value) {
    char buffer[9];
    std::snprintf(buffer, sizeof buffer, "%08x", value);
    return buffer;
}

}  // namespace

// Table-driven reflected CRC-32; the 256-entry table is built once on the first call, the register
// starts at all ones and is inverted at the end, so an empty input gives 0.
uint32_t Crc32(const std::string& bytes) {
    static const auto table = [] {
        std::vector<uint32_t> t(256);
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// Writes two lowercase hex digits per byte, high nibble first, so "Ab" becomes "4162"; the empty
// text becomes "-" because an empty field would vanish when the line is split into words.
std::string HexField(const std::string& text) {
    if (text.empty()) return "-";
    static const char* const digits = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() * 2);
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Reverses HexField but accepts only lowercase digits, so "4F" is refused, as are an odd length
// and any other character; text is cleared first, so on false it may hold a partly decoded prefix.
bool FromHexField(const std::string& field, std::string& text) {
    text.clear();
    if (field == "-") return true;
    if (field.size() % 2 != 0) return false;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    for (size_t i = 0; i < field.size(); i += 2) {
        const int high = nibble(field[i]);
        const int low = nibble(field[i + 1]);
        if (high < 0 || low < 0) return false;
        text += static_cast<char>(high * 16 + low);
    }
    return true;
}

std::string FormatRetainFile(const std::string& application,
                             const std::vector<CRetainRecord>& records) {
    // Keyword, Name and fields are written without escaping, so each must be a nonempty word
    // without whitespace, or ParseRetainFile will split the line back differently.
    std::string text = std::string(kMagic) + "\nAPP " + HexField(application) + "\n";
    for (const CRetainRecord& record : records) {
        text += record.Keyword;
        text += ' ';
        text += record.Name;
        for (const std::string& field : record.Fields) {
            text += ' ';
            text += field;
        }
        text += '\n';
    }
    // The checksum covers text before the END line is appended, which is exactly the body
    // ParseRetainFile recomputes; an empty record list still gives "END 0" and a checksum.
    text += "END " + std::to_string(records.size()) + " " + Hex8(Crc32(text)) + "\n";
    return text;
}

bool ParseRetainFile(const std::string& text, const std::string& application,
                     std::vector<CRetainRecord>& records, std::string& error) {
    records.clear();
    if (text.empty()) {
        error = "empty file";
        return false;
    }
    const std::string magicLine = std::string(kMagic) + "\n";
    if (text.compare(0, magicLine.size(), magicLine) != 0) {
        error = "not a retained-state file";
        return false;
    }
    // The END line is the last line; a file cut anywhere loses it or its
    // checksum.
    if (text.back() != '\n') {
        error = "torn file: no end line";
        return false;
    }
    // Searches back from the byte before the final newline, so endStart is the newline that closes
    // the last record or APP line, and endLine is the END line without its newline.
    const size_t endStart = text.rfind('\n', text.size() - 2);
    const std::string endLine = text.substr(endStart + 1, text.size() - endStart - 2);
    const std::vector<std::string> endWords = Words(endLine);
    if (endWords.size() != 3 || endWords[0] != "END") {
        error = "torn file: no end line";
        return false;
    }
    // body keeps its trailing newline, so it matches the bytes FormatRetainFile checksummed.
    const std::string body = text.substr(0, endStart + 1);
    if (endWords[2] != Hex8(Crc32(body))) {
        error = "torn file: checksum does not match";
        return false;
    }
    // Only the lines before END are read here; the magic line was checked already, so it is
    // skipped without a second look.
    std::istringstream in(body);
    std::string line;
    std::getline(in, line);  // the magic line
    std::getline(in, line);
    std::vector<std::string> words = Words(line);
    std::string app;
    if (words.size() != 2 || words[0] != "APP" || !FromHexField(words[1], app)) {
        error = "torn file: no application line";
        return false;
    }
    // The decoded name is compared, so the error shows the other application's name in readable
    // form.
    if (app != application) {
        error = "file of application " + app;
        return false;
    }
    // Every remaining line is a record; an empty or one-word line fails the whole file and clears
    // records, so a caller never gets a partial list.
    while (std::getline(in, line)) {
        words = Words(line);
        if (words.size() < 2) {
            error = "torn file: bad record line";
            records.clear();
            return false;
        }
        CRetainRecord record;
        record.Keyword = words[0];
        record.Name = words[1];
        record.Fields.assign(words.begin() + 2, words.end());
        records.push_back(std::move(record));
    }
    // The count is compared as text, so "05" is refused even when five records were read.
    if (endWords[1] != std::to_string(records.size())) {
        error = "torn file: record count does not match";
        records.clear();
        return false;
    }
    return true;
}

bool ReadRetainFile(const std::string& fileName, const std::string& application,
                    std::vector<CRetainRecord>& records, std::string& error) {
    error.clear();
    records.clear();
    // If the open fails with errno ENOENT, error stays empty, which the header gives as the
    // no-file case; any other errno becomes its strerror text.
    std::ifstream file(fileName, std::ios::binary);
    if (!file) {
        if (errno != ENOENT) error = std::strerror(errno);
        return false;
    }
    std::ostringstream content;
    content << file.rdbuf();
    if (file.bad()) {
        error = "read error";
        return false;
    }
    return ParseRetainFile(content.str(), application, records, error);
}

bool WriteFileAtomically(const std::string& fileName, const std::string& text, std::string& error) {
    // The temporary file sits in the same directory as the target, so rename replaces the target
    // there; a leftover .tmp from before is truncated.
    const std::string tmpName = fileName + ".tmp";
    const int fd = ::open(tmpName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    bool ok = true;
    size_t done = 0;
    while (ok && done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // An interrupted write is retried, and a write that returns zero is reported as ENOSPC, so
        // the loop always ends.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = std::strerror(n < 0 ? errno : ENOSPC);
            ok = false;
        } else {
            done += static_cast<size_t>(n);
        }
    }
    // fsync runs before rename so the new bytes are on disk before the name points at them.
    if (ok && ::fsync(fd) != 0) {
        error = std::strerror(errno);
        ok = false;
    }
    // close always runs, but its error is kept only when nothing failed before, so error keeps the
    // reason for the first failure.
    if (::close(fd) != 0 && ok) {
        error = std::strerror(errno);
        ok = false;
    }
    if (ok && ::rename(tmpName.c_str(), fileName.c_str()) != 0) {
        error = std::strerror(errno);
        ok = false;
    }
    // On any failure the temporary file is removed, and the target was never renamed over.
    if (!ok) {
        ::unlink(tmpName.c_str());
        return false;
    }
    // The directory is fsynced so the rename itself is made durable; "a/b/f" gives "a/b/", a bare
    // name gives ".", and "/f" gives "/". A failure here is ignored and the function still returns
    // true.
    const size_t slash = fileName.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : fileName.substr(0, slash + 1);
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

}  // namespace rn
