/*
 * Tests the string object inside a complete running system. Each CSystem writes a configuration of
 * the shared data objects plus the test's own objects into a temporary directory and starts the
 * system from it. It is then driven only through RTDB attribute writes and reads, as a client
 * would drive it. Table-driven tests build a fresh system for each case so that no state leaks
 * between cases. The protocol tests run their steps in order against one system, each step
 * depending on the state the previous one left. Startup log lines are compared only after the
 * system is closed.
 */
#include "core/objects/string_object.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>

#include "core/model/services.h"
#include "core/system/vfsm_system.h"
#include "core/objects/data.h"
#include "tests/support/paths.h"
#include "tests/support/startup_log_lines.h"
#include "tests/support/temp_dir.h"

namespace rn {
namespace {

using rn::testing::LogLine;
using rn::testing::MessageLines;

using rn::testing::TempDir;

// The data objects every configuration below shares: the input text, and
// outputs of the data types long, float, string and uint, in that order.
const char* const kDataObjects =
    "DAT 10 10 Text\n  Format = string\n  Unit = -\n"
    "DAT 10 20 Num\n  Format = long\n  Unit = -\n"
    "DAT 10 30 Val\n  Format = float\n  Unit = -\n"
    "DAT 10 40 Word\n  Format = string\n  Unit = -\n"
    "DAT 10 50 U\n  Format = uint\n  Unit = -\n";

// A running system built from "H TARVENHOLT", the data objects and `extra`.
class CSystem {
public:
    // The configuration is a header line, then the shared data objects, then the test's extra
    // objects, then END. The result of Create is kept for Ok, and each test checks Ok before using
    // the system.
    explicit CSystem(const std::string& extra) {
        m_Dir.Write("app.tqd", std::string("H TARVENHOLT\n") + kDataObjects + extra + "END\n");
        m_Ok = m_System.Create(m_Dir.Dir(), m_Dir.Dir(), m_Dir.Path("app.tqd"), false);
    }
    ~CSystem() { m_System.Close(); }

    bool Ok() const { return m_Ok; }
    CRtdb& Rtdb() { return m_System.Rtdb(); }
    // Both helpers use dynamic_cast, so they return null when no object has the name or when the
    // object is of another class.
    C_STR* Str(const std::string& name) { return dynamic_cast<C_STR*>(Rtdb().Find(name)); }
    C_DAT* Dat(const std::string& name) { return dynamic_cast<C_DAT*>(Rtdb().Find(name)); }
    // Writes a text as a client does.
    void Input(const std::string& text, const std::string& object = "Text") {
        // A failing ASSERT here returns from this helper only; the calling test records the
        // failure and carries on.
        ASSERT_EQ(Rtdb().SetAttribute(object, kAttrDat, text), kRtdbOk);
    }
    void Command(const std::string& str, int command) {
        // A command is its number written as text to the value attribute. OneShotProtocol shows
        // that a word such as "On" is refused instead.
        ASSERT_EQ(Rtdb().SetAttribute(str, kAttrVal, std::to_string(command)), kRtdbOk);
    }
    std::string Attr(const std::string& name, int code) {
        std::string out;
        // EXPECT rather than ASSERT, so a failed read still returns out and the test can go on
        // comparing.
        EXPECT_EQ(Rtdb().GetAttribute(name, code, out), kRtdbOk);
        return out;
    }
    std::vector<std::string> Log() {
        // Closing first means the log holds every line of the run, startup and link messages
        // included, so Log is the last thing a test calls.
        m_System.Close();
        return MessageLines(m_Dir.Read("SULOG.TXT"));
    }

private:
    TempDir m_Dir;
    CVfsmSystem m_System;
    bool m_Ok = false;
};

// Split has a literal (unquoted) pattern and four outputs bound by position to Num, Val, Word and
// U. Subexpression 1 therefore goes to a long, 2 to a float, 3 to a string and 4 to a uint; the
// entry names First to Fourth only label the lines.
std::string Splitter(const std::string& pattern) {
    return "STR 20 10 Split\n"
           "  Input = \"Text\"\n"
           "  RegularExpression = " + pattern + "\n"
           "  First = \"Num\"\n"
           "  Second = \"Val\"\n"
           "  Third = \"Word\"\n"
           "  Fourth = \"U\"\n";
}

// Each case arms a fresh Split with On, writes one input text and checks the state. It also checks
// that the input was acknowledged whatever the outcome, and checks every output. A written output
// is CHANGED even when its text converted to zero, while an unwritten one stays UNDEF. A group
// such as (x)? that takes no part in the match leaves its output UNDEF, yet later groups still
// reach theirs.
TEST(StringObject, MatchingDistributesSubexpressions) {
    struct Case {
        const char* name;
        std::string pattern;
        std::string input;
        int32_t state;
        // Expected outputs; nullopt: the output was not written (still UNDEF).
        std::optional<int32_t> num;
        std::optional<float> val;
        std::optional<std::string> word;
        std::optional<int32_t> u;
    };
    // In the hexadecimal case, 0x1f gives 31 in the long, the first 017 goes to the float as
    // decimal 17.0, and the second 017 stays the text "017". With the five groups a, b, c, 4, e,
    // the letters convert to 0 and 0.0, "c" is copied, 4 reaches the uint, and e has no output.
    // The fourth group "-1" is skipped for the uint. 99999999999 saturates the long at 2147483647.
    // 4096 a's still match; 4097 give ERROR.
    const Case kCases[] = {
        {"digits and a decimal number", "^([0-9]+)-([0-9.]+)$", "12-3.5", kStrMatch, 12, 3.5f, {}, {}},
        {"no match writes nothing", "^([0-9]+)-([0-9.]+)$", "12-x", kStrNoMatch, {}, {}, {}, {}},
        {"no subexpression", "^[0-9]+$", "12", kStrError, {}, {}, {}, {}},
        {"does not compile", "([0-9]+", "12", kStrError, {}, {}, {}, {}},
        {"hexadecimal and octal into long, decimal into float", "(0x[0-9a-f]+) (0[0-7]+) (0[0-7]+)",
         "0x1f 017 017", kStrMatch, 31, 17.0f, "017", {}},
        {"more subexpressions than outputs", "(a)(b)(c)(4)(e)", "abc4e", kStrMatch, 0, 0.0f, "c", 4},
        {"a group without part in the match leaves its output", "([0-9]+)(x)?-(.*)", "5-abc",
         kStrMatch, 5, {}, "abc", {}},
        {"negative text into uint is skipped", "(.)(.)(.)(.*)", "abc-1", kStrMatch, 0, 0.0f, "c", {}},
        {"blanks in a literal pattern", "^([a-z]+) ([a-z]+)$", "ab cd", kStrMatch, 0, 0.0f, {}, {}},
        {"long saturates", "([0-9]+)", "99999999999", kStrMatch, 2147483647, {}, {}, {}},
        {"back-reference refused", "(a)\\1", "aa", kStrError, {}, {}, {}, {}},
        {"back-reference among others refused", "(x)|(a)(b)\\2", "abb", kStrError, {}, {}, {}, {}},
        {"escaped backslash then a digit is no back-reference", "(a)\\\\1", "a\\1", kStrMatch, 0, {}, {}, {}},
        {"nested repetitions refused", "((a{1,255}){1,255}){1,255}", "a", kStrError, {}, {}, {}, {}},
        {"subject at the limit", "^(a+)$", std::string(C_STR::kMaxSubjectLength, 'a'), kStrMatch, 0, {}, {}, {}},
        {"subject over the limit", "^(a+)$", std::string(C_STR::kMaxSubjectLength + 1, 'a'), kStrError,
         {}, {}, {}, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CSystem system(Splitter(c.pattern));
        ASSERT_TRUE(system.Ok());
        C_STR* split = system.Str("Split");
        ASSERT_NE(split, nullptr);
        // Link leaves an object with a valid input in OFF; only On arms it, giving INIT.
        EXPECT_EQ(split->MatchState(), kStrOff);
        system.Command("Split", kStrCmdOn);
        EXPECT_EQ(split->MatchState(), kStrInit);
        system.Input(c.input);
        EXPECT_EQ(split->MatchState(), c.state);
        // The published value equals the match state because service mode stays off in this test.
        EXPECT_EQ(split->GetValue(), c.state);
        // The input was read, so it is acknowledged.
        EXPECT_EQ(system.Dat("Text")->GetValue(), kDataDef);

        C_DAT* num = system.Dat("Num");
        C_DAT* val = system.Dat("Val");
        C_DAT* word = system.Dat("Word");
        C_DAT* u = system.Dat("U");
        EXPECT_EQ(num->GetValue(), c.num ? kDataChanged : kDataUndef);
        if (c.num) { EXPECT_EQ(num->PeekData().GetLong(), *c.num); }
        EXPECT_EQ(val->GetValue(), c.val ? kDataChanged : kDataUndef);
        if (c.val) { EXPECT_FLOAT_EQ(val->PeekData().GetFloat(), *c.val); }
        EXPECT_EQ(word->GetValue(), c.word ? kDataChanged : kDataUndef);
        if (c.word) { EXPECT_EQ(word->PeekData().GetText(), *c.word); }
        EXPECT_EQ(u->GetValue(), c.u ? kDataChanged : kDataUndef);
        if (c.u) { EXPECT_EQ(u->PeekData().GetLong(), *c.u); }
    }
}

// RefusalOf is static, so it is checked without a system; an empty reason means the pattern may be
// compiled. The regex text (a)\\\1 holds an escaped backslash followed by \1, so it counts as a
// back-reference, whereas (a)\\1 escapes only the backslash. (a{4097}) costs at least 4097, over
// kMaxPatternCost. The nested {1,100} costs 100 times 100, that is 10000. Exactly
// kMaxPatternLength bytes pass; one more gives "too long".
TEST(StringObject, PatternRefusals) {
    struct Case {
        std::string pattern;
        const char* refusal;
    };
    const Case kCases[] = {
        {"^([0-9]+)-([A-Z])$", ""},
        {"(a)\\1", "back-reference"},
        {"(a)(b)\\9", "back-reference"},
        {"[\\1](x)", "back-reference"},  // refused although it is a bracket member
        {"(a)\\\\1", ""},
        {"(a)\\\\\\1", "back-reference"},
        {"(a{1,100})", ""},
        {"(a{4097})", "too large"},
        {"((a{1,100}){1,100})", "too large"},
        {"((a+)+)+(b+)+", ""},
        {"([[:digit:]]{1,10})-([^]]{1,10})", ""},
        {std::string(C_STR::kMaxPatternLength, 'a'), ""},
        {std::string(C_STR::kMaxPatternLength + 1, 'a'), "too long"},
    };
    for (const Case& c : kCases) {
        // The trace is cut to 40 characters so the 1024- and 1025-byte patterns do not flood the
        // failure output.
        SCOPED_TRACE(c.pattern.substr(0, 40));
        EXPECT_EQ(C_STR::RefusalOf(c.pattern), c.refusal);
    }
}

// All steps share one system and run in order, so each expectation depends on what the steps
// before left. Num shows which texts were matched: it changes only on MATCH, from 1 to 5, and
// keeps 5 through NOMATCH because a failed match writes nothing. Set re-arms into DEF, not INIT,
// and On arms only from OFF.
TEST(StringObject, OneShotProtocol) {
    CSystem system(Splitter("^([0-9]+)-([0-9]+)$"));
    ASSERT_TRUE(system.Ok());
    C_STR* split = system.Str("Split");
    C_DAT* num = system.Dat("Num");
    C_DAT* text = system.Dat("Text");
    struct Step {
        const char* what;
        int command;        // 0: write `input` instead
        const char* input;
        int32_t state;
        int32_t num;        // Num's value afterwards
    };
    const Step kSteps[] = {
        {"Set in OFF is ignored", kStrCmdSet, "", kStrOff, 0},
        {"a text while OFF is only acknowledged", 0, "7-7", kStrOff, 0},
        {"On arms", kStrCmdOn, "", kStrInit, 0},
        {"Set in INIT is ignored", kStrCmdSet, "", kStrInit, 0},
        {"the next text is matched", 0, "1-2", kStrMatch, 1},
        {"a further text is not matched", 0, "3-4", kStrMatch, 1},
        {"On in MATCH is ignored", kStrCmdOn, "", kStrMatch, 1},
        {"Set re-arms", kStrCmdSet, "", kStrDef, 1},
        {"the next text is matched again", 0, "5-6", kStrMatch, 5},
        {"Set, then a text that does not match", kStrCmdSet, "", kStrDef, 5},
        {"no match", 0, "x", kStrNoMatch, 5},
        {"Set from NOMATCH", kStrCmdSet, "", kStrDef, 5},
        {"Off from any state", kStrCmdOff, "", kStrOff, 5},
        {"unknown commands are ignored", 9, "", kStrOff, 5},
        {"pattern command is ignored", kStrCmdNewPattern, "", kStrOff, 5},
    };
    for (const Step& s : kSteps) {
        SCOPED_TRACE(s.what);
        if (s.command == 0)
            system.Input(s.input);
        else
            system.Command("Split", s.command);
        EXPECT_EQ(split->MatchState(), s.state);
        EXPECT_EQ(num->PeekData().GetLong(), s.num);
        // Every text is acknowledged, matched or not.
        if (s.command == 0) { EXPECT_EQ(text->GetValue(), kDataDef); }
    }
    // After the final Off, .StN names the state, .PeV gives its number (kStrOff is 1), and .Dat
    // reads the input's last text, "x".
    EXPECT_EQ(system.Attr("Split", kAttrStN), "OFF");
    EXPECT_EQ(system.Attr("Split", kAttrPeV), "1");
    EXPECT_EQ(system.Attr("Split", kAttrDat), "x");
    // The match state cannot be written from outside, and a command given as a word rather than a
    // number is refused with the same code.
    EXPECT_EQ(system.Rtdb().SetAttribute("Split", kAttrPeV, "3"), kRtdbNoAttribute);
    EXPECT_EQ(system.Rtdb().SetAttribute("Split", kAttrVal, "On"), kRtdbNoAttribute);
}

TEST(StringObject, ChangedInputIsMatchedWhenArmed) {
    // A text that arrives while nothing acknowledges it (a numeric input is
    // never acknowledged) makes On match at once.
    CSystem system("DAT 10 60 Count\n  Format = long\n  Unit = -\n"
                   "STR 20 10 Split\n  Input = \"Count\"\n  RegularExpression = ^(.*)$\n"
                   "  First = \"Word\"\n");
    ASSERT_TRUE(system.Ok());
    C_STR* split = system.Str("Split");
    // Written while OFF, so nothing reads it and Count stays CHANGED.
    system.Input("42", "Count");
    EXPECT_EQ(split->MatchState(), kStrOff);
    EXPECT_EQ(system.Dat("Count")->GetValue(), kDataChanged);
    // On finds the input CHANGED and matches at once instead of waiting for a new text.
    system.Command("Split", kStrCmdOn);
    // A numeric input is matched as the empty text.
    EXPECT_EQ(split->MatchState(), kStrMatch);
    EXPECT_EQ(system.Dat("Word")->GetValue(), kDataUndef);  // "" equals what it held
    // Matching a numeric input does not acknowledge it, so it stays CHANGED and keeps triggering
    // at each arming.
    EXPECT_EQ(system.Dat("Count")->GetValue(), kDataChanged);
    system.Command("Split", kStrCmdSet);
    EXPECT_EQ(split->MatchState(), kStrMatch);  // matched again at once
}

TEST(StringObject, PatternObject) {
    CSystem system("DAT 10 60 Pat\n  Format = string\n  Unit = -\n"
                   "STR 20 10 Split\n  Input = \"Text\"\n  RegularExpression = \"Pat\"\n"
                   "  First = \"Word\"\n");
    ASSERT_TRUE(system.Ok());
    C_STR* split = system.Str("Split");
    // The text is written while OFF and is acknowledged then, so on its own it would not trigger a
    // later match.
    system.Input("abc-def");
    system.Input("^([a-z]+)-", "Pat");
    EXPECT_EQ(split->MatchState(), kStrOff);  // a new pattern alone does not match
    // On matches at once: the pattern object is CHANGED (the text is not).
    system.Command("Split", kStrCmdOn);
    EXPECT_EQ(split->MatchState(), kStrMatch);
    EXPECT_EQ(system.Dat("Word")->PeekData().GetText(), "abc");
    // Reading the pattern object during the match acknowledges it, leaving it DEF.
    EXPECT_EQ(system.Dat("Pat")->GetValue(), kDataDef);
    EXPECT_EQ(split->PatternText(), "^([a-z]+)-");
    // .IVa answers the same text as PatternText: the pattern object's last text.
    EXPECT_EQ(system.Attr("Split", kAttrIVa), "^([a-z]+)-");

    // A back-reference written by a client is refused like a bad pattern.
    system.Input("(a)\\1", "Pat");
    // Set re-arms and the pattern object is CHANGED again, so matching starts at once, and the
    // refusal makes the state ERROR.
    system.Command("Split", kStrCmdSet);
    EXPECT_EQ(split->MatchState(), kStrError);
}

// The quoted entry names no object, so the name itself becomes the pattern: x([0-9]) takes 7 from
// x7.
TEST(StringObject, MissingPatternObjectUsesItsNameAsPattern) {
    CSystem system("STR 20 10 Split\n  Input = \"Text\"\n  RegularExpression = \"x([0-9])\"\n"
                   "  First = \"Num\"\n");
    ASSERT_TRUE(system.Ok());
    C_STR* split = system.Str("Split");
    EXPECT_EQ(system.Attr("Split", kAttrIVa), "x([0-9])");
    system.Command("Split", kStrCmdOn);
    system.Input("x7");
    EXPECT_EQ(split->MatchState(), kStrMatch);
    EXPECT_EQ(system.Dat("Num")->PeekData().GetLong(), 7);
    // .IVa replaces the fallback pattern.
    EXPECT_EQ(system.Rtdb().SetAttribute("Split", kAttrIVa, "y([0-9])"), kRtdbOk);
    // The new text applies only to the next match: Set re-arms, and y8 then gives 8.
    EXPECT_EQ(split->PatternText(), "y([0-9])");
    system.Command("Split", kStrCmdSet);
    system.Input("y8");
    EXPECT_EQ(split->MatchState(), kStrMatch);
    EXPECT_EQ(system.Dat("Num")->PeekData().GetLong(), 8);
}

TEST(StringObject, OutputThatIsItsOwnInputEndsAfterOneMatch) {
    // The output writes change the input; that change is acknowledged, not
    // matched again, so the chain ends.
    CSystem system("STR 20 10 Split\n  Input = \"Text\"\n  RegularExpression = ^.(.*)$\n"
                   "  First = \"Text\"\n");
    ASSERT_TRUE(system.Ok());
    system.Command("Split", kStrCmdOn);
    // Matching abcdef writes bcdef into Text, which is also the input. Each further match would
    // strip another character, so bcdef shows that exactly one match ran.
    system.Input("abcdef");
    EXPECT_EQ(system.Str("Split")->MatchState(), kStrMatch);
    EXPECT_EQ(system.Dat("Text")->PeekData().GetText(), "bcdef");
}

// Service mode separates the published value (GetValue) from the match state. A service value
// written while the mode is off is kept and appears once the mode is turned on (9). With the mode
// on, commands and matching move only the match state. Turning the mode off publishes the current
// match state, and the malformed write "on" changes neither value.
TEST(StringObject, ServiceMode) {
    CSystem system(Splitter("^([0-9]+)$"));
    ASSERT_TRUE(system.Ok());
    C_STR* split = system.Str("Split");
    struct Step {
        const char* what;
        int code;  // 0: the input text `text`
        const char* text;
        int32_t value, state;
    };
    const Step kSteps[] = {
        {"service value alone changes nothing", kAttrSvV, "9", kStrOff, kStrOff},
        {"service mode on", kAttrSvM, "1", 9, kStrOff},
        {"commands change the match state only", kAttrVal, "2", 9, kStrInit},
        {"matching too", 0, "12", 9, kStrMatch},
        {"a new service value", kAttrSvV, "-4", -4, kStrMatch},
        {"service mode off shows the match state", kAttrSvM, "0", kStrMatch, kStrMatch},
        {"malformed", kAttrSvM, "on", kStrMatch, kStrMatch},
    };
    for (const Step& s : kSteps) {
        SCOPED_TRACE(s.what);
        if (s.code == 0)
            system.Input(s.text);
        else
            system.Rtdb().SetAttribute("Split", s.code, s.text);
        EXPECT_EQ(split->GetValue(), s.value);
        EXPECT_EQ(split->MatchState(), s.state);
    }
    // The service value -4 outlives switching the mode off, and the malformed write left the mode
    // at 0.
    EXPECT_EQ(system.Attr("Split", kAttrSvV), "-4");
    EXPECT_EQ(system.Attr("Split", kAttrSvM), "0");
    EXPECT_EQ(system.Attr("Split", kAttrStN), "MATCH");
}

// GetStateName needs no Link, so a bare object suffices. Values outside 0..6, negative ones
// included, return false.
TEST(StringObject, StateNames) {
    C_STR str("S");
    const char* const kNames[] = {"none", "OFF", "INIT", "MATCH", "NOMATCH", "DEF", "ERROR"};
    std::string out;
    for (int32_t i = 0; i <= 6; ++i) {
        EXPECT_TRUE(str.GetStateName(i, out));
        EXPECT_EQ(out, kNames[i]);
    }
    EXPECT_FALSE(str.GetStateName(7, out));
    EXPECT_EQ(out, "invlid");
    EXPECT_FALSE(str.GetStateName(-1, out));
}

// Configuration errors keep an object out of the RTDB: an unquoted input or output name, or a
// missing or malformed RegularExpression entry. Link problems leave the object in place: an
// unknown input, an input of an unsupported type, an unknown pattern object or an unknown output.
// Objects whose input could not be linked stay in state none and ignore On. NoPattern still
// reaches OFF.
TEST(StringObject, ConfigurationAndLinkMessages) {
    CSystem system("DO 30 10 Lamp\n  Invert = 0\n"
                   "STR 20 10 NoInput\n  Input = \"Missing\"\n  RegularExpression = (a)\n"
                   "STR 20 20 DigitalInput\n  Input = \"Lamp\"\n  RegularExpression = (a)\n"
                   "STR 20 30 NoPattern\n  Input = \"Text\"\n  RegularExpression = \"Absent\"\n"
                   "  Out = \"Nowhere\"\n"
                   "STR 20 40 Unquoted\n  Input = Text\n  RegularExpression = (a)\n"
                   "STR 20 50 UnquotedOutput\n  Input = \"Text\"\n  RegularExpression = (a)\n"
                   "  Out = Num\n"
                   "STR 20 60 OneEntry\n  Input = \"Text\"\n"
                   "STR 20 70 Short\n  Input = \"Text\"\n  RegularExpression\n");
    ASSERT_TRUE(system.Ok());
    EXPECT_NE(system.Str("NoInput"), nullptr);
    EXPECT_NE(system.Str("DigitalInput"), nullptr);
    EXPECT_NE(system.Str("NoPattern"), nullptr);
    EXPECT_EQ(system.Rtdb().Find("Unquoted"), nullptr);
    EXPECT_EQ(system.Rtdb().Find("UnquotedOutput"), nullptr);
    EXPECT_EQ(system.Rtdb().Find("OneEntry"), nullptr);
    EXPECT_EQ(system.Rtdb().Find("Short"), nullptr);

    EXPECT_EQ(system.Str("NoInput")->MatchState(), kStrNone);
    EXPECT_EQ(system.Str("DigitalInput")->MatchState(), kStrNone);
    EXPECT_EQ(system.Str("NoPattern")->MatchState(), kStrOff);
    // Without an input object .Dat is not answered.
    std::string out;
    EXPECT_EQ(system.Rtdb().GetAttribute("NoInput", kAttrDat, out), kRtdbNoAttribute);
    // On from "none" is ignored.
    system.Command("NoInput", kStrCmdOn);
    EXPECT_EQ(system.Str("NoInput")->MatchState(), kStrNone);

    // Configuration errors come first, then link warnings. OneEntry is left out of the RTDB
    // without a line of its own, and the unknown output Nowhere gives no line either.
    EXPECT_EQ(system.Log(),
              (std::vector<std::string>{
                  LogLine("E1", "23", "Wrong attribute type:  Input", "Unquoted"),
                  LogLine("E2", "23", "Wrong attribute type:  Out", "UnquotedOutput"),
                  LogLine("E3", "20", "Missing attribute or no spaces around equal sign:  RegularExpression",
                          "Short"),
                  LogLine("W1", "9", "Not supported input Item Type Lamp", "DigitalInput"),
                  LogLine("W2", "10", "No or wrong input Item: Missing", "NoInput"),
                  LogLine("W3", "13", "No or wrong parameter for tab index: Absent", "NoPattern"),
              }));
}

// Runs the sample labels application. LabelSplit is armed with On and re-armed with Set after
// every text, because it matches only once per arming. LOT-77-b does not match, so lot and grade
// keep 1234 and A from the first text.
TEST(StringObject, LabelsExample) {
    // The sample application splits a label text into lot number and grade.
    TempDir data;
    const std::string dir = rn::testing::SourceDir() + "/examples/labels/";
    CVfsmSystem system;
    ASSERT_TRUE(system.Create(dir, data.Dir(), dir + "labels.tqd", false));
    CRtdb& rtdb = system.Rtdb();
    ASSERT_EQ(rtdb.SetAttribute("LabelSplit", kAttrVal, "2"), kRtdbOk);
    struct Case {
        const char* text;
        const char* state;
        const char* lot;
        const char* grade;
    };
    const Case kCases[] = {
        {"LOT-1234-A", "MATCH", "1234", "A"},
        {"LOT-77-b", "NOMATCH", "1234", "A"},
        {"LOT-77-C", "MATCH", "77", "C"},
        // A leading zero makes the number octal.
        {"LOT-017-D", "MATCH", "15", "D"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(rtdb.SetAttribute("LabelText", kAttrDat, c.text), kRtdbOk);
        std::string out;
        EXPECT_EQ(rtdb.GetAttribute("LabelSplit", kAttrStN, out), kRtdbOk);
        EXPECT_EQ(out, c.state);
        EXPECT_EQ(rtdb.GetAttribute("LotNumber", kAttrDat, out), kRtdbOk);
        EXPECT_EQ(out, c.lot);
        EXPECT_EQ(rtdb.GetAttribute("Grade", kAttrDat, out), kRtdbOk);
        EXPECT_EQ(out, c.grade);
        ASSERT_EQ(rtdb.SetAttribute("LabelSplit", kAttrVal, "3"), kRtdbOk);  // re-arm
    }
    system.Close();
    // The sample configuration must start, run and close without a single log message.
    EXPECT_EQ(MessageLines(data.Read("SULOG.TXT")), std::vector<std::string>{});
}

}  // namespace
}  // namespace rn
