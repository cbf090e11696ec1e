// Alarm texts: the list of texts shared by all alarms (categories and literal
// words), and the chain of parts from which an alarm composes its text.
//
// CAlarmTextList is owned by the VFSM system; the texts it hands out stay
// valid until Clear, which the system calls after every object is deleted.
// Store is called by the loading thread only.
//
// A chain of CAlarmTextPart is owned by its alarm; each part owns the next.
// Parts are built by ReadConfig and linked by Link (loading thread); Compose
// then runs under the database mutex, in the thread that changes the alarm.
#pragma once

#include <deque>
#include <memory>
#include <string>

namespace rn {

class CItem;
class CRtdb;

class CAlarmTextList {
public:
    CAlarmTextList() = default;
    CAlarmTextList(const CAlarmTextList&) = delete;
    CAlarmTextList& operator=(const CAlarmTextList&) = delete;

    // The stored text equal to `text`, stored at the end when there is none.
    // The reference stays valid until Clear.
    const std::string& Store(const std::string& text);
    void Clear() { m_Texts.clear(); }
    size_t Count() const { return m_Texts.size(); }

private:
    std::deque<std::string> m_Texts;  // a deque never moves what it holds
};

// The text list of the running system, or a process-wide one when no system
// has been built (tools and tests that use alarms on their own).
CAlarmTextList& AlarmTexts();

// Head of a chain and base of every part: holds no text of its own.
class CAlarmTextPart {
public:
    CAlarmTextPart() = default;
    virtual ~CAlarmTextPart() = default;
    CAlarmTextPart(const CAlarmTextPart&) = delete;
    CAlarmTextPart& operator=(const CAlarmTextPart&) = delete;

    // Resolves object names of this part and the ones after it.
    virtual void Link(const std::string& alarmName, CRtdb* rtdb);
    // The texts of this part and the ones after it, with nothing between.
    virtual std::string Compose();

    // Appends `part` at the end of the chain that starts here.
    void Append(std::unique_ptr<CAlarmTextPart> part);
    CAlarmTextPart* Next() const { return m_Next.get(); }

protected:
    std::string ComposeNext();

private:
    std::unique_ptr<CAlarmTextPart> m_Next;
};

// A literal text, stored in the alarm text list.
class CAlarmTextString : public CAlarmTextPart {
public:
    explicit CAlarmTextString(const std::string& literal);
    std::string Compose() override;
    const std::string& Literal() const { return *m_Literal; }

private:
    const std::string* m_Literal;  // in the alarm text list, not owned
};

// A text from the string resources, fetched when the part is built.
class CAlarmTextResource : public CAlarmTextPart {
public:
    CAlarmTextResource(const std::string& name, const std::string& alarmName);
    std::string Compose() override;
    const std::string& Text() const { return m_Text; }

private:
    std::string m_Text;
};

// The current value text of another object.
class CAlarmTextVariable : public CAlarmTextPart {
public:
    explicit CAlarmTextVariable(const std::string& objectName);
    void Link(const std::string& alarmName, CRtdb* rtdb) override;
    std::string Compose() override;

private:
    std::string m_Name;      // object name; "<name> " once the lookup failed
    CItem* m_Item = nullptr;  // not owned; set by Link
};

// Builds the chain of parts for an alarm text: a head part followed by
// literals, "IDS_" resource parts and "%object" variable parts.
std::unique_ptr<CAlarmTextPart> BuildAlarmTextParts(const std::string& text,
                                                    const std::string& alarmName);

// The one place where an alarm's "IDS_" name is turned into a text. True with
// the text when it resolves; false after warning 27 otherwise.
bool ResolveAlarmResource(const std::string& name, const std::string& alarmName,
                          std::string& text);

// The text an alarm shows for an object: for the data family the data text
// (an enumeration text, or the value in its format followed by the unit),
// for other objects the name of their state, else the state number.
std::string AlarmVariableText(CItem& item);

}  // namespace rn
