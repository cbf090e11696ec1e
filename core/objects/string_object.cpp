/*
 * Matches the text of an input data object against a POSIX extended regular expression and writes
 * the captured subexpressions to output objects. ReadConfig takes the input name, a pattern (a
 * quoted object name or an unquoted literal) and output names; Link resolves them and listens for
 * data changes on the input and the pattern object. Commands through SetValue run a small state
 * machine: OFF, INIT or DEF, then MATCH, NOMATCH or ERROR. Match runs only for patterns that
 * RefusalOf accepts. The pattern name and text are shared with attribute writes under
 * m_PatternMutex, and service mode can replace the reported value without changing the match
 * state.
 */
#include "core/objects/string_object.h"

#include <locale.h>
#include <regex.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <limits>
#include <optional>

#include "core/files/config_reader.h"
#include "core/model/number_text.h"
#include "core/model/rtdb.h"
#include "core/model/services.h"
#include "core/objects/data.h"

namespace rn {
namespace {

// Indexed by the match state value; GetStateName checks the range before indexing.
const char* const kStateNames[] = {"none", "OFF", "INIT", "MATCH", "NOMATCH", "DEF", "ERROR"};

// The character classification of the user's environment (LC_CTYPE ""),
// the other categories as the process had them. Made once; used per thread
// through uselocale, so matching never changes the locale of other threads.
locale_t MatchLocale() {
    // The static is built once, even with concurrent first calls. On any failure it is
    // locale_t(0), which CThreadLocale treats as "leave the thread locale alone". On success
    // newlocale takes over `base`, so only the failure path frees it.
    static const locale_t made = [] {
        locale_t base = duplocale(LC_GLOBAL_LOCALE);
        if (base == locale_t(0)) return locale_t(0);
        locale_t ctype = newlocale(LC_CTYPE_MASK, "", base);
        if (ctype == locale_t(0)) freelocale(base);
        return ctype;
    }();
    return made;
}

// Sets the calling thread's locale for its scope.
class CThreadLocale {
public:
    // uselocale returns the thread's previous locale, which the destructor restores; with
    // locale_t(0) nothing is switched or restored.
    explicit CThreadLocale(locale_t locale)
        : m_Old(locale != locale_t(0) ? uselocale(locale) : locale_t(0)) {}
    ~CThreadLocale() {
        if (m_Old != locale_t(0)) uselocale(m_Old);
    }
    CThreadLocale(const CThreadLocale&) = delete;
    CThreadLocale& operator=(const CThreadLocale&) = delete;

private:
    locale_t m_Old;
};

// Caps each partial count at 2^40, about 1.1e12, far above any limit a pattern is compared to.
uint64_t Saturate(uint64_t v) { return std::min<uint64_t>(v, uint64_t(1) << 40); }

// An estimate of the number of nodes the library builds for `p`: every atom
// counts once per copy its repetitions make ("{n,m}" copies it max(n,m)
// times, "{n,}" n+1 times, "+" twice). Nested bounded repetitions multiply,
// which is what makes a short pattern like "((a{1,255}){1,255}){1,255}"
// cost gigabytes to compile. Only an upper estimate; the syntax itself is
// left to regcomp.
uint64_t PatternCost(const std::string& p) {
    struct Frame {
        uint64_t total = 0;
        uint64_t last = 0;  // size of the last atom, for a following repetition
    };
    // One frame per open group; the bottom frame is the whole pattern and is never popped.
    std::vector<Frame> stack(1);
    const size_t n = p.size();
    auto atom = [&](uint64_t size) {
        stack.back().total = Saturate(stack.back().total + size);
        stack.back().last = size;
    };
    auto repeat = [&](uint64_t times) {
        Frame& f = stack.back();
        // With no preceding atom (the start, or just after '|') or a count of 0 or 1, a repetition
        // adds nothing.
        if (times <= 1 || f.last == 0) return;
        const uint64_t grown = Saturate(f.last * times);
        // The last atom's size is replaced by its repeated size. For "ab{3}", the total 2 becomes
        // 2 - 1 + 3 = 4.
        f.total = Saturate(f.total - f.last + grown);
        f.last = grown;
    };
    size_t i = 0;
    while (i < n) {
        const char c = p[i];
        if (c == '\\') {
            // An escaped pair is one atom; the escaped character is skipped.
            i += 2;
            atom(1);
        } else if (c == '[') {
            // A bracket expression: "]" right after "[" or "[^" is a member;
            // "[:", "[." and "[=" open a class, a collating element or an
            // equivalence class that ends at the matching ":]", ".]", "=]".
            size_t j = i + 1;
            if (j < n && p[j] == '^') ++j;
            if (j < n && p[j] == ']') ++j;
            while (j < n && p[j] != ']') {
                if (p[j] == '[' && j + 1 < n && (p[j + 1] == ':' || p[j + 1] == '.' || p[j + 1] == '=')) {
                    const char kind = p[j + 1];
                    size_t k = j + 2;
                    while (k + 1 < n && !(p[k] == kind && p[k + 1] == ']')) ++k;
                    j = k + 2;
                } else {
                    ++j;
                }
            }
            // An unterminated bracket runs j to the end, which ends the scan.
            i = j + 1;
            atom(1);
        } else if (c == '(') {
            stack.emplace_back();
            ++i;
        } else if (c == ')' && stack.size() > 1) {
            // A closed group becomes one atom of the enclosing frame, so a following bound
            // multiplies the whole group. For "(ab){3}", the group is 2 + 1 = 3 and costs 9.
            const uint64_t group = Saturate(stack.back().total + 1);
            stack.pop_back();
            atom(group);
            ++i;
        } else if (c == '|') {
            // Both alternatives add to the total; clearing `last` keeps a bound right after '|'
            // from multiplying the previous alternative.
            stack.back().last = 0;
            ++i;
        } else if (c == '+') {
            repeat(2);
            ++i;
        } else if (c == '*' || c == '?') {
            ++i;
        } else if (c == '{') {
            size_t j = i + 1;
            uint64_t low = 0, high = 0;
            bool digits = false, comma = false, highDigits = false;
            while (j < n && p[j] >= '0' && p[j] <= '9') low = Saturate(low * 10 + uint64_t(p[j++] - '0')), digits = true;
            if (j < n && p[j] == ',') {
                comma = true;
                ++j;
                while (j < n && p[j] >= '0' && p[j] <= '9')
                    high = Saturate(high * 10 + uint64_t(p[j++] - '0')), highDigits = true;
            }
            if (digits && j < n && p[j] == '}') {
                // "{2,5}" counts 5, "{3,}" counts 4 and "{4}" counts 4. A '{' without a digit and
                // a closing '}' counts as an ordinary atom.
                const uint64_t times = highDigits ? std::max(low, high) : (comma ? low + 1 : low);
                repeat(times);
                i = j + 1;
            } else {
                atom(1);
                ++i;
            }
        } else {
            atom(1);
            ++i;
        }
    }
    uint64_t total = 0;
    // Frames of groups never closed are still counted.
    for (const Frame& f : stack) total = Saturate(total + f.total);
    return total;
}

// Writes the text of one subexpression into an output, converted to the
// output's data type. Objects without data and data types without a
// conversion are skipped.
void WriteOutput(CItem* output, const std::string& text) {
    // Outputs that are not data objects are skipped.
    auto* data = dynamic_cast<C_DAT*>(output);
    if (data == nullptr) return;
    switch (data->PeekData().GetType()) {
        case kDtInt:
        case kDtLong: {
            // Read as the 32-bit long of the stored files: out-of-range
            // values saturate.
            const long long v = std::strtoll(text.c_str(), nullptr, 0);
            // strtoll with base 0 also reads "0x" hex and leading-0 octal. "5000000000" saturates
            // to 2147483647.
            data->SetDataLong(static_cast<int32_t>(std::clamp<long long>(
                v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max())));
            break;
        }
        case kDtUInt: {
            // A 32-bit unsigned value with its top bit set (which includes
            // every negative text) is skipped.
            const unsigned long long v = std::strtoull(text.c_str(), nullptr, 0);
            // "-1" through strtoull wraps to a value above the limit and is skipped.
            if (v <= 0x7FFFFFFFull) data->SetDataLong(static_cast<int32_t>(v));
            break;
        }
        case kDtFloat: data->SetDataFloat(static_cast<float>(std::strtod(text.c_str(), nullptr))); break;
        case kDtString: data->SetDataFromText(text); break;
        default: break;
    }
}

}  // namespace

C_STR::C_STR(const std::string& name) : CItem(name) {
    // The value is 0 before Link sets the state to OFF.
    m_Type = kTypeSTR;
    m_Value = 0;
}

C_STR::~C_STR() = default;

std::string C_STR::RefusalOf(const std::string& pattern) {
    if (pattern.size() > kMaxPatternLength) return "too long";
    // A back-reference makes the library backtrack, which can take time
    // exponential in the subject. Escaped pairs are skipped, so "\\1" (a
    // backslash, then a 1) is allowed; inside a bracket expression a
    // backslash is an ordinary character, and "[\1]" is refused all the same.
    for (size_t i = 0; i + 1 < pattern.size(); ++i) {
        if (pattern[i] != '\\') continue;
        // For example, "(a)\1" is refused.
        if (pattern[i + 1] >= '1' && pattern[i + 1] <= '9') return "back-reference";
        ++i;
    }
    if (PatternCost(pattern) > kMaxPatternCost) return "too large";
    return std::string();
}

bool C_STR::ReadConfig(const std::vector<std::string>& lines) {
    // The input and pattern lines are both required.
    if (lines.size() < 2) return false;
    bool failed = false;
    std::string input, patternName;
    std::optional<std::string> literal;
    std::vector<std::string> outputs;
    for (size_t position = 0; position < lines.size(); ++position) {
        const std::vector<std::string> words = SplitWords(lines[position]);
        if (words.size() < 3) {
            LogMessage('E', 20, words.empty() ? std::string() : words[0], m_Name);
            failed = true;
            continue;
        }
        const bool quoted = IsQuotedValue(words[2]);
        const std::string value = CleanValue(words[2]);
        if (position == 1) {
            if (quoted)
                patternName = value;
            else
                literal = value;
            continue;
        }
        if (!quoted) {
            LogMessage('E', 23, words[0], m_Name);
            failed = true;
            continue;
        }
        if (position == 0)
            input = value;
        else
            outputs.push_back(value);
    }
    // On failure nothing is assigned, so the previous configuration stays.
    if (failed) return false;
    m_InputName = input;
    m_OutputNames = std::move(outputs);
    // The pattern fields are shared with Match and the .IVa write, which take the same mutex.
    CMutexLock lock(m_PatternMutex);
    m_PatternName = patternName;
    // True when the pattern names an object; only then may a .IVa write replace the name.
    m_PatternConfigured = !literal;
    if (literal) {
        m_Pattern.SetType(kDtString);
        m_Pattern.SetText(*literal);
    }
    return true;
}

void C_STR::Link() {
    CRtdb* rtdb = Services().Rtdb;
    if (rtdb == nullptr) return;
    m_Input = rtdb->Find(m_InputName);
    if (m_Input == nullptr) {
        LogMessage('W', 10, m_InputName, m_Name);
        return;
    }
    const int type = m_Input->GetType();
    // Only NI, PAR and DAT inputs get a listener, whose changes arrive as kStrCmdNewInput through
    // SetValue; the object starts in OFF.
    if (type == kTypeNI || type == kTypePAR || type == kTypeDAT) {
        m_Input->AddListener(this, kDataChanged, kStrCmdNewInput);
        SetMatchState(kStrOff);
    } else {
        LogMessage('W', 9, m_InputName, m_Name);
    }
    std::string patternName;
    {
        CMutexLock lock(m_PatternMutex);
        patternName = m_PatternName;
    }
    if (!patternName.empty()) {
        m_PatternObject = rtdb->Find(patternName);
        if (m_PatternObject != nullptr)
            m_PatternObject->AddListener(this, kDataChanged, kStrCmdNewPattern);
        else
            LogMessage('W', 13, patternName, m_Name);
    }
    // m_Outputs runs parallel to m_OutputNames; names not found stay nullptr and Match skips them.
    m_Outputs.clear();
    for (const std::string& name : m_OutputNames) m_Outputs.push_back(rtdb->Find(name));
}

void C_STR::SetMatchState(int32_t s) {
    // exchange returns the old state, so setting the same state notifies nothing. In service mode
    // the value stays the service value.
    if (m_MatchState.exchange(s, std::memory_order_relaxed) == s) return;
    NotifyAttributeChanged(kAttrPeV);
    NotifyAttributeChanged(kAttrStN);
    if (!m_ServiceMode.load(std::memory_order_relaxed)) {
        CItem::SetValue(s);
        NotifyAttributeChanged(kAttrVal);
    }
}

bool C_STR::InputOrPatternChanged() const {
    // True while the input or the pattern object holds a change not yet acknowledged.
    if (m_Input != nullptr && m_Input->GetValue() == kDataChanged) return true;
    return m_PatternObject != nullptr && m_PatternObject->GetValue() == kDataChanged;
}

void C_STR::AcknowledgeInput() {
    if (auto* data = dynamic_cast<C_DAT*>(m_Input)) data->GetDataString();
}

std::string C_STR::PatternText() const {
    CMutexLock lock(m_PatternMutex);
    return m_Pattern.GetType() == kDtString ? m_Pattern.GetText() : m_PatternName;
}

void C_STR::Match() {
    if (m_Input == nullptr) return;
    // Writing an output that is also the input re-enters here through kStrCmdNewInput; the flag
    // makes that nested call only acknowledge.
    if (m_Matching.exchange(true)) {
        // Our own output write changed the input: acknowledge it only.
        AcknowledgeInput();
        return;
    }
    // Reading the input (and the pattern object) acknowledges a string one.
    auto* input = dynamic_cast<C_DAT*>(m_Input);
    // A non-data input matches against an empty subject.
    const std::string subject = input ? input->GetDataString() : std::string();
    if (m_PatternObject != nullptr) {
        auto* source = dynamic_cast<C_DAT*>(m_PatternObject);
        const std::string text = source ? source->GetDataString() : std::string();
        CMutexLock lock(m_PatternMutex);
        // From here on, PatternText returns the pattern object's text instead of the name.
        m_Pattern.SetType(kDtString);
        m_Pattern.SetText(text);
    }
    const std::string pattern = PatternText();

    int32_t state = kStrError;
    std::vector<std::optional<std::string>> fields;
    // An oversized subject or a refused pattern leaves the state ERROR without compiling.
    if (subject.size() <= kMaxSubjectLength && RefusalOf(pattern).empty()) {
        CThreadLocale locale(MatchLocale());
        regex_t compiled;
        if (regcomp(&compiled, pattern.c_str(), REG_EXTENDED) == 0) {
            if (compiled.re_nsub > 0) {
                // Slot 0 is the whole match; captured groups start at slot 1.
                std::vector<regmatch_t> slots(compiled.re_nsub + 1);
                const int result = regexec(&compiled, subject.c_str(), slots.size(), slots.data(), 0);
                if (result == 0) {
                    state = kStrMatch;
                    for (size_t i = 1; i < slots.size(); ++i) {
                        const regmatch_t& m = slots[i];
                        if (m.rm_so < 0 || m.rm_eo < m.rm_so)
                            fields.emplace_back();  // took no part in the match
                        else
                            fields.emplace_back(subject.substr(size_t(m.rm_so), size_t(m.rm_eo - m.rm_so)));
                    }
                } else if (result == REG_NOMATCH || result == 20) {
                    state = kStrNoMatch;
                }
            }
            regfree(&compiled);
        }
    }
    // The outputs are written after the library is done and before our own
    // state changes, so their listeners see the fields first.
    const size_t count = std::min(fields.size(), m_Outputs.size());
    for (size_t i = 0; i < count; ++i)
        if (fields[i] && m_Outputs[i] != nullptr) WriteOutput(m_Outputs[i], *fields[i]);
    // Cleared before the state change so listeners reacting to it can start a new match.
    m_Matching.store(false);
    SetMatchState(state);
}

void C_STR::SetValue(int32_t command) {
    const int32_t state = MatchState();
    switch (command) {
        case kStrCmdOff: SetMatchState(kStrOff); break;
        case kStrCmdOn:
            // On acts only from OFF, then matches at once if a change is pending.
            if (state != kStrOff) break;
            SetMatchState(kStrInit);
            if (InputOrPatternChanged()) Match();
            break;
        case kStrCmdSet:
            // Set acts only from a finished state, going to DEF and matching at once if a change
            // is pending.
            if (state != kStrMatch && state != kStrNoMatch && state != kStrError) break;
            SetMatchState(kStrDef);
            if (InputOrPatternChanged()) Match();
            break;
        case kStrCmdNewInput:
            // A new input is matched only in DEF or INIT; otherwise it is only acknowledged.
            if (state == kStrDef || state == kStrInit)
                Match();
            else
                AcknowledgeInput();
            NotifyAttributeChanged(kAttrDat);
            break;
        default: break;  // 5 (a new pattern) takes effect at the next match
    }
}

bool C_STR::GetStateName(int32_t value, std::string& out) {
    if (value < kStrNone || value > kStrError) {
        out = "invlid";
        return false;
    }
    out = kStateNames[value];
    return true;
}

bool C_STR::GetAttribute(int code, std::string& out) {
    switch (code) {
        case kAttrAll:
        case kAttrVal: out = std::to_string(m_Value); return true;
        case kAttrSvM: out = m_ServiceMode.load(std::memory_order_relaxed) ? "1" : "0"; return true;
        case kAttrSvV: out = std::to_string(m_ServiceValue.load(std::memory_order_relaxed)); return true;
        case kAttrPeV: out = std::to_string(MatchState()); return true;
        case kAttrStN: GetStateName(MatchState(), out); return true;
        // Gives the pattern object's data when linked, otherwise the configured name.
        case kAttrIVa:
            if (m_PatternObject != nullptr) {
                m_PatternObject->GetData().ToText(out);
            } else {
                CMutexLock lock(m_PatternMutex);
                out = m_PatternName;
            }
            return true;
        case kAttrDat:
            if (m_Input == nullptr) break;
            m_Input->GetData().ToText(out);
            return true;
        case kAttrTrc: out = GetTrace() ? "1" : "0"; return true;
        default: break;
    }
    out.clear();
    return false;
}

void C_STR::ApplyService(bool oldMode, int32_t oldService) {
    const int32_t oldValue = m_Value;
    const bool mode = m_ServiceMode.load(std::memory_order_relaxed);
    const int32_t service = m_ServiceValue.load(std::memory_order_relaxed);
    // The reported value is the service value in service mode, else the match state; listeners
    // hear only a real change.
    m_Value = mode ? service : MatchState();
    if (m_Value != oldValue) {
        NotifyListeners(m_Value);
        NotifyAttributeChanged(kAttrVal);
    }
    if (mode != oldMode) NotifyAttributeChanged(kAttrSvM);
    if (service != oldService) NotifyAttributeChanged(kAttrSvV);
    // The match state itself never changes here.
}

bool C_STR::SetAttribute(int code, const std::string& text) {
    int32_t n = 0;
    switch (code) {
        case kAttrAll:
        case kAttrVal:
            if (!ParseIntegerPrefix(text, n)) return false;
            SetValue(n);
            return true;
        case kAttrSvM:
        case kAttrSvV: {
            if (!ParseIntegerPrefix(text, n)) return false;
            const bool oldMode = m_ServiceMode.load(std::memory_order_relaxed);
            const int32_t oldService = m_ServiceValue.load(std::memory_order_relaxed);
            // Any n > 0 turns service mode on; zero or negative turns it off.
            if (code == kAttrSvM)
                m_ServiceMode.store(n > 0, std::memory_order_relaxed);
            else
                m_ServiceValue.store(n, std::memory_order_relaxed);
            ApplyService(oldMode, oldService);
            return true;
        }
        case kAttrIVa: {
            bool replaced = false;
            {
                CMutexLock lock(m_PatternMutex);
                // A literal pattern ignores the write but still returns true. A new name is looked
                // up only by the next Link.
                if (m_PatternConfigured) {
                    m_PatternName = text;
                    replaced = true;
                }
            }
            if (replaced) NotifyAttributeChanged(kAttrIVa);
            return true;
        }
        // A .Dat write changes nothing; it only notifies.
        case kAttrDat: NotifyAttributeChanged(kAttrDat); return true;
        case kAttrTrc: SetTrace(text == "1"); return true;
        default: return false;
    }
}

}  // namespace rn
