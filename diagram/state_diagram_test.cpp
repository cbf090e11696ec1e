// The diagram model from type texts, without Graphviz: what becomes nodes,
// edges and labels, which type files are refused, and that DOT text stays
// well-formed whatever names the type files hold.
#include "diagram/state_diagram.h"

#include <gtest/gtest.h>

#include "core/files/vfsm_type.h"

namespace rn::diagram {
namespace {

// Three inputs, two outputs and three states. The tests below refer to them by these numbers.
constexpr const char* kIod =
    "B\n1 Button 5 Push_button\n2 Lamp 6 Lamp\n"
    "I\n1 Button_HIGH 1 1 0\n2 Button_LOW 1 0 0\n3 Lamp_ON 2 1 0\n"
    "O\n1 Lamp_ON 2 1\n2 Lamp_OFF 2 0\n"
    "S\n1 S_Off\n2 S_On\n3 S_Blink\n";

// Load failure gets its own message, so a failing test tells a reader error apart from a
// BuildDiagram problem.
bool Build(const std::string& iod, const std::string& str, CStateDiagram& out, std::string& error) {
    CVfsmType type("Lamp");
    if (!type.LoadFromText(iod, str)) {
        error = "not loaded";
        return false;
    }
    return BuildDiagram(type, out, error);
}

TEST(StateDiagram, StatesTransitionsAndActionsFromTheProgramTexts) {
    CStateDiagram d;
    std::string error;
    // State 1's "N2V1&3V2" becomes a transition to state 2 with conditions {Button_HIGH, Lamp_ON}
    // or {Button_LOW}. State 2 contributes two transitions, giving four in total.
    ASSERT_TRUE(Build(kIod, "S1E2N2V1&3V2\nS2E1X2A2v2N1V2N3V1\nS3N1V2\n", d, error)) << error;
    ASSERT_EQ(d.m_States.size(), 3u);
    // The name comes out as "Off", not "S_Off", as the type reader delivers it.
    EXPECT_EQ(d.m_States[0].m_Name, "Off");
    EXPECT_EQ(d.m_States[0].m_Entry, std::vector<std::string>{"Lamp_OFF"});
    EXPECT_EQ(d.m_States[1].m_Exit, std::vector<std::string>{"Lamp_OFF"});
    EXPECT_EQ(d.m_States[1].m_InputActions, std::vector<std::string>{"Lamp_OFF if Button_LOW"});
    ASSERT_EQ(d.m_Transitions.size(), 4u);
    EXPECT_EQ(d.m_Transitions[0].Id(), "tr_1_2_1");
    EXPECT_EQ(d.m_Transitions[0].ConditionText(), "Button_HIGH & Lamp_ON | Button_LOW");
    // The third transition overall is state 2's second, which leads to state 3.
    EXPECT_EQ(d.m_Transitions[2].Id(), "tr_2_3_2");
    EXPECT_EQ(d.m_Transitions[3].Id(), "tr_3_1_1");

    const std::string dot = ToDot(d, CDetail::Transitions);
    EXPECT_NE(dot.find("\"state_2\" [id=\"state_2\", label=\"2 On\"]"), std::string::npos) << dot;
    // A state with several transitions shows the order they are tried in.
    EXPECT_NE(dot.find("[id=\"tr_2_3_2\", label=\"2: Button_HIGH\"]"), std::string::npos) << dot;
    EXPECT_NE(dot.find("[id=\"tr_3_1_1\", label=\"Button_LOW\"]"), std::string::npos) << dot;
    EXPECT_NE(dot.find("start -> \"state_1\""), std::string::npos);
    // Transitions mode leaves out every action line.
    EXPECT_EQ(dot.find("entry:"), std::string::npos);

    const std::string detailed = ToDot(d, CDetail::Actions);
    // Each label line ends with DOT's \l, including the one after the state name.
    EXPECT_NE(detailed.find("label=\"2 On\\lentry: Lamp_ON\\lexit: Lamp_OFF\\lon: Lamp_OFF if "
                            "Button_LOW\\l\""),
              std::string::npos)
        << detailed;
}

TEST(StateDiagram, InconsistentTypesAreRefusedWithWhatIsWrong) {
    struct Case {
        const char* m_Str;
        const char* m_Expected;
    };
    // Each case breaks exactly one rule against kIod, and the expected text is a substring of the
    // reported line.
    const Case cases[] = {
        {"S1N4V1\nS2N1V2\nS3N1V2\n", "state 1 (Off): transition 1 leads to state 4"},
        {"S1N0V1\nS2N1V2\nS3N1V2\n", "leads to state 0"},
        {"S1N2V9\nS2N1V2\nS3N1V2\n", "state 1 (Off) names input 9"},
        {"S1E7N2V1\nS2N1V2\nS3N1V2\n", "state 1 (Off) names output 7"},
        {"S1N2V1\nS2X3N1V2\nS3N1V2\n", "state 2 (On) names output 3"},
        {"S1N2V1\nS2A5v1N1V2\nS3N1V2\n", "state 2 (On) names output 5"},
        {"S1N2V1\nS2A1v8N1V2\nS3N1V2\n", "state 2 (On) names input 8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_Str);
        CStateDiagram d;
        std::string error;
        EXPECT_FALSE(Build(kIod, c.m_Str, d, error));
        EXPECT_NE(error.find(c.m_Expected), std::string::npos) << error;
    }
}

TEST(StateDiagram, NamesCannotBreakTheDotText) {
    // The state names hold quotes, a backslash and DOT syntax meant to close the label and add an
    // edge.
    const std::string iod =
        "I\n1 In\"put\\N 1 1 0\n\nO\n1 Out 1 1\n\nS\n1 S_A\"];evil->x[label=\"\n2 S_B\\\n";
    CStateDiagram d;
    std::string error;
    ASSERT_TRUE(Build(iod, "S1N2V1\nS2N1V1\n", d, error)) << error;
    const std::string dot = ToDot(d, CDetail::Actions);
    // The quote is escaped, so the injected "];evil->x" stays inside the label string.
    EXPECT_NE(dot.find("label=\"1 A\\\"];evil->x[label=\\\"\\l\""), std::string::npos) << dot;
    EXPECT_NE(dot.find("label=\"2 B\\\\\\l\""), std::string::npos) << dot;
    EXPECT_NE(dot.find("label=\"In\\\"put\\\\N\""), std::string::npos) << dot;
    // Every quote that is not escaped opens or closes a string: an even count.
    int quotes = 0;
    // An escaped character is skipped together with its backslash, so only quotes that are not
    // escaped are counted.
    for (size_t i = 0; i < dot.size(); ++i) {
        if (dot[i] == '\\') {
            ++i;
            continue;
        }
        if (dot[i] == '"') ++quotes;
    }
    EXPECT_EQ(quotes % 2, 0);
}

TEST(StateDiagram, MissingOrUnusableTypeFilesAreRefused) {
    CStateDiagram d;
    std::string error;
    // The .iod file is checked before the .str file, so its path appears in the message.
    EXPECT_FALSE(LoadDiagram("/nonexistent-dir", "Belt", d, error));
    EXPECT_NE(error.find("/nonexistent-dir/Belt.iod"), std::string::npos) << error;
    // The slash makes the name refused before any path is built.
    EXPECT_FALSE(LoadDiagram("/tmp", "../etc/x", d, error));
    EXPECT_NE(error.find("not a type name"), std::string::npos) << error;
}

}  // namespace
}  // namespace rn::diagram
