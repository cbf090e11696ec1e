/*
 * Tests data objects, parameters and up/down counters inside a full CVfsmSystem loaded from a
 * configuration each test writes. The fixture gives every test its own directory, holding a
 * resource header and a binary string table that supply unit texts and enumerations. Most checks
 * go through the database by qualified attribute text (Attr, Write), while others call object
 * methods directly to observe states, notification order and stored data. Parameter tests inspect
 * the .par files with CRegFile, including one exact byte layout and concurrent writers.
 * Stand-alone tests cover enumeration parsing, the enumeration registry and the shared
 * parameter-file objects.
 */
#include "core/objects/data.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <unistd.h>

#include "core/files/parameter_files.h"
#include "core/files/reg_file.h"
#include "core/model/server.h"
#include "core/model/services.h"
#include "core/objects/enum_registry.h"
#include "core/objects/parameter.h"
#include "core/objects/updown_counter.h"
#include "core/system/vfsm_system.h"
#include "tests/support/recording_server.h"

namespace rn {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Reads the whole file in binary so the byte comparison sees the exact stored layout.
Bytes ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Binary mode with truncation means the file holds exactly the given text, with no newline
// translation.
void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Appends little-endian, least significant byte first, so 256 becomes 00 01 00 00.
void Put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// Records every attribute change it is told of.
using CRecorder = test::CRecordingServer;

// Remembers the values a listener receives.
class CProbe : public CItem {
public:
    CProbe() : CItem("probe") {}
    // A listener added with AddListener is called here with the value it was registered with, such
    // as 99 for UNDEF.
    void SetValue(int32_t value) override { m_Values.push_back(value); }
    std::vector<int32_t> m_Values;
};

// Every test gets its own directory, which all these files share: the
// process's string-resource name table is read once, so resource.h is the
// same in every test.
class DataObjects : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep parallel runs and separate tests from sharing files;
        // remove_all clears leftovers from an earlier run.
        m_Dir = fs::temp_directory_path() /
                ("rn_data_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_Dir);
        fs::create_directories(m_Dir);
        m_DirText = m_Dir.string() + "/";
        // The two IDS_ names map to the two strings of the table below, in order.
        WriteFile(m_Dir / "resource.h", "#define IDS_VALVE 65536\n#define IDS_KG 65537\n");
        Bytes table;
        // The first string is an enumeration with an empty third item; the second is a plain unit.
        const std::string strings[] = {"{Closed,Open,,Fault}", "kg"};
        // Each offset counts from the file start: two 32-bit offsets plus the two bytes below give
        // 10. The first string, 20 characters plus its NUL, ends at 31, where the second begins.
        uint32_t offset = 4 * 2 + 2;
        for (const std::string& s : strings) {
            Put32(table, offset);
            offset += uint32_t(s.size()) + 1;
        }
        table.push_back(1);
        table.push_back(0);
        for (const std::string& s : strings) {
            table.insert(table.end(), s.begin(), s.end());
            table.push_back(0);
        }
        std::ofstream(m_Dir / "stringres.src", std::ios::binary)
            .write(reinterpret_cast<const char*>(table.data()), std::streamsize(table.size()));
    }
    // The system is destroyed first so its parameter files are closed before the directory is
    // removed.
    void TearDown() override {
        m_System.reset();
        fs::remove_all(m_Dir);
    }

    // Loads a configuration made of `objects` (object lines and indented
    // attribute lines) into a fresh system.
    void Load(const std::string& objects) {
        // The old system is destroyed before the new one opens the same parameter files.
        m_System.reset();
        m_System = std::make_unique<CVfsmSystem>();
        // Objects are wrapped between a header line and END.
        WriteFile(m_Dir / "app.tqd", "H TARVENHOLT\n" + objects + "END\n");
        // A failing ASSERT leaves only Load, so the calling test carries on with whatever system
        // exists.
        ASSERT_TRUE(m_System->Create(m_DirText, m_DirText, m_DirText + "app.tqd", false));
    }

    template <class T = C_DAT>
    T* Get(const std::string& name) {
        CItem* item = m_System->Rtdb().Find(name);
        EXPECT_NE(item, nullptr) << name;
        // dynamic_cast yields null when the object is not a T, which a test can check.
        return dynamic_cast<T*>(item);
    }

    std::string Attr(const std::string& qualified) {
        std::string out;
        EXPECT_TRUE(m_System->Rtdb().GetAttributeText(qualified, out)) << qualified;
        return out;
    }
    bool Write(const std::string& qualified, const std::string& text) {
        return m_System->Rtdb().SetAttributeText(qualified, text);
    }

    fs::path m_Dir;
    std::string m_DirText;
    std::unique_ptr<CVfsmSystem> m_System;
};

// Each case is one DAT object, checking its .Frm, its initial UNDEF state (.Val 1), and the text
// read back after a write. Out-of-range writes show clamping: uchar 300 reads 255, char -200 reads
// -128, uint -5 reads 0. "%f2" is a float shown with two decimals, and an unknown format gives
// type "none".
TEST_F(DataObjects, FormatsGiveTypeAndText) {
    struct Case {
        const char* format;
        const char* frm;
        const char* write;
        const char* dat;
    } cases[] = {
        {"int", "int", "-12", "-12"},         {"float", "float", "2.5", "2.5"},
        {"%f2", "float", "2.5", "2.50"},      {"%e1", "float", "1500", "1.5e+03"},
        {"long", "long", "70000", "70000"},   {"uchar", "uchar", "300", "255"},
        {"char", "char", "-200", "-128"},     {"uint", "uint", "-5", "0"},
        {"bool", "bool", "true", "true"},     {"string", "string", "a b", "a b"},
        {"xyz", "none", "5", "00000000"},
    };
    std::string config;
    int i = 0;
    for (const Case& c : cases)
        config += "DAT 1 = D" + std::to_string(i++) + "\n  Format = " + c.format + "\n  Unit = -\n";
    // Creates D0 to D10, one per case, in the same order as the check loop.
    Load(config);
    i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const std::string name = "D" + std::to_string(i++);
        EXPECT_EQ(Attr(name + ".Frm"), c.frm);
        EXPECT_EQ(Attr(name + ".Val"), "1");
        EXPECT_EQ(Attr(name + ".StN"), "UNDEF");
        EXPECT_TRUE(Write(name + ".Dat", c.write));
        EXPECT_EQ(Attr(name + ".Dat"), c.dat);
    }
}

TEST_F(DataObjects, ReadingAcknowledgesAChange) {
    Load("DAT 1 = F\n  Format = float\n  Unit = m\n");
    C_DAT* f = Get("F");
    CRecorder recorder;
    // Subscribes to the three codes whose order MarkChanged and GetData fix.
    for (int code : {kAttrVal, kAttrStN, kAttrDat}) f->Subscribe(&recorder, code);
    EXPECT_EQ(f->GetValue(), kDataUndef);
    EXPECT_TRUE(Write("F.Dat", "2.5"));
    EXPECT_EQ(f->GetValue(), kDataChanged);
    EXPECT_EQ(recorder.m_Codes, (std::vector<int>{kAttrStN, kAttrDat, kAttrVal}));
    recorder.m_Codes.clear();
    EXPECT_FLOAT_EQ(f->GetDataFloat(), 2.5f);
    EXPECT_EQ(f->GetValue(), kDataDef);
    // Acknowledging sends .Val before .StN, the reverse of the change sequence, and sends no .Dat.
    EXPECT_EQ(recorder.m_Codes, (std::vector<int>{kAttrVal, kAttrStN}));
    recorder.m_Codes.clear();
    EXPECT_FLOAT_EQ(f->GetDataFloat(), 2.5f);  // a second read sends nothing
    EXPECT_TRUE(recorder.m_Codes.empty());
    // Unsubscribes before the recorder leaves scope.
    f->UnsubscribeAll(&recorder);
}

TEST_F(DataObjects, SameValueChangesNothingUnreadableTextStillMarks) {
    Load("DAT 1 = I\n  Format = int\n  Unit = -\n");
    C_DAT* d = Get("I");
    ASSERT_TRUE(Write("I.Dat", "7"));
    // Acknowledges the first write, so later checks start from DEF.
    d->GetData();
    ASSERT_EQ(d->GetValue(), kDataDef);
    CRecorder recorder;
    for (int code : {kAttrVal, kAttrStN, kAttrDat}) d->Subscribe(&recorder, code);
    // The same value passes the .Dat write but marks and sends nothing.
    EXPECT_TRUE(Write("I.Dat", "7"));
    EXPECT_EQ(d->GetValue(), kDataDef);
    EXPECT_TRUE(recorder.m_Codes.empty());
    // The text cannot be read as an int, yet the write counts as a change: the value stays 7 and
    // the state becomes CHANGED.
    EXPECT_TRUE(Write("I.Dat", "abc"));
    EXPECT_EQ(Attr("I.Dat"), "7");
    EXPECT_EQ(d->GetValue(), kDataChanged);
    d->UnsubscribeAll(&recorder);

    // SetDataFromText marks only a real change.
    d->GetData();
    EXPECT_FALSE(d->SetDataFromText("7"));
    EXPECT_EQ(d->GetValue(), kDataDef);
    EXPECT_TRUE(d->SetDataFromText("8"));
    EXPECT_EQ(d->GetValue(), kDataChanged);
    EXPECT_EQ(d->PeekData().GetLong(), 8);
}

TEST_F(DataObjects, AttributesAndStates) {
    // The quoted part keeps its blank, so the unit spans three words.
    Load("DAT 1 = D\n  Format = long\n  Unit = \"m3 per\" h\n");
    C_DAT* d = Get("D");
    EXPECT_EQ(Attr("D.Uni"), "m3 per h");
    EXPECT_EQ(Attr("D.Trc"), "0");
    EXPECT_TRUE(Write("D.Trc", "1"));
    EXPECT_EQ(Attr("D.Trc"), "1");
    // Any text but "1" turns tracing off.
    EXPECT_TRUE(Write("D.Trc", "yes"));
    EXPECT_EQ(Attr("D.Trc"), "0");
    for (const char* readOnly : {"D.Val", "D.StN", "D.Frm", "D.Uni"}) {
        SCOPED_TRACE(readOnly);
        EXPECT_FALSE(Write(readOnly, "3"));
    }
    std::string out;
    // .Cat is not a data-object attribute, so the read is refused.
    EXPECT_FALSE(d->GetAttribute(kAttrCat, out));

    const char* names[] = {"OFF", "UNDEF", "DEF", "CHANGED", "INIT", "SET"};
    for (int32_t v = 0; v <= 5; ++v) {
        EXPECT_TRUE(d->GetStateName(v, out));
        EXPECT_EQ(out, names[v]);
    }
    EXPECT_FALSE(d->GetStateName(6, out));
    EXPECT_EQ(out, "invalid");

    // A state given by an action becomes the state directly.
    d->SetValue(kDataInit);
    EXPECT_EQ(Attr("D.StN"), "INIT");
    // The setter replaces the INIT state with CHANGED.
    d->SetDataLong(42);
    EXPECT_EQ(d->GetValue(), kDataChanged);
    EXPECT_EQ(d->DataText(), "42m3 per h");
    d->ClearData();
    EXPECT_EQ(d->PeekData().GetLong(), 0);
    EXPECT_EQ(d->GetValue(), kDataChanged);

    CProbe probe;
    // The probe is registered for UNDEF with the value 99, which SetUndefined delivers.
    d->AddListener(&probe, kDataUndef, 99);
    d->SetUndefined();
    EXPECT_EQ(d->GetValue(), kDataUndef);
    EXPECT_EQ(probe.m_Values, std::vector<int32_t>{99});
    std::string formatted;
    // The words given replace the payload only for formatting; the object's data is unchanged.
    EXPECT_TRUE(d->FormatData(formatted, 123, 0));
    EXPECT_EQ(formatted, "123");
}

TEST_F(DataObjects, TypedSettersConvertAndMark) {
    Load("DAT 1 = C\n  Format = char\n  Unit = -\nDAT 1 = S\n  Format = string\n  Unit = -\n");
    C_DAT* c = Get("C");
    // The char object clamps each conversion: 300.7 gives 127, -1000 gives -128, and uchar 200
    // gives 127.
    struct Case {
        const char* name;
        std::function<void()> set;
        int32_t expected;
    } cases[] = {
        {"float", [&] { c->SetDataFloat(300.7f); }, 127},
        {"long", [&] { c->SetDataLong(-1000); }, -128},
        {"uint", [&] { c->SetDataUInt(5); }, 5},
        {"int", [&] { c->SetDataInt(-7); }, -7},
        {"uchar", [&] { c->SetDataUChar(200); }, 127},
        {"char", [&] { c->SetDataChar(-3); }, -3},
        {"bool", [&] { c->SetDataBool(true); }, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Acknowledges first, so the CHANGED checked below comes from the setter itself.
        c->GetData();
        k.set();
        EXPECT_EQ(c->GetValue(), kDataChanged);
        EXPECT_EQ(c->GetDataLong(), k.expected);
    }
    CValue text;
    text.SetType(kDtString);
    text.SetText("hello");
    C_DAT* s = Get("S");
    s->SetDataValue(text);
    EXPECT_EQ(s->GetValue(), kDataChanged);
    // A char object gives an empty text and is not acknowledged.
    EXPECT_EQ(c->GetDataString(), "");
    EXPECT_EQ(s->GetDataString(), "hello");
    EXPECT_EQ(s->GetValue(), kDataDef);  // read through GetData
    c->SetDataValue(text);                // a string into a number copies nothing
    EXPECT_EQ(c->GetDataLong(), 1);
}

// V and W name the same key, with and without braces; K resolves to a text without braces.
TEST_F(DataObjects, EnumerationFromStringResource) {
    Load("DAT 1 = V\n  Format = int\n  Unit = IDS_VALVE\n"
         "DAT 1 = W\n  Format = int\n  Unit = {IDS_VALVE}\n"
         "DAT 1 = K\n  Format = int\n  Unit = IDS_KG\n");
    C_DAT* v = Get("V");
    ASSERT_NE(v->GetEnumeration(), nullptr);
    // The same unit key shares one enumeration.
    EXPECT_EQ(Get("W")->GetEnumeration(), v->GetEnumeration());
    EXPECT_EQ(Attr("V.Uni"), "{Closed,Open,,Fault}");
    // Numbers with an item read back as its text; 2 has an empty item and shows as a number;
    // "fault" does not match case-sensitively and ends as 0, shown as "Closed".
    struct Case {
        const char* write;
        const char* dat;
        int32_t data;
    } cases[] = {{"1", "Open", 1}, {"3", "Fault", 3}, {"2", "2", 2}, {"Fault", "Fault", 3},
                 {"Closed", "Closed", 0}, {"fault", "Closed", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.write);
        EXPECT_TRUE(Write("V.Dat", c.write));
        EXPECT_EQ(Attr("V.Dat"), c.dat);
        EXPECT_EQ(v->PeekData().GetLong(), c.data);
    }
    Write("V.Dat", "3");
    EXPECT_EQ(v->DataText(), "Fault");
    // A resolved unit without braces: no enumeration, the unit follows the value.
    C_DAT* k = Get("K");
    // "kg" has no braces, so there is no enumeration and DataText appends the unit.
    EXPECT_EQ(k->GetEnumeration(), nullptr);
    Write("K.Dat", "5");
    EXPECT_EQ(k->DataText(), "5kg");
}

TEST_F(DataObjects, UnknownResourceKeepsNameWithWarning) {
    Load("DAT 1 = D\n  Format = int\n  Unit = IDS_NOPE\n");
    // The unresolved key stays as the unit text and counts as one startup warning.
    EXPECT_EQ(Attr("D.Uni"), "IDS_NOPE");
    EXPECT_EQ(m_System->StartupLog().Warnings(), 1);
}

// "Format" without a value, the unknown keyword Colour, and Trc (which is not a configuration
// keyword) each keep their object out of the database. Fine gets the defaults: unit "-" and format
// int.
TEST_F(DataObjects, ConfigurationErrorsAndWarnings) {
    Load("DAT 1 = Bad\n  Format\n  Unit = -\n"
         "DAT 1 = Unknown\n  Colour = red\n"
         "DAT 1 = Defaults\n  Trc = 1\n"
         "DAT 1 = Fine\n  Format = int\n");
    EXPECT_EQ(m_System->Rtdb().Find("Bad"), nullptr);
    EXPECT_EQ(m_System->Rtdb().Find("Unknown"), nullptr);
    EXPECT_EQ(m_System->Rtdb().Find("Defaults"), nullptr);
    EXPECT_EQ(Attr("Fine.Uni"), "-");
    EXPECT_EQ(Attr("Fine.Frm"), "int");
}

TEST(EnumerationParse, Items) {
    // Items are numbered by position, and empty items skip their number. Blanks inside an item are
    // kept, as in " On ". With two braced groups, the entries come from the last one. An empty
    // list or an unmatched brace fails.
    struct Case {
        const char* text;
        bool parses;
        std::vector<std::pair<int32_t, std::string>> entries;
    } cases[] = {
        {"{a,b}", true, {{0, "a"}, {1, "b"}}},
        {"x {old} {Off, On ,,x}", true, {{0, "Off"}, {1, " On "}, {3, "x"}}},
        {"{,only}", true, {{1, "only"}}},
        {"{}", false, {}},
        {"{a,b", false, {}},
        {"a,b}", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = CEnumeration::Parse(c.text);
        ASSERT_EQ(parsed.has_value(), c.parses);
        if (!parsed) continue;
        ASSERT_EQ(parsed->size(), c.entries.size());
        for (size_t i = 0; i < c.entries.size(); ++i) {
            EXPECT_EQ((*parsed)[i].Number, c.entries[i].first);
            EXPECT_EQ((*parsed)[i].Text, c.entries[i].second);
        }
    }
}

TEST(EnumRegistry, CommandListsShareTheMapWithUnits) {
    const fs::path dir = fs::temp_directory_path() / ("rn_enum_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The command section lists C_Start as 10 and C_Stop as 20; the lookup below finds "Stop"
    // without its prefix.
    WriteFile(dir / "Pump.iod", "H\n1 x\nC\n1 C_Start 10\n2 C_Stop 20\n");
    CEnumRegistry registry;
    registry.SetDirectory(dir.string() + "/");
    const CEnumeration* list = registry.GetCommandList("Pump");
    ASSERT_NE(list, nullptr);
    int32_t number = 0;
    EXPECT_TRUE(list->NumberOf("Stop", number));
    EXPECT_EQ(number, 20);
    // A unit key equal to the type name gets the list made first.
    EXPECT_EQ(registry.GetUnitEnumeration("Pump", "{a,b}"), list);
    // A missing type yields no list, and a list that fails to parse is not registered, so Size
    // stays 1.
    EXPECT_EQ(registry.GetCommandList("Missing"), nullptr);
    EXPECT_EQ(registry.GetUnitEnumeration("bad", "{}"), nullptr);
    EXPECT_EQ(registry.Size(), 1u);
    registry.Clear();
    EXPECT_EQ(registry.Find("Pump"), nullptr);
    fs::remove_all(dir);
}

// ------------------------------------------------------------- parameters

TEST_F(DataObjects, StoredParameterSurvivesRestart) {
    // Category EP is stored in .RTDB.par. The initial value gives state INIT, a written value
    // survives Close and Load, and .IVa keeps the configured value.
    const std::string config =
        "PAR 1 = EP1\n  Cat = EP\n  Unit = -\n  InitValue = 5\n  Format = int\n"
        "  LimitLow = 0\n  LimitHigh = 10\n";
    Load(config);
    // Loading creates all three parameter files, even though only one category is used.
    EXPECT_TRUE(fs::exists(m_Dir / ".RTDB.par"));
    EXPECT_TRUE(fs::exists(m_Dir / ".RTDB_ADMIN.par"));
    EXPECT_TRUE(fs::exists(m_Dir / ".RTDB_USERS.par"));
    EXPECT_EQ(Attr("EP1.StN"), "INIT");
    EXPECT_EQ(Attr("EP1.Dat"), "5");
    EXPECT_EQ(Attr("EP1.Cat"), "EP");
    EXPECT_EQ(Attr("EP1.IVa"), "5");
    EXPECT_EQ(Attr("EP1.LiH"), "10");
    EXPECT_TRUE(Write("EP1.Dat", "7"));
    EXPECT_EQ(Attr("EP1.StN"), "CHANGED");
    m_System->Close();
    Load(config);
    EXPECT_EQ(Attr("EP1.Dat"), "7");
    EXPECT_EQ(Attr("EP1.IVa"), "5");
}

// The checked layout is a count, the index size, one index entry {hash, record size}, the 256-byte
// index area, then one 32-byte record.
TEST_F(DataObjects, UserFileBytesForOneValue) {
    Load("PAR 1 = EP1\n  Cat = EP\n  Unit = -\n  InitValue = 5\n  Format = int\n"
         "  LimitLow = 0\n  LimitHigh = 10\n");
    ASSERT_TRUE(Write("EP1.Dat", "42"));
    // count 1, index of 256 bytes with one entry {hash of "EP1", record size},
    // then the record {name length 4, data length 3, type 1 (text), "EP1\0",
    // "42\0", zero filler up to 32 bytes}.
    Bytes expected;
    Put32(expected, 1);
    Put32(expected, 256);
    // For "EP1": 69 shifted by 8 is 17664, 80 shifted by 4 is 1280, plus 49, giving 18993.
    const uint32_t hash = (uint32_t('E') << 8) + (uint32_t('P') << 4) + uint32_t('1');
    Put32(expected, hash);
    Put32(expected, 32);
    expected.resize(8 + 256, 0);
    // The lengths include the NULs: "EP1\0" is 4 and "42\0" is 3. With the 12-byte header the
    // record holds 19 bytes, padded to 32.
    Put32(expected, 4);
    Put32(expected, 3);
    Put32(expected, 1);
    for (char ch : std::string("EP1")) expected.push_back(uint8_t(ch));
    expected.push_back(0);
    for (char ch : std::string("42")) expected.push_back(uint8_t(ch));
    expected.push_back(0);
    expected.resize(8 + 256 + 32, 0);
    EXPECT_EQ(ReadBytes(m_Dir / ".RTDB.par"), expected);
}

// PP1 is never stored and stays UNDEF while showing its initial value. An unknown category reads
// as NONE. EP_LM_ADMIN goes to the admin file, and EP_LM_USER to the users file.
TEST_F(DataObjects, ParameterCategories) {
    Load("PAR 1 = PP1\n  Cat = PP\n  Unit = -\n  InitValue = 3\n  Format = int\n"
         "  LimitLow = 0\n  LimitHigh = 10\n"
         "PAR 1 = N1\n  Cat = whatever\n  Unit = -\n  InitValue = 4\n  Format = int\n"
         "  LimitLow = 0\n  LimitHigh = 10\n"
         "PAR 1 = A1\n  Cat = EP_LM_ADMIN\n  Unit = -\n  InitValue = 1\n  Format = %f1\n"
         "  LimitLow = 0\n  LimitHigh = 10\n"
         "PAR 1 = B1\n  Cat = EP\n  Unit = -\n  InitValue = 7\n  Format = bool\n"
         "  LimitLow = 5\n  LimitHigh = 0\n"
         "PAR 1 = S1\n  Cat = EP_LM_USER\n  Unit = {x,y}\n  InitValue = \"two words\"\n"
         "  Format = string\n");
    EXPECT_EQ(Attr("PP1.StN"), "UNDEF");
    EXPECT_EQ(Attr("PP1.Dat"), "3");
    EXPECT_EQ(Attr("N1.Cat"), "NONE");
    EXPECT_EQ(Attr("N1.StN"), "INIT");
    EXPECT_TRUE(Write("PP1.Dat", "9"));
    EXPECT_TRUE(Write("N1.Dat", "9"));
    EXPECT_TRUE(Write("A1.Dat", "2.25"));
    // The "%f1" format stores the formatted text, so 2.25 becomes "2.2" both on read and in the
    // file.
    EXPECT_EQ(Attr("A1.Dat"), "2.2");
    // Bool limits and initial values are converted: 5 and 7 read as true, 0 as false.
    EXPECT_EQ(Attr("B1.LiL"), "false");
    EXPECT_EQ(Attr("B1.LiH"), "true");
    EXPECT_EQ(Attr("B1.IVa"), "true");
    EXPECT_EQ(Attr("S1.Dat"), "two words");
    EXPECT_EQ(Attr("S1.Uni"), "{x,y}");
    EXPECT_TRUE(Write("S1.Dat", "three small words"));

    CRegFile user, admin, users;
    ASSERT_EQ(user.Open(m_DirText + ".RTDB.par"), 0);
    ASSERT_EQ(admin.Open(m_DirText + ".RTDB_ADMIN.par"), 0);
    ASSERT_EQ(users.Open(m_DirText + ".RTDB_USERS.par"), 0);
    std::string text;
    // A name that was never stored returns 2, where a stored one returns 0.
    EXPECT_EQ(user.ReadString("PP1", text), 2);  // never stored
    EXPECT_EQ(user.ReadString("N1", text), 2);
    EXPECT_EQ(admin.ReadString("A1", text), 0);
    EXPECT_EQ(text, "2.2");  // the formatted value
    EXPECT_EQ(users.ReadString("S1", text), 0);
    EXPECT_EQ(text, "three small words");
}

// A directory occupying the replacement file's path makes the write fail. The value and INIT state
// stay unchanged, and the write succeeds once the path is cleared.
TEST_F(DataObjects, UnwritableParameterFileRefusesWrite) {
    const std::string config =
        "PAR 1 = EP1\n  Cat = EP\n  Unit = -\n  InitValue = 5\n  Format = int\n"
        "  LimitLow = 0\n  LimitHigh = 10\n";
    Load(config);
    // A directory in the place of the replacement file makes every commit
    // fail, whoever runs the test.
    fs::create_directories(m_Dir / ".RTDB.par.tmp" / "x");
    EXPECT_FALSE(Write("EP1.Dat", "8"));
    EXPECT_EQ(Attr("EP1.Dat"), "5");
    EXPECT_EQ(Attr("EP1.StN"), "INIT");
    fs::remove_all(m_Dir / ".RTDB.par.tmp");
    EXPECT_TRUE(Write("EP1.Dat", "8"));
    m_System->Close();
    Load(config);
    EXPECT_EQ(Attr("EP1.Dat"), "8");
}

// Four threads each write their own parameter 20 times, directly through SetAttribute. After
// Close, every entry must hold its thread's last value, t*1000+20, such as 3020 for P3. Limits of
// 0 and 0 do not block these values.
TEST_F(DataObjects, ConcurrentWritesKeepEveryLastValue) {
    constexpr int kThreads = 4;
    constexpr int kWrites = 20;
    std::string config;
    for (int t = 0; t < kThreads; ++t)
        config += "PAR 1 = P" + std::to_string(t) +
                  "\n  Cat = EP\n  Unit = -\n  InitValue = 0\n  Format = long\n"
                  "  LimitLow = 0\n  LimitHigh = 0\n";
    Load(config);
    std::vector<C_PAR*> params;
    for (int t = 0; t < kThreads; ++t) params.push_back(Get<C_PAR>("P" + std::to_string(t)));
    std::vector<std::thread> threads;
    // Straight to the objects: the RTDB would serialise the writes itself.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // The database is bypassed so the parameter files alone must order concurrent commits.
            for (int i = 1; i <= kWrites; ++i)
                params[t]->SetAttribute(kAttrDat, std::to_string(t * 1000 + i));
        });
    for (std::thread& th : threads) th.join();
    m_System->Close();

    CRegFile file;
    ASSERT_EQ(file.Open(m_DirText + ".RTDB.par"), 0);
    for (int t = 0; t < kThreads; ++t) {
        std::string text;
        EXPECT_EQ(file.ReadString("P" + std::to_string(t), text), 0);
        EXPECT_EQ(text, std::to_string(t * 1000 + kWrites));
    }
    Load(config);
    EXPECT_EQ(Attr("P3.Dat"), std::to_string(3000 + kWrites));
}

TEST(ParameterFiles, OneFileObjectPerFile) {
    const fs::path dir = fs::temp_directory_path() / ("rn_parfiles_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    {
        CRegistry a, b;
        ASSERT_EQ(a.Open(dir.string() + "/app.tqd"), 0);
        // The two paths differ only by "/./" and share one set of three file objects, so each
        // registry sees the other's writes.
        ASSERT_EQ(b.Open(dir.string() + "/./app.tqd"), 0);
        EXPECT_EQ(ParameterFiles().Size(), 3u);
        EXPECT_TRUE(a.Write("X", "1", kCatEP));
        EXPECT_TRUE(b.Write("Y", "2", kCatEP));
        std::string text;
        EXPECT_EQ(a.Read("Y", text, kCatEP), 0);  // sees the other's write
        EXPECT_EQ(text, "2");
        // Reading with another category leaves the text untouched and still returns 0.
        text = "kept";
        EXPECT_EQ(a.Read("X", text, kCatPP), 0);
        EXPECT_EQ(text, "kept");
        EXPECT_TRUE(a.Write("X", "9", kCatNone));
        // An unknown category returns 22 on read.
        EXPECT_EQ(a.Read("X", text, 9), 22);
        EXPECT_FALSE(a.Write("X", "9", -1));
        // After Close, reads return 22 and writes fail.
        a.Close();
        EXPECT_EQ(a.Read("X", text, kCatEP), 22);
        EXPECT_FALSE(a.Write("X", "1", kCatEP));
    }
    ParameterFiles().Clear();
    EXPECT_EQ(ParameterFiles().Size(), 0u);
    const char* names[] = {"NONE", "EP", "PP", "EP_LM_ADMIN", "EP_LM_USER", "PP_Coded"};
    for (int32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(CategoryOf(names[i]), i);
        EXPECT_STREQ(CategoryName(i), names[i]);
    }
    // Category names are case-sensitive: "ep" maps to 0, NONE.
    EXPECT_EQ(CategoryOf("ep"), 0);
    EXPECT_STREQ(CategoryName(6), "invalid");
    fs::remove_all(dir);
}

// ---------------------------------------------------------- up/down counter

TEST_F(DataObjects, UpDownCounterCommands) {
    // The up input is Src with value 3; the clear input names no object, so it stays null.
    Load("DAT 1 = Src\n  Format = int\n  Unit = -\n"
         "UDC 1 = U\n  Unit = pcs\n  UpInput = Src\n  UpValue = 3\n"
         "  ClearInput = Nobody\n  ClearValue = 1\n");
    C_UDC* u = Get<C_UDC>("U");
    EXPECT_EQ(Attr("U.Frm"), "long");
    EXPECT_EQ(Attr("U.StN"), "UNDEF");
    EXPECT_EQ(u->UpInput(), m_System->Rtdb().Find("Src"));
    EXPECT_EQ(u->ClearInput(), nullptr);
    // Commands written to .Val: 3 counts down, 2 counts up, 1 clears, and 7 or 0 leave the count
    // unchanged.
    struct Step {
        const char* command;
        int32_t data;
    } steps[] = {{"3", -1}, {"3", -2}, {"2", -1}, {"1", 0}, {"2", 1}, {"7", 1}, {"0", 1}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.command);
        EXPECT_TRUE(Write("U.Val", s.command));
        EXPECT_EQ(u->PeekData().GetLong(), s.data);
    }
    // Commands leave the counter CHANGED, and a typed read acknowledges it.
    EXPECT_EQ(u->GetValue(), kDataChanged);
    EXPECT_EQ(u->GetDataLong(), 1);
    EXPECT_EQ(u->GetValue(), kDataDef);
    // Every change of the input (state CHANGED = 3) counts up.
    Write("Src.Dat", "5");
    // The count was 1 after the commands; each CHANGED state of Src counts up once, giving 3.
    Write("Src.Dat", "6");
    EXPECT_EQ(u->PeekData().GetLong(), 3);
    // 32-bit wrap-around.
    u->SetDataLong(INT32_MAX);
    u->SetValue(kUdcUp);
    // Counting up from INT32_MAX wraps to INT32_MIN.
    EXPECT_EQ(u->PeekData().GetLong(), INT32_MIN);
    EXPECT_TRUE(Write("U.Dat", "17"));
    EXPECT_EQ(Attr("U.Dat"), "17");
    // Without an enumeration, the unit follows the value directly.
    EXPECT_EQ(u->DataText(), "17pcs");
}

}  // namespace
}  // namespace rn
