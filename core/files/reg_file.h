// CRegFile: named values (name, registry value type, data) kept in one binary
// parameter file, in the manner of a registry key. The console program keeps
// its last paths in such a file and the servers their access parameters.
//
// File layout (all integers 32-bit little-endian):
//   0        entry count
//   4        index capacity K in bytes (a multiple of 256)
//   8        index: K/8 entries {name hash, record size}; the used entries
//            come first and at least one zero entry follows them
//   8 + K    records in index order: {N, D, type, name + NUL (N bytes),
//            data (D bytes), zero filler up to the record size}
// A record's size is the smallest multiple of 16 holding 12 + N + D; it only
// grows. Deleting moves the later records down and leaves the old tail bytes
// at the end of the file.
//
// The object keeps the whole file image in memory. Every change is applied to
// that image and then committed by writing the complete image to
// "<name>.tmp" beside the file, syncing it and renaming it over the file, so a
// process killed in the middle of a write leaves either the old or the new
// file, never a mixture. A failed commit leaves the image as it was before.
//
// Results are POSIX error numbers: 0 done, 1 input/output error or broken
// file, 2 no such value, 9 not open, 12 out of memory, 13 no access,
// 22 invalid argument or wrong type, 30 read-only, 34 buffer too small.
//
// Thread safety: every public method takes the object's mutex, so any thread
// may call any method; writes from several threads never interleave. Two
// objects (or processes) writing the same file are not coordinated.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <sys/types.h>

namespace rn {

class CRegFile {
public:
    // Registry value types used by the system.
    static constexpr uint32_t kTypeText = 1;
    static constexpr uint32_t kTypeBinary = 3;
    static constexpr uint32_t kTypeNumber = 4;

    CRegFile() = default;
    virtual ~CRegFile();
    CRegFile(const CRegFile&) = delete;
    CRegFile& operator=(const CRegFile&) = delete;

    // Reads the file into memory; creates it (empty index of 256 bytes) when
    // it does not exist. A file that exists but cannot be replaced (no write
    // access to it or to its directory) is opened read-only. 0 when already
    // open. 1 for a file that cannot be created, read, or is not a valid
    // parameter file; 13 when it cannot even be read.
    int Open(const std::string& fileName);
    // Forgets the image; the file itself is always up to date.
    void Close();
    bool IsOpen() const;
    bool IsReadOnly() const;

    // Finds `name`. On 0 or 34 `type` and `len` (the stored data length) are
    // set; the data is copied to `buf` (may be null) only when `len` was not 0
    // and at least the stored length.
    int ReadValue(const std::string& name, uint32_t& type, void* buf, uint32_t& len);
    // Text up to the first NUL; a number (type 4) as decimal. Type 0 or 3: 22.
    int ReadString(const std::string& name, std::string& text);
    // A value of type 4 and length 4, else 22.
    int ReadNumber(const std::string& name, int32_t& value);

    // Replaces or adds a value. 22 when `data` is null, `len` is 0 or the
    // name holds a NUL character.
    int WriteValue(const std::string& name, uint32_t type, const void* data, uint32_t len);
    // Type 1, the text with its terminating NUL.
    int WriteString(const std::string& name, const std::string& text);
    // Type 4, 4 bytes little-endian.
    int WriteNumber(const std::string& name, int32_t value);
    int DeleteValue(const std::string& name);

    // The value at `index` in file order (2 past the end). `nameLen` and
    // `dataLen` give the buffer sizes and return the stored lengths (the
    // name's with its NUL); both are copied only when both buffers are given
    // and both fit, else 34. `type` is returned in both cases.
    int EnumValue(uint32_t index, char* name, uint32_t& nameLen, uint32_t& type, void* data,
                  uint32_t& dataLen);

    // Hash of a value name as stored in the index (case-sensitive).
    static uint32_t NameHash(const std::string& name);
    // Size of a record for a name of `nameLen` bytes (with NUL) and `dataLen`
    // bytes of data.
    static uint32_t RecordSize(uint32_t nameLen, uint32_t dataLen);

private:
    uint32_t Get32(size_t offset) const;
    void Put32(size_t offset, uint32_t value);
    uint32_t Count() const { return Get32(0); }
    uint32_t Capacity() const { return Get32(4); }
    uint32_t EntryHash(uint32_t i) const { return Get32(8 + 8 * size_t(i)); }
    uint32_t EntrySize(uint32_t i) const { return Get32(12 + 8 * size_t(i)); }

    // Looks `name` up. Sets `index` and `offset` to its entry and record, or,
    // when not found, to where a new entry and record belong.
    bool Find(const std::string& name, uint32_t& index, size_t& offset) const;
    // Checks a freshly read image; false when it is not a valid file.
    static bool Valid(const std::vector<uint8_t>& image);
    // Writes `image` to the temporary file and renames it over the file.
    bool Commit(const std::vector<uint8_t>& image) const;
    // Applies a change to a copy of the image and commits it; the image is
    // kept only when the commit succeeds.
    template <class Change>
    int Modify(Change change);

    mutable std::mutex m_Mutex;  // guards everything below
    std::vector<uint8_t> m_Image;  // the whole file as last committed
    std::string m_FileName;
    std::string m_DirName;
    mode_t m_Mode = 0;  // permissions given to the replacement file (0: default)
    bool m_Open = false;
    bool m_ReadOnly = false;
};

}  // namespace rn
