/*
 * Keeps a parameter file as one in-memory image and serves every call from it under m_Mutex. Open
 * reads the file, checks it with Valid (or creates an empty file) and holds the bytes in m_Image.
 * Lookups go through Find, which walks the index and the records together, because the index
 * stores only record sizes and each offset is the running sum of the sizes before it. WriteValue
 * and DeleteValue pass their edit as a lambda to Modify, which keeps a copy of the image, applies
 * the edit and calls Commit. On any failure the copy is restored, so the image matches the file on
 * disk.
 */
#include "core/files/reg_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rn {
namespace {

// The header holds two 32-bit fields, count and capacity. Each index entry is 8 bytes, so one step
// of 256 bytes holds 32 entries. A record begins with three 32-bit fields: name length, data
// length and type.
constexpr uint32_t kHeaderSize = 8;
constexpr uint32_t kIndexStep = 256;
constexpr uint32_t kRecordHeader = 12;
// Names and data above this size are refused, so that record sizes and file
// offsets stay well inside 32 bits.
constexpr uint32_t kMaxValueBytes = 0x10000000;

// Folds ASCII letters only; bytes of 0x80 and above must match exactly.
int ToLower(uint8_t c) {
    return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
}

// Only reached for entries whose hash already equals the hash of `name`. From there, the length up
// to the stored NUL must match and letters compare without case.
bool SameName(const std::string& name, const uint8_t* stored, uint32_t storedLen) {
    // `stored` ends with a NUL within `storedLen` bytes (checked at open).
    size_t len = strnlen(reinterpret_cast<const char*>(stored), storedLen);
    if (len != name.size()) return false;
    for (size_t i = 0; i < len; ++i) {
        if (ToLower(uint8_t(name[i])) != ToLower(stored[i])) return false;
    }
    return true;
}

// "d/x.par" gives "d", "x.par" gives "." and "/x.par" gives "/". Open uses the result for the
// directory write check, and Commit uses it for the directory sync.
std::string DirectoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Loops over short writes and retries on EINTR. Any other error returns false after part of the
// data is written, which only affects the temporary file that Commit then unlinks.
bool WriteAll(int fd, const uint8_t* data, size_t len) {
    while (len > 0) {
        ssize_t n = ::write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        len -= size_t(n);
    }
    return true;
}

}  // namespace

CRegFile::~CRegFile() = default;

// Each character is shifted in 4 bits at a time. When the top nibble is set, it is XORed back into
// bits 4..7 and cleared. Characters are sign-extended, so 0xFF adds 0xFFFFFFFF. Example "ab": h =
// 0x61, then (0x61 << 4) + 0x62 = 0x672.
uint32_t CRegFile::NameHash(const std::string& name) {
    uint32_t h = 0;
    for (char ch : name) {
        uint32_t g = h & 0xF0000000u;
        if (g != 0) h ^= g >> 24;
        h &= ~g;
        h = (h << 4) + uint32_t(int32_t(int8_t(ch)));
    }
    return h;
}

// Equals 16 * ceil((12 + N + D) / 16). For example, N 2 and D 19 give 33 bytes and so 48, while N
// 1 and D 3 give exactly 16. Because a stored name has at least its NUL, the result is never below
// 16.
uint32_t CRegFile::RecordSize(uint32_t nameLen, uint32_t dataLen) {
    return ((nameLen + dataLen + 11) / 16 + 1) * 16;
}

// No bounds check. Callers rely on Valid, and on the edits keeping the layout, to stay inside the
// image.
uint32_t CRegFile::Get32(size_t offset) const {
    const uint8_t* p = m_Image.data() + offset;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void CRegFile::Put32(size_t offset, uint32_t value) {
    uint8_t* p = m_Image.data() + offset;
    p[0] = uint8_t(value);
    p[1] = uint8_t(value >> 8);
    p[2] = uint8_t(value >> 16);
    p[3] = uint8_t(value >> 24);
}

// Runs before any offset taken from the file is used. The sums are 64-bit so that huge counts or
// sizes cannot wrap past the checks.
bool CRegFile::Valid(const std::vector<uint8_t>& image) {
    auto get = [&image](size_t offset) {
        const uint8_t* p = image.data() + offset;
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
               uint32_t(p[3]) << 24;
    };
    const uint64_t fileSize = image.size();
    if (fileSize < kHeaderSize) return false;
    const uint32_t count = get(0);
    const uint32_t capacity = get(4);
    // The capacity must be a nonzero multiple of 256, and the whole index must lie inside the
    // file.
    if (capacity == 0 || capacity % kIndexStep != 0) return false;
    if (kHeaderSize + uint64_t(capacity) > fileSize) return false;
    // At least one zero entry must follow the used ones.
    if (uint64_t(count) + 1 > capacity / 8) return false;
    uint64_t offset = kHeaderSize + uint64_t(capacity);
    for (uint32_t i = 0; i < count; ++i) {
        // The size field of entry i is at 12 + 8i; it lies inside the index because count <
        // capacity / 8.
        const uint32_t size = get(12 + 8 * size_t(i));
        if (size < 16 || size % 16 != 0 || offset + size > fileSize) return false;
        const uint32_t nameLen = get(offset);
        const uint32_t dataLen = get(offset + 4);
        if (nameLen == 0 || uint64_t(kRecordHeader) + nameLen + dataLen > size) return false;
        // The last name byte must be NUL, so that strnlen in SameName stops inside the record.
        // Bytes after the last record are allowed; they are the tail that DeleteValue leaves.
        if (image[offset + kRecordHeader + nameLen - 1] != 0) return false;
        offset += size;
    }
    return true;
}

int CRegFile::Open(const std::string& fileName) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // A second Open keeps the first file even when it is given another name.
    if (m_Open) return 0;
    m_FileName = fileName;
    m_DirName = DirectoryOf(fileName);
    m_ReadOnly = false;
    m_Mode = 0;

    int fd = ::open(fileName.c_str(), O_RDWR | O_CLOEXEC);
    // A missing file becomes an empty image of 264 bytes that is committed at once. Because m_Mode
    // is 0, the new file gets mode 0666 masked by the umask.
    if (fd < 0 && errno == ENOENT) {
        try {
            m_Image.assign(kHeaderSize + kIndexStep, 0);
        } catch (const std::bad_alloc&) {
            return 12;
        }
        Put32(4, kIndexStep);
        if (!Commit(m_Image)) {
            m_Image.clear();
            return 1;
        }
        m_Open = true;
        return 0;
    }
    // When there is no write permission, the file is opened again for reading only. Code 13 means
    // it cannot even be read.
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
        fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return 13;
        m_ReadOnly = true;
    }
    if (fd < 0) return 1;

    // The whole file is read: its size comes from the file system, never
    // from the file's own counts, so garbage cannot ask for a huge buffer.
    struct stat st {};
    // Only regular files are accepted.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return 1;
    }
    std::vector<uint8_t> image;
    try {
        image.resize(size_t(st.st_size));
    } catch (const std::bad_alloc&) {
        ::close(fd);
        return 12;
    }
    size_t got = 0;
    // A file that shrinks while being read ends the loop early and is rejected below as broken.
    while (got < image.size()) {
        ssize_t n = ::read(fd, image.data() + got, image.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    ::close(fd);
    if (got != image.size() || !Valid(image)) return 1;

    // Changes replace the file by renaming, which needs a writable directory.
    if (!m_ReadOnly && ::access(m_DirName.c_str(), W_OK | X_OK) != 0) m_ReadOnly = true;
    // Kept so that each replacement file gets the same permission bits as the file it replaces.
    m_Mode = st.st_mode & 07777;
    m_Image = std::move(image);
    m_Open = true;
    return 0;
}

// Clears m_Open, so a later Open reads the file afresh.
void CRegFile::Close() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Open = false;
    m_ReadOnly = false;
    m_Image.clear();
    m_Image.shrink_to_fit();
}

bool CRegFile::IsOpen() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Open;
}

bool CRegFile::IsReadOnly() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_ReadOnly;
}

// The steps follow a fixed order. The temp file is written and synced before the rename, so the
// name never points at a partly written file. On failure the temp file is unlinked and the
// original is left untouched.
bool CRegFile::Commit(const std::vector<uint8_t>& image) const {
    const std::string tmpName = m_FileName + ".tmp";
    int fd = ::open(tmpName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool ok = true;
    if (m_Mode != 0 && ::fchmod(fd, m_Mode) != 0) ok = false;
    if (ok) ok = WriteAll(fd, image.data(), image.size());
    if (ok) ok = ::fsync(fd) == 0;
    if (::close(fd) != 0) ok = false;
    if (ok) ok = ::rename(tmpName.c_str(), m_FileName.c_str()) == 0;
    if (!ok) {
        ::unlink(tmpName.c_str());
        return false;
    }
    // Make the rename itself durable.
    int dirFd = ::open(m_DirName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A failure to sync the directory does not change the result.
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

// The copy taken first is the only way back. Each failed path swaps it in, so m_Image changes only
// when Commit has succeeded.
template <class Change>
int CRegFile::Modify(Change change) {
    std::vector<uint8_t> previous;
    try {
        previous = m_Image;
        int result = change();
        if (result != 0) {
            m_Image.swap(previous);
            return result;
        }
    } catch (const std::bad_alloc&) {
        m_Image.swap(previous);
        return 12;
    }
    if (!Commit(m_Image)) {
        m_Image.swap(previous);
        return 1;
    }
    return 0;
}

// Entries with equal hashes are contiguous, because a new entry is always placed right after its
// hash run, or at the end. On a miss, `index` and `offset` point past that run, or past the last
// record, which is the insertion point WriteValue uses.
bool CRegFile::Find(const std::string& name, uint32_t& index, size_t& offset) const {
    const uint32_t hash = NameHash(name);
    const uint32_t count = Count();
    index = 0;
    offset = kHeaderSize + size_t(Capacity());
    while (index < count && EntryHash(index) != hash) {
        offset += EntrySize(index);
        ++index;
    }
    while (index < count && EntryHash(index) == hash) {
        if (SameName(name, m_Image.data() + offset + kRecordHeader, Get32(offset))) return true;
        offset += EntrySize(index);
        ++index;
    }
    return false;
}

// A `len` of 0 always returns 34; ReadString uses this as a size query. With a null `buf` and a
// large enough `len`, the call returns 0 and copies nothing.
int CRegFile::ReadValue(const std::string& name, uint32_t& type, void* buf, uint32_t& len) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (!m_Open) return 9;
    uint32_t index = 0;
    size_t offset = 0;
    if (!Find(name, index, offset)) return 2;
    const uint32_t nameLen = Get32(offset);
    const uint32_t dataLen = Get32(offset + 4);
    type = Get32(offset + 8);
    const bool fits = len != 0 && len >= dataLen;
    len = dataLen;
    if (!fits) return 34;
    if (buf != nullptr) std::memcpy(buf, m_Image.data() + offset + kRecordHeader + nameLen, dataLen);
    return 0;
}

int CRegFile::ReadString(const std::string& name, std::string& text) {
    uint32_t type = 0;
    uint32_t len = 0;
    // Size query. The mutex is released between the two calls.
    int result = ReadValue(name, type, nullptr, len);
    if (result != 0 && result != 34) return result;
    // Checked before allocating, so binary values are refused without a copy.
    if (type == 0 || type == kTypeBinary) return 22;
    std::vector<char> data(len != 0 ? len : 1);
    // The value may change between the two calls; ask again until it fits.
    for (;;) {
        uint32_t got = uint32_t(data.size());
        result = ReadValue(name, type, data.data(), got);
        if (result == 34) {
            // A stored length of 0 still gets a 1-byte buffer, because a `len` of 0 would always
            // give 34 and the loop would never end. With 1, ReadValue fits and the buffer is
            // resized to 0.
            data.resize(got != 0 ? got : 1);
            continue;
        }
        if (result != 0) return result;
        data.resize(got);
        break;
    }
    // Checked again, because the value may have been rewritten with another type between the
    // calls.
    if (type == 0 || type == kTypeBinary) return 22;
    // The bytes are little-endian and signed; FE FF FF FF becomes "-2".
    if (type == kTypeNumber) {
        // A number stored with another length than 4 is not a number.
        if (data.size() != 4) return 22;
        const auto* p = reinterpret_cast<const uint8_t*>(data.data());
        int32_t value = int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                                uint32_t(p[3]) << 24);
        char number[16];
        std::snprintf(number, sizeof number, "%d", value);
        text = number;
        return 0;
    }
    // WriteString stores a NUL, so the text ends there. Data without any NUL is taken whole.
    text.assign(data.data(), strnlen(data.data(), data.size()));
    return 0;
}

int CRegFile::ReadNumber(const std::string& name, int32_t& value) {
    uint8_t data[4] = {};
    uint32_t type = 0;
    uint32_t len = sizeof data;
    // A longer value returns 34 with `len` set to its real length. A shorter one is copied, but
    // its length is not 4. Both cases end in 22 on the next line.
    int result = ReadValue(name, type, data, len);
    if (result != 0 && result != 34) return result;
    if (type != kTypeNumber || len != 4) return 22;
    value = int32_t(uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                    uint32_t(data[3]) << 24);
    return 0;
}

int CRegFile::WriteValue(const std::string& name, uint32_t type, const void* data, uint32_t len) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // The read-only check comes before the open check, and all argument checks come before Modify,
    // so bad input never copies the image.
    if (m_ReadOnly) return 30;
    if (!m_Open) return 9;
    if (data == nullptr || len == 0) return 22;
    if (name.find('\0') != std::string::npos) return 22;
    if (name.size() >= kMaxValueBytes || len >= kMaxValueBytes) return 22;
    const auto* bytes = static_cast<const uint8_t*>(data);

    return Modify([&]() -> int {
        uint32_t index = 0;
        size_t offset = 0;
        if (Find(name, index, offset)) {
            // Rewrite in place; the stored name (and its case) stays.
            const uint32_t nameLen = Get32(offset);
            const uint32_t oldSize = EntrySize(index);
            // A record keeps its size while the new data fits. Example: the name "DataFilePath"
            // (13 bytes with NUL) with a 40-character text (41 bytes) needs 12 + 54 = 66 bytes,
            // which rounds to 80. A 32-byte record therefore gets 48 bytes inserted after it, and
            // the later records move up.
            const uint32_t need = RecordSize(nameLen, len);
            uint32_t size = oldSize;
            if (need > oldSize) {
                // Everything after the record moves up by the difference.
                m_Image.insert(m_Image.begin() + ptrdiff_t(offset + oldSize), need - oldSize,
                               uint8_t(0));
                Put32(12 + 8 * size_t(index), need);
                size = need;
            }
            Put32(offset + 4, len);
            Put32(offset + 8, type);
            const size_t dataAt = offset + kRecordHeader + nameLen;
            std::memcpy(m_Image.data() + dataAt, bytes, len);
            // Zeroes the rest of the record, so a shorter value leaves none of the old bytes
            // behind.
            std::memset(m_Image.data() + dataAt + len, 0, offset + size - dataAt - len);
            return 0;
        }

        // A new entry. Grow the index first when only the terminating zero
        // entry would be left: everything after the index moves up by 256.
        uint32_t count = Count();
        uint32_t capacity = Capacity();
        // With capacity 256 and 31 entries, adding one more would fill slot 32 and leave no zero
        // entry, so the index grows to 512. The insertion offset in the records moves up with it.
        if (capacity / 8 == count + 1) {
            const size_t indexEnd = kHeaderSize + size_t(capacity);
            m_Image.insert(m_Image.begin() + ptrdiff_t(indexEnd), kIndexStep, uint8_t(0));
            capacity += kIndexStep;
            Put32(4, capacity);
            offset += kIndexStep;
        }
        // The stored name includes its NUL. The inserted bytes are zero, so the NUL and the filler
        // need no writing.
        const uint32_t nameLen = uint32_t(name.size()) + 1;
        const uint32_t size = RecordSize(nameLen, len);
        // The records from the insertion point to the end of the file (old
        // tail bytes included) move up to make room.
        m_Image.insert(m_Image.begin() + ptrdiff_t(offset), size, uint8_t(0));
        Put32(offset, nameLen);
        Put32(offset + 4, len);
        Put32(offset + 8, type);
        std::memcpy(m_Image.data() + offset + kRecordHeader, name.data(), name.size());
        std::memcpy(m_Image.data() + offset + kRecordHeader + nameLen, bytes, len);

        uint8_t* entries = m_Image.data() + kHeaderSize;
        // Moves entries index..count-1 up by one slot. After the growth check at least two zero
        // slots were free, so one still follows the new count.
        std::memmove(entries + 8 * size_t(index + 1), entries + 8 * size_t(index),
                     8 * size_t(count - index));
        Put32(8 + 8 * size_t(index), NameHash(name));
        Put32(12 + 8 * size_t(index), size);
        Put32(0, count + 1);
        return 0;
    });
}

int CRegFile::WriteString(const std::string& name, const std::string& text) {
    // Uses c_str, so the stored data includes the NUL. An empty text stores 1 byte. A text with an
    // embedded NUL reads back only up to that NUL.
    return WriteValue(name, kTypeText, text.c_str(), uint32_t(text.size() + 1));
}

int CRegFile::WriteNumber(const std::string& name, int32_t value) {
    const uint32_t v = uint32_t(value);
    // For example, -2 is stored as FE FF FF FF.
    const uint8_t data[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    return WriteValue(name, kTypeNumber, data, sizeof data);
}

int CRegFile::DeleteValue(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_ReadOnly) return 30;
    if (!m_Open) return 9;
    uint32_t index = 0;
    size_t offset = 0;
    // Find runs under the same lock as the lambda, so `index` and `offset` are still valid inside
    // it.
    if (!Find(name, index, offset)) return 2;

    return Modify([&]() -> int {
        const uint32_t size = EntrySize(index);
        const uint32_t count = Count();
        // Later records move down; the file keeps its length, so the last
        // `size` bytes stay as they were.
        std::memmove(m_Image.data() + offset, m_Image.data() + offset + size,
                     m_Image.size() - offset - size);
        uint8_t* entries = m_Image.data() + kHeaderSize;
        std::memmove(entries + 8 * size_t(index), entries + 8 * size_t(index + 1),
                     8 * size_t(count - index - 1));
        // Clears the last used slot, which keeps a zero entry after the shorter index.
        std::memset(entries + 8 * size_t(count - 1), 0, 8);
        Put32(0, count - 1);
        return 0;
    });
}

int CRegFile::EnumValue(uint32_t index, char* name, uint32_t& nameLen, uint32_t& type, void* data,
                        uint32_t& dataLen) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (!m_Open) return 9;
    if (index >= Count()) return 2;
    size_t offset = kHeaderSize + size_t(Capacity());
    // The offset is the sum of all earlier sizes, so the cost grows with `index`.
    for (uint32_t i = 0; i < index; ++i) offset += EntrySize(i);
    const uint32_t storedName = Get32(offset);
    const uint32_t storedData = Get32(offset + 4);
    type = Get32(offset + 8);
    // Both buffers must be given and both must fit. Otherwise only the lengths and the type are
    // returned.
    const bool fits = name != nullptr && data != nullptr && nameLen >= storedName &&
                      dataLen >= storedData;
    nameLen = storedName;
    dataLen = storedData;
    if (!fits) return 34;
    std::memcpy(name, m_Image.data() + offset + kRecordHeader, storedName);
    std::memcpy(data, m_Image.data() + offset + kRecordHeader + storedName, storedData);
    return 0;
}

}  // namespace rn
