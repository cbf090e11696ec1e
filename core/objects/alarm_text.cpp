/*
 * Turns an alarm's Text entry into a chain of parts and composes the text from it.
 * BuildAlarmTextParts splits the text into literals, IDS_ resources and %variables, and appends
 * each one behind an empty head part. Link walks the chain once the RTDB is filled and binds each
 * variable to its object. Compose joins each part's text with that of the parts after it. Literals
 * are pooled in the shared CAlarmTextList, so equal texts are stored once, and resources are
 * resolved when their part is built.
 */
#include "core/objects/alarm_text.h"

#include "core/files/string_resources.h"
#include "core/model/item.h"
#include "core/model/rtdb.h"
#include "core/model/services.h"

namespace rn {

// CAlarmTextString keeps the address of the returned string, so stored texts must stay in place
// until the list is cleared.
const std::string& CAlarmTextList::Store(const std::string& text) {
    // Linear search in insertion order: a configuration has few categories
    // and short literals, and this runs at load time only.
    for (const std::string& stored : m_Texts)
        if (stored == text) return stored;
    m_Texts.push_back(text);
    return m_Texts.back();
}

// Without a list in Services, a function-local list is used instead, so parts can be built without
// a configured application.
CAlarmTextList& AlarmTexts() {
    static CAlarmTextList standalone;
    CAlarmTextList* list = Services().AlarmTexts;
    return list ? *list : standalone;
}

// ------------------------------------------------------------------- parts

void CAlarmTextPart::Link(const std::string& alarmName, CRtdb* rtdb) {
    // A configuration line holds at most 4095 characters, so a chain is
    // short enough for this recursion.
    if (m_Next) m_Next->Link(alarmName, rtdb);
}

std::string CAlarmTextPart::Compose() { return ComposeNext(); }

std::string CAlarmTextPart::ComposeNext() { return m_Next ? m_Next->Compose() : std::string(); }

void CAlarmTextPart::Append(std::unique_ptr<CAlarmTextPart> part) {
    CAlarmTextPart* last = this;
    while (last->m_Next) last = last->m_Next.get();
    last->m_Next = std::move(part);
}

CAlarmTextString::CAlarmTextString(const std::string& literal)
    : m_Literal(&AlarmTexts().Store(literal)) {}

std::string CAlarmTextString::Compose() { return *m_Literal + ComposeNext(); }

// A resolved text gets a trailing blank; an unresolved name shows as "<IDS_PUMP>" with no blank.
CAlarmTextResource::CAlarmTextResource(const std::string& name, const std::string& alarmName) {
    if (ResolveAlarmResource(name, alarmName, m_Text))
        m_Text += ' ';
    else
        m_Text = "<" + name + ">";
}

std::string CAlarmTextResource::Compose() { return m_Text + ComposeNext(); }

CAlarmTextVariable::CAlarmTextVariable(const std::string& objectName) : m_Name(objectName) {}

void CAlarmTextVariable::Link(const std::string& alarmName, CRtdb* rtdb) {
    if (!m_Item) {
        m_Item = rtdb ? rtdb->Find(m_Name) : nullptr;
        // A found object clears the name, because Compose then reads the object. A missing one
        // logs warning 28 and is shown as "<name> " from then on.
        if (m_Item) {
            m_Name.clear();
        } else {
            LogMessage('W', 28, m_Name, alarmName);
            m_Name = "<" + m_Name + "> ";
        }
    }
    CAlarmTextPart::Link(alarmName, rtdb);
}

std::string CAlarmTextVariable::Compose() {
    // The object is read at each Compose, so the text follows its current value.
    return (m_Item ? AlarmVariableText(*m_Item) : m_Name) + ComposeNext();
}

// ------------------------------------------------------------------ parser

std::unique_ptr<CAlarmTextPart> BuildAlarmTextParts(const std::string& text,
                                                    const std::string& alarmName) {
    enum class State { StartOfPart, Literal, Resource, Variable, Done };
    auto head = std::make_unique<CAlarmTextPart>();
    std::string rest = text;
    State state = State::StartOfPart;
    while (state != State::Done) {
        switch (state) {
            case State::StartOfPart: {
                // Leading blanks and tabs are dropped here, which also drops the blank that ended
                // the previous token.
                const size_t first = rest.find_first_not_of(" \t");
                rest.erase(0, first == std::string::npos ? rest.size() : first);
                // A marker needs something after it. "%" alone or "IDS_" alone falls through to
                // Literal.
                if (rest.size() > 1 && rest[0] == '%')
                    state = State::Variable;
                else if (rest.size() > 4 && rest.compare(0, 4, "IDS_") == 0)
                    state = State::Resource;
                else
                    state = State::Literal;
                break;
            }
            case State::Literal: {
                // npos is the largest size_t, so min picks the nearer marker that was found.
                const size_t pos = std::min(rest.find('%'), rest.find("IDS_"));
                // A marker at the very front is one too short to start a
                // part ("%" or "IDS_" alone): it is plain text, and taking
                // it as a literal keeps the parser from standing still.
                if (pos == std::string::npos || pos == 0) {
                    head->Append(std::make_unique<CAlarmTextString>(rest));
                    state = State::Done;
                } else {
                    head->Append(std::make_unique<CAlarmTextString>(rest.substr(0, pos)));
                    rest.erase(0, pos);
                    state = State::StartOfPart;
                }
                break;
            }
            case State::Resource:
            case State::Variable: {
                // Only a blank ends a token, so a tab stays part of it.
                const size_t blank = rest.find(' ');
                std::string token = rest.substr(0, blank);
                if (blank == std::string::npos) {
                    rest.clear();
                } else {
                    rest.erase(0, blank);
                }
                if (state == State::Resource)
                    head->Append(std::make_unique<CAlarmTextResource>(token, alarmName));
                else
                    head->Append(std::make_unique<CAlarmTextVariable>(token.substr(1)));
                state = blank == std::string::npos ? State::Done : State::StartOfPart;
                break;
            }
            case State::Done: break;
        }
    }
    return head;
}

bool ResolveAlarmResource(const std::string& name, const std::string& alarmName,
                          std::string& text) {
    // ResolveText reports an unresolved name (warning 27) itself.
    bool resolved = false;
    std::string found = ResolveText(name, alarmName, resolved);
    text = resolved ? std::move(found) : std::string();
    return resolved;
}

std::string AlarmVariableText(CItem& item) {
    std::string text;
    // For example, a value 42 with unit "m" gives "42m". An enumeration text differs from the
    // plain value text, and so gets no unit.
    if (item.GetAttribute(kAttrDat, text)) {
        // The data family answers .Dat with the enumeration text when there
        // is one; a plain value text gets the unit right behind it.
        std::string plain;
        item.GetData().ToText(plain);
        std::string unit;
        if (plain == text && item.GetAttribute(kAttrUni, unit)) text += unit;
        return text;
    }
    const int32_t value = item.GetValue();
    // Items without .Dat show their state name, or the bare number when that name is missing or
    // empty.
    if (item.GetStateName(value, text) && !text.empty()) return text;
    return std::to_string(value);
}

}  // namespace rn
