/*
 * Exercises the numeric input C_NI and the numeric output C_NO, first as standalone objects and
 * then loaded through CVfsmSystem from a plant file. The standalone tests read a configuration and
 * feed raw or data values through setters or attribute codes. They compare the stored data text,
 * the data state, the raw values handed to a FakeHandler and the attribute codes a FakeServer
 * hears. The LoadedPlant fixture builds a system in a temporary directory and drives objects
 * through the database's SetAttribute and GetAttribute, as a client would. Its startup log is
 * compared after Close.
 */
#include "core/objects/numeric_io.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/files/startup_log.h"
#include "core/model/database_lock.h"
#include "core/model/server.h"
#include "core/model/services.h"
#include "core/objects/extended_data.h"
#include "core/objects/io_handler.h"
#include "core/objects/io_unit.h"
#include "core/system/vfsm_system.h"
#include "tests/support/startup_log_lines.h"
#include "tests/support/temp_dir.h"
#include "tests/support/recording_server.h"

namespace rn {
namespace {

using rn::testing::LogLine;
using rn::testing::MessageLines;

using rn::testing::TempDir;

using FakeServer = test::CRecordingServer;

// Subscribes the recording server to every attribute change of the item, so a test can compare the
// whole sequence of notified codes in m_Codes.
void SubscribeAll(CItem& item, FakeServer& server) { server.SubscribeAll(item); }

// Records what a numeric output hands to its unit.
class FakeHandler : public CIO_Handler {
public:
    struct Write {
        int32_t raw;  // -99999 for a RefreshAnalog
        int channel;
        bool operator==(const Write&) const = default;
    };
    // Each call appends one entry in call order, so tests compare the exact sequence of writes and
    // refreshes, not only the last one.
    void WriteAnalog(int32_t raw, int channel) override { m_Writes.push_back({raw, channel}); }
    void RefreshAnalog(int channel) override { m_Writes.push_back({-99999, channel}); }
    std::vector<Write> m_Writes;
};

// A plain listener (told through SetValue with the rule's target); records
// whether the database mutex was held.
class FakeListener : public CItem {
public:
    FakeListener() : CItem("Listener") {}
    // Records the value passed by the item it listens to; in these tests that is the target given
    // to AddListener (42 or 77), not the item's data.
    void SetValue(int32_t value) override {
        m_Values.push_back(value);
        // Captured at the moment of the call, so a test can check that the notifying object held
        // the database mutex while telling its listeners.
        m_Locked.push_back(DatabaseHeldByThisThread());
    }
    std::vector<int32_t> m_Values;
    std::vector<bool> m_Locked;
};

// Reads an attribute as text and fails the test, naming the code, when the item rejects it.
std::string Attr(CItem& item, int code) {
    std::string out;
    EXPECT_TRUE(item.GetAttribute(code, out)) << "code " << code;
    return out;
}

// Formats the stored data with the value's own ToText, so expectations such as "99.9999" or "-inf"
// are that formatter's output.
std::string DataText(const C_DAT& item) {
    std::string out;
    item.PeekData().ToText(out);
    return out;
}

// The unit and a threshold of 2.5 are fixed, which is why the attribute test expects "2.5" for
// every configured case.
std::vector<std::string> Config(const std::string& format, const std::string& mode,
                                const std::string& factor, const std::string& offset) {
    return {"  Format = " + format, "  Unit = %", "  ScaleMode = " + mode,
            "  ScaleFactor = " + factor, "  Offset = " + offset, "  Threshold = 2.5"};
}

// ---------------------------------------------------------------- scaling

enum Entry { kInt, kUInt, kLong, kFloat, kRawText };

// Each row configures a fresh input, feeds one raw value through the setter chosen by entry, and
// checks acceptance, state and stored data. Lin with factor 0.5 and offset 10 turns raw 100 into
// 0.5 × 100 + 10 = 60; factor 0.1 on 4095 gives 409.5, which int data stores as 409.
TEST(NumericInput, ScalingTable) {
    struct Case {
        const char* name;
        const char* format;
        const char* mode;
        const char* factor;
        const char* offset;
        Entry entry;
        double raw;
        const char* rawText;  // for kRawText
        bool accepted;
        const char* data;     // .Dat after the entry
    };
    static const Case kCases[] = {
        {"Lin .Raw", "float", "Lin", "0.5", "10", kRawText, 0, "100", true, "60"},
        {"Lin into int truncates", "int", "Lin", "0.1", "0", kInt, 4095, "", true, "409"},
        {"Lin 0..4095 to percent", "float", "Lin", "0.02442", "0", kLong, 4095, "", true,
         "99.9999"},
        {"Log of 1 is 0", "float", "Log", "1", "0", kInt, 1, "", true, "0"},
        {"Log of 0 is -inf", "float", "Log", "1", "0", kInt, 0, "", true, "-inf"},
        {"Exp below the limit", "float", "Exp", "1", "0", kInt, 2, "", true, "7.38906"},
        {"Exp just below the limit, 16-bit", "float", "Exp", "1", "0", kInt, 87, "", true,
         "6.07603e+37"},
        {"Exp at the limit, 16-bit", "float", "Exp", "1", "0", kInt, 88, "", true, "3.4e+38"},
        {"Exp above the limit, 16-bit", "float", "Exp", "1", "0", kInt, 100, "", true, "3.4e+38"},
        {"Exp limit saturates int data", "int", "Exp", "1", "0", kInt, 100, "", true, "32767"},
        {"Exp 32-bit has no limit", "float", "Exp", "1", "0", kLong, 100, "", true, "inf"},
        {"Exp float has no limit", "float", "Exp", "1", "0", kFloat, 100, "", true, "inf"},
        // A negative factor overflows towards negative raw values only.
        {"Exp negative factor, small value", "float", "Exp", "-1", "0", kInt, 0, "", true, "1"},
        {"Exp negative factor, overflow", "float", "Exp", "-1", "0", kInt, -100, "", true,
         "3.4e+38"},
        {"None keeps the data type", "int", "None", "5", "5", kLong, 70000, "", true, "32767"},
        {"None, unsigned into int", "int", "None", "1", "0", kUInt, 65535, "", true, "32767"},
        {"None, negative into uint", "uint", "None", "1", "0", kInt, -5, "", true, "0"},
        {"None, float into long", "long", "None", "1", "0", kFloat, -2.75, "", true, "-2"},
        {"unknown mode is None", "int", "Linear", "9", "0", kInt, 3, "", true, "3"},
        {"Sin stores nothing", "float", "Sin", "1", "0", kInt, 3, "", true, "0"},
        {".Raw int saturates", "int", "None", "1", "0", kRawText, 0, "99999", true, "32767"},
        {".Raw uint", "uint", "Lin", "2", "0", kRawText, 0, "40000", true, "65535"},
        {".Raw long", "long", "None", "1", "0", kRawText, 0, "-70000", true, "-70000"},
        {".Raw float", "float", "None", "1", "0", kRawText, 0, "1.5", true, "1.5"},
        {".Raw refused for bool", "bool", "None", "1", "0", kRawText, 0, "1", false, "false"},
        {".Raw refused for char", "char", "Lin", "1", "0", kRawText, 0, "1", false, "0"},
        {".Raw refuses a non-number", "int", "Lin", "1", "0", kRawText, 0, "abc", false, "0"},
    };
    // A new C_NI for each row, so no state or data from one row reaches the next.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        C_NI in("Level");
        ASSERT_TRUE(in.ReadConfig(Config(c.format, c.mode, c.factor, c.offset)));
        // A freshly configured input has no data yet; only an accepted entry moves the state to
        // changed.
        EXPECT_EQ(in.GetValue(), kDataUndef);
        bool accepted = true;
        switch (c.entry) {
            // The raw double is cast to the chosen setter's width; -5 and 65535 fit their types,
            // so those rows test how the input converts them into the data format.
            case kInt: in.SetRawInt(static_cast<int16_t>(c.raw)); break;
            case kUInt: in.SetRawUInt(static_cast<uint16_t>(c.raw)); break;
            case kLong: in.SetRawLong(static_cast<int32_t>(c.raw)); break;
            case kFloat: in.SetRawFloat(static_cast<float>(c.raw)); break;
            // Only the text path can be refused: bool and char formats and non-numeric text return
            // false, leaving the state undefined and the data at its default.
            case kRawText: accepted = in.SetAttribute(kAttrRaw, c.rawText); break;
        }
        EXPECT_EQ(accepted, c.accepted);
        EXPECT_EQ(in.GetValue(), c.accepted ? kDataChanged : kDataUndef);
        EXPECT_EQ(DataText(in), c.data);
    }
}

// Configured values come back through their attribute codes; an empty configuration falls back to
// Lin, 1, 0 and threshold 0. On an input .Raw cannot be read, and .Dat and .Val cannot be written.
TEST(NumericInput, ConfigurationAndAttributes) {
    struct Case {
        std::vector<std::string> lines;
        const char* mode;
        const char* factor;
        const char* offset;
        const char* threshold;
        int16_t limit;  // the exp limit as 16-bit raw
    };
    static const Case kCases[] = {
        {Config("float", "Exp", "1", "0"), "Exp", "1", "0", "2.5", 88},
        {Config("float", "Exp", "2", "8.72"), "Exp", "2", "8.72", "2.5", 40},
        {Config("float", "Lin", "0.5", "10"), "Lin", "0.5", "10", "2.5", 32767},
        {{}, "Lin", "1", "0", "0", 32767},  // defaults, with warnings 25
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.mode);
        C_NI in("Level");
        ASSERT_TRUE(in.ReadConfig(c.lines));
        EXPECT_EQ(Attr(in, kAttrScM), c.mode);
        EXPECT_EQ(Attr(in, kAttrScF), c.factor);
        EXPECT_EQ(Attr(in, kAttrOfs), c.offset);
        EXPECT_EQ(Attr(in, kAttrLiL), c.threshold);
        // The limit is a float; passing it through a float CValue and reading GetInt truncates it,
        // so for factor 1 and offset 0 it compares as 88.
        CValue limit;
        limit.SetType(kDtFloat);
        limit.SetFloat(in.ExpLimit());
        EXPECT_EQ(limit.GetInt(), c.limit);
        // Pre-filled so that only the false result is checked for a rejected read, not what the
        // string holds.
        std::string out = "junk";
        EXPECT_FALSE(in.GetAttribute(kAttrRaw, out));
        EXPECT_FALSE(in.SetAttribute(kAttrDat, "5"));
        EXPECT_FALSE(in.SetAttribute(kAttrVal, "3"));
    }
    // Mode numbers outside the known range, above or below, give "invalid".
    EXPECT_STREQ(ScaleModeName(6), "invalid");
    EXPECT_STREQ(ScaleModeName(-1), "invalid");
    EXPECT_EQ(ScaleModeOfName("ASin"), kScaleASin);
    // Name lookup is case-sensitive: "lin" does not match "Lin" and gives kScaleNone, as "Linear"
    // does in the scaling table.
    EXPECT_EQ(ScaleModeOfName("lin"), kScaleNone);
}

TEST(NumericInput, EveryRawValueIsReportedUnderTheDatabaseMutex) {
    C_NI in("Level");
    ASSERT_TRUE(in.ReadConfig(Config("float", "Lin", "0.5", "10")));
    FakeListener listener;
    in.AddListener(&listener, kDataChanged, 42);
    FakeServer server;
    SubscribeAll(in, server);
    // The same raw value is written twice on purpose: each write notifies the listener and the
    // server again, even with unchanged data.
    EXPECT_TRUE(in.SetAttribute(kAttrRaw, "100"));
    EXPECT_TRUE(in.SetAttribute(kAttrRaw, "100"));
    EXPECT_EQ(Attr(in, kAttrDat), "60");
    EXPECT_EQ(Attr(in, kAttrStN), "CHANGED");
    // The listener is told the target 42 from AddListener, and both calls saw the mutex held.
    EXPECT_EQ(listener.m_Values, (std::vector<int32_t>{42, 42}));
    EXPECT_EQ(listener.m_Locked, (std::vector<bool>{true, true}));
    // The input released the mutex after reporting, so this thread is left without it.
    EXPECT_FALSE(DatabaseHeldByThisThread());
    // Each raw entry notifies status name, data, raw and value in this order, so two entries give
    // the sequence twice.
    const std::vector<int> once = {kAttrStN, kAttrDat, kAttrRaw, kAttrVal};
    std::vector<int> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(server.m_Codes, twice);

    // A reader acknowledges; a caller that holds the mutex does not deadlock.
    EXPECT_FLOAT_EQ(in.GetDataFloat(), 60.0f);
    // Reading the data acknowledges the change, moving the state from changed to defined.
    EXPECT_EQ(in.GetValue(), kDataDef);
    {
        CDatabaseGuard guard;
        in.SetRawLong(0);
    }
    // Raw 0 with factor 0.5 and offset 10 stores 0 × 0.5 + 10 = 10.
    EXPECT_EQ(DataText(in), "10");
    in.SetUndefined();
    EXPECT_EQ(in.GetValue(), kDataUndef);
}

// ---------------------------------------------------------------- raw output

TEST(NumericOutput, RawOutputTable) {
    struct Case {
        const char* name;
        const char* format;
        const char* mode;
        const char* factor;
        const char* offset;
        const char* data;
        int16_t rawInt;
        int32_t rawLong;
        const char* rawText;  // .Raw
    };
    // The raw value is data × factor + offset, truncated: 1.27 × 10 gives 12, and 2 + (-5) gives
    // -3. RawInt saturates to 16 bits where RawLong does not (-40000 becomes -32768). .Raw shows
    // the 16-bit raw read as an unsigned 32-bit number, so -3 reads 4294967293 and -32768 reads
    // 4294934528.
    static const Case kCases[] = {
        {"Lin 10 x 1.27", "float", "Lin", "10", "0", "1.27", 12, 12, "12"},
        {"Lin with offset", "float", "Lin", "40.95", "0", "100", 4095, 4095, "4095"},
        {"Lin negative", "float", "Lin", "1", "-5", "2", -3, -3, "4294967293"},
        {"Lin saturates 16-bit", "float", "Lin", "1", "0", "-40000", -32768, -40000,
         "4294934528"},
        {"None reads 16-bit int", "long", "None", "3", "3", "70000", 32767, 70000, "32767"},
        {"None negative", "int", "None", "1", "0", "-1", -1, -1, "4294967295"},
        {"Log", "float", "Log", "1", "0", "100", 4, 4, "4"},
        {"Log of 0 saturates", "float", "Log", "1", "0", "0", -32768, INT32_MIN, "4294934528"},
        {"Log of a negative is 0", "float", "Log", "1", "0", "-1", 0, 0, "0"},
        {"Exp", "float", "Exp", "1", "0", "3", 20, 20, "20"},
        {"Exp overflow saturates", "float", "Exp", "1", "0", "100", 32767, INT32_MAX, "32767"},
        {"Sin writes 0", "float", "Sin", "1", "0", "5", 0, 0, "0"},
        {"ASin writes 0", "float", "ASin", "1", "0", "5", 0, 0, "0"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        C_NO out("Valve");
        ASSERT_TRUE(out.ReadConfig({std::string("  Format = ") + c.format,
                                    std::string("  ScaleMode = ") + c.mode,
                                    std::string("  ScaleFactor = ") + c.factor,
                                    std::string("  Offset = ") + c.offset}));
        FakeHandler handler;
        // The channel number 2 is passed unchanged into each write the handler records.
        out.AttachOutput(&handler, 2);
        FakeServer server;
        SubscribeAll(out, server);
        // Setting data computes the raw values without writing; the check below expects exactly
        // one write, the one from WriteOutput.
        out.SetDataFromText(c.data);
        EXPECT_EQ(out.RawInt(), c.rawInt);
        EXPECT_EQ(out.RawLong(), c.rawLong);
        EXPECT_EQ(Attr(out, kAttrRaw), c.rawText);
        EXPECT_EQ(Attr(out, kAttrDat), c.data);  // computing never changes the data
        out.WriteOutput();
        EXPECT_EQ(handler.m_Writes, (std::vector<FakeHandler::Write>{{c.rawInt, 2}}));
        // Writing the output notifies .Raw last.
        EXPECT_EQ(server.m_Codes.back(), kAttrRaw);
    }
}

// Factor 2: each overridden setter writes data × 2 at once, so 1.5, 4, 5, 6 and 7 give 3, 8, 10,
// 12 and 14. SetDataChar and SetDataBool give no write.
TEST(NumericOutput, SettersWriteTheOutputAndRefreshReplacesTheValue) {
    C_NO out("Valve");
    ASSERT_TRUE(out.ReadConfig({"  Format = float", "  ScaleMode = Lin", "  ScaleFactor = 2"}));
    FakeHandler handler;
    out.AttachOutput(&handler, 1);
    out.SetDataFloat(1.5f);
    out.SetDataLong(4);
    out.SetDataInt(5);
    out.SetDataUInt(6);
    CValue v;
    v.SetType(kDtFloat);
    v.SetFloat(7.0f);
    out.SetDataValue(v);
    out.SetDataChar(9);  // not overridden: no output
    out.SetDataBool(true);
    EXPECT_EQ(handler.m_Writes,
              (std::vector<FakeHandler::Write>{{3, 1}, {8, 1}, {10, 1}, {12, 1}, {14, 1}}));
    handler.m_Writes.clear();

    // With refresh on, a new value goes to the handler as a refresh of the channel instead of a
    // raw write; the raw is still computed, 3 × 2 = 6.
    out.SetRefresh(true);
    out.SetDataFloat(3.0f);
    EXPECT_EQ(handler.m_Writes, (std::vector<FakeHandler::Write>{{-99999, 1}}));
    EXPECT_EQ(out.RawInt(), 6);

    // Once detached, setters no longer reach the handler, so the count stays at the single
    // refresh.
    out.DetachOutput();
    out.SetDataFloat(4.0f);
    EXPECT_EQ(handler.m_Writes.size(), 1u);

    // String data is always fetched by the handler.
    C_NO text("Text");
    ASSERT_TRUE(text.ReadConfig({"  Format = string"}));
    text.AttachOutput(&handler, 3);
    text.SetDataFromText("abc");
    text.WriteOutput();
    EXPECT_EQ(handler.m_Writes.back(), (FakeHandler::Write{-99999, 3}));
    // A string output has no raw number, so RawInt stays 0.
    EXPECT_EQ(text.RawInt(), 0);
}

// ------------------------------------------------------- loaded by the system

class LoadedPlant : public ::testing::Test {
protected:
    // Creates the types and data directories and a plant file, then the system from it. Free has
    // no OutData, Lost names an unknown item, Select lists a Missing element and AnalogOut a Ghost
    // channel; each yields a startup-log warning instead of a failed Create.
    void SetUp() override {
        std::filesystem::create_directory(m_Dir.Path("types"));
        std::filesystem::create_directory(m_Dir.Path("data"));
        m_Dir.Write("plant.tqd",
                    "H TARVENHOLT\n"
                    "DAT 1 1 Source\n"
                    "  Format = float\n"
                    "  Unit = %\n"
                    "DAT 1 2 SourceInt\n"
                    "  Format = int\n"
                    "  Unit = -\n"
                    "DAT 1 3 ElemA\n  Format = float\n  Unit = -\n"
                    "DAT 1 4 ElemB\n  Format = float\n  Unit = -\n"
                    "DAT 1 5 ElemC\n  Format = float\n  Unit = -\n"
                    "TAB 2 1 Select\n"
                    "  Element = ElemA\n"
                    "  Element = Missing\n"
                    "  Element = ElemB\n"
                    "  Element = ElemC\n"
                    "NO 3 1 Valve\n"
                    "  Format = float\n  Unit = %\n  ScaleMode = Lin\n"
                    "  ScaleFactor = 10\n  Offset = 0\n  OutData = Source\n"
                    "NO 3 2 Converted\n"
                    "  Format = float\n  Unit = %\n  ScaleMode = None\n"
                    "  ScaleFactor = 1\n  Offset = 0\n  OutData = SourceInt\n"
                    "NO 3 3 Free\n"
                    "  Format = float\n  Unit = %\n  ScaleMode = Lin\n"
                    "  ScaleFactor = 1\n  Offset = 0\n"
                    "NO 3 4 Lost\n"
                    "  Format = float\n  Unit = %\n  ScaleMode = Lin\n"
                    "  ScaleFactor = 1\n  Offset = 0\n  OutData = Nowhere\n"
                    "NO 3 5 ByTable\n"
                    "  Format = float\n  Unit = %\n  ScaleMode = None\n"
                    "  ScaleFactor = 1\n  Offset = 0\n  OutData = Select\n"
                    "NI 4 1 Level\n"
                    "  Format = float\n  Unit = cm\n  ScaleMode = Lin\n"
                    "  ScaleFactor = 0.5\n  Offset = 10\n  Threshold = 0\n"
                    "XDA 5 1 Work\n"
                    "  Size = 16\n"
                    "UNIT 6 1 AnalogOut\n"
                    "  Type = AO4\n  CommPort = None\n  PhysAddr = 7\n"
                    "  Channel = Valve\n  Channel = Ghost\n  Channel = Level\n"
                    "END\n");
        ASSERT_TRUE(m_System.Create(m_Dir.Path("types/"), m_Dir.Path("data/"),
                                    m_Dir.Path("plant.tqd"), false));
    }
    // Also runs after a test that already closed the system to read the log.
    void TearDown() override { m_System.Close(); }

    // Looks up by name and casts to the expected class; a missing object or wrong class fails the
    // test and returns null.
    template <class T>
    T* Get(const char* name) {
        auto* item = dynamic_cast<T*>(m_System.Rtdb().Find(name));
        EXPECT_NE(item, nullptr) << name;
        return item;
    }
    // Goes through the database by name, as a client would, not through the object.
    std::string Read(const char* name, int code) {
        std::string out;
        EXPECT_EQ(m_System.Rtdb().GetAttribute(name, code, out), kRtdbOk) << name;
        return out;
    }
    // Returns the database's status code so tests can expect kRtdbOk or kRtdbNoAttribute.
    int Write(const char* name, int code, const std::string& text) {
        return m_System.Rtdb().SetAttribute(name, code, text);
    }

    TempDir m_Dir;
    CVfsmSystem m_System;
};

TEST_F(LoadedPlant, AllObjectsLoadAndLinkErrorsAreLogged) {
    // Fourteen objects: five DAT, one TAB, five NO, one NI, one XDA and one UNIT.
    EXPECT_EQ(m_System.ObjectCount(), 14);
    // After linking, an output whose output data was found starts off; one without output data, or
    // fed by a table, starts in INIT; one whose output data was not found stays undefined.
    EXPECT_EQ(Get<C_NO>("Valve")->GetValue(), kDataOff);
    EXPECT_EQ(Get<C_NO>("Free")->GetValue(), kDataInit);
    EXPECT_EQ(Get<C_NO>("Lost")->GetValue(), kDataUndef);
    EXPECT_EQ(Get<C_NO>("ByTable")->GetValue(), kDataInit);
    EXPECT_EQ(Get<C_NI>("Level")->GetValue(), kDataUndef);
    EXPECT_EQ(Get<C_XDA>("Work")->GetBlockSize(), 16);
    EXPECT_EQ(Read("AnalogOut", kAttrPAd), "7");
    // Channels are listed by type and name in order; the unknown Ghost channel appears as NONE.
    EXPECT_EQ(Read("AnalogOut", kAttrAIL), "NO Valve\nNONE \nNI Level\n");

    // A client's .Raw write arrives holding the database mutex already.
    EXPECT_EQ(Write("Level", kAttrRaw, "100"), kRtdbOk);
    // Level has factor 0.5 and offset 10, so raw 100 gives 60, and the mutex is released again
    // after the write.
    EXPECT_EQ(Read("Level", kAttrDat), "60");
    EXPECT_FALSE(DatabaseHeldByThisThread());

    // Closing writes the startup log so its lines can be read.
    m_System.Close();
    EXPECT_EQ(MessageLines(TempDir::ReadFile(m_Dir.Path("data/SULOG.TXT"))),
              (std::vector<std::string>{
                  LogLine("W1", "25", "Attribute not defined:  OutData", "Free"),
                  // Linking runs in name order.
                  LogLine("W2", "19", "No Assoc.Item at obj: # 2", "AnalogOut"),
                  LogLine("W3", "7", "No or wrong output data Item Nowhere", "Lost"),
                  LogLine("W4", "13", "No or wrong parameter for tab index: 1", "Select"),
              }));
}

TEST_F(LoadedPlant, OutputDataProtocol) {
    C_NO* valve = Get<C_NO>("Valve");
    C_DAT* source = Get<C_DAT>("Source");
    FakeHandler handler;
    valve->AttachOutput(&handler, 0);
    using W = FakeHandler::Write;

    struct Step {
        const char* what;
        const char* object;
        int code;
        const char* text;
        int32_t valveState;
        const char* valveData;
        int32_t sourceState;
        std::vector<W> writes;  // new writes of this step
    };
    // Steps depend on each other. Writing .Val 1, 2 or 3 gives off, on and set. On copies Source
    // and writes data × 10 (1.27 gives 12). Set copies once and then ignores Source. Off writes 0
    // and clears the data. Any other command changes nothing. Source moves from changed to defined
    // when Valve reads it.
    const Step kSteps[] = {
        {"OFF ignores the source", "Source", kAttrDat, "1.27", kDataOff, "0", kDataChanged, {}},
        {"On copies and writes", "Valve", kAttrVal, "2", kDataChanged, "1.27", kDataDef,
         {{12, 0}}},
        {"On follows", "Source", kAttrDat, "3", kDataChanged, "3", kDataDef, {{30, 0}}},
        {"Set takes once", "Valve", kAttrVal, "3", kDataSet, "3", kDataDef, {{30, 0}}},
        {"SET ignores the source", "Source", kAttrDat, "4", kDataSet, "3", kDataChanged, {}},
        {"Off clears", "Valve", kAttrVal, "1", kDataOff, "0", kDataChanged, {{0, 0}}},
        {"unknown command", "Valve", kAttrVal, "9", kDataOff, "0", kDataChanged, {}},
        {"On again", "Valve", kAttrVal, "2", kDataChanged, "4", kDataDef, {{40, 0}}},
        {"a negative data value reads as 16-bit raw", "Source", kAttrDat, "-0.1", kDataChanged,
         "-0.1", kDataDef, {{-1, 0}}},
    };
    for (const Step& s : kSteps) {
        SCOPED_TRACE(s.what);
        // Cleared before each step so writes holds only that step's own writes.
        handler.m_Writes.clear();
        EXPECT_EQ(Write(s.object, s.code, s.text), kRtdbOk);
        EXPECT_EQ(valve->GetValue(), s.valveState);
        EXPECT_EQ(DataText(*valve), s.valveData);
        EXPECT_EQ(source->GetValue(), s.sourceState);
        EXPECT_EQ(handler.m_Writes, s.writes);
    }
    // The last step left raw -1, which .Raw shows as 4294967295.
    EXPECT_EQ(Read("Valve", kAttrRaw), "4294967295");
    // The database rejects .Dat on an output and a non-numeric .Val with kRtdbNoAttribute.
    EXPECT_EQ(Write("Valve", kAttrDat, "5"), kRtdbNoAttribute);
    EXPECT_EQ(Write("Valve", kAttrVal, "x"), kRtdbNoAttribute);
    valve->DetachOutput();

    // Without output data: On does nothing, Set writes the current data.
    C_NO* free = Get<C_NO>("Free");
    free->AttachOutput(&handler, 3);
    handler.m_Writes.clear();
    free->SetValue(kNoOn);
    EXPECT_EQ(free->GetValue(), kDataInit);
    EXPECT_TRUE(handler.m_Writes.empty());
    free->SetValue(kNoSet);
    EXPECT_EQ(free->GetValue(), kDataSet);
    // Nothing was copied, so Set writes the current data 0 as raw 0.
    EXPECT_EQ(handler.m_Writes, (std::vector<W>{{0, 3}}));
    free->DetachOutput();

    // An int source feeding a float output is converted, not copied bytewise.
    C_NO* converted = Get<C_NO>("Converted");
    EXPECT_EQ(Write("SourceInt", kAttrDat, "7"), kRtdbOk);
    converted->SetValue(kNoOn);
    // SourceInt holds the int 7; Converted stores it as the float 7, shown as "7".
    EXPECT_EQ(DataText(*converted), "7");
}

TEST_F(LoadedPlant, TableSelectsTheSourceOfAnOutput) {
    C_NO* out = Get<C_NO>("ByTable");
    C_TAB* table = Get<C_TAB>("Select");
    FakeListener listener;
    // Registered on the table with target 77; the test checks only how many times it is called.
    table->AddListener(&listener, 3, 77);
    FakeServer server;
    SubscribeAll(*table, server);
    // ElemA is selected at start, so its new value reaches ByTable, which follows from INIT; that
    // read acknowledges ElemA to defined.
    ASSERT_EQ(Write("ElemA", kAttrDat, "1.5"), kRtdbOk);
    EXPECT_EQ(DataText(*out), "1.5");  // followed from INIT on
    EXPECT_EQ(Get<C_DAT>("ElemA")->GetValue(), kDataDef);
    EXPECT_EQ(listener.m_Values.size(), 1u);

    ASSERT_EQ(Write("ElemB", kAttrDat, "2.5"), kRtdbOk);  // not selected
    EXPECT_EQ(DataText(*out), "1.5");
    EXPECT_EQ(listener.m_Values.size(), 1u);

    // Index 2 is ElemB, with Missing at 1. Selecting it copies 2.5 at once and notifies .Val once.
    EXPECT_EQ(Write("Select", kAttrVal, "2"), kRtdbOk);
    EXPECT_EQ(DataText(*out), "2.5");
    EXPECT_EQ(listener.m_Values.size(), 2u);
    EXPECT_EQ(server.m_Codes, std::vector<int>{kAttrVal});

    table->SetValue(2);  // same index: the listeners hear it again
    EXPECT_EQ(listener.m_Values.size(), 3u);

    table->SetValue(1);  // the missing element: the default value
    // The missing element gives a long 0 as the table's data, which ByTable shows as "0".
    EXPECT_EQ(table->GetData().GetType(), kDtLong);
    EXPECT_EQ(DataText(*out), "0");
    // An index past the end also gives 0, while .Val still reports 9.
    table->SetValue(9);
    EXPECT_EQ(table->GetData().GetLong(), 0);
    EXPECT_EQ(Read("Select", kAttrVal), "9");
}

}  // namespace
}  // namespace rn
