/*
 * Implements the calculator's text arithmetic and the three output functions that drive it. Parse,
 * ExpressionCheck and Calculate fetch the unit's string data operands, return 0 when any operand
 * they need is not a data object, and otherwise read and rewrite their texts. Calculate puts the
 * display in "m" form, appends it and the key to the expression, hands the text to ReduceAdditive,
 * ReduceMultiplicative, Percent, Reciprocal or SquareRoot, and writes result, pending, expression
 * and display back, the display through MToMinus. Arithmetic reads and writes numbers only through
 * CalcNumber and CalcNumberText, so every stored number has the same form.
 */
#include "core/objects/calculator.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/model/attributes.h"
#include "core/objects/data.h"
#include "core/objects/function_table.h"

namespace rn {

const char* const kTextDivideByZero = "Cannot divide by 0";
const char* const kTextUndefined = "Undefined result";
const char* const kTextWrongOperand = "Wrong operand";
const char* const kTextClearEntry = "Clear (CE) to continue";
const char* const kTextReset = "Reset (C) to continue";

namespace {

constexpr const char* kOperators = "+-*/";
constexpr const char* kAdditive = "+-";
constexpr const char* kMultiplicative = "*/";

enum Operand { kKey = 1, kExpression = 2, kPending = 3, kResult = 4, kDisplay = 5 };

bool Contains(const std::string& text, const char* chars) {
    return text.find_first_of(chars) != std::string::npos;
}

bool EndsWithOneOf(const std::string& text, const char* chars) {
    return !text.empty() && std::string_view(chars).find(text.back()) != std::string_view::npos;
}

// Position of the last of `chars` in `text` when it is above 0, else npos.
size_t LastAbove0(const std::string& text, const char* chars) {
    const size_t at = text.find_last_of(chars);
    return at == 0 ? std::string::npos : at;
}

// Only position 0 is touched, so a negative number can join an expression without its sign being
// read as subtraction: "-5" gives "m5".
std::string MinusToM(std::string text) {
    if (!text.empty() && text[0] == '-') text[0] = 'm';
    return text;
}

std::string MToMinus(std::string text) {
    if (!text.empty() && text[0] == 'm') text[0] = '-';
    return text;
}

// x op y for one of "+-*/"; false for a division by zero, which would give
// an infinity (or NaN) the display cannot show.
bool Apply(char op, double x, double y, double& t) {
    switch (op) {
        case '*': t = x * y; return true;
        case '+': t = x + y; return true;
        case '-': t = x - y; return true;
        default:
            if (y == 0) return false;
            t = x / y;
            // A quotient above DBL_MAX, e.g. 1e300 / 1e-10, is reported as a division by zero too.
            return !(t > DBL_MAX);
    }
}

// The calculator's operands: data objects (type code 15) of the unit.
C_DAT* DataOperand(CItem* unit, int number) {
    if (!OperandIs(unit, number, kTypeDAT)) return nullptr;
    return dynamic_cast<C_DAT*>(OperandOf(unit, number));
}

std::string TextOf(C_DAT* data) { return data ? data->GetDataString() : std::string(); }

}  // namespace

// At most 15 significant digits are kept, so 1/3 is written "0.333333333333333" and 3.0 as "3"; -3
// becomes "m3".
std::string CalcNumberText(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.15g", value);
    return MinusToM(text);
}

double CalcNumber(const std::string& text) { return std::atof(MToMinus(text).c_str()); }

// Keys are tested by containment and in this order, so a key holding any digit is class 1 whatever
// else it holds ("1+" gives 1).
int KeyClass(const std::string& key) {
    if (key.empty()) return 2;
    if (Contains(key, "0123456789.")) return 1;
    if (Contains(key, "+-")) return 3;
    if (Contains(key, "*/")) return 4;
    if (Contains(key, "=")) return 6;
    if (Contains(key, "ij%")) return 5;
    if (Contains(key, "c")) return 8;
    if (Contains(key, "g")) return 7;
    if (Contains(key, "#")) return 9;
    if (Contains(key, "?")) return 11;
    return 15;
}

// Works on its own copy. When the expression ends in "*" or "/", the text after the last "+" or
// "-" is cut, so the addition waiting behind the product is shown: "2+3*" becomes "2+" and gives
// "+2". An expression ending in an operator shows it in front ("12+" gives "+12"); otherwise the
// last additive term ("2+34" gives "+34") or, with no additive operator, the last multiplicative
// one ("3*4" gives "*4") is shown.
std::string PendingText(std::string e) {
    if (e.empty()) return std::string();
    std::string text;
    if (EndsWithOneOf(e, kMultiplicative)) {
        const size_t at = LastAbove0(e, kAdditive);
        if (at != std::string::npos) e.erase(at + 1);
    }
    if (EndsWithOneOf(e, kAdditive)) {
        text = e.back() + e.substr(0, e.size() - 1);
    } else if (LastAbove0(e, kAdditive) == std::string::npos) {
        if (EndsWithOneOf(e, kMultiplicative)) {
            text = e.back() + e.substr(0, e.size() - 1);
        } else {
            const size_t at = LastAbove0(e, kMultiplicative);
            if (at != std::string::npos) text = e.substr(at);
        }
    } else {
        text = e.substr(e.find_last_of(kAdditive));
    }
    if (!text.empty() && text.back() == '=') text.pop_back();
    return text;
}

// Needs `e` to end with the key just entered. The last operator is applied to the last two
// operands, then an addition or subtraction further left is folded in: "2+3*4=" gives right "4",
// op1 "*", left "3", op0 "+", base "2", so t = 2 + 12 = 14. Unless the key is "=", `e` becomes the
// result and the key, e.g. "12+3+" becomes "15+". With no operator before the key, `result` takes
// the lone operand.
int ReduceAdditive(std::string& e, std::string& result) {
    if (e.empty()) return kCalcNoReduction;
    std::string b = e.substr(0, e.size() - 1);
    size_t at = b.find_last_of(kOperators);
    if (at == std::string::npos) {
        result = b;
        return kCalcNoReduction;
    }
    const char op1 = b[at];
    const std::string right = b.substr(at + 1);
    b.erase(at);
    // Only an operator at position 0 was found: the step counts as done with `e` and `result` left
    // as they were.
    if (b.empty()) return kCalcDone;
    char op0 = 0;
    std::string left;
    at = LastAbove0(b, kOperators);
    if (at != std::string::npos) {
        op0 = b[at];
        left = b.substr(at + 1);
        b.erase(at);
    } else {
        left = b;
        b.clear();
    }
    // Two literal "0" operands give "Undefined result" for every operator, "0+0" included.
    if (left == "0" && right == "0") return kCalcUndefined;
    double t = 0;
    if (!Apply(op1, CalcNumber(left), CalcNumber(right), t)) return kCalcDivideByZero;
    if (op0 == '+') t = CalcNumber(b) + t;
    if (op0 == '-') t = CalcNumber(b) - t;
    result = CalcNumberText(t);
    if (e.back() != '=') e = result + e.back();
    return kCalcDone;
}

// Folds the last "*" or "/" term into one number and keeps what is before it: "2*3*" becomes "6*",
// "2+3*4*" becomes "2+12*". `result` is set only when no addition or subtraction remains in front,
// as the whole value is not known yet.
int ReduceMultiplicative(std::string& e, std::string& result) {
    if (e.empty()) return kCalcNoReduction;
    std::string h = e.substr(0, e.size() - 1);
    size_t at = h.find_last_of(kMultiplicative);
    if (at == std::string::npos) {
        if (!Contains(h, kAdditive)) result = h;
        return kCalcNoReduction;
    }
    const char op = h[at];
    const std::string right = h.substr(at + 1);
    h.erase(at);
    std::string left;
    at = LastAbove0(h, kOperators);
    if (at != std::string::npos) {
        left = h.substr(at + 1);
        h.erase(at + 1);
    } else {
        left = h;
        h.clear();
    }
    double t = 0;
    if (!Apply(op, CalcNumber(left), CalcNumber(right), t)) return kCalcDivideByZero;
    const std::string p = CalcNumberText(t);
    if (!Contains(h, kAdditive)) result = p;
    e = h + p + e.back();
    return kCalcDone;
}

// Expects the display operand already appended: "200+5" gives 200 * 0.01 * 5 = 10, `result` "10"
// and `e` "200+10", keeping the operator for the next reduction.
int Percent(std::string& e, std::string& result) {
    const size_t at = LastAbove0(e, kOperators);
    if (at == std::string::npos) {
        // No base to take the percentage of: the percentage is 0 and the
        // expression stays as it is.
        result = "0";
        return kCalcDone;
    }
    const std::string s = e.substr(0, at);
    const char op = e[at];
    const double t = CalcNumber(s) * 0.01 * CalcNumber(e.substr(at + 1));
    result = CalcNumberText(t);
    e = s + op + result;
    return kCalcDone;
}

int Reciprocal(std::string& x) {
    if (x.empty()) return kCalcDivideByZero;
    const double n = CalcNumber(x);
    if (!(std::fabs(n) >= DBL_MIN)) return kCalcDivideByZero;
    x = CalcNumberText(1 / n);
    return kCalcDone;
}

int SquareRoot(std::string& x) {
    // A leading "m" marks a negative number in these texts; the n < 0 check also catches a plain
    // "-".
    if (!x.empty() && x[0] == 'm') return kCalcWrongOperand;
    const double n = CalcNumber(x);
    if (n < 0) return kCalcWrongOperand;
    x = CalcNumberText(std::sqrt(n));
    return kCalcDone;
}

int32_t Parse(CItem* unit, int32_t command, FunctionStateSlot&) {
    C_DAT* key = DataOperand(unit, kKey);
    C_DAT* expression = DataOperand(unit, kExpression);
    C_DAT* pending = DataOperand(unit, kPending);
    C_DAT* display = DataOperand(unit, kDisplay);
    if (!key || !expression || !pending || !display) return 0;
    switch (command) {
        case 1: return KeyClass(TextOf(key));
        case 2: display->SetDataFromText("0"); return 15;
        case 3: pending->SetDataFromText(PendingText(TextOf(expression))); return 2;
        default: return 15;
    }
}

int32_t ExpressionCheck(CItem* unit, int32_t command, FunctionStateSlot&) {
    C_DAT* expression = DataOperand(unit, kExpression);
    if (!expression) return 0;
    if (command != 1) return 9;
    return TextOf(expression).empty() ? 0 : 1;
}

int32_t Calculate(CItem* unit, int32_t command, FunctionStateSlot&) {
    C_DAT* keyData = DataOperand(unit, kKey);
    C_DAT* expressionData = DataOperand(unit, kExpression);
    C_DAT* pendingData = DataOperand(unit, kPending);
    C_DAT* resultData = DataOperand(unit, kResult);
    C_DAT* displayData = DataOperand(unit, kDisplay);
    // With any operand missing, 0 is returned and the key is not consumed; every other path clears
    // the key at the end.
    if (!keyData || !expressionData || !pendingData || !resultData || !displayData) return 0;

    const std::string key = TextOf(keyData);
    std::string expression = TextOf(expressionData);
    const std::string pending = TextOf(pendingData);
    std::string result = TextOf(resultData);
    // Converted once here so the display can be appended to the expression; showDisplay converts
    // back, so the user sees "-".
    std::string display = MinusToM(TextOf(displayData));
    auto showDisplay = [&](const std::string& text) {
        displayData->SetDataFromText(MToMinus(text));
    };
    int code = kCalcDone;

    switch (command) {
        case 1: break;
        case 3: showDisplay(kTextClearEntry); break;
        case 4: showDisplay(kTextReset); break;
        case 5: {
            // Trailing zeros after a point are dropped before the number joins the expression,
            // e.g. "2.50" becomes "2.5".
            if (display.find('.') != std::string::npos) {
                const size_t last = display.find_last_not_of('0');
                display.erase(last == std::string::npos ? 0 : last + 1);
            }
            expression += display + key;
            // Pending is written from the unreduced expression, so it changes even when the
            // reduction then fails.
            pendingData->SetDataFromText(PendingText(expression));
            switch (ReduceAdditive(expression, result)) {
                case kCalcDone:
                    resultData->SetDataFromText(result);
                    showDisplay(result);
                    if (key == "=")
                        expressionData->ClearData();
                    else
                        expressionData->SetDataFromText(expression);
                    break;
                case kCalcNoReduction:
                    // No operator before the key: for "12+" the first operand becomes the result;
                    // with "=" the expression is stored without it ("5=" as "5"). The code stays
                    // kCalcDone, so kCalcNoReduction never reaches the caller here.
                    if (expression.find('=') == std::string::npos) {
                        expressionData->SetDataFromText(expression);
                        resultData->SetDataFromText(result);
                    } else {
                        expression.pop_back();
                        expressionData->SetDataFromText(expression);
                    }
                    break;
                case kCalcDivideByZero:
                    showDisplay(kTextDivideByZero);
                    code = kCalcError;
                    break;
                case kCalcUndefined:
                    showDisplay(kTextUndefined);
                    code = kCalcError;
                    break;
            }
            break;
        }
        case 6: {
            expression += display + key;
            // Stored before reducing, unlike command 5, so after a failed division the expression
            // keeps the new operator, e.g. "8/0*".
            expressionData->SetDataFromText(expression);
            pendingData->SetDataFromText(PendingText(expression));
            switch (ReduceMultiplicative(expression, result)) {
                case kCalcDone:
                    resultData->SetDataFromText(result);
                    showDisplay(result);
                    expressionData->SetDataFromText(expression);
                    break;
                case kCalcNoReduction:
                    resultData->SetDataFromText(result);
                    break;
                case kCalcDivideByZero:
                    showDisplay(kTextDivideByZero);
                    code = kCalcError;
                    break;
            }
            break;
        }
        case 7: {
            // A second point is ignored, "0" is replaced by the first digit and a lone point
            // becomes "0."; digits go after the "m", so "-4" with "2" gives "-42".
            if (key == "." && display.find('.') != std::string::npos) break;
            if (display == "0") display.clear();
            display += key;
            if (display == ".") display = "0.";
            if (display.empty()) display = "0";
            showDisplay(display);
            break;
        }
        case 8:
            if (!display.empty()) display.pop_back();
            showDisplay(display);
            break;
        case 9:
            if (display != "0") {
                if (!display.empty() && display[0] == 'm')
                    display.erase(0, 1);
                else
                    display.insert(0, "m");
            }
            showDisplay(display);
            break;
        case 10: {
            // Repeats the last operation on the result: "14", "+2" and "=" form "14+2=", giving
            // 16. Pending is not rewritten, so another "=" adds 2 again.
            std::string repeat = result + pending + key;
            if (ReduceAdditive(repeat, result) == kCalcDone) {
                resultData->SetDataFromText(result);
                showDisplay(result);
            }
            expressionData->ClearData();
            break;
        }
        case 12: {
            const char function = key.empty() ? '\0' : key[0];
            if (function == '%') {
                expression += display;
                Percent(expression, result);
                showDisplay(result);
                expressionData->SetDataFromText(expression);
            } else if (function == 'i' || function == 'j') {
                // On success the new operand is appended, e.g. "2+" and the root of "16" give
                // "2+4"; a reciprocal error returns kCalcError, a root error kCalcWrongOperand.
                const int r = function == 'i' ? Reciprocal(display) : SquareRoot(display);
                if (r == kCalcDone) {
                    expressionData->SetDataFromText(expression + display);
                    showDisplay(display);
                } else if (function == 'i') {
                    showDisplay(kTextDivideByZero);
                    code = kCalcError;
                } else {
                    showDisplay(kTextWrongOperand);
                    code = kCalcWrongOperand;
                }
            }
            break;
        }
        case 13: showDisplay("0"); break;
        case 14:
            // An empty expression starts from the display ("7" and "-" give "7-"), a trailing
            // operator is swapped ("5+" becomes "5*"), and any other expression stays.
            if (expression.empty()) {
                if (!display.empty()) expressionData->SetDataFromText(display + key);
            } else if (EndsWithOneOf(expression, kOperators)) {
                expression.pop_back();
                expression += key;
                expressionData->SetDataFromText(expression);
            }
            break;
        case 15:
            showDisplay("0");
            resultData->SetDataFromText("0");
            expressionData->ClearData();
            pendingData->ClearData();
            break;
        default: code = kCalcNoReduction; break;
    }
    keyData->ClearData();
    return code;
}

}  // namespace rn
