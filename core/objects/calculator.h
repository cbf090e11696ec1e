// The expression calculator: the text steps behind the output functions
// "Parse", "Calculate" and "ExpressionCheck" (core/objects/function_table.h).
//
// The calculator keeps all its state in five string data objects, the
// operands of its unit: 1 key, 2 expression, 3 pending operation, 4 result,
// 5 display. Inside these texts a negative number carries a leading "m"
// instead of "-", so that "-" always means subtraction in the expression;
// the display shows "-".
//
// The functions below work on plain texts and are exposed for tests; they
// own nothing and may be called from any thread.
#pragma once

#include <string>

namespace rn {

// Result codes of the calculator steps.
enum CalculatorCode : int {
    kCalcDone = 11,
    kCalcError = 12,
    kCalcWrongOperand = 13,
    kCalcNoReduction = 14,   // also: command not known to Calculate
    kCalcDivideByZero = 15,
    kCalcUndefined = 17,
};

extern const char* const kTextDivideByZero;   // "Cannot divide by 0"
extern const char* const kTextUndefined;      // "Undefined result"
extern const char* const kTextWrongOperand;   // "Wrong operand"
extern const char* const kTextClearEntry;     // "Clear (CE) to continue"
extern const char* const kTextReset;          // "Reset (C) to continue"

// The class "Parse" command 1 gives a key text (1 digit or point, 2 empty,
// 3 additive, 4 multiplicative, 5 function, 6 "=", 7 "g", 8 "c", 9 "#",
// 11 "?", 15 anything else).
int KeyClass(const std::string& key);
// The pending operation for the user, operator first ("12+" gives "+12").
std::string PendingText(std::string expression);
// Reduces the last term of `expression` (which ends with the operator just
// entered) together with a pending addition or subtraction.
int ReduceAdditive(std::string& expression, std::string& result);
// Reduces only the last multiplicative term of `expression`.
int ReduceMultiplicative(std::string& expression, std::string& result);
// "%": the last operand taken as a percentage of the text before it.
int Percent(std::string& expression, std::string& result);
int Reciprocal(std::string& text);
int SquareRoot(std::string& text);
// A number as the calculator writes it ("%.15g"), negative with a leading "m".
std::string CalcNumberText(double value);
// The number of a text, a leading "m" read as "-" (C library rules).
double CalcNumber(const std::string& text);

}  // namespace rn
