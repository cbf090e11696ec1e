// The dialog's tables: access per type as the object classes answer, value
// choices, state texts and tooltips, and the object and state-name lists.
#include "client/attribute_access.h"

#include <gtest/gtest.h>

#include "client/object_list.h"
#include "net/rtdb_protocol.h"

namespace rn {
namespace {

// The attributes shown for a type, in code order, with their access.
std::string Shown(int type) {
    std::string text;
    for (int a = 1; a <= 33; ++a) {
        const int access = AttributeAccessOf(a, type);
        if (access == kAccessNone) continue;
        if (!text.empty()) text += ' ';
        // "-rbw"[access] turns kAccessRead into 'r', kAccessReadWrite into 'b' and kAccessWrite
        // into 'w'; index 0 is never reached because kAccessNone was skipped above.
        text += std::string(rtdb::AttributeCodeText(a)) + "=" + "-rbw"[access];
    }
    return text;
}

// Each case compares the whole line of every code 1..33, so one extra attribute, one absent
// attribute or one changed access makes the case fail.
TEST(AttributeAccess, EachTypeShowsExactlyTheAttributesItsClassAnswers) {
    struct Case {
        const char* keyword;
        const char* shown;
    } const cases[] = {
        {"TI", ".Val=b .StN=r .CnC=b .CnR=r .Uni=r .Trc=b"},
        {"AL", ".Val=r .StN=r .AIL=r .Typ=r .Cat=r .Txt=r .Ack=w .Tim=r .Trc=b"},
        {"DI", ".Val=r .SvM=b .SvV=b .PeV=r .Trc=b .Raw=b"},
        {"DO", ".Val=r .SvM=b .SvV=b .PeV=r .Trc=b .Raw=r"},
        {"NO", ".Val=b .StN=r .Frm=r .Uni=r .Dat=r .ScF=r .Ofs=r .ScM=r .Trc=b .Raw=r"},
        {"NI", ".Val=r .StN=r .Frm=r .Uni=r .LiL=r .Dat=r .ScF=r .Ofs=r .ScM=r .Trc=b .Raw=w"},
        {"SWIP", ".Val=b .SvM=b .SvV=b .PeV=r .StN=r .LiL=b .LiH=b .Dat=r .Trc=b"},
        {"PAR", ".Val=r .StN=r .Cat=r .Frm=r .Uni=r .LiL=r .LiH=r .IVa=r .Dat=b .Trc=b"},
        {"STR", ".Val=b .SvM=b .SvV=b .PeV=r .StN=r .IVa=b .Trc=b"},
        {"CNT", ".Val=b .StN=r .CnC=b .CnR=r .Trc=b"},
        {"DAT", ".Val=r .StN=r .Frm=r .Uni=r .Dat=b .Trc=b"},
        // A unit answers its four read-only attributes and nothing else.
        {"UNIT", ".AIL=r .Typ=r .PAd=r .Com=r"},
        // An event counter is a counter: none of the unit's attributes.
        {"ECNT", ".Val=b .StN=r .CnC=b .CnR=r .Trc=b"},
        {"UDC", ".Val=b .StN=r .Frm=r .Uni=r .Dat=b .Trc=b"},
        {"XDA", ".Val=b .Trc=b"},
        {"TAB", ".Val=b .Trc=b"},
        {"IL", ".CnR=r .Trc=b .Ver=r .Ter=w"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keyword);
        EXPECT_EQ(Shown(MonitorTypeOf(c.keyword)), c.shown);
    }
    // Keyword lookup is case-sensitive ("il" gives 0), and codes past 33 or types past 20 give
    // kAccessNone.
    EXPECT_EQ(MonitorTypeOf("IL"), kMonitorTypeIL);
    EXPECT_EQ(MonitorTypeOf("il"), 0);
    EXPECT_EQ(MonitorKeywordOf(17), "ECNT");
    EXPECT_EQ(AttributeAccessOf(34, 5), kAccessNone);
    EXPECT_EQ(AttributeAccessOf(1, 21), kAccessNone);
}

// The index of a line is the value that gets written, so a list with no meaning for 0 starts with
// "" and its first real choice is "1 ...". An empty list (DAT .Val, NI attribute 32) means free
// text. Attribute 3 of a VFSM is the parsed state-name list itself, with "-" at entry 0.
TEST(AttributeAccess, ValueChoicesWriteTheirIndex) {
    // Gives {"-", "1 Stopped", "2 Running"}: no state 0, so entry 0 stays "-".
    const std::vector<std::string> states = ParseStateNames("Stopped\nRunning\n");
    struct Case {
        int attribute;
        const char* keyword;
        std::vector<std::string> choices;
    } const cases[] = {
        {1,
         "TI",
         {"", "1 Reset", "2 Stop", "3 Start", "4 ResetStart", "5 IncCounter", "6 DecCounter",
          "7 Spec_CountConst"}},
        {1, "NO", {"", "1 Off", "2 On", "3 Set"}},
        {1, "SWIP", {"", "1 Off", "2 On", "3 Spec_LimitLow", "4 Spec_LimitHigh"}},
        {1, "STR", {"", "1 Off", "2 On", "3 Set", "4 NewInput"}},
        {1, "UDC", {"", "1 Clear", "2 Up", "3 Down"}},
        {1, "DAT", {}},
        {2, "DI", {"0 Disable", "1 Enable"}},
        {3, "VFSM", {"-", "1 Stopped", "2 Running"}},
        {3, "DO", {"0 Low", "1 High"}},
        {19, "AL", {"", "1  Ack"}},
        {27,
         "IL",
         {"0 no command", "1 Open trace file", "2 Close trace file", "3 Reset all traces"}},
        {27, "DO", {"0 Disable", "1 Enable"}},
        {28, "VFSM", {"0 Run", "1 Hold", "2 Step"}},
        {32, "DI", {"0 LOW", "1 HIGH", "2 UNKNOWN"}},
        {32, "NI", {}},
        {33, "IL", {"0 no command", "1 Terminate"}},
    };
    for (const auto& c : cases) {
        // The trace label is the keyword followed by the attribute's code text, so a failure names
        // the pair.
        SCOPED_TRACE(std::string(c.keyword) + std::string(rtdb::AttributeCodeText(c.attribute)));
        EXPECT_EQ(ValueChoices(c.attribute, MonitorTypeOf(c.keyword), states), c.choices);
    }
}

// The number at the start of the value picks the state text ("1 extra" shows as "1 HIGH"). The
// value is shown as received when there is no text for the number (TI "0", VFSM "3" past the two
// states, DAT), when it does not start with a digit ("x1", "-1", ""), or when it is too long to be
// an index.
TEST(AttributeAccess, ShownValuesUseStateTexts) {
    const std::vector<std::string> states = ParseStateNames("Stopped\nRunning\n");
    struct Case {
        int attribute;
        const char* keyword;
        const char* value;
        const char* shown;
    } const cases[] = {
        {1, "DI", "1", "1 HIGH"},
        {32, "DI", "2", "2 UNKNOWN"},
        {1, "DO", "0", "0 Low"},
        {1, "TI", "3", "3 RUN"},
        {1, "TI", "0", "0"},
        {1, "TI", "9", "9"},
        {1, "AL", "5", "5 COM_GO"},
        {1, "STR", "4", "4 NOMATCH"},
        {1, "PAR", "2", "2 DEF"},
        {1, "VFSM", "2", "2 Running"},
        {1, "VFSM", "3", "3"},
        {3, "VFSM", "1", "1 Stopped"},
        {27, "DI", "1", "1 Enabled"},
        {27, "IL", "4", "4 Trace file is closed; there are no enabled traces"},
        {28, "VFSM", "1", "1 Hold"},
        {1, "DAT", "42", "42"},
        {17, "DAT", "3", "3"},
        {1, "DI", "", ""},
        {1, "DI", "x1", "x1"},
        {1, "DI", "-1", "-1"},
        {1, "DI", "1 extra", "1 HIGH"},
        {1, "DI", "99999999999999", "99999999999999"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.keyword) + std::string(rtdb::AttributeCodeText(c.attribute)) +
                     " " + c.value);
        EXPECT_EQ(ShownValue(c.attribute, MonitorTypeOf(c.keyword), c.value, states), c.shown);
    }
}

// A tooltip is the attribute's description, then a line feed and the type's note when there is
// one. Some pairs show only one of the two texts (DO .Val, SWIP .Val, DAT .Val).
TEST(AttributeAccess, TooltipsAreDescriptionAndTypeNote) {
    EXPECT_EQ(AttributeTip(1, MonitorTypeOf("DI")), "Val : (state) Value \nValue (peripheral)");
    EXPECT_EQ(AttributeTip(1, MonitorTypeOf("DO")), "Value");
    EXPECT_EQ(AttributeTip(1, MonitorTypeOf("SWIP")),
              "State value (Get) or internal command (Set)");
    EXPECT_EQ(AttributeTip(1, MonitorTypeOf("DAT")), "Val : (state) Value ");
    EXPECT_EQ(AttributeTip(9, MonitorTypeOf("TI")),
              "CnC : Counter Constant (Timer Timeout)\nTimeout value");
    EXPECT_EQ(AttributeTip(24, MonitorTypeOf("VFSM")),
              "Lst : state (VFSM) or cmd (CMD) List\nList of state names");
    // The escape checks that the table's Latin-1 byte comes through unchanged, not converted.
    EXPECT_EQ(AttributeTip(3, MonitorTypeOf("DI")), "SvV :\xb4Service Value");
    EXPECT_EQ(AttributeTip(0, kMonitorTypeIL), "Configuration file");
    EXPECT_EQ(AttributeTip(0, MonitorTypeOf("DI")), "All attributes");
    // ".    (all)" sorts before ".AIL" because a space sorts before 'A'. "     (config)" sorts
    // before it because its leading space sorts before '.'.
    EXPECT_LT(FirstAttributeLine(5), ".AIL");
    EXPECT_LT(FirstAttributeLine(kMonitorTypeIL), ".AIL");
}

// An empty reply adds no line, and a line without ": " splits into the same text for keyword and
// name.
TEST(ObjectList, LinesFromTypeListsAndStateNames) {
    std::vector<std::string> lines;
    AddObjectLines("DI", "Start\nStop\n", lines);
    AddObjectLines("DO", "", lines);
    AddObjectLines("TI", "T1\nT2", lines);  // a last name without its line feed is kept
    EXPECT_EQ(lines, (std::vector<std::string>{"DI: Start", "DI: Stop", "TI: T1", "TI: T2"}));
    EXPECT_EQ(SplitObjectLine("DI: Start").m_Name, "Start");
    EXPECT_EQ(SplitObjectLine("DI: Start").m_Keyword, "DI");
    EXPECT_EQ(SplitObjectLine("IL").m_Keyword, "IL");

    // A gap is filled with "-" (entry 2 here), and state 0 is filled in only when the reply names
    // it.
    EXPECT_EQ(ParseStateNames("1 Off\n3 On\n"),
              (std::vector<std::string>{"-", "1 Off", "-", "3 On"}));
    // "Three" has no number, so it takes 3, one after the previous 2, and is stored as "3 Three".
    EXPECT_EQ(ParseStateNames("2 Two\nThree\n"),
              (std::vector<std::string>{"-", "-", "2 Two", "3 Three"}));
    EXPECT_EQ(ParseStateNames("0 Zero\n"), (std::vector<std::string>{"0 Zero"}));
    // A wild number is a name, not an index that would make the list huge.
    EXPECT_EQ(ParseStateNames("4000000000 Far\n"),
              (std::vector<std::string>{"-", "1 4000000000 Far"}));
    EXPECT_EQ(ParseStateNames(""), (std::vector<std::string>{"-"}));
}

}  // namespace
}  // namespace rn
