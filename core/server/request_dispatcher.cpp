#include "core/server/request_dispatcher.h"

#include <algorithm>
#include <cstring>

#include "core/model/database_lock.h"
#include "core/model/rtdb.h"
#include "core/model/services.h"
#include "core/server/audited_write.h"
#include "net/debug_output.h"

namespace rn {

namespace {

// Decodes what a framed request holds even when its name or value lacks the
// NUL: the name is then cut to its 63 first bytes (up to any NUL), the value
// left empty. The status tells what was wrong.
rtdb::DecodeStatus DecodeFramed(const uint8_t* data, std::size_t size, rtdb::CMessage& request) {
    const rtdb::DecodeStatus status = rtdb::DecodeMessage(data, size, request);
    if (status == rtdb::DecodeStatus::Ok) return status;
    rtdb::DecodeHeader(data, size, request.m_Header);
    const char* name = reinterpret_cast<const char*>(data + rtdb::kNameOffset);
    request.m_Name.assign(name, strnlen(name, rtdb::kMaxNameLength));
    request.m_Value.clear();
    if (status == rtdb::DecodeStatus::ValueNotTerminated) {
        // The name was fine: decode it whole.
        request.m_Name.assign(name, strnlen(name, rtdb::kNameFieldSize));
    }
    return status;
}

// The Code of the reply to a request with `code`.
int32_t ReplyCode(int32_t code) {
    switch (code) {
        case rtdb::Get: return rtdb::GetReply;
        case rtdb::Subscribe: return rtdb::Subscribe;
        case rtdb::Set:
        case rtdb::SetTerminate:
        case rtdb::Unsubscribe:
        case rtdb::Password: return rtdb::Done;
        case rtdb::Reload: return rtdb::Reload;
        case rtdb::ActFor: return rtdb::ActFor;
        default: return code;
    }
}

bool IsKnownRequest(int32_t code) {
    return code == rtdb::Get || code == rtdb::Subscribe || code == rtdb::Unsubscribe ||
           code == rtdb::Set || code == rtdb::SetTerminate || code == rtdb::Password ||
           code == rtdb::Reload || code == rtdb::ActFor;
}

}  // namespace

CRequestDispatcher::CRequestDispatcher(CRtdb& rtdb, CServer* subscriber, std::string password)
    : m_Rtdb(rtdb), m_Subscriber(subscriber), m_Password(std::move(password)) {}

CRequestDispatcher::CAnswer CRequestDispatcher::Answer(const uint8_t* data, std::size_t size) {
    rtdb::CMessage request;
    const rtdb::DecodeStatus status = DecodeFramed(data, size, request);
    if (status != rtdb::DecodeStatus::Ok && status != rtdb::DecodeStatus::NameNotTerminated &&
        status != rtdb::DecodeStatus::ValueNotTerminated) {
        // Not framed as the caller promised: nothing sensible to answer.
        CAnswer answer;
        answer.m_End = true;
        return answer;
    }
    if (status != rtdb::DecodeStatus::Ok) DebugOutput(rtdb::kCorruptedRequest);

    if (!m_Password.empty()) {
        CAnswer answer;
        const rtdb::CLoginVerdict verdict = rtdb::JudgeLogin(request, m_Password);
        answer.m_Reply = verdict.m_SendReply;
        answer.m_Message = verdict.m_Reply;
        answer.m_End = !verdict.m_LoggedIn;
        if (verdict.m_LoggedIn) m_Password.clear();
        // The password itself is never recorded.
        std::string outcome = "done";
        if (!verdict.m_LoggedIn) {
            outcome = request.m_Header.m_Protocol != rtdb::kProtocol ? "refused wrong protocol"
                      : request.m_Header.m_Code == rtdb::Password     ? "refused wrong password"
                                                                       : "refused password expected";
        }
        AuditSessionEvent("LOGIN", m_Who, outcome);
        return answer;
    }
    if (request.m_Header.m_Protocol != rtdb::kProtocol) return CAnswer();  // no reply
    return Dispatch(request, status);
}

CRequestDispatcher::CAnswer CRequestDispatcher::Dispatch(const rtdb::CMessage& request,
                                                         rtdb::DecodeStatus status) {
    using namespace rtdb;
    CAnswer answer;
    answer.m_Reply = true;
    const int32_t code = request.m_Header.m_Code;
    const int32_t attribute = request.m_Header.m_Attribute;
    const std::string& name = request.m_Name;

    // Malformed requests: a result, never a call into the RTDB.
    int32_t refusal = ResultOk;
    if (!IsKnownRequest(code)) refusal = ResultUnknownRequest;
    else if (status == DecodeStatus::NameNotTerminated) refusal = ResultUnknownObject;
    else if (status == DecodeStatus::ValueNotTerminated) refusal = ResultWrongAttribute;
    else if (code != Password && !IsValidAttribute(attribute)) refusal = ResultWrongAttribute;
    if (refusal != ResultOk) {
        answer.m_Message = code == Set ? MakeSetReply(request, refusal)
                                       : MakeReply(request, ReplyCode(code), refusal);
        if (status != DecodeStatus::Ok) answer.m_Message.m_Value.clear();
        if (code == Set || code == SetTerminate)
            AuditRefusedWrite(m_Who, name, attribute, request.m_Value, refusal);
        if (code == ActFor) m_Who = m_Session;
        return answer;
    }

    switch (code) {
        case Get:
        case Subscribe: {
            std::string value;
            int32_t result;
            {
                // Reads are serialised with state machine runs like writes,
                // so a value is never read while it is being changed.
                CDatabaseGuard guard;
                result = m_Rtdb.GetAttribute(name, attribute, value);
            }
            // A value that cannot travel is refused, not sent as an empty
            // success.
            if (result == ResultOk && CheckValue(value) != ResultOk) result = ResultTooLargeData;
            if (code == Subscribe && result == ResultOk)
                result = m_Rtdb.Subscribe(name, attribute, m_Subscriber);
            answer.m_Message = MakeValueReply(request, ReplyCode(code), result, value);
            break;
        }
        case Unsubscribe:
            answer.m_Message = MakeReply(request, Done, m_Rtdb.Unsubscribe(name, attribute, m_Subscriber));
            break;
        case Set:
            answer.m_Message = MakeSetReply(
                request, AuditedSetAttribute(m_Rtdb, m_Who, name, attribute, request.m_Value));
            break;
        case SetTerminate:
            answer.m_Message = MakeReply(
                request, Done, AuditedSetAttribute(m_Rtdb, m_Who, name, attribute, request.m_Value));
            break;
        case Reload: {
            // Asked for like a write: only a logged-in session reaches here
            // when the server has a password; who asked goes to the logs.
            std::string report;
            int verdict = 2;
            if (CReloadService* reloader = Services().Reloader)
                verdict = reloader->ReloadFor(request.m_Value == "dry-run", m_Who, report);
            else
                report = "reload: this run-time cannot reload its application\n";
            if (report.size() > kMaxValueLength) {
                report.resize(kMaxValueLength - 40);
                report += "\n... (the report is cut here)\n";
            }
            const int32_t result = verdict == 0 ? ResultOk : ResultReloadRefused;
            if (verdict == 2) report = "not done: " + report;
            // The report goes with a refusal too.
            answer.m_Message = MakeValueReply(request, Reload, ResultOk, report);
            answer.m_Message.m_Header.m_Result = result;
            break;
        }
        case ActFor: {
            // The client's word for whom it acts: recorded with the session,
            // never instead of it. A name that is refused leaves the session
            // acting for nobody, so no later line names a user it no longer
            // acts for.
            const int32_t result = CheckActForName(request.m_Value);
            m_Who = m_Session;
            if (result == ResultOk && !request.m_Value.empty()) m_Who += " for " + request.m_Value;
            answer.m_Message = MakeReply(request, ActFor, result);
            answer.m_Message.m_Value.clear();
            answer.m_Message.m_Header.m_Length = static_cast<int32_t>(kMinMessageLength);
            break;
        }
        default:  // Password once logged in
            answer.m_Message = MakeSetReply(request, ResultOk);
            break;
    }
    return answer;
}

void CRequestDispatcher::BeginSession(const CBlockingSocket& requestSocket) {
    m_Session = AuditWhoTcp(requestSocket);
    m_Who = m_Session;
    AuditSessionEvent("CONNECT", m_Who, "done");
}

void CRequestDispatcher::EndSession() { AuditSessionEvent("DISCONNECT", m_Who, "done"); }

}  // namespace rn
