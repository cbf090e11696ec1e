/*
 * Drives C_SWIP through a real RTDB. Each test writes a configuration into a fresh temporary
 * directory, loads it, registers CTestData inputs beside it and links everything. It then changes
 * the inputs and checks the switch state, the attributes read back through the RTDB, the listener
 * deliveries and the startup log. The fixture points the global services at its own log and RTDB
 * for each test and resets them afterwards.
 */
#include "core/objects/switchpoint.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/files/startup_log.h"
#include "core/model/rtdb.h"
#include "core/model/services.h"
#include "core/system/config_loader.h"
#include "core/objects/test_items.h"

namespace rn {
namespace {

namespace fs = std::filesystem;

// Records the values a listener rule hands it.
class CRecorder : public CItem {
public:
    explicit CRecorder(const std::string& name) : CItem(name) {}
    // Each delivery is appended in order, so a test can compare the whole sequence and must clear
    // it between steps.
    void SetValue(int32_t value) override { m_Seen.push_back(value); }
    std::vector<int32_t> m_Seen;
};

class SwitchpointTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so afterwards the array holds the path of the
        // created directory.
        char pattern[] = "/tmp/switchpoint_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_Dir = std::string(pattern) + "/";
        // The log lives in the test directory, so LogText reads only the messages of this test.
        ASSERT_TRUE(m_Log.Open(m_Dir + "SULOG.TXT", "plant.tqd"));
        Services().Log = &m_Log;
        Services().Rtdb = &m_Rtdb;
    }
    void TearDown() override {
        // The objects are destroyed while Services still names this log and RTDB; only then are
        // the services reset and the log closed.
        m_Rtdb.DestroyAll();
        Services() = CServices();
        m_Log.Close();
        fs::remove_all(m_Dir);
    }
    // Loads `objects`, registers the test objects, links everything.
    void Load(const std::string& objects, std::vector<std::unique_ptr<CItem>> extra = {}) {
        const std::string config = m_Dir + "plant.tqd";
        // The configuration is a header line, the given records and END; a record that the loader
        // refuses is simply absent from the RTDB afterwards.
        std::ofstream(config) << "H TARVENHOLT\n" << objects << "END\n";
        ASSERT_TRUE(LoadConfiguration(m_Rtdb, config));
        // The test objects are registered after loading but before LinkAll, so the switchpoints
        // find them by name when they link.
        for (auto& item : extra) {
            const std::string name = item->GetName();
            ASSERT_TRUE(m_Rtdb.Register(name, item));
        }
        m_Rtdb.LinkAll();
    }
    CTestData* AddData(std::vector<std::unique_ptr<CItem>>& extra, const std::string& name,
                       int type = kTypeDAT, int32_t dataType = kDtLong) {
        // The raw pointer is returned so the test can keep driving the object after Load has
        // handed the owning pointer to the RTDB.
        auto item = std::make_unique<CTestData>(name, type, dataType);
        CTestData* raw = item.get();
        extra.push_back(std::move(item));
        return raw;
    }
    // Null for a name the RTDB lacks or for an object of another class, which is how a refused
    // record is detected.
    C_SWIP* Swip(const std::string& name) { return dynamic_cast<C_SWIP*>(m_Rtdb.Find(name)); }
    std::string Attr(const std::string& name, int code) {
        std::string out;
        // A failed read fails the test but still returns whatever out holds, so the caller's own
        // comparison reports as well.
        EXPECT_EQ(m_Rtdb.GetAttribute(name, code, out), kRtdbOk) << name << " code " << code;
        return out;
    }
    std::string LogText() {
        std::ifstream in(m_Dir + "SULOG.TXT");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string m_Dir;
    CStartupLog m_Log;
    CRtdb m_Rtdb;
};

std::string SwipRecord(const std::string& name, const std::string& input, const std::string& low,
                       const std::string& high) {
    // A quoted Input or limit names another object; an unquoted limit is a constant, and an
    // unquoted Input is refused.
    return "SWIP 0 0 " + name + "\n    Input = " + input + "\n    LimitLow = " + low +
           "\n    LimitHigh = " + high + "\n";
}

TEST_F(SwitchpointTest, ConstantLimits) {
    std::vector<std::unique_ptr<CItem>> extra;
    CTestData* in = AddData(extra, "In1");
    CTestData* fin = AddData(extra, "In2", kTypeNI, kDtFloat);
    Load(SwipRecord("S1", "\"In1\"", "10", "50") + SwipRecord("S2", "\"In2\"", "-0.5", "0.5"),
         std::move(extra));
    C_SWIP* s1 = Swip("S1");
    EXPECT_EQ(s1->SwitchState(), C_SWIP::kOff);  // Link switched it off
    in->ChangeLong(50);
    EXPECT_EQ(s1->SwitchState(), C_SWIP::kOff);  // no comparison before On
    s1->SetValue(C_SWIP::kCmdOn);
    // Both limits are inclusive, so 10 and 50 give IN; 10.9 is truncated to the long 10 before it
    // reaches In1.
    const struct {
        CTestData* input;
        C_SWIP* swip;
        float data;
        int32_t state;
    } cases[] = {
        {in, s1, 50, C_SWIP::kIn},   {in, s1, 51, C_SWIP::kHigh}, {in, s1, 9, C_SWIP::kLow},
        {in, s1, 10, C_SWIP::kIn},   {in, s1, 10.9f, C_SWIP::kIn},
        {fin, Swip("S2"), 0.25f, C_SWIP::kIn}, {fin, Swip("S2"), 0.75f, C_SWIP::kHigh},
        {fin, Swip("S2"), -0.75f, C_SWIP::kLow},
    };
    // S2 must be switched on before the loop, or its rows would stay OFF like S1 before its On.
    Swip("S2")->SetValue(C_SWIP::kCmdOn);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.swip->GetName() + " " + std::to_string(c.data));
        if (c.input == in)
            c.input->ChangeLong(static_cast<int32_t>(c.data));
        else
            c.input->Change(c.data);
        EXPECT_EQ(c.swip->SwitchState(), c.state);
        // GetValue gives the published value, which equals the switch state outside service mode.
        EXPECT_EQ(c.swip->GetValue(), c.state);
        EXPECT_EQ(c.input->State(), 2);  // reading acknowledged CHANGED
    }
    EXPECT_EQ(Attr("S1", kAttrLiL), "10");  // converted to the input's long
    EXPECT_EQ(Attr("S2", kAttrLiL), "-0.5");
    EXPECT_EQ(Attr("S1", kAttrStN), "IN");
    // .Dat reads the input's data: the last S1 row left In1 at 10.
    EXPECT_EQ(Attr("S1", kAttrDat), "10");

    // Off stops the comparison; On evaluates at once, even to the same state.
    s1->SetValue(C_SWIP::kCmdOff);
    in->ChangeLong(100);
    EXPECT_EQ(s1->SwitchState(), C_SWIP::kOff);
    in->ChangeLong(20);
    s1->SetValue(C_SWIP::kCmdOn);
    EXPECT_EQ(s1->SwitchState(), C_SWIP::kIn);

    // Crossed limits: HIGH is tested first.
    s1->SetLimits(60, 40);
    // 50 is above the high limit 40 and also below the low limit 60, so it satisfies both tests.
    in->ChangeLong(50);
    EXPECT_EQ(s1->SwitchState(), C_SWIP::kHigh);
    // A limit written as text; an unreadable text is accepted and changes nothing.
    s1->SetLimits(10, 50);
    // SetLimits first gives IN for 50; lowering the high limit to 45 turns it to HIGH.
    EXPECT_EQ(m_Rtdb.SetAttribute("S1", kAttrLiH, "45"), kRtdbOk);
    EXPECT_EQ(s1->SwitchState(), C_SWIP::kHigh);
    EXPECT_EQ(m_Rtdb.SetAttribute("S1", kAttrLiH, "abc"), kRtdbOk);
    EXPECT_EQ(Attr("S1", kAttrLiH), "45");
    // .PeV refuses writing with kRtdbNoAttribute, unlike an unreadable limit text, which is
    // accepted.
    EXPECT_EQ(m_Rtdb.SetAttribute("S1", kAttrPeV, "3"), kRtdbNoAttribute);
}

TEST_F(SwitchpointTest, ObjectLimitsAndUndef) {
    std::vector<std::unique_ptr<CItem>> extra;
    CTestData* in = AddData(extra, "In1");
    CTestData* lo = AddData(extra, "Lo", kTypePAR, kDtFloat);
    CTestData* hi = AddData(extra, "Hi", kTypePAR, kDtFloat);
    // The parameters get values before loading, so Link has defined limits to read.
    lo->Change(10);
    hi->Change(50.7f);
    Load(SwipRecord("S1", "\"In1\"", "\"Lo\"", "\"Hi\""), std::move(extra));
    C_SWIP* s1 = Swip("S1");
    EXPECT_EQ(Attr("S1", kAttrLiH), "50");  // loaded at Link, as the input's long
    // Link read Hi, which acknowledged its CHANGED state.
    EXPECT_EQ(hi->State(), 2);
    in->ChangeLong(30);
    s1->SetValue(C_SWIP::kCmdOn);
    EXPECT_EQ(s1->SwitchState(), C_SWIP::kIn);

    // The steps run in order, each starting from what the previous one left; In1 stays 30 until
    // the fourth step, and 5 is below 10, yet the state stays UNDEF until Lo is defined again and
    // the switchpoint re-evaluates to LOW.
    const struct {
        const char* what;
        std::function<void()> change;
        int32_t state;
    } steps[] = {
        {"high limit below the input", [&] { hi->Change(20); }, C_SWIP::kHigh},
        {"high limit back", [&] { hi->Change(40); }, C_SWIP::kIn},
        {"input undefined", [&] { in->Undefine(); }, C_SWIP::kUndef},
        {"input changed inside", [&] { in->ChangeLong(35); }, C_SWIP::kIn},
        {"low limit undefined", [&] { lo->Undefine(); }, C_SWIP::kUndef},
        {"input changes while a limit is undefined", [&] { in->ChangeLong(5); }, C_SWIP::kUndef},
        {"low limit defined again", [&] { lo->Change(10); }, C_SWIP::kLow},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        EXPECT_EQ(s1->SwitchState(), step.state);
    }
    EXPECT_EQ(lo->State(), 2);  // reloading acknowledged the parameter
}

TEST_F(SwitchpointTest, ServiceMode) {
    std::vector<std::unique_ptr<CItem>> extra;
    CTestData* in = AddData(extra, "In1");
    auto recorder = std::make_unique<CRecorder>("Rec");
    CRecorder* rec = recorder.get();
    extra.push_back(std::move(recorder));
    Load(SwipRecord("S1", "\"In1\"", "10", "50"), std::move(extra));
    C_SWIP* s1 = Swip("S1");
    // Each key from 1 to 7 maps a published value to 100 plus it, so m_Seen shows exactly which
    // values the switchpoint published, such as 104 for HIGH.
    for (int32_t key = 1; key <= 7; ++key) s1->AddListener(rec, key, 100 + key);
    in->ChangeLong(30);
    s1->SetValue(C_SWIP::kCmdOn);
    // Drops what switching on published, so each row checks only its own write.
    rec->m_Seen.clear();

    // Rows run in order: a service value written outside service mode is stored without
    // publishing; switching service mode on publishes it (104); an unchanged value publishes
    // nothing; switching off restores the state 3 (103); -2 leaves service mode off and publishes
    // nothing. .PeV stays at the switch state 3 throughout.
    const struct {
        int code;
        const char* text;
        const char* value;  // .Val
        const char* pev;    // .PeV
        std::vector<int32_t> seen;
    } writes[] = {
        {kAttrSvV, "4", "3", "3", {}},
        {kAttrSvM, "1", "4", "3", {104}},
        {kAttrSvV, "7", "7", "3", {107}},
        {kAttrSvV, "7", "7", "3", {}},
        {kAttrSvM, "0", "3", "3", {103}},
        {kAttrSvM, "-2", "3", "3", {}},
    };
    for (const auto& w : writes) {
        SCOPED_TRACE(std::to_string(w.code) + "=" + w.text);
        EXPECT_EQ(m_Rtdb.SetAttribute("S1", w.code, w.text), kRtdbOk);
        EXPECT_EQ(Attr("S1", kAttrVal), w.value);
        EXPECT_EQ(Attr("S1", kAttrPeV), w.pev);
        EXPECT_EQ(rec->m_Seen, w.seen);
        rec->m_Seen.clear();
    }
    // In service mode the comparison goes on but the machines keep seeing the service value.
    m_Rtdb.SetAttribute("S1", kAttrSvM, "1");
    rec->m_Seen.clear();
    // 60 is above 50, so the switch state becomes HIGH while the published value stays the service
    // value 7.
    in->ChangeLong(60);
    EXPECT_EQ(Attr("S1", kAttrPeV), "4");
    EXPECT_EQ(Attr("S1", kAttrStN), "HIGH");
    EXPECT_EQ(Attr("S1", kAttrVal), "7");
    EXPECT_TRUE(rec->m_Seen.empty());
    m_Rtdb.SetAttribute("S1", kAttrSvM, "0");
    // Leaving service mode publishes the switch state reached meanwhile.
    EXPECT_EQ(Attr("S1", kAttrVal), "4");
    EXPECT_EQ(rec->m_Seen, std::vector<int32_t>{104});
    // Commands through .Val.
    EXPECT_EQ(m_Rtdb.SetAttribute("S1", kAttrVal, "1"), kRtdbOk);
    EXPECT_EQ(Attr("S1", kAttrStN), "OFF");
}

TEST_F(SwitchpointTest, LinkErrorsInStartupLog) {
    std::vector<std::unique_ptr<CItem>> extra;
    AddData(extra, "In1");
    auto di = std::make_unique<CTestData>("Di1", kTypeDI, kDtBool);
    extra.push_back(std::move(di));
    AddData(extra, "Txt", kTypeDAT, kDtString);
    // Each record provokes one kind of problem; only the unquoted input is an error that drops the
    // record.
    Load(SwipRecord("E_Quote", "In1", "1", "2") +          // E23, refused
             SwipRecord("W_NoInput", "\"Nope\"", "\"Lo\"", "2") +  // W10 only
             SwipRecord("W_Type", "\"Di1\"", "1", "2") +          // W9
             SwipRecord("W_Text", "\"Txt\"", "1", "2") +          // W9
             SwipRecord("W_Limits", "\"In1\"", "\"Lo\"", "\"Hi\""),  // W11, W12
         std::move(extra));
    EXPECT_EQ(Swip("E_Quote"), nullptr);
    // An object whose input fails to link is never switched off, so it stays in kStateNone.
    EXPECT_EQ(Swip("W_NoInput")->SwitchState(), C_SWIP::kStateNone);
    EXPECT_EQ(Swip("W_Type")->SwitchState(), C_SWIP::kStateNone);
    std::string out;
    // Without a linked input, .Dat is not available.
    EXPECT_EQ(m_Rtdb.GetAttribute("W_NoInput", kAttrDat, out), kRtdbNoAttribute);
    // Unresolved limit objects are only warnings: the switchpoint still links and is switched off.
    EXPECT_EQ(Swip("W_Limits")->SwitchState(), C_SWIP::kOff);
    // Objects link in name order.
    const std::string expected =
        "E1   23  Wrong attribute type:  Input                                E_Quote\n"
        "W1   11  No or wrong parameter for LimitLow Lo                       W_Limits\n"
        "W2   12  No or wrong parameter for LimitHigh Hi                      W_Limits\n"
        "W3   10  No or wrong input Item: Nope                                W_NoInput\n"
        "W4   9   Not supported input Item Type Txt                           W_Text\n"
        "W5   9   Not supported input Item Type Di1                           W_Type\n";
    const std::string log = LogText();
    // Errors and warnings are numbered separately; the error was logged while reading, before
    // linking, so the comparison starts at E1 and runs to the end of the log.
    const size_t start = log.find("E1 ");
    ASSERT_NE(start, std::string::npos) << log;
    EXPECT_EQ(log.substr(start), expected);
}

}  // namespace
}  // namespace rn
