/*
 * Translates between the readable form of a state machine type and its type files. Parse tokenizes
 * each line and hands it to a Parser, which fills a CTypeDecl line by line. Only after the last
 * line does it resolve names to 1-based indexes and value texts to numbers, so a declaration may
 * follow its uses. Build writes the .iod and .str texts from a resolved CTypeDecl, checking each
 * state's program against what the run-time's compiler makes of it. FromType and FromMonitorType
 * go the other way for loaded types, and Print writes a CTypeDecl back as readable text.
 */
#include "vfsm/vfsm_lang.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <map>
#include <set>

#include "core/files/state_program.h"
#include "core/files/vfsm_type.h"
#include "core/model/attributes.h"

namespace rn::vfsm {

// Gives "FILE:LINE:COLUMN: error: TEXT", for example "Lamp.vfsm:3:8: error: unknown object
// 'Bell'"; every severity other than Error prints as a warning.
std::string FormatDiagnostic(const std::string& file, const CDiagnostic& d) {
    return file + ":" + std::to_string(d.m_Pos.m_Line) + ":" + std::to_string(d.m_Pos.m_Column) +
           ": " + (d.m_Severity == CSeverity::Error ? "error" : "warning") + ": " + d.m_Text;
}

// ---- value texts ----------------------------------------------------------

namespace {

// Item texts first..last, each cut to what follows its first blank, or an empty text when it has
// no blank. The position in the result is the value, with position 0 standing for `first`.
std::vector<std::string> Texts(int first, int last) {
    std::vector<std::string> texts;
    for (int i = first; i <= last; ++i) {
        std::string t = GetItemText(i);
        const size_t blank = t.find(' ');
        texts.push_back(blank == std::string::npos ? std::string() : t.substr(blank + 1));
    }
    return texts;
}

// Type codes that share one table of value texts.
bool IsCounter(int type) { return type == kTypeTI || type == kTypeCNT || type == kTypeECNT; }
bool IsDataState(int type) {
    return type == kTypeNO || type == kTypeNI || type == kTypePAR || type == kTypeDAT || type == kTypeUDC;
}

}  // namespace

// The texts of the values an input can test on an object of the given type, indexed by value. The
// tables are built once on first use, and an unlisted type gets an empty table, so only numbers
// resolve for it. In the literal table index 0 is empty, so "OFF" is value 1.
const std::vector<std::string>& KeyTexts(int type) {
    static const std::vector<std::string> none;
    static const std::vector<std::string> di = Texts(kTextDigitalInValues, kTextDigitalInValues + 2);
    static const std::vector<std::string> dout = Texts(kTextDigitalOutValues, kTextDigitalOutValues + 1);
    static const std::vector<std::string> counter = Texts(kTextCounterStates, kTextCounterStates + 5);
    static const std::vector<std::string> alarm = Texts(kTextAlarmStates, kTextAlarmStates + 5);
    static const std::vector<std::string> swip = Texts(kTextSwitchpointStates, kTextSwitchpointStates + 5);
    static const std::vector<std::string> data = Texts(kTextDataStates, kTextDataStates + 5);
    static const std::vector<std::string> str{"", "OFF", "INIT", "MATCH", "NOMATCH", "DEF", "ERROR"};
    if (type == kTypeDI) return di;
    if (type == kTypeDO) return dout;
    if (IsCounter(type)) return counter;
    if (type == kTypeAL) return alarm;
    if (type == kTypeSWIP) return swip;
    if (IsDataState(type)) return data;
    if (type == kTypeSTR) return str;
    return none;
}

// The texts of the values or commands an output can write to an object of the given type, indexed
// as in KeyTexts. The literal table again leaves index 0 empty, so "Off" is 1 and "On" is 2.
const std::vector<std::string>& OutputTexts(int type) {
    static const std::vector<std::string> none;
    static const std::vector<std::string> dout = Texts(kTextDigitalOutValues, kTextDigitalOutValues + 1);
    static const std::vector<std::string> counter = Texts(kTextCounterCommands, kTextCounterCommands + 7);
    static const std::vector<std::string> alarm = Texts(kTextAlarmCommands, kTextAlarmCommands + 5);
    static const std::vector<std::string> swip{"", "Off", "On", "Spec_LimitLow", "Spec_LimitHigh"};
    static const std::vector<std::string> str = Texts(kTextStringCommands, kTextStringCommands + 4);
    static const std::vector<std::string> no = Texts(kTextNumOutCommands, kTextNumOutCommands + 3);
    static const std::vector<std::string> udc = Texts(kTextUdcCommands, kTextUdcCommands + 3);
    if (type == kTypeDO) return dout;
    if (IsCounter(type)) return counter;
    if (type == kTypeAL) return alarm;
    if (type == kTypeSWIP) return swip;
    if (type == kTypeSTR) return str;
    if (type == kTypeNO) return no;
    if (type == kTypeUDC) return udc;
    return none;
}

namespace {

// Byte-by-byte comparison that ignores ASCII case, so "High" matches "HIGH"; texts of different
// lengths never match.
bool SameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The value of a text in `texts` (case-insensitive), or -1.
int ValueOfText(const std::vector<std::string>& texts, const std::string& text) {
    // The lowest index wins when two entries match. Empty entries are skipped, so a gap in a table
    // never matches anything.
    for (size_t i = 0; i < texts.size(); ++i)
        if (!texts[i].empty() && SameText(texts[i], text)) return static_cast<int>(i);
    return -1;
}

// Characters that may appear in an unquoted name or number; any other character must be quoted or
// is punctuation.
bool IsPlainChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '$';
}

// Words the parser treats as keywords; a name equal to one of them is printed in quotes so it is
// not read back as the keyword. The match is case-sensitive, so "Type" stays plain.
const std::set<std::string>& Keywords() {
    static const std::set<std::string> k{"type", "object", "input", "output", "command", "state",
                                         "entry", "exit", "clear", "stop", "on", "do", "program",
                                         "no", "is", "not", "initially", "monitor"};
    return k;
}

// True when the name can be printed bare and read back as one Name token: not empty, not a keyword
// and made only of plain characters. "Push button" fails on its blank and is quoted.
bool IsPlainName(const std::string& name) {
    if (name.empty() || Keywords().count(name)) return false;
    for (char c : name)
        if (!IsPlainChar(c)) return false;
    return true;
}

// Puts a backslash before each quote and backslash, the escapes Tokenize undoes by taking the
// character after a backslash as it stands.
std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// An empty name comes out as two quotes, which Tokenize reads back as an empty String token, the
// form the parser takes for a gap in the input or output table.
std::string NameText(const std::string& name) { return IsPlainName(name) ? name : Quoted(name); }

// ---- lexer ------------------------------------------------------------------

enum class TokKind { Name, String, Number, Punct, End };

// One lexical item; `pos` is the 1-based line and column of its first character, and `number`
// holds a value only for Number tokens.
struct Token {
    TokKind kind = TokKind::End;
    std::string text;
    CPos pos;
    long long number = 0;
};

// Tokens of one line; a lexical error stops the line with a diagnostic.
bool Tokenize(const std::string& line, int lineNo, std::vector<Token>& tokens,
              std::vector<CDiagnostic>& diags) {
    // Scans left to right. On success the list ends with an End token placed one column past the
    // line, so errors at the end of a line point there. On a lexical error the tokens gathered so
    // far stay in `tokens` and false is returned.
    size_t i = 0;
    auto at = [&](size_t k) { return k < line.size() ? line[k] : '\0'; };
    while (i < line.size()) {
        const char c = line[i];
        const CPos pos{lineNo, static_cast<int>(i) + 1};
        // A carriage return counts as a blank, so files with CRLF line ends read the same.
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        // '#' starts a comment that runs to the end of the line, but only outside quotes, since a
        // quoted text is consumed whole below.
        if (c == '#') break;
        if (c == '"') {
            std::string text;
            size_t k = i + 1;
            bool closed = false;
            while (k < line.size()) {
                // A backslash takes the next character literally, so an escaped quote does not
                // close the text. A backslash at the very end is kept, and the text then stays
                // unclosed.
                if (line[k] == '\\' && k + 1 < line.size()) {
                    text += line[k + 1];
                    k += 2;
                    continue;
                }
                if (line[k] == '"') {
                    closed = true;
                    break;
                }
                text += line[k++];
            }
            if (!closed) {
                diags.push_back({pos, CSeverity::Error, "unterminated text"});
                return false;
            }
            tokens.push_back({TokKind::String, text, pos, 0});
            i = k + 1;
            continue;
        }
        // The two-character signs are tried before the single ones, so "->" never splits into '-'
        // and '>'; a '>' on its own is not accepted at all.
        if (c == '-' && at(i + 1) == '>') {
            tokens.push_back({TokKind::Punct, "->", pos, 0});
            i += 2;
            continue;
        }
        if (c == ':' && at(i + 1) == '=') {
            tokens.push_back({TokKind::Punct, ":=", pos, 0});
            i += 2;
            continue;
        }
        if (c == '&' || c == '|' || c == ',' || c == '=') {
            tokens.push_back({TokKind::Punct, std::string(1, c), pos, 0});
            ++i;
            continue;
        }
        // A sign counts only when a digit follows, so "-5" starts a number while a lone '-' falls
        // through to the unexpected-character error.
        const bool sign = (c == '-' || c == '+') && std::isdigit(static_cast<unsigned char>(at(i + 1)));
        if (sign || IsPlainChar(c)) {
            size_t k = i + (sign ? 1 : 0);
            while (k < line.size() && IsPlainChar(line[k])) ++k;
            std::string text = line.substr(i, k - i);
            // A run is a number only when every character after the sign is a digit: "12" and
            // "-12" are numbers, while "12a" and "1.5" are names.
            bool number = text.size() > (sign ? 1u : 0u);
            for (size_t j = sign ? 1 : 0; j < text.size(); ++j)
                if (!std::isdigit(static_cast<unsigned char>(text[j]))) number = false;
            if (number) {
                // Accumulation stops as soon as the value passes INT_MAX, so a long run of digits
                // cannot overflow the long long. Both "2147483648" and "-2147483648" are refused,
                // since the check comes before the sign is applied.
                long long v = 0;
                for (size_t j = sign ? 1 : 0; j < text.size(); ++j) {
                    v = v * 10 + (text[j] - '0');
                    if (v > INT_MAX) break;
                }
                if (v > INT_MAX) {
                    diags.push_back({pos, CSeverity::Error, "number out of range: " + text});
                    return false;
                }
                // Only a leading '-' negates: "+7" gives 7, while the token's text keeps the sign.
                tokens.push_back({TokKind::Number, text, pos, c == '-' ? -v : v});
            } else if (sign) {
                // A signed run that holds letters, such as "-5x", is an error rather than a name.
                diags.push_back({pos, CSeverity::Error, "bad number: " + text});
                return false;
            } else {
                tokens.push_back({TokKind::Name, text, pos, 0});
            }
            i = k;
            continue;
        }
        diags.push_back({pos, CSeverity::Error, std::string("unexpected character '") + c + "'"});
        return false;
    }
    tokens.push_back({TokKind::End, "", {lineNo, static_cast<int>(line.size()) + 1}, 0});
    return true;
}

// ---- parser -------------------------------------------------------------------

class Parser {
public:
    // Fills the caller's CTypeDecl and diagnostics list. Parse feeds it every line in order
    // through Line and then calls Resolve once.
    Parser(CTypeDecl& out, std::vector<CDiagnostic>& diags) : m_Out(out), m_Diags(diags) {}

    // Handles one line; a list holding only End is a blank or comment line and is skipped. Any
    // line holding "->" anywhere is taken as a transition, so the keyword dispatch runs only for
    // lines without it.
    void Line(std::vector<Token> tokens) {
        m_Tok = std::move(tokens);
        m_At = 0;
        if (Peek().kind == TokKind::End) return;
        const Token& first = Peek();
        if (first.kind == TokKind::Name && !IsTransitionLine()) {
            const std::string& k = first.text;
            if (k == "type") return TypeLine();
            if (k == "object") return ObjectLine();
            if (k == "input") return InputLine();
            if (k == "output") return OutputLine();
            if (k == "command") return CommandLine();
            if (k == "state") return StateLine();
            if (k == "entry" || k == "exit" || k == "clear" || k == "stop" || k == "on" ||
                k == "program" || k == "no")
                return ClauseLine();
        }
        // Transition lines land here whatever their first token is; every other line that gets
        // this far is an error.
        if (IsTransitionLine()) return ClauseLine();
        Error(first.pos, "expected a declaration (type, object, input, output, command, state) "
                         "or a state's clause, found '" + first.text + "'");
    }

private:
    // Looking past the end yields the End token, which Tokenize always appends, so no index goes
    // out of range.
    const Token& Peek(size_t ahead = 0) const {
        const size_t k = std::min(m_At + ahead, m_Tok.size() - 1);
        return m_Tok[k];
    }
    // Never steps past End, so taking at the end keeps returning End. The returned reference stays
    // valid until the next Line replaces m_Tok.
    const Token& Take() {
        const Token& t = Peek();
        if (m_At < m_Tok.size() - 1) ++m_At;
        return t;
    }
    bool IsPunct(const char* p) const { return Peek().kind == TokKind::Punct && Peek().text == p; }
    bool IsWord(const char* w) const { return Peek().kind == TokKind::Name && Peek().text == w; }
    // Scans the whole line regardless of the cursor, so it gives the same answer before and after
    // tokens are taken.
    bool IsTransitionLine() const {
        for (const Token& t : m_Tok)
            if (t.kind == TokKind::Punct && t.text == "->") return true;
        return false;
    }
    // Every parse error also marks the parse as failed. Parsing goes on, so later lines still get
    // their own messages.
    void Error(CPos pos, std::string text) {
        m_Diags.push_back({pos, CSeverity::Error, std::move(text)});
        m_Failed = true;
    }
    std::string Describe(const Token& t) const {
        return t.kind == TokKind::End ? "the end of the line" : "'" + t.text + "'";
    }
    bool Expect(const char* punct) {
        if (IsPunct(punct)) {
            Take();
            return true;
        }
        Error(Peek().pos, std::string("expected '") + punct + "', found " + Describe(Peek()));
        return false;
    }
    bool ExpectWord(const char* word) {
        if (IsWord(word)) {
            Take();
            return true;
        }
        Error(Peek().pos, std::string("expected '") + word + "', found " + Describe(Peek()));
        return false;
    }
    // Accepts a bare name or a quoted text. The quoted form lets a name hold blanks or match a
    // keyword, and "" gives the empty name used for gaps.
    bool Name(std::string& name, CPos& pos, const char* what) {
        const Token& t = Peek();
        if (t.kind == TokKind::Name || t.kind == TokKind::String) {
            name = t.text;
            pos = t.pos;
            Take();
            return true;
        }
        Error(t.pos, std::string("expected ") + what + ", found " + Describe(t));
        return false;
    }
    bool Ref(CNameRef& ref, const char* what) { return Name(ref.m_Name, ref.m_Pos, what); }
    // Every declaration must use up its line, and a stray token after a complete declaration is an
    // error; callers that test the result drop the declaration.
    bool AtEnd() {
        if (Peek().kind == TokKind::End) return true;
        Error(Peek().pos, "unexpected " + Describe(Peek()) + " at the end of the line");
        return false;
    }
    // A number or a value text; texts are resolved later against the object.
    bool Value(Token& value) {
        // Names are kept as unresolved tokens because a value text's meaning depends on the
        // object's type. That type is known only once Resolve has matched the object's name,
        // possibly to an object declared further down.
        const Token& t = Peek();
        if (t.kind == TokKind::Number || t.kind == TokKind::Name) {
            value = Take();
            return true;
        }
        Error(t.pos, "expected a value (a number or a value text), found " + Describe(t));
        return false;
    }

    // Takes the optional "monitor" word, which switches inputs and outputs to the bare-name
    // dialect and forbids objects. m_Pos first holds the keyword's position, then Name overwrites
    // it with the name's.
    void TypeLine() {
        const CPos pos = Take().pos;
        if (m_SawType) return Error(pos, "a second 'type' line; a file holds one type");
        m_SawType = true;
        m_Out.m_Pos = pos;
        if (!Name(m_Out.m_Name, m_Out.m_Pos, "the type's name")) return;
        if (IsWord("monitor")) {
            Take();
            m_Out.m_Monitor = true;
        }
        AtEnd();
    }
    // Only the first line before the type line is reported. Setting m_SawType keeps later lines
    // and Resolve quiet, and also makes a later 'type' line count as a second one.
    bool NeedType(CPos pos) {
        if (m_SawType) return true;
        Error(pos, "the file must start with 'type NAME'");
        m_SawType = true;  // one message is enough
        return false;
    }
    // object NAME TYPE ["TEXT"], where TYPE is a number taken as is or a keyword turned into its
    // code by TypeCodeOf. A result of 0 means the keyword is unknown, unless the word is the name
    // of code 0 itself.
    void ObjectLine() {
        const CPos pos = Take().pos;
        if (!NeedType(pos)) return;
        CObjectDecl o;
        o.m_Pos = pos;
        if (m_Out.m_Monitor) return Error(pos, "the monitor's dialect has no objects");
        if (!Name(o.m_Name, o.m_Pos, "the object's name")) return;
        const Token& kind = Peek();
        if (kind.kind == TokKind::Number) {
            o.m_Number = static_cast<int>(kind.number);
        } else if (kind.kind == TokKind::Name) {
            const int code = TypeCodeOf(kind.text);
            if (code == 0 && kind.text != TypeNameOf(0))
                return Error(kind.pos, "unknown object type '" + kind.text +
                                           "' (a type keyword such as DI or TI, or a number)");
            o.m_Number = code;
        } else {
            return Error(kind.pos, "expected the object's type (a keyword such as DI, or a number), found " +
                                       Describe(kind));
        }
        // The type token is consumed only once it has been accepted; the optional text that
        // follows must be in quotes.
        Take();
        if (Peek().kind == TokKind::String) o.m_Text = Take().text;
        if (!AtEnd()) return;
        m_Out.m_Objects.push_back(std::move(o));
    }
    // input NAME = OBJECT is [not] VALUE [initially] in the plain dialect, and input NAME
    // [initially] in the monitor's. A bare empty name is a gap that keeps the numbers of the
    // inputs after it.
    void InputLine() {
        const CPos pos = Take().pos;
        if (!NeedType(pos)) return;
        CInputDecl in;
        in.m_Pos = pos;
        if (!Name(in.m_Name, in.m_Pos, "the input's name")) return;
        if (in.m_Name.empty() && Peek().kind == TokKind::End) {  // a gap in the table
            m_Out.m_Inputs.push_back(std::move(in));
            return;
        }
        if (!m_Out.m_Monitor) {
            if (!Expect("=") || !Ref(in.m_Object, "the object's name") || !ExpectWord("is")) return;
            if (IsWord("not")) {
                Take();
                in.m_Negated = true;
            }
        }
        Token value;
        if (!m_Out.m_Monitor) {
            if (!Value(value)) return;
            in.m_KeyPos = value.pos;
        }
        if (IsWord("initially")) {
            Take();
            in.m_Initial = true;
        }
        if (!AtEnd()) return;
        // The index is taken before push_back, so it is the new input's position; Resolve later
        // fills m_Key from the queued token.
        if (!m_Out.m_Monitor) m_PendingKeys.push_back({m_Out.m_Inputs.size(), value});
        m_Out.m_Inputs.push_back(std::move(in));
    }
    // output NAME = OBJECT := VALUE, or a bare name in the monitor's dialect. Gaps and queuing
    // work as for inputs, with the value resolved against the object's output texts.
    void OutputLine() {
        const CPos pos = Take().pos;
        if (!NeedType(pos)) return;
        COutputDecl o;
        o.m_Pos = pos;
        if (!Name(o.m_Name, o.m_Pos, "the output's name")) return;
        if (o.m_Name.empty() && Peek().kind == TokKind::End) {  // a gap in the table
            m_Out.m_Outputs.push_back(std::move(o));
            return;
        }
        Token value;
        if (!m_Out.m_Monitor) {
            if (!Expect("=") || !Ref(o.m_Object, "the object's name") || !Expect(":=") || !Value(value))
                return;
            o.m_ValuePos = value.pos;
        }
        if (!AtEnd()) return;
        if (!m_Out.m_Monitor) m_PendingValues.push_back({m_Out.m_Outputs.size(), value});
        m_Out.m_Outputs.push_back(std::move(o));
    }
    // command NAME = NUMBER; the number must be a literal, because commands have no value texts.
    void CommandLine() {
        const CPos pos = Take().pos;
        if (!NeedType(pos)) return;
        CCommandDecl c;
        c.m_Pos = pos;
        if (!Name(c.m_Name, c.m_Pos, "the command's name") || !Expect("=")) return;
        if (Peek().kind != TokKind::Number)
            return Error(Peek().pos, "expected the command's number, found " + Describe(Peek()));
        c.m_Value = static_cast<int>(Take().number);
        if (!AtEnd()) return;
        m_Out.m_Commands.push_back(std::move(c));
    }
    // The state is kept even when its line is bad, with its name cleared. Later states keep their
    // numbers, and the clauses that follow still attach to it rather than to the state before.
    void StateLine() {
        const CPos pos = Take().pos;
        if (!NeedType(pos)) return;
        CStateDecl s;
        s.m_Pos = pos;
        if (!Name(s.m_Name, s.m_Pos, "the state's name") || !AtEnd()) {
            s.m_Name.clear();
        }
        m_Out.m_States.push_back(std::move(s));
    }
    // NAME, NAME, ...: the comma is taken inside the loop condition, so a trailing comma makes the
    // next Ref report the missing name.
    bool NameList(std::vector<CNameRef>& names, const char* what) {
        do {
            CNameRef r;
            if (!Ref(r, what)) return false;
            names.push_back(std::move(r));
        } while (IsPunct(",") && (Take(), true));
        return true;
    }
    // An OR of AND groups in which '&' binds tighter and there are no parentheses: "A & B | C"
    // gives {{A, B}, {C}}.
    bool Condition(CCondition& cond) {
        for (;;) {
            CConjunction all;
            for (;;) {
                CNameRef r;
                if (!Ref(r, "an input's name")) return false;
                all.push_back(std::move(r));
                if (!IsPunct("&")) break;
                Take();
            }
            cond.push_back(std::move(all));
            if (!IsPunct("|")) return true;
            Take();
        }
    }
    // Adds a clause to the most recent state. Only transition lines and the keywords entry, exit,
    // clear, stop, on, program and no reach here, so the last branch below handles "on".
    void ClauseLine() {
        const Token& first = Peek();
        if (!NeedType(first.pos)) return;
        if (m_Out.m_States.empty())
            return Error(first.pos, "a state's clause before the first 'state' line");
        CStateDecl& state = m_Out.m_States.back();
        CClause c;
        c.m_Pos = first.pos;
        if (IsTransitionLine()) {
            c.m_Kind = CClauseKind::Transition;
            // A line that starts with "->" has no condition; checking here gives a clearer message
            // than Condition's "expected an input's name".
            if (IsPunct("->")) return Error(first.pos, "a transition needs a condition before '->'");
            if (!Condition(c.m_Condition) || !Expect("->") || !Ref(c.m_Target, "the next state's name") ||
                !AtEnd())
                return;
        } else {
            const std::string k = Take().text;
            if (k == "program") {
                if (Peek().kind != TokKind::String)
                    return Error(Peek().pos, "expected the program text in quotes, found " + Describe(Peek()));
                // 'program' and 'no program' set the state's raw program rather than adding a
                // clause.
                if (state.m_Raw || state.m_NoProgram) return Error(c.m_Pos, "a second 'program' line for this state");
                state.m_Raw = Take().text;
                state.m_RawPos = c.m_Pos;
                AtEnd();
                return;
            }
            if (k == "no") {
                if (!ExpectWord("program") || !AtEnd()) return;
                state.m_NoProgram = true;
                state.m_RawPos = c.m_Pos;
                return;
            }
            if (k == "entry" || k == "exit") {
                c.m_Kind = k == "entry" ? CClauseKind::Entry : CClauseKind::Exit;
                if (!NameList(c.m_Names, "an output's name") || !AtEnd()) return;
            } else if (k == "clear") {
                c.m_Kind = CClauseKind::Clear;
                if (!NameList(c.m_Names, "an input's name") || !AtEnd()) return;
            } else if (k == "stop") {
                c.m_Kind = CClauseKind::Stop;
                // The optional number is kept as its written digits for Build's "B" code. A
                // negative number is not taken, so AtEnd reports it.
                if (Peek().kind == TokKind::Number && Peek().number >= 0) c.m_StopDigits = Take().text;
                if (!AtEnd()) return;
            } else {  // on COND do OUTPUTS
                c.m_Kind = CClauseKind::Action;
                if (!Condition(c.m_Condition) || !ExpectWord("do") ||
                    !NameList(c.m_Names, "an output's name") || !AtEnd())
                    return;
            }
        }
        state.m_Clauses.push_back(std::move(c));
    }

public:
    // Resolves names and value texts once the whole file is read.
    void Resolve() {
        // This runs after every line, so a missing type line is reported at 1:1. It is not
        // reported twice, because NeedType's message has already set m_SawType.
        if (!m_SawType) Error({1, 1}, "the file must start with 'type NAME'");
        // Reports each repeated non-empty name at its second use, naming the line of the first. It
        // maps each name to the 1-based position of its first declaration: inputs "Pressed", a gap
        // and "Released" give Pressed=1 and Released=3.
        auto unique = [&](const char* what, auto& list) {
            std::map<std::string, size_t> seen;
            for (size_t i = 0; i < list.size(); ++i) {
                const auto& d = list[i];
                if (d.m_Name.empty()) continue;
                auto [it, fresh] = seen.emplace(d.m_Name, i);
                if (!fresh)
                    Error(d.m_Pos, std::string(what) + " '" + d.m_Name + "' is already defined on line " +
                                       std::to_string(list[it->second].m_Pos.m_Line));
            }
            std::map<std::string, int> index;
            for (auto& [name, i] : seen) index[name] = static_cast<int>(i) + 1;
            return index;
        };
        const auto objects = unique("object", m_Out.m_Objects);
        const auto inputs = unique("input", m_Out.m_Inputs);
        const auto outputs = unique("output", m_Out.m_Outputs);
        const auto states = unique("state", m_Out.m_States);
        // Commands are only checked for repeats, since no clause refers to them.
        unique("command", m_Out.m_Commands);
        // An unknown name is reported and gets index 0, which no declaration has.
        auto resolve = [&](CNameRef& ref, const std::map<std::string, int>& index, const char* what) {
            auto it = index.find(ref.m_Name);
            if (it == index.end()) {
                Error(ref.m_Pos, std::string("unknown ") + what + " '" + ref.m_Name + "'");
                ref.m_Index = 0;
            } else {
                ref.m_Index = it->second;
            }
        };
        // The type code of a resolved object, or -1 for an unresolved one.
        auto objectType = [&](const CNameRef& ref) {
            return ref.m_Index ? m_Out.m_Objects[static_cast<size_t>(ref.m_Index - 1)].m_Number : -1;
        };
        // A number is used as written, without checking it against the table. A text is looked up
        // ignoring case. When it is missing, the error lists the known texts, unless the object
        // itself is unknown and already reported, and the value becomes 0.
        auto value = [&](const Token& t, const CNameRef& object, const std::vector<std::string>& texts,
                         const char* what) -> int {
            if (t.kind == TokKind::Number) return static_cast<int>(t.number);
            const int v = ValueOfText(texts, t.text);
            if (v < 0 && object.m_Index) {
                std::string known;
                for (const std::string& text : texts)
                    if (!text.empty()) known += (known.empty() ? "" : ", ") + text;
                Error(t.pos, std::string("'") + t.text + "' is not a " + what + " of object '" + object.m_Name +
                                 "'" + (known.empty() ? " (write a number)" : " (" + known + ", or a number)"));
            }
            return v < 0 ? 0 : v;
        };
        // The monitor's dialect has queued no values, since it has no objects.
        if (!m_Out.m_Monitor) {
            for (auto& [i, t] : m_PendingKeys) {
                CInputDecl& in = m_Out.m_Inputs[i];
                resolve(in.m_Object, objects, "object");
                in.m_Key = value(t, in.m_Object, KeyTexts(objectType(in.m_Object)), "value");
            }
            for (auto& [i, t] : m_PendingValues) {
                COutputDecl& o = m_Out.m_Outputs[i];
                resolve(o.m_Object, objects, "object");
                o.m_Value = value(t, o.m_Object, OutputTexts(objectType(o.m_Object)), "command or value");
            }
        }
        for (CStateDecl& s : m_Out.m_States) {
            // A raw program stands for all of its state's clauses, so the two cannot be mixed.
            if ((s.m_Raw || s.m_NoProgram) && !s.m_Clauses.empty())
                Error(s.m_RawPos, "a state with 'program' or 'no program' has no other clauses");
            for (CClause& c : s.m_Clauses) {
                // 'clear' names inputs, while entry, exit and action clauses name outputs;
                // conditions always name inputs.
                const bool namesInputs = c.m_Kind == CClauseKind::Clear;
                for (CNameRef& r : c.m_Names)
                    resolve(r, namesInputs ? inputs : outputs, namesInputs ? "input" : "output");
                for (CConjunction& all : c.m_Condition)
                    for (CNameRef& r : all) resolve(r, inputs, "input");
                if (c.m_Kind == CClauseKind::Transition) resolve(c.m_Target, states, "state");
            }
        }
    }
    bool Failed() const { return m_Failed; }

private:
    CTypeDecl& m_Out;
    std::vector<CDiagnostic>& m_Diags;
    // Tokens of the line being parsed, with m_At as the cursor into them.
    std::vector<Token> m_Tok;
    size_t m_At = 0;
    bool m_SawType = false;
    // Set by Error; lexical failures are tracked separately by Parse.
    bool m_Failed = false;
    std::vector<std::pair<size_t, Token>> m_PendingKeys;    // input index, key token
    std::vector<std::pair<size_t, Token>> m_PendingValues;  // output index, value token
};

}  // namespace

bool Parse(const std::string& text, CTypeDecl& out, std::vector<CDiagnostic>& diagnostics) {
    // Starts from an empty declaration, so nothing from an earlier parse remains in `out`;
    // diagnostics are appended, not cleared.
    out = CTypeDecl{};
    Parser parser(out, diagnostics);
    bool ok = true;
    size_t pos = 0;
    int lineNo = 0;
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        ++lineNo;
        std::vector<Token> tokens;
        // A line with a lexical error is not parsed at all, but the loop goes on, so every line's
        // errors are reported.
        if (Tokenize(text.substr(pos, end - pos), lineNo, tokens, diagnostics))
            parser.Line(std::move(tokens));
        else
            ok = false;
        pos = end + 1;
    }
    // Resolution runs even after errors, so unknown names and repeats are reported together with
    // the syntax errors.
    parser.Resolve();
    return ok && !parser.Failed();
}

// ---- printer ------------------------------------------------------------------

namespace {

// The text of a value, used only when reading it back gives the same value. The text must exist,
// be printable bare and be the first entry with that spelling, ignoring case. Otherwise the number
// is printed, as for a negative value or one past the table's end.
std::string ValueText(int value, const std::vector<std::string>& texts) {
    if (value >= 0 && static_cast<size_t>(value) < texts.size() && IsPlainName(texts[static_cast<size_t>(value)])) {
        // only when no other value has the same text
        if (ValueOfText(texts, texts[static_cast<size_t>(value)]) == value) return texts[static_cast<size_t>(value)];
    }
    return std::to_string(value);
}

// Comma-separated names in the form NameList reads.
std::string Names(const std::vector<CNameRef>& names) {
    std::string out;
    for (const CNameRef& r : names) out += (out.empty() ? "" : ", ") + NameText(r.m_Name);
    return out;
}

// The inverse of Condition: conjunctions joined by " | ", with the inputs within one joined by " &
// ".
std::string ConditionText(const CCondition& cond) {
    std::string out;
    for (const CConjunction& all : cond) {
        if (!out.empty()) out += " | ";
        for (size_t i = 0; i < all.size(); ++i) out += (i ? " & " : "") + NameText(all[i].m_Name);
    }
    return out;
}

// Pads with blanks up to `width`; a longer text is left whole.
std::string Pad(std::string text, size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

}  // namespace

// Writes the type line, then the objects, inputs, outputs and commands, each section after a blank
// line. Names are padded to the longest in their section so the rest lines up. Last comes each
// state with its program or its clauses in stored order.
std::string Print(const CTypeDecl& type) {
    std::string out = "type " + NameText(type.m_Name) + (type.m_Monitor ? " monitor" : "") + "\n";
    auto width = [](const auto& list) {
        size_t w = 0;
        for (const auto& d : list) w = std::max(w, NameText(d.m_Name).size());
        return w;
    };
    // Looks objects up by name rather than by index, so it also works when indexes were never
    // resolved; the first object with that name wins.
    auto objectType = [&](const CNameRef& ref) {
        for (const CObjectDecl& o : type.m_Objects)
            if (o.m_Name == ref.m_Name) return o.m_Number;
        return -1;
    };
    if (!type.m_Objects.empty()) {
        out += "\n";
        const size_t w = width(type.m_Objects);
        for (const CObjectDecl& o : type.m_Objects) {
            const char* keyword = TypeNameOf(o.m_Number);
            // The keyword is used only for a code inside the known range that has a non-empty
            // name; every other code, 0 among them, prints as a number.
            std::string kind = o.m_Number >= 1 && o.m_Number < kTypeCount && *keyword ? keyword
                                                                                      : std::to_string(o.m_Number);
            std::string line = "object " + Pad(NameText(o.m_Name), w) + " " + kind;
            if (!o.m_Text.empty()) {
                std::string text = o.m_Text;
                // Underscores become blanks again, undoing Build's change of blanks to
                // underscores, and the kind is padded to four columns so the texts line up.
                std::replace(text.begin(), text.end(), '_', ' ');
                line = "object " + Pad(NameText(o.m_Name), w) + " " + Pad(kind, 4) + " " + Quoted(text);
            }
            out += line + "\n";
        }
    }
    if (!type.m_Inputs.empty()) {
        out += "\n";
        const size_t w = width(type.m_Inputs);
        for (const CInputDecl& in : type.m_Inputs) {
            // Monitor inputs and gaps have nothing after the name, so they are not padded and
            // carry no trailing blanks.
            std::string line = "input " + (type.m_Monitor || in.m_Name.empty() ? NameText(in.m_Name) : Pad(NameText(in.m_Name), w));
            if (!type.m_Monitor && !in.m_Name.empty())
                line += " = " + NameText(in.m_Object.m_Name) + " is " + (in.m_Negated ? "not " : "") +
                        ValueText(in.m_Key, KeyTexts(objectType(in.m_Object)));
            if (in.m_Initial) line += " initially";
            out += line + "\n";
        }
    }
    if (!type.m_Outputs.empty()) {
        out += "\n";
        const size_t w = width(type.m_Outputs);
        for (const COutputDecl& o : type.m_Outputs) {
            std::string line = "output " + (type.m_Monitor || o.m_Name.empty() ? NameText(o.m_Name) : Pad(NameText(o.m_Name), w));
            if (!type.m_Monitor && !o.m_Name.empty())
                line += " = " + NameText(o.m_Object.m_Name) + " := " +
                        ValueText(o.m_Value, OutputTexts(objectType(o.m_Object)));
            out += line + "\n";
        }
    }
    if (!type.m_Commands.empty()) {
        out += "\n";
        // A gap command is printed with an empty name.
        for (const CCommandDecl& c : type.m_Commands)
            out += "command " + NameText(c.m_Gap ? std::string() : c.m_Name) + " = " + std::to_string(c.m_Value) + "\n";
    }
    for (const CStateDecl& s : type.m_States) {
        out += "\nstate " + NameText(s.m_Name) + "\n";
        if (s.m_Raw) out += "  program " + Quoted(*s.m_Raw) + "\n";
        if (s.m_NoProgram) out += "  no program\n";
        for (const CClause& c : s.m_Clauses) {
            switch (c.m_Kind) {
                case CClauseKind::Entry: out += "  entry " + Names(c.m_Names) + "\n"; break;
                case CClauseKind::Exit: out += "  exit " + Names(c.m_Names) + "\n"; break;
                case CClauseKind::Clear: out += "  clear " + Names(c.m_Names) + "\n"; break;
                case CClauseKind::Stop:
                    out += "  stop" + (c.m_StopDigits.empty() ? std::string() : " " + c.m_StopDigits) + "\n";
                    break;
                case CClauseKind::Action:
                    out += "  on " + ConditionText(c.m_Condition) + " do " + Names(c.m_Names) + "\n";
                    break;
                case CClauseKind::Transition:
                    out += "  " + ConditionText(c.m_Condition) + " -> " + NameText(c.m_Target.m_Name) + "\n";
                    break;
            }
        }
    }
    return out;
}

// ---- builder --------------------------------------------------------------------

namespace {

// Each conjunction opens with `letter` and joins its input numbers with '&': {{1, 2}, {3}} with
// 'V' gives "V1&2V3".
std::string ConditionCode(const CCondition& cond, char letter) {
    std::string out;
    for (const CConjunction& all : cond) {
        out += letter;
        for (size_t i = 0; i < all.size(); ++i) out += (i ? "&" : "") + std::to_string(all[i].m_Index);
    }
    return out;
}

// The program of the clauses in the given order. With `canonical`: entry,
// exit, clear and stop first, then the input actions closed by an empty "A",
// then the transitions; the run-time reads that order as written.
enum class Order { Written, Canonical, Closed };

// The codes are E, X and C once per name, B followed by the stop digits, A once per output
// followed by a 'v' condition, and N with its target followed by a 'V' condition. For the Lamp
// type's state Off (entry LightOff, which is output 2; Pressed -> On, input 1 to state 2) this
// gives "S1E2N2V1".
std::string Program(int state, const std::vector<CClause>& clauses, Order order) {
    const bool canonical = order != Order::Written;
    std::string head = "S" + std::to_string(state), actions, transitions;
    for (const CClause& c : clauses) {
        std::string code;
        switch (c.m_Kind) {
            case CClauseKind::Entry:
            case CClauseKind::Exit:
            case CClauseKind::Clear: {
                const char letter = c.m_Kind == CClauseKind::Entry ? 'E' : c.m_Kind == CClauseKind::Exit ? 'X' : 'C';
                for (const CNameRef& r : c.m_Names) code += letter + std::to_string(r.m_Index);
                break;
            }
            case CClauseKind::Stop: code = "B" + c.m_StopDigits; break;
            case CClauseKind::Action:
                for (const CNameRef& r : c.m_Names) code += "A" + std::to_string(r.m_Index);
                code += ConditionCode(c.m_Condition, 'v');
                break;
            case CClauseKind::Transition:
                code = "N" + std::to_string(c.m_Target.m_Index) + ConditionCode(c.m_Condition, 'V');
                break;
        }
        // The written order puts every code straight after the head. The other orders sort each
        // clause into head, actions or transitions, keeping their order within each group.
        if (!canonical || c.m_Kind == CClauseKind::Entry || c.m_Kind == CClauseKind::Exit ||
            c.m_Kind == CClauseKind::Clear || c.m_Kind == CClauseKind::Stop)
            head += code;
        else if (c.m_Kind == CClauseKind::Action)
            actions += code;
        else
            transitions += code;
    }
    // The closing "A" goes only between actions and transitions; with either group empty there is
    // nothing to close.
    if (order == Order::Closed && !actions.empty() && !transitions.empty()) actions += "A";
    return head + actions + transitions;
}

// What the run-time does with a compiled program, without the groups and
// transitions that can never fire.
bool SameMeaning(const CStateProgram& a, const CStateProgram& b) {
    // Only groups with both conditions and outputs, and transitions with conditions, take part.
    // The remaining ones must match one by one in order, with equal targets, outputs and condition
    // masks.
    auto groups = [](const CStateProgram& p) {
        std::vector<const CInputActionGroup*> g;
        for (const CInputActionGroup& group : p.m_InputActions)
            if (!group.m_Conditions.empty() && !group.m_Outputs.empty()) g.push_back(&group);
        return g;
    };
    auto transitions = [](const CStateProgram& p) {
        std::vector<const CTransition*> t;
        for (const CTransition& tr : p.m_Transitions)
            if (!tr.m_Conditions.empty()) t.push_back(&tr);
        return t;
    };
    // The entry and exit lists, the cleared inputs and the stop flag must be exactly equal.
    if (a.m_Entry != b.m_Entry || a.m_Exit != b.m_Exit || a.m_ClearInputs != b.m_ClearInputs ||
        a.m_ChainStop != b.m_ChainStop)
        return false;
    const auto ga = groups(a), gb = groups(b);
    if (ga.size() != gb.size()) return false;
    for (size_t i = 0; i < ga.size(); ++i)
        if (ga[i]->m_Outputs != gb[i]->m_Outputs || ga[i]->m_Conditions != gb[i]->m_Conditions) return false;
    const auto ta = transitions(a), tb = transitions(b);
    if (ta.size() != tb.size()) return false;
    for (size_t i = 0; i < ta.size(); ++i)
        if (ta[i]->m_Target != tb[i]->m_Target || ta[i]->m_Conditions != tb[i]->m_Conditions) return false;
    return true;
}

// The compiled program the clauses mean, built without the program reader.
CStateProgram Intended(const std::vector<CClause>& clauses, int inputCount, int outputCount) {
    std::string plain;  // one clause at a time: each alone reads as meant
    CStateProgram p;
    // Masks have inputCount + 1 bits, so input n sets bit n; bit 0 belongs to no resolved name.
    p.m_ClearMask = CBitSet(inputCount + 1);
    // Sorts and removes repeats, so outputs 2, 1, 2 mean the same as 1, 2.
    auto sorted = [](std::vector<int>& v) {
        std::sort(v.begin(), v.end());
        v.erase(std::unique(v.begin(), v.end()), v.end());
    };
    auto mask = [&](const CConjunction& all) {
        CBitSet m(inputCount + 1);
        for (const CNameRef& r : all) m.Set(r.m_Index);
        return m;
    };
    for (const CClause& c : clauses) {
        switch (c.m_Kind) {
            case CClauseKind::Entry:
                for (const CNameRef& r : c.m_Names) p.m_Entry.push_back(r.m_Index);
                break;
            case CClauseKind::Exit:
                for (const CNameRef& r : c.m_Names) p.m_Exit.push_back(r.m_Index);
                break;
            case CClauseKind::Clear:
                for (const CNameRef& r : c.m_Names) p.m_ClearMask.Set(r.m_Index);
                break;
            case CClauseKind::Stop: p.m_ChainStop = true; break;
            case CClauseKind::Action: {
                CInputActionGroup g;
                for (const CNameRef& r : c.m_Names) g.m_Outputs.push_back(r.m_Index);
                sorted(g.m_Outputs);
                for (const CConjunction& all : c.m_Condition) g.m_Conditions.push_back(mask(all));
                p.m_InputActions.push_back(std::move(g));
                break;
            }
            case CClauseKind::Transition: {
                CTransition t;
                t.m_Target = c.m_Target.m_Index;
                for (const CConjunction& all : c.m_Condition) t.m_Conditions.push_back(mask(all));
                p.m_Transitions.push_back(std::move(t));
                break;
            }
        }
    }
    sorted(p.m_Entry);
    sorted(p.m_Exit);
    // Collects the cleared inputs from the mask in rising order, which also drops repeated names.
    for (int n = p.m_ClearMask.NextSet(0); n >= 0; n = p.m_ClearMask.NextSet(n + 1)) p.m_ClearInputs.push_back(n);
    (void)outputCount;
    return p;
}

// The program of the clauses: as written when the run-time reads it so,
// else in the canonical order, closing the input actions with an empty "A"
// only when that is needed. Nullopt when no order is read as meant.
std::optional<std::string> ProgramFor(int state, const std::vector<CClause>& clauses, int inputCount,
                                      int outputCount) {
    // The file's own order is tried first, so a program the run-time already reads as meant is
    // kept as written; the first order whose compiled form matches wins.
    const CStateProgram intended = Intended(clauses, inputCount, outputCount);
    for (Order order : {Order::Written, Order::Canonical, Order::Closed}) {
        std::string program = Program(state, clauses, order);
        if (SameMeaning(CStateProgram::Compile(program, inputCount, outputCount), intended)) return program;
    }
    return std::nullopt;
}

// The .iod fields are separated by blanks, so a name holding a blank, tab or line break would
// split into several fields.
bool WordOk(const std::string& word) {
    return !word.empty() && word.find_first_of(" \t\r\n") == std::string::npos;
}

}  // namespace

// Fills out.m_Iod and out.m_Str, reporting every problem found instead of stopping at the first,
// so both texts are complete even when the result is false.
bool Build(const CTypeDecl& type, CTypeFiles& out, std::vector<CDiagnostic>& diagnostics) {
    out = CTypeFiles{};
    bool ok = true;
    auto error = [&](CPos pos, std::string text) {
        diagnostics.push_back({pos, CSeverity::Error, std::move(text)});
        ok = false;
    };
    // Empty names pass here, because they mean gaps in the plain sections; the monitor's sections
    // refuse them separately.
    auto checkWord = [&](const std::string& name, CPos pos, const char* what) {
        if (!name.empty() && !WordOk(name))
            error(pos, std::string("the type files cannot hold a blank in a ") + what + " name: '" + name + "'");
    };
    if (type.m_States.empty()) error(type.m_Pos, "the type has no states");
    const int inputCount = static_cast<int>(type.m_Inputs.size());
    const int outputCount = static_cast<int>(type.m_Outputs.size());
    std::string& iod = out.m_Iod;
    // The monitor's .iod lists only the names, in three titled sections, each numbered from 1.
    if (type.m_Monitor) {
        iod = "// The monitor's own state machine, built by runnoch-vfsm from " + type.m_Name + ".vfsm.\n";
        auto section = [&](const char* title, const char* prefix, const auto& list, const char* what) {
            iod += std::string(title) + "\n";
            int n = 0;
            for (const auto& d : list) {
                checkWord(d.m_Name, d.m_Pos, what);
                if (d.m_Name.empty()) error(d.m_Pos, std::string("the monitor's type files cannot hold an empty ") + what + " name");
                std::string num = std::to_string(++n);
                // The number is right-aligned in four columns and each line ends with " 0": a
                // first input named Go gives "   1  I_Go 0".
                iod += std::string(4 - std::min<size_t>(4, num.size()), ' ') + num + "  " + prefix + d.m_Name + " 0\n";
            }
        };
        section("Inputs", "I_", type.m_Inputs, "input");
        section("Outputs", "O_", type.m_Outputs, "output");
        section("States", "S_", type.m_States, "state");
    } else {
        // Sections B, I, O and S follow in that order, with each line starting with its 1-based
        // number; section C is written only when commands exist.
        iod += "B\n";
        int n = 0;
        for (const CObjectDecl& o : type.m_Objects) {
            ++n;
            checkWord(o.m_Name, o.m_Pos, "object");
            if (o.m_Name.empty()) {
                iod += std::to_string(n) + "\n";
                continue;
            }
            std::string text = o.m_Text;
            // Blanks and tabs in the object's text become underscores, so the text stays one
            // field.
            std::replace(text.begin(), text.end(), ' ', '_');
            std::replace(text.begin(), text.end(), '\t', '_');
            iod += std::to_string(n) + " " + o.m_Name + " " + std::to_string(o.m_Number) +
                   (text.empty() ? "" : " " + text) + "\n";
        }
        iod += "\nI\n";
        n = 0;
        for (const CInputDecl& in : type.m_Inputs) {
            ++n;
            checkWord(in.m_Name, in.m_Pos, "input");
            if (in.m_Name.empty()) {
                iod += "0 - 0 0 0\n";  // counts as an input, fills none: a gap
                continue;
            }
            // The fields are the number, the name, the object's index, the key with '~' in front
            // when negated, and 1 or 0 for the initial value.
            iod += std::to_string(n) + " " + in.m_Name + " " + std::to_string(in.m_Object.m_Index) + " " +
                   (in.m_Negated ? "~" : "") + std::to_string(in.m_Key) + " " + (in.m_Initial ? "1" : "0") + "\n";
        }
        iod += "\nO\n";
        n = 0;
        for (const COutputDecl& o : type.m_Outputs) {
            ++n;
            checkWord(o.m_Name, o.m_Pos, "output");
            if (o.m_Name.empty()) {
                iod += std::to_string(n) + "\n";
                continue;
            }
            iod += std::to_string(n) + " " + o.m_Name + " " + std::to_string(o.m_Object.m_Index) + " " +
                   std::to_string(o.m_Value) + "\n";
        }
        iod += "\nS\n";
        n = 0;
        for (const CStateDecl& s : type.m_States) {
            ++n;
            checkWord(s.m_Name, s.m_Pos, "state");
            // State names get an "S_" prefix, and a nameless state is listed by its number only;
            // the Lamp type gets "1 S_Off" and "2 S_On".
            iod += std::to_string(n) + (s.m_Name.empty() ? "" : " S_" + s.m_Name) + "\n";
        }
        if (!type.m_Commands.empty()) {
            iod += "\nC\n";
            n = 0;
            for (const CCommandDecl& c : type.m_Commands) {
                ++n;
                checkWord(c.m_Name, c.m_Pos, "command");
                if (c.m_Gap || c.m_Name.empty()) {
                    iod += std::to_string(n) + "\n";
                    continue;
                }
                iod += std::to_string(n) + " C_" + c.m_Name + " " + std::to_string(c.m_Value) + "\n";
            }
        }
    }
    // ".str": line k is the program of state k + 1 (an empty line: none).
    for (size_t i = 0; i < type.m_States.size(); ++i) {
        const CStateDecl& s = type.m_States[i];
        const int number = static_cast<int>(i) + 1;
        // 'no program' writes an empty line, so the lines of later states keep their places.
        if (s.m_NoProgram) {
            out.m_Str += "\n";
            continue;
        }
        if (s.m_Raw) {
            const std::string& raw = *s.m_Raw;
            // A raw program is written as given, but it must open with "S" and this state's number
            // ("S2..." for state 2) and hold no line break.
            if (raw.empty() || raw[0] != 'S' || ReadLeadingNumber(std::string_view(raw).substr(1)) != number ||
                raw.find_first_of("\r\n") != std::string::npos)
                error(s.m_RawPos, "the program of state " + std::to_string(number) + " must start with \"S" +
                                      std::to_string(number) + "\" and be one line");
            out.m_Str += raw + "\n";
            continue;
        }
        const std::optional<std::string> built = ProgramFor(number, s.m_Clauses, inputCount, outputCount);
        // When no order reads as meant, the error is reported and the written order is still
        // emitted, so the output stays complete.
        if (!built)
            error(s.m_Pos, "the run-time would read the program of state '" + s.m_Name +
                               "' differently from what is written");
        const std::string program = built.value_or(Program(number, s.m_Clauses, Order::Written));
        // The run-time's line limit applies to the built program.
        if (program.size() > CVfsmType::kMaxLine)
            error(s.m_Pos, "the program of state '" + s.m_Name + "' is longer than a type file line may be (" +
                               std::to_string(CVfsmType::kMaxLine) + " characters)");
        out.m_Str += program + "\n";
    }
    return ok;
}

// ---- from type files --------------------------------------------------------------

namespace {

// Reads a program into clauses when it has the plain form (letters, numbers,
// "&"), numbers resolved to names. Nullopt otherwise.
std::optional<std::vector<CClause>> Clauses(const std::string& program, const CTypeDecl& type) {
    size_t i = 0;
    // Reads a run of digits at i into `text`. The run is accepted only when it is non-empty, has
    // no leading zero unless it is "0", and has at most eight digits, so std::stoi cannot
    // overflow.
    auto digits = [&](std::string& text) {
        const size_t start = i;
        while (i < program.size() && std::isdigit(static_cast<unsigned char>(program[i]))) ++i;
        text = program.substr(start, i - start);
        return !text.empty() && (text.size() == 1 || text[0] != '0') && text.size() < 9;
    };
    // Resolves a 1-based number to a name only when the entry exists, has a name, and no other
    // entry has the same name; a shared name would read back as its first holder.
    auto name = [](const auto& list, int n, CNameRef& ref) {
        if (n < 1 || static_cast<size_t>(n) > list.size()) return false;
        const std::string& nm = list[static_cast<size_t>(n - 1)].m_Name;
        if (nm.empty()) return false;
        for (size_t k = 0; k < list.size(); ++k)
            if (static_cast<int>(k) + 1 != n && list[k].m_Name == nm) return false;  // ambiguous
        ref.m_Name = nm;
        ref.m_Index = n;
        return true;
    };
    // Reads conjunctions prefixed by `letter` for as long as they follow. At least one is needed,
    // so an action or transition without a condition does not count as plain.
    auto condition = [&](char letter, CCondition& cond) {
        while (i < program.size() && program[i] == letter) {
            ++i;
            CConjunction all;
            for (;;) {
                std::string d;
                CNameRef r;
                if (!digits(d) || !name(type.m_Inputs, std::stoi(d), r)) return false;
                all.push_back(r);
                if (i < program.size() && program[i] == '&') {
                    ++i;
                    continue;
                }
                break;
            }
            cond.push_back(std::move(all));
        }
        return !cond.empty();
    };
    std::string d;
    // The program must open with "S" and a number, which is not compared with the state's number
    // here.
    if (program.empty() || program[0] != 'S') return std::nullopt;
    ++i;
    if (!digits(d)) return std::nullopt;
    std::vector<CClause> clauses;
    while (i < program.size()) {
        const char letter = program[i++];
        CClause c;
        switch (letter) {
            case 'E':
            case 'X':
            case 'C': {
                c.m_Kind = letter == 'E' ? CClauseKind::Entry : letter == 'X' ? CClauseKind::Exit : CClauseKind::Clear;
                CNameRef r;
                if (!digits(d)) return std::nullopt;
                if (!(letter == 'C' ? name(type.m_Inputs, std::stoi(d), r) : name(type.m_Outputs, std::stoi(d), r)))
                    return std::nullopt;
                // consecutive letters of one kind make one clause
                if (!clauses.empty() && clauses.back().m_Kind == c.m_Kind) {
                    clauses.back().m_Names.push_back(r);
                    continue;
                }
                c.m_Names.push_back(r);
                break;
            }
            case 'B':
                c.m_Kind = CClauseKind::Stop;
                // 'B' may stand alone or carry digits, which are kept as written for the Stop
                // clause.
                if (i < program.size() && std::isdigit(static_cast<unsigned char>(program[i])) && !digits(c.m_StopDigits))
                    return std::nullopt;
                break;
            case 'A': {
                c.m_Kind = CClauseKind::Action;
                // Steps back onto the 'A' just read, so the loop collects every consecutive
                // "A<n>": "A1A2v3" gives one action on outputs 1 and 2 when input 3 holds. A bare
                // 'A', such as a closing one, has no digits and fails.
                --i;
                while (i < program.size() && program[i] == 'A') {
                    ++i;
                    CNameRef r;
                    if (!digits(d) || !name(type.m_Outputs, std::stoi(d), r)) return std::nullopt;
                    c.m_Names.push_back(r);
                }
                if (!condition('v', c.m_Condition)) return std::nullopt;
                break;
            }
            case 'N': {
                c.m_Kind = CClauseKind::Transition;
                // 'N' names the target state, and a 'V' condition must follow.
                if (!digits(d) || !name(type.m_States, std::stoi(d), c.m_Target)) return std::nullopt;
                if (!condition('V', c.m_Condition)) return std::nullopt;
                break;
            }
            default: return std::nullopt;
        }
        clauses.push_back(std::move(c));
    }
    return clauses;
}

// The canonical closing "A": an "A" with nothing after it but transitions.
std::string WithoutClosingA(const std::string& program) {
    // Removes the 'A' of the first "AN": "S1A1v2AN3V4" becomes "S1A1v2N3V4".
    const size_t n = program.find("AN");
    if (n == std::string::npos) return program;
    return program.substr(0, n) + program.substr(n + 1);
}

// `programs` is indexed by state number with entry 0 unused, and a missing entry marks the state
// as having no program. Clauses are kept only when the text, as is or without its closing "A",
// reads as plain clauses that ProgramFor builds back to exactly the text read. Otherwise the text
// is kept raw, so Build writes the same program again.
void ReadPrograms(CTypeDecl& decl, const std::vector<std::optional<std::string>>& programs, int inputCount,
                  int outputCount) {
    for (size_t s = 0; s < decl.m_States.size(); ++s) {
        const int number = static_cast<int>(s) + 1;
        CStateDecl& state = decl.m_States[s];
        const std::optional<std::string>& program = static_cast<size_t>(number) < programs.size()
                                                        ? programs[static_cast<size_t>(number)]
                                                        : std::nullopt;
        if (!program) {
            state.m_NoProgram = true;
            continue;
        }
        bool readable = false;
        for (const std::string& text : {*program, WithoutClosingA(*program)}) {
            std::optional<std::vector<CClause>> clauses = Clauses(text, decl);
            if (!clauses) continue;
            // It must build to the same bytes, read as written.
            if (ProgramFor(number, *clauses, inputCount, outputCount) == *program) {
                state.m_Clauses = std::move(*clauses);
                readable = true;
                break;
            }
        }
        if (!readable) state.m_Raw = *program;
    }
}

}  // namespace

// Copies the loaded type's objects, inputs, outputs, state names and commands in their numbered
// order, so the type files' 1-based numbers carry over as positions; the programs are then read
// into clauses.
CTypeDecl FromType(const CVfsmType& type, const std::vector<CIodCommand>& commands) {
    CTypeDecl decl;
    decl.m_Name = type.Name();
    for (int n = 1; n <= type.AssocItemCount(); ++n) {
        const CAssocItemDef* a = type.AssocItem(n);
        decl.m_Objects.push_back({a->m_Name, a->m_Number, a->m_Text, {}});
    }
    for (int n = 1; n <= type.InputCount(); ++n) {
        const CInputDef* in = type.Input(n);
        CInputDecl d;
        d.m_Name = in->m_Name;
        d.m_Object.m_Index = in->m_AssocItem;
        const CAssocItemDef* a = type.AssocItem(in->m_AssocItem);
        // An input whose object number finds no object gets an empty object name but keeps the
        // number.
        d.m_Object.m_Name = a ? a->m_Name : "";
        d.m_Key = in->m_Key;
        d.m_Negated = in->m_Negated;
        d.m_Initial = type.InitialInput().Test(n);
        decl.m_Inputs.push_back(std::move(d));
    }
    for (int n = 1; n <= type.OutputCount(); ++n) {
        const COutputDef* o = type.Output(n);
        COutputDecl d;
        d.m_Name = o->m_Name;
        d.m_Object.m_Index = o->m_AssocItem;
        const CAssocItemDef* a = type.AssocItem(o->m_AssocItem);
        d.m_Object.m_Name = a ? a->m_Name : "";
        d.m_Value = o->m_Value;
        decl.m_Outputs.push_back(std::move(d));
    }
    std::vector<std::optional<std::string>> programs(static_cast<size_t>(type.StateCount()) + 1);
    for (int s = 1; s <= type.StateCount(); ++s) {
        CStateDecl d;
        d.m_Name = type.StateName(s);
        decl.m_States.push_back(std::move(d));
        // A state without program text stays nullopt and so becomes 'no program'.
        if (const std::string* p = type.ProgramText(s)) programs[static_cast<size_t>(s)] = *p;
    }
    // A command that is not filled is marked as a gap.
    for (const CIodCommand& c : commands) decl.m_Commands.push_back({c.m_Name, c.m_Value, !c.m_Filled, {}});
    ReadPrograms(decl, programs, type.InputCount(), type.OutputCount());
    return decl;
}

// Builds the monitor's declaration from name lists whose entry 0 is a placeholder. Skipping it
// puts name n at position n, and inputs and outputs carry names only.
CTypeDecl FromMonitorType(const std::string& name, const std::vector<std::string>& inputs,
                          const std::vector<std::string>& outputs, const std::vector<std::string>& states,
                          const std::vector<std::optional<std::string>>& programs) {
    CTypeDecl decl;
    decl.m_Name = name;
    decl.m_Monitor = true;
    for (size_t n = 1; n < inputs.size(); ++n) decl.m_Inputs.push_back({inputs[n], {}, 0, {}, false, false, {}});
    for (size_t n = 1; n < outputs.size(); ++n) decl.m_Outputs.push_back({outputs[n], {}, 0, {}, {}});
    for (size_t n = 1; n < states.size(); ++n) {
        CStateDecl d;
        d.m_Name = states[n];
        decl.m_States.push_back(std::move(d));
    }
    ReadPrograms(decl, programs, static_cast<int>(decl.m_Inputs.size()), static_cast<int>(decl.m_Outputs.size()));
    return decl;
}

}  // namespace rn::vfsm
