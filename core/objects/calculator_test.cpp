/*
 * Exercises the calculator through its three output functions on a unit of five string test data
 * objects, in operand order key, expression, pending, result, display. Table cases set all five
 * texts, run one command and check every text and the return code afterwards; PendingText is also
 * checked on its own. KeyedSequences replays whole key strings with a small state machine that
 * picks the Parse and Calculate commands for each key, so the steps run in the order a running
 * calculator calls them.
 */
#include "core/objects/calculator.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/objects/function_table.h"
#include "core/objects/function_test_support.h"

namespace rn {
namespace {

using testing::CTestData;
using testing::CTestUnit;

// The five calculator operands in a unit, as string data objects.
class Calculator : public ::testing::Test {
protected:
    // The channel order makes operand 1 the key and operand 5 the display, matching the
    // calculator's operand numbers.
    Calculator() {
        for (const char* name : {"Key", "Expression", "Pending", "Result", "Display"})
            m_Data.push_back(std::make_unique<CTestData>(name, kTypeDAT, "string", ""));
        std::vector<CItem*> channels;
        for (auto& data : m_Data) channels.push_back(data.get());
        m_Unit = std::make_unique<CTestUnit>("Calc", channels);
    }

    // Each text is cleared first so the new value replaces whatever an earlier case left.
    void Set(const std::string& key, const std::string& expression, const std::string& pending,
             const std::string& result, const std::string& display) {
        const std::string texts[] = {key, expression, pending, result, display};
        for (int i = 0; i < 5; ++i) {
            m_Data[i]->ClearData();
            m_Data[i]->SetDataFromText(texts[i]);
        }
    }
    // Operands are counted from 1, as in the calculator.
    std::string Text(int operand) const { return m_Data[operand - 1]->Text(); }
    // All calls share one state slot; the calculator functions leave their slot parameter unused.
    int Call(OutputFunction function, int command) { return function(m_Unit.get(), command, m_State); }

    std::vector<std::unique_ptr<CTestData>> m_Data;
    std::unique_ptr<CTestUnit> m_Unit;
    FunctionStateSlot m_State;
};

TEST_F(Calculator, CalculateSteps) {
    struct Case {
        const char* name;
        const char* key;
        const char* expression;
        const char* pending;
        const char* result;
        const char* display;
        int command;
        int code;
        const char* expressionAfter;
        const char* pendingAfter;
        const char* resultAfter;
        const char* displayAfter;
    };
    // Example, "= reduces product and sum": expression "2+3*" with display "4" and key "=" becomes
    // "2+3*4=", which reduces to 2 + 3*4 = 14; the expression is cleared, and pending, taken
    // before reducing, is "+3*4".
    const Case cases[] = {
        {"multiplication keeps a pending addition", "*", "2+", "", "2", "3", 6, 11, "2+3*", "+2", "2", "3"},
        {"= reduces product and sum", "=", "2+3*", "+2", "2", "4", 5, 11, "", "+3*4", "14", "14"},
        {"first operator", "+", "", "", "0", "12", 5, 11, "12+", "+12", "12", "12"},
        {"chained operator", "+", "12+", "+12", "12", "3", 5, 11, "15+", "+12+3", "15", "15"},
        {"product then sum", "+", "2*", "*2", "2", "3", 5, 11, "6+", "+2*3", "6", "6"},
        {"division by zero", "=", "8/", "/8", "8", "0", 5, 12, "8/", "/0", "8", "Cannot divide by 0"},
        {"negative division by zero", "=", "m8/", "/m8", "m8", "0", 5, 12, "m8/", "/0", "m8",
         "Cannot divide by 0"},
        {"division by zero in a product", "*", "8/", "/8", "8", "0", 6, 12, "8/0*", "*8/0", "8",
         "Cannot divide by 0"},
        {"zero plus zero", "+", "0+", "+0", "0", "0", 5, 12, "0+", "+0+0", "0", "Undefined result"},
        {"zero times zero", "=", "0*", "*0", "0", "0", 5, 12, "0*", "*0", "0", "Undefined result"},
        {"negative result", "=", "2-", "-2", "2", "5", 5, 11, "", "-5", "m3", "-3"},
        {"negative display operand", "=", "2+", "+2", "2", "-5", 5, 11, "", "+m5", "m3", "-3"},
        {"trailing zeros dropped", "=", "1+", "+1", "1", "2.50", 5, 11, "", "+2.5", "3.5", "3.5"},
        {"15 digits", "=", "1/", "/1", "1", "3", 5, 11, "", "/3", "0.333333333333333",
         "0.333333333333333"},
        {"reciprocal", "i", "", "", "0", "4", 12, 11, "0.25", "", "0", "0.25"},
        {"reciprocal of zero", "i", "", "", "0", "0", 12, 12, "", "", "0", "Cannot divide by 0"},
        {"square root", "j", "2+", "+2", "2", "16", 12, 11, "2+4", "+2", "2", "4"},
        {"square root of a negative", "j", "", "", "0", "-9", 12, 13, "", "", "0", "Wrong operand"},
        {"percent", "%", "200+", "+200", "200", "5", 12, 11, "200+10", "+200", "200", "10"},
        {"digit replaces 0", "7", "", "", "0", "0", 7, 11, "", "", "0", "7"},
        {"digit appended", "3", "", "", "0", "12", 7, 11, "", "", "0", "123"},
        {"digit to a negative", "2", "", "", "0", "-4", 7, 11, "", "", "0", "-42"},
        {"point after 0", ".", "", "", "0", "0", 7, 11, "", "", "0", "0."},
        {"second point ignored", ".", "", "", "0", "1.5", 7, 11, "", "", "0", "1.5"},
        {"backspace", "g", "", "", "0", "123", 8, 11, "", "", "0", "12"},
        {"sign of 0", "#", "", "", "0", "0", 9, 11, "", "", "0", "0"},
        {"sign of 5", "#", "", "", "0", "5", 9, 11, "", "", "0", "-5"},
        {"sign of -5", "#", "", "", "0", "-5", 9, 11, "", "", "0", "5"},
        {"repeat", "=", "", "+2", "14", "14", 10, 11, "", "+2", "16", "16"},
        {"CE message", "5", "1+", "+1", "1", "2", 3, 11, "1+", "+1", "1", "Clear (CE) to continue"},
        {"C message", "5", "1+", "+1", "1", "2", 4, 11, "1+", "+1", "1", "Reset (C) to continue"},
        {"clear entry", "c", "1+", "+1", "1", "2", 13, 11, "1+", "+1", "1", "0"},
        {"clear all", "c", "1+", "+1", "1", "2", 15, 11, "", "", "0", "0"},
        {"operator replaced", "*", "5+", "+5", "5", "5", 14, 11, "5*", "+5", "5", "5"},
        {"operator on an empty expression", "-", "", "", "0", "7", 14, 11, "7-", "", "0", "7"},
        {"no operator to replace", "-", "5", "", "0", "7", 14, 11, "5", "", "0", "7"},
        {"nothing", "x", "1+", "+1", "1", "2", 1, 11, "1+", "+1", "1", "2"},
        {"unknown command", "x", "1+", "+1", "1", "2", 99, 14, "1+", "+1", "1", "2"},
    };
    // Error cases expect the expression unchanged but the pending text already rewritten, since
    // Calculate sets pending before it reduces.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Set(c.key, c.expression, c.pending, c.result, c.display);
        EXPECT_EQ(Call(Calculate, c.command), c.code);
        EXPECT_EQ(Text(1), "") << "the key is always consumed";
        EXPECT_EQ(Text(2), c.expressionAfter);
        EXPECT_EQ(Text(3), c.pendingAfter);
        EXPECT_EQ(Text(4), c.resultAfter);
        EXPECT_EQ(Text(5), c.displayAfter);
    }
}

TEST_F(Calculator, ParseAndExpressionCheck) {
    struct Case {
        const char* key;
        int keyClass;
    };
    // "1+" is class 1 because digits are tested first; classes follow from containment, not
    // equality.
    const Case classes[] = {{"12", 1}, {".", 1}, {"", 2},  {"+", 3},  {"-", 3},  {"*", 4},
                            {"/", 4},  {"=", 6}, {"i", 5}, {"j", 5},  {"%", 5},  {"c", 8},
                            {"g", 7},  {"#", 9}, {"?", 11}, {"x", 15}, {"1+", 1}};
    for (const Case& c : classes) {
        SCOPED_TRACE(std::string("key '") + c.key + "'");
        Set(c.key, "", "", "0", "5");
        EXPECT_EQ(Call(Parse, 1), c.keyClass);
        EXPECT_EQ(Text(1), c.key) << "Parse does not consume the key";
    }
    // Parse 2 resets the display to "0" and returns 15; Parse 3 derives pending "+12" from
    // expression "12+" and returns 2; any other command returns 15.
    Set("", "12+", "", "0", "5");
    EXPECT_EQ(Call(Parse, 2), 15);
    EXPECT_EQ(Text(5), "0");
    EXPECT_EQ(Call(Parse, 3), 2);
    EXPECT_EQ(Text(3), "+12");
    EXPECT_EQ(Call(Parse, 7), 15);

    // ExpressionCheck answers only command 1: 1 for the non-empty "12+", 0 once emptied; command 2
    // gives 9.
    EXPECT_EQ(Call(ExpressionCheck, 1), 1);
    EXPECT_EQ(Call(ExpressionCheck, 2), 9);
    Set("", "", "", "0", "5");
    EXPECT_EQ(Call(ExpressionCheck, 1), 0);
}

TEST_F(Calculator, OperandsMustBeDataObjects) {
    FunctionStateSlot state;
    // A null unit has no data operands, so each function returns 0.
    EXPECT_EQ(Calculate(nullptr, 5, state), 0);
    EXPECT_EQ(Parse(nullptr, 1, state), 0);
    EXPECT_EQ(ExpressionCheck(nullptr, 1, state), 0);
    // Four operands only: the display is missing.
    CTestUnit shortUnit("Short", {m_Data[0].get(), m_Data[1].get(), m_Data[2].get(), m_Data[3].get()});
    // Calculate and Parse need the display and return 0; ExpressionCheck reads only the
    // expression, so it still answers, here 0 because the fixture's expression text is empty.
    EXPECT_EQ(Calculate(&shortUnit, 7, state), 0);
    EXPECT_EQ(Parse(&shortUnit, 1, state), 0);
    EXPECT_EQ(ExpressionCheck(&shortUnit, 1, state), 1 - 1 + (Text(2).empty() ? 0 : 1));
    // A parameter is a data object by class but not by type code.
    CTestData parameter("P", kTypePAR, "string", "1");
    CTestUnit parameterUnit("PU", {m_Data[0].get(), &parameter});
    // Operand 2 is a parameter, so ExpressionCheck finds no expression and returns 0.
    EXPECT_EQ(ExpressionCheck(&parameterUnit, 1, state), 0);
}

// An expression ending in an operator shows it first, a trailing "*" after an addition shows the
// addition ("2+3*" gives "+2"), a lone number gives nothing, and a trailing "=" is dropped.
TEST(CalculatorTexts, PendingText) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},         {"12+", "+12"},  {"3*", "*3"},   {"3*4", "*4"},   {"2+34", "+34"},
        {"2+3*", "+2"},   {"5", ""},       {"2+34=", "+34"}, {"3*4=", "*4"}, {"m2-", "-m2"},
    };
    for (const auto& [expression, pending] : cases) {
        SCOPED_TRACE(expression);
        EXPECT_EQ(PendingText(expression), pending);
    }
}

// Keys entered one after the other, driven the way the calculator's state
// machine drives the functions (examples/calculator): a digit after an
// operator or a result starts a new number, a second operator replaces the
// first, "=" right after an operator repeats the last operation, and after
// an error only "c" is taken.
TEST_F(Calculator, KeyedSequences) {
    struct Case {
        const char* keys;
        const char* display;
        const char* result;
        const char* pending;
    };
    const Case cases[] = {
        {"12+3=", "15", "15", "+3"},
        {"2+3*4=", "14", "14", "+3*4"},
        {"2*3+4=", "10", "10", "+4"},
        {"7-9=", "-2", "m2", "-9"},
        {"1.5*2=", "3", "3", "*2"},
        {"5+-3=", "2", "2", "-3"},
        {"1/3=", "0.333333333333333", "0.333333333333333", "/3"},
        {"2+==", "6", "6", "+2"},
        {"8/0=", "Cannot divide by 0", "8", "/0"},
        {"8/0=5", "Reset (C) to continue", "8", "/0"},
        {"8/0=c", "0", "0", ""},
        {"0+0+", "Undefined result", "0", "+0+0"},
        {"3.10+1=", "4.1", "4.1", "+1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        // Each sequence starts from command 15, which sets display and result to "0" and empties
        // expression and pending.
        Set("", "", "", "", "");
        Call(Calculate, 15);
        // kFresh: the next digit starts a new number, Parse 2 clearing the display first; kNumber:
        // a number is being typed; kError: only "c" (class 8) clears, any other key shows the
        // reset message.
        enum { kFresh, kNumber, kError } state = kFresh;
        for (const char* p = c.keys; *p; ++p) {
            m_Data[0]->SetDataFromText(std::string(1, *p));
            const int keyClass = Call(Parse, 1);
            if (state == kError) {
                if (keyClass == 8) {
                    Call(Calculate, 15);
                    state = kFresh;
                } else {
                    Call(Calculate, 4);
                }
                continue;
            }
            int code = 11;
            switch (keyClass) {
                case 1:
                    if (state == kFresh) Call(Parse, 2);
                    Call(Calculate, 7);
                    state = kNumber;
                    break;
                case 3:
                case 6:
                    // After a number, "+", "-" or "=" reduce (command 5); right after an operator,
                    // "+" or "-" replaces it (14) and "=" repeats the last operation (10). In
                    // "2+==", "2+2=" gives 4, then "4+2=" gives 6; in "5+-3=", "5+" becomes "5-"
                    // and the result is 2.
                    if (state == kNumber) code = Call(Calculate, 5);
                    else code = Call(Calculate, keyClass == 3 ? 14 : 10);
                    state = kFresh;
                    break;
                case 4:
                    // After a number "*" and "/" go to command 6; otherwise they replace the last
                    // operator.
                    code = Call(Calculate, state == kNumber ? 6 : 14);
                    state = kFresh;
                    break;
                case 8: Call(Calculate, 15); state = kFresh; break;
                // Other classes, such as "?", only consume the key through command 1.
                default: Call(Calculate, 1); break;
            }
            // Codes 12 (kCalcError) and 13 (kCalcWrongOperand) enter the error state, as in "8/0="
            // and "0+0+".
            if (code == 12 || code == 13) state = kError;
        }
        // Texts are checked in their stored forms: the display with "-", the result with "m", e.g.
        // "7-9=" gives "-2" and "m2".
        EXPECT_EQ(Text(5), c.display);
        EXPECT_EQ(Text(4), c.result);
        EXPECT_EQ(Text(3), c.pending);
    }
}

}  // namespace
}  // namespace rn
