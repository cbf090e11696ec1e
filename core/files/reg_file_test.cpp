/*
 * Tests CRegFile against worked numbers and against exact file bytes. Expected images are built
 * field by field with BuildFile, which lets tests also produce invalid files for Open to reject.
 * Other tests make commits fail on purpose, remove write permission (switching to an unprivileged
 * user when run as root), write from several threads at once, and kill a writing child process to
 * show that every value stays whole. Each TEST_F works in its own temporary directory, named after
 * the test and the process id.
 */
#include "core/files/reg_file.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace rn {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// A missing file reads as no bytes.
Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Reads a little-endian 32-bit field from raw file bytes.
uint32_t Le32(const Bytes& b, size_t offset) {
    return uint32_t(b[offset]) | uint32_t(b[offset + 1]) << 8 | uint32_t(b[offset + 2]) << 16 |
           uint32_t(b[offset + 3]) << 24;
}

void Append32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// A file image built field by field: header, index and records.
struct Record {
    // Each record field is given separately, including the hash and the size. This lets a test
    // store a hash that does not belong to the name, or a size that does not fit the data.
    std::string name;
    uint32_t type;
    std::string data;  // stored as given, without an added NUL
    uint32_t size;     // record size
    uint32_t hash;
};

// Performs no checks. The index entries follow the header directly, the index is zero-padded to
// `capacity`, and each record is padded to its given size.
Bytes BuildFile(const std::vector<Record>& records, uint32_t capacity = 256) {
    Bytes b;
    Append32(b, uint32_t(records.size()));
    Append32(b, capacity);
    for (const Record& r : records) {
        Append32(b, r.hash);
        Append32(b, r.size);
    }
    b.resize(8 + capacity, 0);
    for (const Record& r : records) {
        size_t start = b.size();
        Append32(b, uint32_t(r.name.size() + 1));
        Append32(b, uint32_t(r.data.size()));
        Append32(b, r.type);
        b.insert(b.end(), r.name.begin(), r.name.end());
        b.push_back(0);
        b.insert(b.end(), r.data.begin(), r.data.end());
        b.resize(start + r.size, 0);
    }
    return b;
}

class RegFileTest : public ::testing::Test {
protected:
    // The pid in the name keeps parallel runs apart, and removing any old directory starts each
    // test empty.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_Dir = fs::temp_directory_path() /
                (std::string("regfile_") + info->name() + "_" + std::to_string(::getpid()));
        fs::remove_all(m_Dir);
        fs::create_directories(m_Dir);
        m_Path = (m_Dir / "test.par").string();
    }
    void TearDown() override {
        std::error_code ec;
        // Gives the owner back full rights first, because ReadOnlyFileRefusesWrites leaves
        // directories locked and remove_all would fail on them. Errors are ignored.
        fs::permissions(m_Dir, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(m_Dir, ec);
    }

    // The index entry {hash, size} number `i` of the file on disk.
    uint32_t DiskCount() const { return Le32(ReadFile(m_Path), 0); }
    // Each helper reads the file again, so it always sees the last commit.
    uint32_t DiskCapacity() const { return Le32(ReadFile(m_Path), 4); }
    uint32_t DiskSize(uint32_t i) const { return Le32(ReadFile(m_Path), 12 + 8 * i); }

    fs::path m_Dir;
    std::string m_Path;
};

// "A" gives 0x41. 0xFF as a signed char is -1, which adds 0xFFFFFFFF.
TEST(RegFileHash, KnownValues) {
    struct Case {
        const char* name;
        uint32_t hash;
    } cases[] = {
        {"", 0},
        {"A", 0x41},
        {"ab", 0x672},
        {"\xff", 0xFFFFFFFF},  // characters count as signed
        {"\xff"
         "a",
         0xFFFFF151},  // the top nibble is folded back in
        {"ConfigName", CRegFile::NameHash("ConfigName")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.hash, CRegFile::NameHash(c.name));
    }
    // The hash depends on letter case.
    EXPECT_NE(CRegFile::NameHash("ConfigName"), CRegFile::NameHash("configname"));
}

// For example, 2 + 18 gives 12 + 20 = 32, which is exactly 32. Adding one more data byte gives 33,
// which rounds to 48. Likewise, 13 + 23 gives 48 and 13 + 24 gives 64.
TEST(RegFileHash, RecordSize) {
    struct Case {
        uint32_t nameLen, dataLen, size;
    } cases[] = {
        {1, 3, 16}, {2, 3, 32}, {11, 20, 48}, {2, 18, 32}, {2, 19, 48}, {13, 23, 48}, {13, 24, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.nameLen) + "+" + std::to_string(c.dataLen));
        EXPECT_EQ(c.size, CRegFile::RecordSize(c.nameLen, c.dataLen));
    }
}

// 264 bytes are the 8-byte header plus the 256-byte index of an empty file.
TEST_F(RegFileTest, NewFileIs264Bytes) {
    CRegFile reg;
    ASSERT_EQ(0, reg.Open(m_Path));
    EXPECT_TRUE(reg.IsOpen());
    EXPECT_FALSE(reg.IsReadOnly());
    EXPECT_EQ(0, reg.Open(m_Path));  // already open
    Bytes expected = BuildFile({});
    ASSERT_EQ(264u, expected.size());
    EXPECT_EQ(expected, ReadFile(m_Path));
    EXPECT_FALSE(fs::exists(m_Path + ".tmp"));
}

// Each record needs 17 to 19 bytes, so each takes 32. The three hashes differ, so the records stay
// in write order.
TEST_F(RegFileTest, KnownBytesOfSmallFile) {
    CRegFile reg;
    ASSERT_EQ(0, reg.Open(m_Path));
    ASSERT_EQ(0, reg.WriteString("A", "xy"));
    ASSERT_EQ(0, reg.WriteNumber("n", -2));
    const uint8_t bin[] = {1, 2, 3};
    ASSERT_EQ(0, reg.WriteValue("Bin", 3, bin, sizeof bin));

    Bytes expected(264, 0);
    expected[0] = 3;
    // Capacity 256 is 0x100, so only byte 5 of the little-endian field is set.
    expected[5] = 1;  // capacity 256
    const uint8_t index[] = {
        0x41, 0, 0, 0, 32, 0, 0, 0,  // "A"
        0x6E, 0, 0, 0, 32, 0, 0, 0,  // "n"
        0xFE, 0x48, 0, 0, 32, 0, 0, 0,  // "Bin": ((0x42 << 4) + 0x69 << 4) + 0x6E
    };
    std::copy(std::begin(index), std::end(index), expected.begin() + 8);
    const uint8_t records[] = {
        2, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 'A', 0, 'x', 'y', 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0,
        2, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 'n', 0, 0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        4, 0, 0, 0, 3, 0, 0, 0, 3, 0, 0, 0, 'B', 'i', 'n', 0, 1, 2, 3, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0,
    };
    expected.insert(expected.end(), std::begin(records), std::end(records));
    EXPECT_EQ(expected, ReadFile(m_Path));
    EXPECT_EQ(0x48FEu, CRegFile::NameHash("Bin"));

    // The same bytes read back by a fresh object.
    CRegFile again;
    ASSERT_EQ(0, again.Open(m_Path));
    std::string text;
    int32_t number = 0;
    EXPECT_EQ(0, again.ReadString("A", text));
    EXPECT_EQ("xy", text);
    EXPECT_EQ(0, again.ReadNumber("n", number));
    EXPECT_EQ(-2, number);
    // The number is shown as decimal text.
    EXPECT_EQ(0, again.ReadString("n", text));
    EXPECT_EQ("-2", text);
}

TEST_F(RegFileTest, NamesCompareWithoutCaseOnceHashesAgree) {
    // Stored as "ABC" but indexed under the hash of "abc".
    WriteFile(m_Path, BuildFile({{"ABC", 1, std::string("v\0", 2), 32, CRegFile::NameHash("abc")}}));
    CRegFile reg;
    ASSERT_EQ(0, reg.Open(m_Path));
    std::string text;
    EXPECT_EQ(0, reg.ReadString("abc", text));
    EXPECT_EQ("v", text);
    EXPECT_EQ(2, reg.ReadString("ABC", text));  // other hash: not found
    // A rewrite keeps the stored name.
    ASSERT_EQ(0, reg.WriteString("abc", "w"));
    Bytes b = ReadFile(m_Path);
    // Offset 276 is the name of the first record, just after its 12-byte header.
    EXPECT_EQ(0, std::memcmp(&b[264 + 12], "ABC", 4));
    EXPECT_EQ(1u, Le32(b, 0));
}

// Example: "ConfigName" takes 11 bytes with its NUL and its text 20, so 12 + 31 = 43 rounds to 48.
// The other two come to 42 and 43 bytes.
TEST_F(RegFileTest, ThreePathValuesGiveThree48ByteRecords) {
    CRegFile reg;
    ASSERT_EQ(0, reg.Open(m_Path));
    const char* names[] = {"ConfigName", "DataFilePath", "VFSMTypePath"};
    const char* texts[] = {"/home/u/app/app.cfg", "/home/u/app/data", "/home/u/app/types"};
    for (int i = 0; i < 3; ++i) ASSERT_EQ(0, reg.WriteString(names[i], texts[i]));
    Bytes b = ReadFile(m_Path);
    ASSERT_EQ(264u + 3 * 48, b.size());
    EXPECT_EQ(3u, Le32(b, 0));
    for (uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(CRegFile::NameHash(names[i]), Le32(b, 8 + 8 * i));
        EXPECT_EQ(48u, Le32(b, 12 + 8 * i));
        std::string text;
        EXPECT_EQ(0, reg.ReadString(names[i], text));
        EXPECT_EQ(texts[i], text);
    }
    EXPECT_EQ(0u, Le32(b, 8 + 8 * 3));  // terminating zero entry

    // Enumeration in file order.
    for (uint32_t i = 0; i < 3; ++i) {
        char name[32];
        char data[64];
        uint32_t nameLen = sizeof name, dataLen = sizeof data, type = 0;
        ASSERT_EQ(0, reg.EnumValue(i, name, nameLen, type, data, dataLen));
        EXPECT_STREQ(names[i], name);
        EXPECT_EQ(strlen(names[i]) + 1, nameLen);
        EXPECT_EQ(strlen(texts[i]) + 1, dataLen);
        EXPECT_EQ(1u, type);
        EXPECT_STREQ(texts[i], data);
    }
}

// Each one-letter text gives a record of at most 27 bytes, and so 32 bytes.
TEST_F(RegFileTest, RewriteGrowsAndMovesOrKeepsSize) {
    CRegFile reg;
    ASSERT_EQ(0, reg.Open(m_Path));
    ASSERT_EQ(0, reg.WriteString("ConfigName", "a"));
    ASSERT_EQ(0, reg.WriteString("DataFilePath", "b"));
    ASSERT_EQ(0, reg.WriteString("VFSMTypePath", "c"));
    ASSERT_EQ(264u + 32 * 3, ReadFile(m_Path).size());

    const std::string longText(40, 'L');  // 12 + 13 + 41 = 66 -> 80
    ASSERT_EQ(0, reg.WriteString("DataFilePath", longText));
    // Bytes 12, 20 and 28 are the size fields of entries 0, 1 and 2.
    Bytes b = ReadFile(m_Path);
    ASSERT_EQ(264u + 32 + 80 + 32, b.size());
    EXPECT_EQ(32u, Le32(b, 12));
    EXPECT_EQ(80u, Le32(b, 20));
    EXPECT_EQ(32u, Le32(b, 28));
    // The third record now starts after the grown one.
    EXPECT_EQ(0, std::memcmp(&b[264 + 32 + 80 + 12], "VFSMTypePath", 13));
    EXPECT_EQ('c', b[264 + 32 + 80 + 12 + 13]);

    // A shorter value keeps the 80-byte record.
    ASSERT_EQ(0, reg.WriteString("DataFilePath", "s"));
    Bytes shorter = ReadFile(m_Path);
    ASSERT_EQ(b.size(), shorter.size());
    EXPECT_EQ(80u, Le32(shorter, 20));
    // The old longer data does not linger in the filler.
    for (size_t i = 264 + 32 + 12 + 13 + 2; i < 264 + 32 + 80; ++i) EXPECT_EQ(0, shorter[i]);

    std::string text;
    const std::pair<const char*, std::string> expect[] = {
        {"ConfigName", "a"}, {"DataFilePath", "s"}, {"VFSMTypePath", "c"}};
    for (const auto& [name, value] : expect) {
        SCOPED_TRACE(name);
        EXPECT_EQ(0, reg.ReadString(name, text));
        EXPECT_EQ(value, text);
    }
}

// 31 entries plus the zero entry fill the 32 slots of a 256-byte index. The 32nd write therefore
// grows the index to 512.
TEST_F(RegFileTest, ThirtySecondEntryGrowsIndex) {
    CRegFile reg;
    ASSERT_EQ(0, reg.Open(m_Path));
    for (int i = 0; i < 31; ++i) ASSERT_EQ(0, reg.WriteNumber("V" + std::to_string(i), i));
    EXPECT_EQ(256u, DiskCapacity());
    EXPECT_EQ(264u + 31 * 32, ReadFile(m_Path).size());  // 12 + 3 + 4 -> 32
    ASSERT_EQ(0, reg.WriteNumber("V31", 31));
    Bytes b = ReadFile(m_Path);
    EXPECT_EQ(512u, Le32(b, 4));
    EXPECT_EQ(32u, Le32(b, 0));
    EXPECT_EQ(8u + 512 + 32 * 32, b.size());
    // The old zero slot and the 256 inserted bytes must all be zero.
    for (size_t i = 8 + 32 * 8; i < 8 + 512; ++i) ASSERT_EQ(0, b[i]) << "index byte " << i;

    // A fresh object must find every value again after the index and records have moved.
    CRegFile again;
    ASSERT_EQ(0, again.Open(m_Path));
    for (int i = 0; i < 32; ++i) {
        int32_t v = -1;
        ASSERT_EQ(0, again.ReadNumber("V" + std::to_string(i), v));
        EXPECT_EQ(i, v);
    }
}

// The first record, "ConfigName" with "one", takes 27 bytes and so 32.
TEST_F(RegFileTest, DeleteMovesDownAndKeepsTail) {
    CRegFile reg;
    ASSERT_EQ(0, reg.Open(m_Path));
    ASSERT_EQ(0, reg.WriteString("ConfigName", "one"));
    ASSERT_EQ(0, reg.WriteString("DataFilePath", "two"));
    ASSERT_EQ(0, reg.WriteString("VFSMTypePath", "three"));
    Bytes before = ReadFile(m_Path);

    ASSERT_EQ(0, reg.DeleteValue("ConfigName"));
    // A second delete finds nothing.
    EXPECT_EQ(2, reg.DeleteValue("ConfigName"));
    Bytes after = ReadFile(m_Path);
    ASSERT_EQ(before.size(), after.size());
    EXPECT_EQ(2u, Le32(after, 0));
    EXPECT_EQ(CRegFile::NameHash("DataFilePath"), Le32(after, 8));
    // Byte 24 is the hash field of the third index slot.
    EXPECT_EQ(0u, Le32(after, 24));  // old third entry cleared
    // Records moved down by 32 bytes; the last 32 bytes are the old tail.
    EXPECT_TRUE(std::equal(before.begin() + 264 + 32, before.end(), after.begin() + 264));
    EXPECT_TRUE(std::equal(before.end() - 32, before.end(), after.end() - 32));

    // A new value goes in front of the tail, which moves up with the records.
    ASSERT_EQ(0, reg.WriteString("New", "x"));
    Bytes added = ReadFile(m_Path);
    EXPECT_EQ(after.size() + 32, added.size());
    EXPECT_TRUE(std::equal(before.end() - 32, before.end(), added.end() - 32));

    CRegFile again;
    ASSERT_EQ(0, again.Open(m_Path));
    std::string text;
    EXPECT_EQ(2, again.ReadString("ConfigName", text));
    EXPECT_EQ(0, again.ReadString("VFSMTypePath", text));
    EXPECT_EQ("three", text);
    EXPECT_EQ(0, again.ReadString("New", text));
    EXPECT_EQ("x", text);
}

TEST_F(RegFileTest, ResultsOfReadsAndWrites) {
    CRegFile closed;
    std::string text;
    int32_t number = 0;
    uint32_t type = 0, len = 0, nameLen = 0;
    char buf[8];
    // A closed object answers 9 to every call.
    EXPECT_EQ(9, closed.ReadValue("x", type, buf, len));
    EXPECT_EQ(9, closed.ReadString("x", text));
    EXPECT_EQ(9, closed.ReadNumber("x", number));
    EXPECT_EQ(9, closed.WriteString("x", "y"));
    EXPECT_EQ(9, closed.DeleteValue("x"));
    EXPECT_EQ(9, closed.EnumValue(0, buf, nameLen, type, buf, len));

    CRegFile reg;
    ASSERT_EQ(0, reg.Open(m_Path));
    const uint8_t bin[] = {9, 8, 7, 6, 5};
    ASSERT_EQ(0, reg.WriteValue("Bin", 3, bin, sizeof bin));
    ASSERT_EQ(0, reg.WriteValue("Zero", 0, bin, 1));
    ASSERT_EQ(0, reg.WriteString("Text", "hello"));
    ASSERT_EQ(0, reg.WriteNumber("Num", 1234));
    ASSERT_EQ(0, reg.WriteValue("Short", 4, bin, 2));

    struct Case {
        const char* what;
        int expected;
        int result;
    };
    // The calls run in order as the array is built. "Short" (type 4, 2 bytes) fails in ReadString
    // on its length, not on its type.
    const Case cases[] = {
        {"missing", 2, reg.ReadString("Nope", text)},
        {"string of type 3", 22, reg.ReadString("Bin", text)},
        {"string of type 0", 22, reg.ReadString("Zero", text)},
        {"string of type 4 with 2 bytes", 22, reg.ReadString("Short", text)},
        {"number of a text", 22, reg.ReadNumber("Text", number)},
        {"number of 2 bytes", 22, reg.ReadNumber("Short", number)},
        {"number of 5 binary bytes", 22, reg.ReadNumber("Bin", number)},
        {"write without data", 22, reg.WriteValue("X", 3, nullptr, 4)},
        {"write of length 0", 22, reg.WriteValue("X", 3, bin, 0)},
        {"name with NUL", 22, reg.WriteValue(std::string("a\0b", 3), 3, bin, 1)},
        {"delete missing", 2, reg.DeleteValue("Nope")},
        {"enum past the end", 2, reg.EnumValue(5, buf, nameLen, type, buf, len)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.expected, c.result);
    }

    // Buffer sizes: the length always comes back, data only when it fits.
    uint8_t out[8] = {};
    len = 4;
    // Too small a buffer still returns the length and the type; `out` is left unchanged.
    EXPECT_EQ(34, reg.ReadValue("Bin", type, out, len));
    EXPECT_EQ(5u, len);
    EXPECT_EQ(3u, type);
    EXPECT_EQ(0, out[0]);
    len = 0;
    EXPECT_EQ(34, reg.ReadValue("Bin", type, out, len));
    EXPECT_EQ(5u, len);
    len = 8;
    // A null buffer with a large enough length returns 0 without copying.
    EXPECT_EQ(0, reg.ReadValue("Bin", type, nullptr, len));
    EXPECT_EQ(5u, len);
    len = 5;
    EXPECT_EQ(0, reg.ReadValue("Bin", type, out, len));
    EXPECT_EQ(0, std::memcmp(out, bin, 5));

    EXPECT_EQ(0, reg.ReadNumber("Num", number));
    EXPECT_EQ(1234, number);
    EXPECT_EQ(0, reg.ReadString("Num", text));
    EXPECT_EQ("1234", text);

    char name[4];
    uint32_t dataLen = sizeof out;
    nameLen = sizeof name;  // "Bin" + NUL fits exactly
    // "Bin" was the first write, so it is entry 0.
    EXPECT_EQ(0, reg.EnumValue(0, name, nameLen, type, out, dataLen));
    nameLen = 3;
    dataLen = sizeof out;
    EXPECT_EQ(34, reg.EnumValue(0, name, nameLen, type, out, dataLen));
    EXPECT_EQ(4u, nameLen);
    EXPECT_EQ(5u, dataLen);
    nameLen = sizeof name;
    dataLen = sizeof out;
    // Without a data buffer the call returns 34 even though both lengths fit.
    EXPECT_EQ(34, reg.EnumValue(0, name, nameLen, type, nullptr, dataLen));
    EXPECT_EQ(3u, type);
}

TEST_F(RegFileTest, ValuesSurviveReopen) {
    {
        CRegFile reg;
        ASSERT_EQ(0, reg.Open(m_Path));
        ASSERT_EQ(0, reg.WriteString("ConfigName", "x.cfg"));
        ASSERT_EQ(0, reg.WriteNumber("Port", 4711));
        // After Close the image is gone, and reads answer 9.
        reg.Close();
        EXPECT_FALSE(reg.IsOpen());
        std::string text;
        EXPECT_EQ(9, reg.ReadString("ConfigName", text));
    }
    CRegFile reg;
    ASSERT_EQ(0, reg.Open(m_Path));
    std::string text;
    int32_t port = 0;
    EXPECT_EQ(0, reg.ReadString("ConfigName", text));
    EXPECT_EQ("x.cfg", text);
    EXPECT_EQ(0, reg.ReadNumber("Port", port));
    EXPECT_EQ(4711, port);
}

TEST_F(RegFileTest, BrokenFilesGiveError1) {
    // A valid file of 296 bytes: the header, a 256-byte index and one 32-byte record. In each case
    // below, Le32 offset 12 is the size of entry 0, offset 264 is the record's name length, and
    // offset 268 is its data length.
    const Bytes good = BuildFile({{"A", 1, std::string("xy\0", 3), 32, 0x41}});
    // A copy of `good` with the 32-bit field at `offset` replaced.
    auto with32 = [&](size_t offset, uint32_t v) {
        Bytes b = good;
        for (size_t i = 0; i < 4; ++i) b.at(offset + i) = uint8_t(v >> (8 * i));
        return b;
    };
    auto withCount = [&](uint32_t count) { return with32(0, count); };
    struct Case {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"empty", {}},
        {"half a header", Bytes(good.begin(), good.begin() + 4)},
        {"header only", Bytes(good.begin(), good.begin() + 8)},
        {"index cut short", Bytes(good.begin(), good.begin() + 200)},
        {"record cut short", Bytes(good.begin(), good.end() - 1)},
        {"capacity 0", with32(4, 0)},
        {"capacity not a multiple of 256", with32(4, 300)},
        {"capacity huge", with32(4, 0xFFFFFF00)},
        {"count 2 with one record", withCount(2)},
        {"count fills the index", withCount(32)},
        {"count huge", withCount(0xFFFFFFFF)},
        {"record size past the end", with32(12, 0x7FFFFFF0)},
        {"record size not a multiple of 16", with32(12, 24)},
        {"record size 0", with32(12, 0)},
        {"name length 0", with32(264, 0)},
        {"name length past the record", with32(264, 1000)},
        {"data length past the record", with32(268, 0xFFFFFFF0)},
        {"name without NUL", with32(264, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(m_Path, c.bytes);
        CRegFile reg;
        // Open must fail, leave the object closed and leave the file byte for byte as it was.
        EXPECT_EQ(1, reg.Open(m_Path));
        EXPECT_FALSE(reg.IsOpen());
        EXPECT_EQ(9, reg.WriteString("A", "z"));
        EXPECT_EQ(c.bytes, ReadFile(m_Path));  // left untouched
    }
    WriteFile(m_Path, good);
    CRegFile reg;
    EXPECT_EQ(0, reg.Open(m_Path));
}

TEST_F(RegFileTest, OpenFailures) {
    CRegFile reg;
    // The missing file is treated as new, but its temporary file cannot be created, so the result
    // is 1.
    EXPECT_EQ(1, reg.Open((m_Dir / "no_such_dir" / "x.par").string()));
    EXPECT_FALSE(reg.IsOpen());
    // Opening a directory for writing fails with EISDIR, which is not one of the permission
    // errors, so the result is 1.
    EXPECT_EQ(1, reg.Open(m_Dir.string()));  // a directory
    EXPECT_FALSE(reg.IsOpen());
}

TEST_F(RegFileTest, FailedCommitKeepsOldContent) {
    CRegFile reg;
    ASSERT_EQ(0, reg.Open(m_Path));
    ASSERT_EQ(0, reg.WriteString("ConfigName", "old"));
    Bytes before = ReadFile(m_Path);
    // A directory in the way of the temporary file makes every commit fail.
    fs::create_directory(m_Path + ".tmp");
    EXPECT_EQ(1, reg.WriteString("ConfigName", "a much longer new value here"));
    EXPECT_EQ(1, reg.WriteString("Other", "x"));
    EXPECT_EQ(1, reg.DeleteValue("ConfigName"));
    EXPECT_EQ(before, ReadFile(m_Path));
    std::string text;
    EXPECT_EQ(0, reg.ReadString("ConfigName", text));
    EXPECT_EQ("old", text);
    // The in-memory image was restored too, not just the file.
    EXPECT_EQ(2, reg.ReadString("Other", text));
    fs::remove(m_Path + ".tmp");
    // Once the directory is gone, commits work again.
    EXPECT_EQ(0, reg.WriteString("Other", "x"));
    CRegFile again;
    ASSERT_EQ(0, again.Open(m_Path));
    EXPECT_EQ(0, again.ReadString("ConfigName", text));
    EXPECT_EQ("old", text);
}

// Runs the read-only checks as a user without write access. Root is not
// denied by file modes, so under root the checks run in a child process that
// has switched to the unprivileged user 65534.
int ReadOnlyChecks(const std::string& file, const std::string& fileInLockedDir,
                   const std::string& unreadable) {
    std::string text;
    {
        CRegFile reg;
        // Each check has its own exit code, so the parent can report which one failed. Code 10
        // also tells the parent that the directory could not be reached.
        if (reg.Open(file) != 0) return 10;
        if (!reg.IsReadOnly()) return 11;
        if (reg.ReadString("ConfigName", text) != 0 || text != "kept") return 12;
        if (reg.WriteString("ConfigName", "new") != 30) return 13;
        if (reg.WriteNumber("N", 1) != 30) return 14;
        if (reg.DeleteValue("ConfigName") != 30) return 15;
    }
    {
        // The file itself is writable but its directory is not, so it
        // cannot be replaced.
        CRegFile reg;
        // The file mode allows writing, but the directory check in Open makes the file read-only.
        if (reg.Open(fileInLockedDir) != 0) return 20;
        if (!reg.IsReadOnly()) return 21;
        if (reg.WriteString("ConfigName", "new") != 30) return 22;
    }
    {
        CRegFile reg;
        // With no permission bits at all, both opens fail with EACCES, which gives 13.
        if (reg.Open(unreadable) != 13) return 30;
    }
    return 0;
}

TEST_F(RegFileTest, ReadOnlyFileRefusesWrites) {
    const std::string file = (m_Dir / "ro.par").string();
    const fs::path locked = m_Dir / "locked";
    const std::string lockedFile = (locked / "rw.par").string();
    const std::string unreadable = (m_Dir / "none.par").string();
    // Each file is created and given a value before the permissions are taken away.
    for (const std::string& path : {file, lockedFile, unreadable}) {
        fs::create_directories(fs::path(path).parent_path());
        CRegFile reg;
        ASSERT_EQ(0, reg.Open(path));
        ASSERT_EQ(0, reg.WriteString("ConfigName", "kept"));
    }
    const Bytes before = ReadFile(file);
    // 0755 lets another user pass through the test directory.
    fs::permissions(m_Dir, fs::perms(0755));
    fs::permissions(file, fs::perms(0444));
    fs::permissions(lockedFile, fs::perms(0666));
    fs::permissions(locked, fs::perms(0555));
    fs::permissions(unreadable, fs::perms::none);

    int code = -1;
    if (::geteuid() != 0) {
        code = ReadOnlyChecks(file, lockedFile, unreadable);
    } else {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The group is switched before the user, because after setuid the process could no
            // longer change it. _exit keeps the child from running the test framework's cleanup.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(99);
            ::_exit(ReadOnlyChecks(file, lockedFile, unreadable));
        }
        int status = 0;
        ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
        ASSERT_TRUE(WIFEXITED(status));
        code = WEXITSTATUS(status);
        if (code == 10) {
            // The temporary directory is not reachable for that user.
            GTEST_SKIP() << "the unprivileged user cannot reach " << m_Dir;
        }
        if (code == 99) GTEST_SKIP() << "cannot switch to an unprivileged user";
    }
    EXPECT_EQ(0, code) << "failed check number " << code;
    EXPECT_EQ(before, ReadFile(file));
}

TEST_F(RegFileTest, WritesFromSeveralThreads) {
    CRegFile reg;
    ASSERT_EQ(0, reg.Open(m_Path));
    constexpr int kThreads = 4;
    constexpr int kWrites = 20;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread writes one text five times longer on each round, and five numbered names. In
        // all, 4 * (1 + 5) = 24 values exist.
        threads.emplace_back([&reg, t] {
            for (int i = 0; i < kWrites; ++i) {
                // Growing texts make every thread move other threads' records.
                reg.WriteString("T" + std::to_string(t), std::string(size_t(i), char('a' + t)));
                reg.WriteNumber("N" + std::to_string(t) + "_" + std::to_string(i % 5), i);
            }
        });
    }
    for (auto& th : threads) th.join();
    CRegFile again;
    ASSERT_EQ(0, again.Open(m_Path));
    EXPECT_EQ(uint32_t(kThreads * 6), DiskCount());
    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE(t);
        std::string text;
        ASSERT_EQ(0, again.ReadString("T" + std::to_string(t), text));
        // The last text write of each thread has i = 19.
        EXPECT_EQ(std::string(kWrites - 1, char('a' + t)), text);
        for (int k = 0; k < 5; ++k) {
            int32_t v = -1;
            ASSERT_EQ(0, again.ReadNumber("N" + std::to_string(t) + "_" + std::to_string(k), v));
            // The last i with i % 5 == k is 15 + k.
            EXPECT_EQ(kWrites - 5 + k, v);
        }
    }
}

// "v<i>:" followed by i % 40 letters: a value that shows whether it is whole.
std::string CrashText(int i) {
    // Example: 3 gives "v3:xxx", and 45 gives "v45:" followed by 5 x's.
    return "v" + std::to_string(i) + ":" + std::string(size_t(i % 40), 'x');
}

// Reads the number and builds the text again, so a value made of pieces from two writes does not
// match.
bool IsWholeCrashText(const std::string& text) {
    size_t colon = text.find(':');
    if (text.size() < 3 || text[0] != 'v' || colon == std::string::npos) return false;
    int i = std::stoi(text.substr(1, colon - 1));
    return text == CrashText(i);
}

TEST_F(RegFileTest, SurvivesKillDuringWrites) {
    {
        CRegFile reg;
        ASSERT_EQ(0, reg.Open(m_Path));
        ASSERT_EQ(0, reg.WriteString("A", CrashText(0)));
        ASSERT_EQ(0, reg.WriteNumber("B", 0));
        ASSERT_EQ(0, reg.WriteString("D", CrashText(0)));
    }
    // A fixed seed makes the kill delays the same on every run.
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> delayUs(1000, 30000);
    int lastSeen = 0;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        // The child reports its first complete round of writes, so that the
        // kill lands among writes even on a slow, loaded machine.
        int started[2];
        ASSERT_EQ(0, ::pipe(started));
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(started[0]);
            CRegFile reg;
            if (reg.Open(m_Path) != 0) ::_exit(2);
            // The child loops until it is killed.
            for (int i = 1;; ++i) {
                if (i == 2) {
                    const char one = 1;
                    if (::write(started[1], &one, 1) != 1) ::_exit(3);
                }
                // Growing and shrinking texts, inserts and deletes: every kind
                // of change that moves records.
                reg.WriteString("A", CrashText(i));
                reg.WriteNumber("B", i);
                if (i % 2) {
                    reg.WriteString("C", CrashText(i));
                } else {
                    reg.DeleteValue("C");
                }
                reg.WriteString("D", CrashText(i * 7));
            }
        }
        ::close(started[1]);
        // Waits up to 20 seconds for the signal from the child, then a random 1 to 30 ms, so the
        // kill lands at a different point in the writes each round.
        pollfd ready{started[0], POLLIN, 0};
        ::poll(&ready, 1, 20000);
        ::close(started[0]);
        ::usleep(useconds_t(delayUs(random)));
        ASSERT_EQ(0, ::kill(pid, SIGKILL));
        int status = 0;
        ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
        ASSERT_TRUE(WIFSIGNALED(status)) << "child ended by itself, status " << status;

        CRegFile reg;
        // Open must accept whatever file the kill left behind.
        ASSERT_EQ(0, reg.Open(m_Path));
        std::string text;
        int32_t b = -1;
        ASSERT_EQ(0, reg.ReadString("A", text));
        EXPECT_TRUE(IsWholeCrashText(text)) << text;
        ASSERT_EQ(0, reg.ReadNumber("B", b));
        EXPECT_GE(b, 0);
        int c = reg.ReadString("C", text);
        // C is either missing or whole.
        EXPECT_TRUE(c == 2 || (c == 0 && IsWholeCrashText(text))) << c << " " << text;
        ASSERT_EQ(0, reg.ReadString("D", text));
        EXPECT_TRUE(IsWholeCrashText(text)) << text;
        lastSeen = std::max(lastSeen, int(b));
    }
    // The children did get to write (otherwise the test proved nothing).
    EXPECT_GT(lastSeen, 0);
}

}  // namespace
}  // namespace rn
