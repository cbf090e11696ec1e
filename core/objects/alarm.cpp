#include "core/objects/alarm.h"

#include <cstdlib>
#include <mutex>

#include "core/files/config_reader.h"
#include "core/model/database_lock.h"
#include "core/model/rtdb.h"
#include "core/model/services.h"

namespace rn {
namespace {

// The alarm mutex guards the list (g_Head and every m_NextAlarm), the list
// object pointers, and each alarm's state, times and text.
std::mutex g_AlarmMutex;
C_AL* g_Head = nullptr;        // newest alarm awaiting acknowledgement
C_AL* g_ListObject = nullptr;  // the object "AL"
// "AL" when the RTDB refused it (the configuration has its own "AL").
std::unique_ptr<CItem> g_OwnedListObject;

// The category mask from "AL_CatKeyPar"; used by Link (loading thread) and
// reset by the destructor, both under the alarm mutex.
bool g_MaskRead = false;
bool g_LogError = true;
bool g_LogWarning = true;
bool g_LogInfo = true;

enum class TimeAction { Last, Gone, LastFromGone };
enum class ListAction { None, Insert, Remove, MoveToHead };

struct Transition {
    int32_t From;
    int32_t Command;
    int32_t To;
    TimeAction Time;
    bool Compose;
    ListAction List;
};

constexpr Transition kTransitions[] = {
    {C_AL::kNone, C_AL::kCmdComing, C_AL::kComing, TimeAction::Last, true, ListAction::Insert},
    {C_AL::kNone, C_AL::kCmdStaying, C_AL::kStaying, TimeAction::Last, true, ListAction::Insert},
    {C_AL::kComing, C_AL::kCmdGoing, C_AL::kComGo, TimeAction::Gone, false, ListAction::None},
    {C_AL::kComing, C_AL::kCmdAcknowledge, C_AL::kAcknowledge, TimeAction::Last, false,
     ListAction::Remove},
    {C_AL::kGoing, C_AL::kCmdComing, C_AL::kComing, TimeAction::Last, true,
     ListAction::MoveToHead},
    {C_AL::kGoing, C_AL::kCmdAcknowledge, C_AL::kNone, TimeAction::Last, false,
     ListAction::Remove},
    {C_AL::kStaying, C_AL::kCmdAcknowledge, C_AL::kNone, TimeAction::Last, false,
     ListAction::Remove},
    {C_AL::kAcknowledge, C_AL::kCmdGoing, C_AL::kGoing, TimeAction::Last, false,
     ListAction::Insert},
    {C_AL::kAcknowledge, C_AL::kCmdCancel, C_AL::kNone, TimeAction::Gone, false,
     ListAction::None},
    {C_AL::kComGo, C_AL::kCmdComing, C_AL::kComing, TimeAction::Last, true,
     ListAction::MoveToHead},
    {C_AL::kComGo, C_AL::kCmdAcknowledge, C_AL::kGoing, TimeAction::LastFromGone, false,
     ListAction::MoveToHead},
};

const Transition* FindTransition(int32_t state, int32_t command) {
    for (const Transition& t : kTransitions)
        if (t.From == state && t.Command == command) return &t;
    return nullptr;
}

// Which attributes of "AL" a list change sends.
enum class Notices { None, HeadChanged, HeadUpdated };

constexpr int kHeadChangedCodes[] = {kAttrTyp, kAttrTxt, kAttrCat, kAttrTim,
                                     kAttrStN, kAttrVal, kAttrAIL};
constexpr int kHeadUpdatedCodes[] = {kAttrTim, kAttrStN, kAttrVal, kAttrAIL};

}  // namespace

// ------------------------------------------------------------------ C_AL

C_AL::C_AL(const std::string& name) : CItem(name) {
    m_Type = kTypeAL;
    m_Value = kNone;
    m_LastTime = m_GoneTime = AlarmNow();
}

C_AL::~C_AL() {
    std::unique_ptr<CItem> owned;
    {
        std::lock_guard lock(g_AlarmMutex);
        // An alarm leaves the list when it goes, so that no other alarm is
        // left pointing at it.
        bool wasHead = false;
        UnlinkLocked(this, wasHead);
        g_ListObject = nullptr;
        g_MaskRead = false;
        if (g_OwnedListObject.get() != this) owned = std::move(g_OwnedListObject);
    }
    // Deleting an owned "AL" runs this destructor again: outside the lock.
    owned.reset();
    m_Log.reset();  // closes the alarm log for every alarm
}

bool C_AL::UnlinkLocked(C_AL* alarm, bool& wasHead) {
    wasHead = g_Head == alarm && alarm != nullptr;
    for (C_AL** link = &g_Head; *link; link = &(*link)->m_NextAlarm) {
        if (*link == alarm) {
            *link = alarm->m_NextAlarm;
            alarm->m_NextAlarm = nullptr;
            return true;
        }
    }
    return false;
}

void C_AL::InsertAtHeadLocked(C_AL* alarm) {
    // Never twice in the list: a second insert would close a cycle.
    bool wasHead = false;
    UnlinkLocked(alarm, wasHead);
    alarm->m_NextAlarm = g_Head;
    g_Head = alarm;
}

C_AL* C_AL::ListObject() {
    std::lock_guard lock(g_AlarmMutex);
    return g_ListObject;
}

std::vector<std::string> C_AL::ListNames() {
    std::lock_guard lock(g_AlarmMutex);
    std::vector<std::string> names;
    for (C_AL* alarm = g_Head; alarm; alarm = alarm->m_NextAlarm) names.push_back(alarm->m_Name);
    return names;
}

bool C_AL::ReadConfig(const std::vector<std::string>& lines) {
    static const std::vector<const char*> kNames = {"Text", "Cat"};
    std::string text = "No Alarm Text";
    std::string category = "-";
    // ReadAttributes hands over the third word only; the text takes every
    // word from the third on, so the accepted line is found again here, in
    // the same order.
    size_t cursor = 0;
    auto nextAccepted = [&]() -> std::vector<std::string> {
        while (cursor < lines.size()) {
            std::vector<std::string> words = SplitWords(lines[cursor++]);
            if (words.size() >= 3 && (words[0] == "Text" || words[0] == "Cat")) return words;
        }
        return {};
    };
    const bool good = ReadAttributes(m_Name, lines, kNames,
                                     [&](size_t index, const std::string& value) {
                                         const std::vector<std::string> words = nextAccepted();
                                         if (index == 0) {
                                             text.clear();
                                             for (size_t i = 2; i < words.size(); ++i)
                                                 text += CleanValue(words[i]) + " ";
                                         } else {
                                             category = value;
                                         }
                                         return true;
                                     });
    if (!good) return false;
    m_Database = Services().Rtdb;
    m_Parts = BuildAlarmTextParts(text, m_Name);
    const std::string composed = m_Parts->Compose();
    std::lock_guard lock(g_AlarmMutex);
    m_Text = composed;
    m_Category = &AlarmTexts().Store(category);
    return true;
}

void C_AL::TakeTextFrom(C_AL& fresh) {
    std::unique_ptr<CAlarmTextPart> parts = std::move(fresh.m_Parts);
    if (parts) parts->Link(m_Name, m_Database ? m_Database : Services().Rtdb);
    std::lock_guard lock(g_AlarmMutex);
    m_Parts = std::move(parts);
    m_Text = fresh.m_Text;
    m_Category = fresh.m_Category;
}

void C_AL::Link() {
    CRtdb* rtdb = m_Database ? m_Database : Services().Rtdb;
    bool createList = false;
    {
        std::lock_guard lock(g_AlarmMutex);
        createList = g_ListObject == nullptr;
    }
    if (createList) {
        std::unique_ptr<CItem> list = std::make_unique<C_AL>("AL");
        C_AL* listObject = static_cast<C_AL*>(list.get());
        // A refused "AL" (error 26) is kept here, so the list still works.
        if (rtdb) rtdb->Register("AL", list);
        std::lock_guard lock(g_AlarmMutex);
        g_ListObject = listObject;
        if (list) g_OwnedListObject = std::move(list);
    }
    if (m_Parts) m_Parts->Link(m_Name, rtdb);

    bool readMask = false;
    {
        std::lock_guard lock(g_AlarmMutex);
        if (!g_MaskRead) readMask = g_MaskRead = true;
    }
    if (readMask) {
        bool error = true, warning = true, info = true;
        if (CItem* par = rtdb ? rtdb->Find("AL_CatKeyPar") : nullptr) {
            const int16_t mask = par->GetDataInt();
            if (mask >= 0 && mask <= 7) {
                error = (mask & 1) != 0;
                warning = (mask & 2) != 0;
                info = (mask & 4) != 0;
            }
        }
        std::lock_guard lock(g_AlarmMutex);
        g_LogError = error;
        g_LogWarning = warning;
        g_LogInfo = info;
    }

    if (m_Category) {
        const int number = std::atoi(m_Category->c_str());
        std::lock_guard lock(g_AlarmMutex);
        if (number == 1 && g_LogError)
            m_LogClass = kAlarmLogError;
        else if (number == 2 && g_LogWarning)
            m_LogClass = kAlarmLogWarning;
        else if (number == 4 && g_LogInfo)
            m_LogClass = kAlarmLogInfo;
        else
            m_LogClass = kAlarmLogNone;
    }
    if (!m_Log && m_LogClass != kAlarmLogNone) {
        m_Log = std::make_unique<CAlarmLog>();
        m_Log->Open(rtdb ? rtdb->GetName() : std::string());
    }
}

void C_AL::SetValue(int32_t command) {
    // Changes of alarms are serialised with every other change of the
    // database; the state is only written while this guard is held.
    CDatabaseGuard guard;
    C_AL* listObject = ListObject();
    // "AL" only shows the list; it is no alarm condition of its own.
    if (this == listObject) return;
    const Transition* t = FindTransition(m_State, command);
    if (!t) return;

    // Composing reads other objects: done before the alarm mutex is taken.
    std::string composed;
    if (t->Compose) composed = m_Parts ? m_Parts->Compose() : m_Text;

    Notices notices = Notices::None;
    std::string logMessage;
    int logClass = kAlarmLogNone;
    {
        std::lock_guard lock(g_AlarmMutex);
        if (t->Compose) m_Text = composed;
        switch (t->Time) {
            case TimeAction::Last: m_LastTime = AlarmNow(); break;
            case TimeAction::Gone: m_GoneTime = AlarmNow(); break;
            case TimeAction::LastFromGone: m_LastTime = m_GoneTime; break;
        }
        m_State = t->To;
        bool wasHead = false;
        switch (t->List) {
            case ListAction::None: break;
            case ListAction::Insert:
                InsertAtHeadLocked(this);
                notices = Notices::HeadChanged;
                break;
            case ListAction::Remove:
                if (UnlinkLocked(this, wasHead) && wasHead) notices = Notices::HeadChanged;
                break;
            case ListAction::MoveToHead:
                if (g_Head == this) {
                    notices = Notices::HeadUpdated;
                } else if (UnlinkLocked(this, wasHead)) {
                    InsertAtHeadLocked(this);
                    notices = Notices::HeadChanged;
                }
                break;
        }
        if (m_LogClass != kAlarmLogNone && m_Log) {
            logMessage = m_Name + " - " + StateNameOf(m_State);
            if (m_State == kComing || m_State == kStaying) {
                logMessage += " - " + m_Text;
                logClass = m_LogClass;
            } else {
                logClass = kAlarmLogInfo;
            }
        }
    }
    // The list and the log are brought up to date before the state machines
    // hear of the change: a machine that answers with a further command to
    // this alarm then finds both consistent with the new state.
    if (logClass != kAlarmLogNone) m_Log->Write(logMessage, logClass);

    CItem::SetValue(t->To);
    NotifyAttributeChanged(kAttrVal);
    NotifyAttributeChanged(kAttrStN);
    NotifyAttributeChanged(kAttrTim);
    if (listObject && notices == Notices::HeadChanged)
        for (int code : kHeadChangedCodes) listObject->NotifyAttributeChanged(code);
    if (listObject && notices == Notices::HeadUpdated)
        for (int code : kHeadUpdatedCodes) listObject->NotifyAttributeChanged(code);
}

int32_t C_AL::GetValue() {
    std::lock_guard lock(g_AlarmMutex);
    return m_State;
}

std::string C_AL::StateNameOf(int32_t state) {
    switch (state) {
        case kNone: return "NONE";
        case kComing: return "COMING ";
        case kGoing: return "GOING";
        case kStaying: return "STAYING";
        case kAcknowledge: return "ACK";
        case kComGo: return "COM_GO";
        default: return "invalid";
    }
}

bool C_AL::GetStateName(int32_t value, std::string& out) {
    out = StateNameOf(value);
    return true;
}

bool C_AL::GetAttribute(int code, std::string& out) {
    std::lock_guard lock(g_AlarmMutex);
    C_AL* alarm = this;
    if (this == g_ListObject) {
        alarm = g_Head;
        if (!alarm) {
            out.clear();
            return code != kAttrLst;
        }
    }
    return alarm->Describe(code, out);
}

bool C_AL::Describe(int code, std::string& out) {
    switch (code) {
        case kAttrAll:
        case kAttrVal: out = std::to_string(m_State); return true;
        case kAttrStN: out = StateNameOf(m_State); return true;
        case kAttrAIL:
            out = StateNameOf(m_State) + "\n" + FormatAlarmTime(m_LastTime) + "\n" +
                  (m_Category ? *m_Category : std::string()) + "\n" + m_Text;
            return true;
        case kAttrTyp: out = m_Name; return true;
        case kAttrCat: out = m_Category ? *m_Category : std::string(); return true;
        case kAttrTxt: out = m_Text; return true;
        case kAttrTim: out += FormatAlarmTime(m_LastTime); return true;
        case kAttrTrc: out = GetTrace() ? "1" : "0"; return true;
        default: out.clear(); return false;
    }
}

bool C_AL::SetAttribute(int code, const std::string& text) {
    CDatabaseGuard guard;
    C_AL* alarm = this;
    {
        std::lock_guard lock(g_AlarmMutex);
        if (this == g_ListObject) alarm = g_Head;
    }
    if (!alarm) return true;
    switch (code) {
        case kAttrAck: alarm->SetValue(kCmdAcknowledge); return true;
        case kAttrTrc: alarm->SetTrace(text == "1"); return true;
        default: return false;
    }
}

}  // namespace rn
