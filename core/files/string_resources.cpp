/*
 * Turns "IDS_" names in the configuration into text in two steps. The name table is parsed once
 * from "resource.h" into a map under its own mutex. The binary "stringres.src" is read through
 * CResString. Its start holds a little-endian table of 32-bit offsets, whose first entry gives the
 * table's length; a 2-byte base follows the table. ResolveText opens the string table, looks the
 * name up, reads the string, and logs warning 27 when any of these steps fails; the shorter
 * overloads use the process table and the configuration directory.
 */
#include "core/files/string_resources.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "core/files/config_reader.h"
#include "core/model/number_text.h"
#include "core/model/services.h"

namespace rn {

namespace {

// Deleter for unique_ptr, so "resource.h" is closed on every return from Load.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// ------------------------------------------------------------ CResourceIds

bool CResourceIds::LookupId(const std::string& directory, const std::string& name,
                            int32_t& number) {
    std::lock_guard lock(m_Mutex);
    // Load runs under the lock, so a lookup never sees a table that is only partly built.
    if (!Load(directory)) return false;
    auto it = m_Ids.find(name);
    if (it == m_Ids.end()) return false;
    number = it->second;
    return true;
}

bool CResourceIds::IsLoaded() const {
    std::lock_guard lock(m_Mutex);
    return m_Loaded;
}

bool CResourceIds::Load(const std::string& directory) {
    // After one successful open the file is never read again; a file without any "IDS_" line
    // leaves every later lookup false for good.
    if (m_Loaded) return m_FoundAny;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen((directory + "resource.h").c_str(), "r"));
    // m_Loaded stays false here, so the next call tries to open the file again.
    if (!file) return false;
    m_Loaded = true;
    std::string line;
    while (ReadBoundedLine(file.get(), line)) {
        // "IDS_" may appear anywhere in the line. The name runs from it to the next blank and the
        // number is the next word, so in "#define IDS_TITLE   104" the name is IDS_TITLE and
        // LeadingInteger reads "104". A name that appears twice keeps the later number.
        const size_t start = line.find("IDS_");
        if (start == std::string::npos) continue;
        m_FoundAny = true;
        size_t end = start;
        while (end < line.size() && !IsBlank(line[end])) ++end;
        size_t from = end;
        while (from < line.size() && IsBlank(line[from])) ++from;
        size_t to = from;
        while (to < line.size() && !IsBlank(line[to])) ++to;
        m_Ids[line.substr(start, end - start)] = LeadingInteger(line.substr(from, to - from));
    }
    return m_FoundAny;
}

CResourceIds& ResourceIds() {
    static CResourceIds ids;
    return ids;
}

bool LookupId(const std::string& name, int32_t& number) {
    return ResourceIds().LookupId(Services().ConfigDirectory, name, number);
}

// -------------------------------------------------------------- CResString

namespace {
// Reads 4 bytes at `offset` as a little-endian value; clear() first drops the eof or fail state
// left by an earlier read, which would otherwise make seekg and read fail.
bool Read32(std::ifstream& in, uint64_t offset, uint32_t& value) {
    unsigned char b[4];
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    if (!in.read(reinterpret_cast<char*>(b), 4)) return false;
    value = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return true;
}
}  // namespace

bool CResString::Open(const std::string& fileName) {
    m_Open = false;
    if (m_File.is_open()) m_File.close();
    m_File.open(fileName, std::ios::binary);
    if (!m_File) return false;
    m_File.seekg(0, std::ios::end);
    const std::streamoff size = m_File.tellg();
    if (size < 0) return false;
    m_Size = static_cast<uint64_t>(size);

    uint32_t first = 0;
    // A first offset of 42 gives a count of 10: the table takes bytes 0 to 39 and the base is read
    // from bytes 40 and 41.
    if (m_Size < 6 || !Read32(m_File, 0, first) || first < 2) return false;
    const uint64_t count = (uint64_t(first) - 2) / 4;
    // The table and the 2-byte base must lie inside the file; this also bounds
    // the count that garbage could claim.
    if (4 * count + 2 > m_Size) return false;
    unsigned char b[2];
    m_File.clear();
    m_File.seekg(static_cast<std::streamoff>(4 * count));
    if (!m_File.read(reinterpret_cast<char*>(b), 2)) return false;
    m_Count = static_cast<uint32_t>(count);
    // The base moves to the high 16 bits so that GetString can compare it with the high half of a
    // number.
    m_Base = (uint32_t(b[0]) | uint32_t(b[1]) << 8) << 16;
    m_Open = true;
    return true;
}

bool CResString::GetString(int32_t number, std::string& text) {
    if (!m_Open) return false;
    const uint32_t n = static_cast<uint32_t>(number);
    // With a stored base of 1 (m_Base 0x10000), number 0x10003 passes and reads entry 3, which
    // requires a count above 3.
    if ((n & 0xFFFF0000u) != m_Base) return false;
    const uint32_t index = n & 0xFFFFu;
    if (index >= m_Count) return false;
    uint32_t offset = 0;
    if (!Read32(m_File, 4 * uint64_t(index), offset)) return false;
    // The offset is only checked against the file size, so a string near the end may stop at the
    // end of the file instead of at a NUL.
    if (offset >= m_Size) return false;
    m_File.clear();
    m_File.seekg(static_cast<std::streamoff>(offset));
    if (!m_File) return false;
    std::string out;
    std::getline(m_File, out, '\0');  // stops at the NUL or the end of the file
    // Only bad() counts as failure; reaching the end of the file still returns the text read,
    // which may be empty.
    if (m_File.bad()) return false;
    text = std::move(out);
    return true;
}

// -------------------------------------------------------------- ResolveText

std::string ResolveText(CResourceIds& ids, const std::string& directory, const std::string& text,
                        const std::string& objectName, bool& resolved) {
    resolved = false;
    // rfind at position 0 tests for the prefix only.
    if (text.rfind("IDS_", 0) != 0) return text;
    // The string table is opened for each resolution; only the name table
    // stays in memory.
    CResString strings;
    int32_t number = 0;
    std::string found;
    // The string table is opened first, so a missing "stringres.src" fails before the name table
    // is loaded or consulted.
    if (strings.Open(directory + "stringres.src") && ids.LookupId(directory, text, number) &&
        strings.GetString(number, found)) {
        resolved = true;
        return found;
    }
    // Every cause of failure gives the same warning, naming the unresolved text and the object.
    LogMessage('W', 27, text, objectName);
    return text;
}

std::string ResolveText(CResourceIds& ids, const std::string& directory, const std::string& text,
                        const std::string& objectName) {
    bool resolved = false;
    return ResolveText(ids, directory, text, objectName, resolved);
}

std::string ResolveText(const std::string& text, const std::string& objectName, bool& resolved) {
    return ResolveText(ResourceIds(), Services().ConfigDirectory, text, objectName, resolved);
}

std::string ResolveText(const std::string& text, const std::string& objectName) {
    bool resolved = false;
    return ResolveText(text, objectName, resolved);
}

}  // namespace rn
