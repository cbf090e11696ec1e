// C_AL: an alarm object. State machines drive it with the commands Coming,
// Going, Staying, Acknowledge and Cancel; it keeps its alarm state, the time
// of its last change, a category and a text composed from literal words,
// string resources and the values of other objects. Alarms that await
// acknowledgement are chained in one list, newest first, whose head is
// published through the object "AL"; alarms of categories 1, 2 and 4 write
// their changes to "AlarmLog.txt" (CAlarmLog).
//
// Ownership: the RTDB owns every alarm, and also "AL", which the first alarm
// to be linked creates and registers (should the configuration already hold
// an object of that name, the alarm class keeps "AL" itself). An alarm owns
// its text parts and its log handle; the list links and the category (a text
// in the alarm text list) are not owned.
//
// Threads: ReadConfig and Link run in the loading thread. SetValue and
// SetAttribute take the database mutex (CDatabaseGuard), so changes from the
// time base, state machines and server writes are serialised. The list and
// every alarm's state, times and text are guarded by one alarm mutex, taken
// only for short copies, so GetAttribute may run in any thread without the
// database mutex. Lock order: database mutex, then alarm mutex, then the
// alarm log's mutex; nothing else is called while the alarm mutex is held.
#pragma once

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "core/model/item.h"
#include "core/objects/alarm_log.h"
#include "core/objects/alarm_text.h"

namespace rn {

class CRtdb;

class C_AL : public CItem {
public:
    enum State : int32_t { kNone = 0, kComing = 1, kGoing = 2, kStaying = 3, kAcknowledge = 4,
                           kComGo = 5 };
    enum Command : int32_t { kCmdComing = 1, kCmdGoing = 2, kCmdStaying = 3,
                             kCmdAcknowledge = 4, kCmdCancel = 5 };

    explicit C_AL(const std::string& name);
    ~C_AL() override;

    bool ReadConfig(const std::vector<std::string>& lines) override;
    void Link() override;
    void SetValue(int32_t command) override;
    int32_t GetValue() override;
    bool GetStateName(int32_t value, std::string& out) override;
    using CItem::GetAttribute;
    using CItem::SetAttribute;
    bool GetAttribute(int code, std::string& out) override;
    bool SetAttribute(int code, const std::string& text) override;

    // The object "AL", or null before the first alarm is linked.
    static C_AL* ListObject();
    // Names of the alarms in the list, newest first.
    static std::vector<std::string> ListNames();

    int LogClass() const { return m_LogClass; }
    // A reload: takes the text and category `fresh` read from the changed
    // configuration (and links the text's variables). The alarm's state stays.
    void TakeTextFrom(C_AL& fresh);

private:
    // Builds the answer of GetAttribute for this alarm; alarm mutex held.
    bool Describe(int code, std::string& out);
    static std::string StateNameOf(int32_t state);
    // List operations; alarm mutex held. Unlink is true when the alarm was in
    // the list, with `wasHead` telling whether it was at its head.
    static bool UnlinkLocked(C_AL* alarm, bool& wasHead);
    static void InsertAtHeadLocked(C_AL* alarm);

    // Set by ReadConfig and Link (loading thread), read-only afterwards.
    const std::string* m_Category = nullptr;  // in the alarm text list
    std::unique_ptr<CAlarmTextPart> m_Parts;
    int m_LogClass = kAlarmLogNone;
    std::unique_ptr<CAlarmLog> m_Log;
    CRtdb* m_Database = nullptr;  // not owned

    // Guarded by the alarm mutex; changed only while the database mutex is
    // held as well.
    int32_t m_State = kNone;
    std::string m_Text;
    std::time_t m_LastTime;
    std::time_t m_GoneTime;
    C_AL* m_NextAlarm = nullptr;  // list link, not owned
};

}  // namespace rn
