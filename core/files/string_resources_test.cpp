/*
 * Tests name-to-text lookup over two files in a per-test temporary directory: a header of "#define
 * NAME number" lines and a binary string table built by StringTable. The fixture points the shared
 * Services log at its own CStartupLog, so each test can count the warnings that ResolveText,
 * LookupId and CResString raise. The tests check which names resolve, that a failed name comes
 * back unchanged with one warning, that the name table is read at most once, and that damaged
 * tables are refused or answer only their intact entries.
 */
#include "core/files/string_resources.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "core/files/startup_log.h"
#include "core/model/services.h"

namespace rn {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

void WriteBytes(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // Write takes a signed count, hence the streamsize cast; trunc makes each call replace what an
    // earlier case wrote to the same path.
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

void Put32(Bytes& b, uint32_t v) {
    // Little-endian: v = 10 gives the bytes 10, 0, 0, 0.
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// A well-formed string table with `base` and the given strings.
Bytes StringTable(uint16_t base, const std::vector<std::string>& strings) {
    const uint32_t n = uint32_t(strings.size());
    Bytes b;
    // The strings start after n four-byte offsets and the two-byte base, so each offset counts
    // from the start of the file. For {"a", "b"}: n = 2, offsets 10 and 12, base in bytes 8 and 9,
    // file length 14.
    uint32_t offset = 4 * n + 2;
    for (const std::string& s : strings) {
        Put32(b, offset);
        offset += uint32_t(s.size()) + 1;
    }
    // The base is stored low byte first, like the offsets.
    b.push_back(uint8_t(base));
    b.push_back(uint8_t(base >> 8));
    for (const std::string& s : strings) {
        b.insert(b.end(), s.begin(), s.end());
        // Every string ends in a NUL, which is why the next offset adds size + 1.
        b.push_back(0);
    }
    return b;
}

class StringResources : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep concurrent runs and separate tests out of each other's
        // directories; remove_all clears what a crashed earlier run left behind.
        m_Dir = fs::temp_directory_path() /
                ("rn_strres_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_Dir);
        fs::create_directories(m_Dir);
        // The lookups take the directory as text and append file names directly to it, so it needs
        // the trailing separator.
        m_DirText = m_Dir.string() + "/";
        m_Log.Open(m_DirText + "SULOG.TXT", "test");
        // Lookups log through Services().Log, so pointing it here makes m_Log.Warnings() count
        // their warnings; TearDown resets it to null before closing the log.
        Services().Log = &m_Log;
    }
    void TearDown() override {
        Services().Log = nullptr;
        m_Log.Close();
        fs::remove_all(m_Dir);
    }

    fs::path m_Dir;
    std::string m_DirText;
    CStartupLog m_Log;
};

TEST_F(StringResources, ResolvesNameThroughBaseAndIndex) {
    // 65538 is base 1 and index 2 (1 × 65536 + 2), so it selects "Pump on"; 65536 is base 1, index
    // 0. The tab after IDS_OTHER must separate name and number as a blank does.
    WriteText(m_Dir / "resource.h", "#define IDS_PUMP_ON 65538\n#define IDS_OTHER\t65536\n");
    WriteBytes(m_Dir / "stringres.src", StringTable(1, {"zero", "one", "Pump on", "three"}));
    CResourceIds ids;
    EXPECT_EQ(ResolveText(ids, m_DirText, "IDS_PUMP_ON", "D1"), "Pump on");
    EXPECT_EQ(ResolveText(ids, m_DirText, "IDS_OTHER", "D1"), "zero");
    EXPECT_EQ(m_Log.Warnings(), 0);
}

TEST_F(StringResources, UnresolvedNamesGiveWarning27AndStayAsWritten) {
    // Against a base-1 table of three strings each name fails differently: 131074 is base 2, 65545
    // is index 9, -1 is negative, and IDS_MISSING has no define at all.
    WriteText(m_Dir / "resource.h",
              "#define IDS_WRONG_BASE 131074\n#define IDS_PAST_END 65545\n"
              "#define IDS_NEG -1\n#define IDS_GOOD 65537\n");
    WriteBytes(m_Dir / "stringres.src", StringTable(1, {"a", "b", "c"}));
    CResourceIds ids;
    const char* names[] = {"IDS_WRONG_BASE", "IDS_PAST_END", "IDS_NEG", "IDS_MISSING"};
    int warnings = 0;
    for (const char* name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ResolveText(ids, m_DirText, name, "D1"), name);
        // The pre-increment demands exactly one new warning per failed name.
        EXPECT_EQ(m_Log.Warnings(), ++warnings);
    }
    // 65537 is index 1 of base 1; the earlier failures must not spoil the loaded tables.
    EXPECT_EQ(ResolveText(ids, m_DirText, "IDS_GOOD", "D1"), "b");
    // The log is closed first so its file holds every warning before it is read back.
    m_Log.Close();
    std::ifstream in(m_Dir / "SULOG.TXT");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(all.find("String Resource not found: "), std::string::npos);
    EXPECT_NE(all.find("IDS_WRONG_BASE"), std::string::npos);
}

TEST_F(StringResources, TextWithoutPrefixTouchesNoFile) {
    // Neither file exists: had they been opened, the lookup would have
    // logged a warning and the name table would have tried to load.
    CResourceIds ids;
    // Neither text may count as a resource name; "ids_lower" shows that lower case does not match.
    EXPECT_EQ(ResolveText(ids, m_DirText, "m3/h", "D1"), "m3/h");
    EXPECT_EQ(ResolveText(ids, m_DirText, "ids_lower", "D1"), "ids_lower");
    EXPECT_EQ(m_Log.Warnings(), 0);
    EXPECT_FALSE(ids.IsLoaded());
}

TEST_F(StringResources, NameTableCreatedAfterFailedLookupIsReadOnce) {
    CResourceIds ids;
    int32_t number = 0;
    // The first lookup comes before resource.h exists; IsLoaded staying false shows a missing file
    // is not remembered as loaded, so the next call tries again.
    EXPECT_FALSE(ids.LookupId(m_DirText, "IDS_A", number));
    EXPECT_FALSE(ids.IsLoaded());
    WriteText(m_Dir / "resource.h", "#define IDS_A 7\n#define IDS_A 8\n");
    EXPECT_TRUE(ids.LookupId(m_DirText, "IDS_A", number));
    EXPECT_EQ(number, 8);  // a later line replaces the earlier number
    // Once read, the file is never read again.
    WriteText(m_Dir / "resource.h", "#define IDS_A 9\n#define IDS_B 10\n");
    EXPECT_TRUE(ids.LookupId(m_DirText, "IDS_A", number));
    EXPECT_EQ(number, 8);
    EXPECT_FALSE(ids.LookupId(m_DirText, "IDS_B", number));
}

TEST_F(StringResources, NameTableWithoutEntriesFindsNothing) {
    // The file is read (IsLoaded turns true), but no line names an entry the lookup accepts, so
    // "OTHER" is not found.
    WriteText(m_Dir / "resource.h", "// nothing here\n#define OTHER 3\n");
    CResourceIds ids;
    int32_t number = 0;
    EXPECT_FALSE(ids.LookupId(m_DirText, "OTHER", number));
    EXPECT_TRUE(ids.IsLoaded());
}

TEST_F(StringResources, HostileStringTablesGiveFalse) {
    // Offsets 10 and 12 fill bytes 0 to 7, base 1 bytes 8 and 9, then "a\0b\0": 14 bytes.
    Bytes good = StringTable(1, {"a", "b"});
    Bytes offsetPastEnd = good;
    // Bytes 4 and 5 turn entry 1's offset from 12 into 65535; entry 0 in bytes 0 to 3 stays
    // intact.
    offsetPastEnd[4] = 0xFF;  // entry 1 far beyond the file
    offsetPastEnd[5] = 0xFF;
    Bytes hugeCount;
    Put32(hugeCount, 0xFFFFFFF2u);  // claims about a billion entries
    hugeCount.push_back(1);
    hugeCount.push_back(0);
    Bytes noTerminator = StringTable(1, {"abc"});
    noTerminator.pop_back();  // last string runs to the end of the file
    struct Case {
        const char* name;
        Bytes bytes;
        // opens is what Open must return, number the resource number asked for, found and text
        // what GetString must give.
        bool opens;
        int32_t number;
        bool found;
        const char* text;
    } cases[] = {
        {"empty", {}, false, 65536, false, ""},
        {"three bytes", {6, 0, 0}, false, 65536, false, ""},
        {"entry zero below two", {1, 0, 0, 0, 0, 0}, false, 65536, false, ""},
        {"table beyond the file", {0x42, 0, 0, 0, 1, 0}, false, 65536, false, ""},
        {"huge count", hugeCount, false, 65536, false, ""},
        {"offset past the end", offsetPastEnd, true, 65537, false, ""},
        {"good entry in damaged file", offsetPastEnd, true, 65536, true, "a"},
        {"no strings", {2, 0, 0, 0, 1, 0}, true, 65536, false, ""},
        {"missing terminator", noTerminator, true, 65536, true, "abc"},
    };
    // 65536 asks for base 1, index 0 and 65537 for index 1. The "no strings" bytes have a first
    // offset of 2, the size of a table with no offsets, so it opens yet holds nothing; "entry zero
    // below two" has offset 1, smaller than even that.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(m_Dir / "stringres.src", c.bytes);
        CResString table;
        // A fresh CResString per case, so nothing from an earlier file carries over.
        EXPECT_EQ(table.Open(m_DirText + "stringres.src"), c.opens);
        std::string text = "unchanged";
        EXPECT_EQ(table.GetString(c.number, text), c.found);
        if (c.found) {
            EXPECT_EQ(text, c.text);
        }
    }
    CResString missing;
    // A path that does not exist must fail to open, and GetString on the unopened table must still
    // return false.
    EXPECT_FALSE(missing.Open(m_DirText + "nothing.src"));
    std::string text;
    EXPECT_FALSE(missing.GetString(65536, text));
}

TEST_F(StringResources, ProcessTableUsesConfigurationDirectory) {
    WriteText(m_Dir / "resource.h", "#define IDS_PROCESS 0\n");
    WriteBytes(m_Dir / "stringres.src", StringTable(0, {"from process table"}));
    // The one-argument ResolveText and LookupId take their directory from
    // Services().ConfigDirectory; base 0 with index 0 is resource number 0. Clearing it at the end
    // keeps other tests from seeing this directory.
    Services().ConfigDirectory = m_DirText;
    EXPECT_EQ(ResolveText("IDS_PROCESS", "D1"), "from process table");
    int32_t number = -1;
    EXPECT_TRUE(LookupId("IDS_PROCESS", number));
    EXPECT_EQ(number, 0);
    Services().ConfigDirectory.clear();
}

}  // namespace
}  // namespace rn
