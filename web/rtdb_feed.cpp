/*
 * Connects an RTDB client to the run-time and keeps the live model filled from it. Connect lists
 * the objects of every type, resets the model with them, then subscribes to each object's ".Val"
 * and, for objects with data, ".Dat", storing each reply as a read. Events from the client's
 * callback become model changes, and a Closed event ends the session. Run repeats Connect with a
 * growing pause until Stop. m_Mutex guards m_Stop, m_Lost and m_TypeDirectory, and m_Wake wakes
 * Run's wait and Pause.
 */
#include "web/rtdb_feed.h"

#include <cstdio>

#include "core/model/attributes.h"
#include "client/object_list.h"
#include "net/rtdb_protocol.h"
#include "client/client_options.h"

namespace rn::web {

namespace {

void Log(const std::string& text) {
    std::fprintf(stderr, "runnoch-web: %s\n", text.c_str());
}

}  // namespace

CRtdbFeed::CRtdbFeed(const CWebOptions& options, CLiveModel& model)
    : m_Options(options), m_Model(model) {
    // The configured types directory wins; a trailing slash is added so file names can simply be
    // appended.
    if (!m_Options.m_Types.empty()) {
        m_TypeDirectory = m_Options.m_Types;
        if (m_TypeDirectory.back() != '/') m_TypeDirectory += '/';
    }
    // Every reply and event of the client goes to OnRtdb; the callback's last argument is not
    // used.
    m_Client.SetCallback([this](int32_t code, const std::string& name, const std::string& value,
                                void*) { OnRtdb(code, name, value); });
}

CRtdbFeed::~CRtdbFeed() { m_Client.Disconnect(false); }

// Only Event and Closed codes are handled; any other code is ignored.
void CRtdbFeed::OnRtdb(int32_t code, const std::string& name, const std::string& value) {
    if (code == rtdb::Event) {
        // "Name.Val" or "Name.Dat"; the object's name may hold dots itself.
        const auto dot = name.rfind('.');
        if (dot == std::string::npos) return;
        const std::string attribute = name.substr(dot + 1);
        // The arrival time stands as the change time; attributes other than Val and Dat are
        // dropped.
        if (attribute == "Val")
            m_Model.OnValue(name.substr(0, dot), kFollowVal, value, NowMs(), true);
        else if (attribute == "Dat")
            m_Model.OnValue(name.substr(0, dot), kFollowDat, value, NowMs(), true);
    } else if (code == rtdb::Closed) {
        // Setting m_Lost and notifying wakes Run's wait at once instead of at its next one-second
        // look.
        CMutexLock lock(m_Mutex);
        m_Lost = true;
        m_Wake.notify_all();
    }
}

bool CRtdbFeed::Connect(std::string& why) {
    const std::string where = m_Options.m_Host + ":" + std::to_string(m_Options.m_Port);
    {
        // Clears a flag left by the previous session, so that session's loss cannot end the new
        // one at once.
        CMutexLock lock(m_Mutex);
        m_Lost = false;
    }
    if (!m_Client.Connect(m_Options.m_Host, m_Options.m_Port)) {
        why = "cannot reach the run-time at " + where;
        return false;
    }
    if (!m_Options.m_Password.empty()) {
        const int32_t result = m_Client.Login(m_Options.m_Password);
        if (result != rtdb::ResultOk) {
            why = "the run-time at " + where + " refused the log-in: " +
                  std::string(rtdb::ResultText(result));
            return false;
        }
    }
    // Without a configured directory, it is taken from the text read from "IL": everything up to
    // and including the last slash, or "./" when there is none. A failed read keeps the directory
    // already known.
    if (m_Options.m_Types.empty()) {
        std::string config;
        if (m_Client.Get("IL", 0, config) == rtdb::ResultOk && !config.empty()) {
            const auto slash = config.rfind('/');
            CMutexLock lock(m_Mutex);
            m_TypeDirectory = slash == std::string::npos ? "./" : config.substr(0, slash + 1);
        }
    }
    std::vector<CObjectInfo> objects;
    for (int type = kTypeVFSM; type < kTypeCount; ++type) {
        std::string list;
        const int32_t result = m_Client.Get(TypeNameOf(type), kAttrLst, list);
        // Types the run-time does not know are skipped; any other failure abandons the whole
        // connection.
        if (result == rtdb::ResultUnknownObject || result == rtdb::ResultWrongAttribute) continue;
        if (result != rtdb::ResultOk) {
            why = "the run-time at " + where + " did not list its objects: " +
                  std::string(rtdb::ResultText(result));
            return false;
        }
        for (const std::string& name : client::SplitNameList(list)) {
            CObjectInfo info;
            info.m_Name = name;
            info.m_Keyword = TypeNameOf(type);
            info.m_Type = type;
            info.m_HasData = TypeHasData(type);
            // A failed read of the state names leaves them empty. The VFSM type read's result is
            // ignored.
            if (type == kTypeVFSM || type == kTypeCMD) {
                std::string states;
                if (m_Client.Get(name, kAttrLst, states) == rtdb::ResultOk)
                    info.m_StateNames = ParseStateNames(states);
            }
            if (type == kTypeVFSM) m_Client.Get(name, kAttrTyp, info.m_VfsmType);
            objects.push_back(std::move(info));
        }
    }
    // Built before the objects are moved into the model.
    std::vector<std::pair<std::string, int>> follow;
    follow.reserve(objects.size());
    for (const CObjectInfo& info : objects) {
        follow.emplace_back(info.m_Name, kFollowVal);
        if (info.m_HasData) follow.emplace_back(info.m_Name, kFollowDat);
    }
    // Reset comes before subscribing, because OnValue ignores names the model does not yet know.
    m_Model.Reset(std::move(objects));
    for (const auto& [name, attribute] : follow) {
        {
            CMutexLock lock(m_Mutex);
            // Stop is checked between subscriptions, so a long object list does not hold up
            // shutdown.
            if (m_Stop) {
                why = "stopping";
                return false;
            }
        }
        std::string value;
        // The time is taken before the request. isEvent=false lets an event that overtook this
        // reply keep its value.
        const double time = NowMs();
        const int32_t result = m_Client.Subscribe(name, attribute, value);
        if (result == rtdb::ResultOk) {
            m_Model.OnValue(name, attribute, value, time, false);
        } else if (!m_Client.IsConnected()) {
            why = "the run-time at " + where + " went away while subscribing";
            return false;
        }
    }
    return true;
}

void CRtdbFeed::Run() {
    // Seconds before the next attempt: 1, 2, 4..., capped at kMaxBackoffSeconds and back to 1
    // after a success.
    int backoff = 1;
    std::string lastWhy;
    for (;;) {
        {
            CMutexLock lock(m_Mutex);
            if (m_Stop) break;
        }
        std::string why;
        if (Connect(why)) {
            backoff = 1;
            lastWhy.clear();
            Log("connected to the run-time at " + m_Options.m_Host + ":" + std::to_string(m_Options.m_Port));
            m_Model.SetConnected(true, "connected to " + m_Options.m_Host + ":" + std::to_string(m_Options.m_Port));
            CMutexLock lock(m_Mutex);
            // The client may also drop the session by itself (a reply that
            // never came), without a message: look now and then.
            while (!(m_Stop || m_Lost || !m_Client.IsConnected()))
                lock.WaitUntil(m_Wake, std::chrono::steady_clock::now() + std::chrono::seconds(1));
            // A stop leaves without marking the model disconnected; the final Disconnect still
            // runs.
            if (m_Stop) break;
            // Released before the client and model are used again and before Pause, which locks
            // m_Mutex itself.
            lock.Unlock();
            why = "lost the run-time at " + m_Options.m_Host + ":" + std::to_string(m_Options.m_Port);
        }
        m_Client.Disconnect(false);
        m_Model.SetConnected(false, why + "; trying again");
        // Logged only when the reason changes, so a run-time that stays away does not flood
        // stderr.
        if (why != lastWhy) Log(why + "; trying again");
        lastWhy = why;
        if (Pause(backoff)) break;
        backoff = std::min(backoff * 2, kMaxBackoffSeconds);
    }
    // The run-time drops the session's subscriptions with the session.
    m_Client.Disconnect(false);
}

// Returns true when stopped. Wake-ups before the deadline, such as a Closed notification, only
// restart the wait.
bool CRtdbFeed::Pause(int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    CMutexLock lock(m_Mutex);
    while (!m_Stop && lock.WaitUntil(m_Wake, until) != std::cv_status::timeout) {
    }
    return m_Stop;
}

// Wakes Run's session wait and Pause; Connect sees the flag before its next subscription.
void CRtdbFeed::Stop() {
    CMutexLock lock(m_Mutex);
    m_Stop = true;
    m_Wake.notify_all();
}

int32_t CRtdbFeed::Write(const std::string& name, int32_t attribute, const std::string& value) {
    // When there is no connection, ResultNotConnected is returned without calling Set. Set takes
    // the value before the attribute.
    if (!m_Client.IsConnected()) return rtdb::ResultNotConnected;
    return m_Client.Set(name, value, attribute);
}

std::string CRtdbFeed::TypeDirectory() const {
    // Copied under the lock because Connect may replace the directory from the feed's thread.
    CMutexLock lock(m_Mutex);
    return m_TypeDirectory;
}

}  // namespace rn::web
