/*
 * Records client writes to the RTDB in the audit trail. An audited write, under one
 * CDatabaseGuard, reads the attribute's value before it, makes the write and, for .SvM and .SvV,
 * reads the object's service mode and service value after it. It then builds a CAuditLine outside
 * the lock and posts it. The trail is held in an atomic pointer; each write or line function
 * fetches it through OpenTrail and, when there is none or it is closed, writes straight through
 * CRtdb or posts nothing.
 */
#include "core/server/audited_write.h"

#include <atomic>
#include <cstdlib>

#include "core/files/audit_trail.h"
#include "core/model/attributes.h"
#include "core/model/database_lock.h"
#include "core/model/item.h"
#include "core/model/rtdb.h"
#include "net/blocking_socket.h"
#include "net/rtdb_protocol.h"

namespace rn {
namespace {

// Shared by all TCP sessions; fetch_add gives concurrent callers distinct numbers, starting at 1.
std::atomic<int> g_NextSession{1};
std::atomic<CAuditTrail*> g_Trail{nullptr};

CAuditTrail* OpenTrail() {
    // Acquire pairs with the release store in SetAuditTrail, so a trail seen here is fully
    // constructed.
    CAuditTrail* trail = g_Trail.load(std::memory_order_acquire);
    return trail && trail->IsOpen() ? trail : nullptr;
}

// Codes outside 1..kAttrCount-1 are written as "#<code>", so the -1 of an unknown attribute
// becomes "#-1".
std::string AttributeName(int code) {
    if (code > 0 && code < kAttrCount) return GetItemText(code);
    return "#" + std::to_string(code);
}

// atoi yields 0 for non-numeric text, so "on" reads as off and "2" as on.
bool ModeOn(const std::string& text) { return std::atoi(text.c_str()) > 0; }

// What a write read and did, under the database mutex.
struct CWriteFacts {
    bool m_HaveBefore = false;
    std::string m_Before;
    bool m_HaveService = false;  // the object answered .SvM and .SvV
    std::string m_Mode;
    std::string m_Forced;
};

void ReadService(CItem* item, CWriteFacts& facts) {
    // Both attributes must answer; the && skips reading .SvV when .SvM fails, and a null item
    // leaves m_HaveService false.
    facts.m_HaveService =
        item && item->GetAttribute(kAttrSvM, facts.m_Mode) && item->GetAttribute(kAttrSvV, facts.m_Forced);
}

// `attribute` is the attribute's name as recorded; `code` is -1 when the
// write named no known attribute.
void PostWrite(CAuditTrail& trail, const std::string& who, const std::string& object,
               const std::string& attribute, int code, const std::string& text, int result,
               const CWriteFacts& facts) {
    CAuditLine line;
    line.m_Event = "SET";
    line.m_Who = who;
    line.m_Object = object;
    line.m_Attribute = attribute;
    if (facts.m_HaveBefore) line.m_Before = CAuditValue::Of(facts.m_Before);
    line.m_Written = CAuditValue::Of(text);
    line.m_Result = AuditResultText(result);
    if (code == kAttrSvM) {
        // A refused write tells what was asked for.
        const bool on = result == kRtdbOk && facts.m_HaveService ? ModeOn(facts.m_Mode) : ModeOn(text);
        line.m_Event = on ? "FORCE ON" : "FORCE OFF";
    } else if (code == kAttrSvV && result == kRtdbOk && facts.m_HaveService && ModeOn(facts.m_Mode)) {
        line.m_Event = "FORCE VALUE";
    }
    // The forced value is attached only to FORCE lines, and only when it was read.
    if (line.m_Event != "SET" && facts.m_HaveService) line.m_Forced = CAuditValue::Of(facts.m_Forced);
    trail.Post(std::move(line));
}

}  // namespace

void SetAuditTrail(CAuditTrail* trail) { g_Trail.store(trail, std::memory_order_release); }

std::string AuditWhoTcp(const CBlockingSocket& requestSocket) {
    std::string peer = "?";
    try {
        CSocketAddress address;
        requestSocket.GetPeerName(address);
        peer = address.DottedDecimal() + ":" + std::to_string(address.Port());
    } catch (const CBlockingSocketException&) {
    }
    // If GetPeerName throws, the peer stays "?" but a session number is still used up.
    return "TCP " + peer + " session " + std::to_string(g_NextSession.fetch_add(1));
}

std::string AuditWhoDde(int pid, uint32_t conversation) {
    return "DDE pid " + (pid > 0 ? std::to_string(pid) : std::string("?")) + " conversation " +
           std::to_string(conversation);
}

std::string AuditResultText(int result) {
    if (result == rtdb::ResultOk) return "done";
    std::string text = "refused " + std::to_string(result);
    const std::string_view reason = rtdb::ResultText(result);
    // A code with no known text gives just "refused <code>".
    if (!reason.empty()) text += " " + std::string(reason);
    return text;
}

int AuditedSetAttribute(CRtdb& rtdb, const std::string& who, const std::string& name, int code,
                        const std::string& text) {
    CAuditTrail* trail = OpenTrail();
    // With no trail the write takes no extra database lock.
    if (!trail) return rtdb.SetAttribute(name, code, text);
    CWriteFacts facts;
    int result;
    {
        CDatabaseGuard guard;
        facts.m_HaveBefore = rtdb.GetAttribute(name, code, facts.m_Before) == kRtdbOk;
        result = rtdb.SetAttribute(name, code, text);
        // The object is looked up after the write, so the service fields show the state it left
        // behind.
        if (code == kAttrSvM || code == kAttrSvV) ReadService(rtdb.Find(name), facts);
    }
    PostWrite(*trail, who, name, AttributeName(code), code, text, result, facts);
    return result;
}

bool AuditedSetAttributeText(CRtdb& rtdb, const std::string& who, const std::string& item,
                             const std::string& text) {
    CAuditTrail* trail = OpenTrail();
    if (!trail) return rtdb.SetAttributeText(item, text);
    CWriteFacts facts;
    std::string object = item;
    std::string attribute;
    int code = -1;
    bool done;
    {
        CDatabaseGuard guard;
        // When no object is found, object keeps the client's text, and the result below uses that
        // to tell an unknown object from a wrong attribute.
        CItem* found = rtdb.FindQualified(item, attribute);
        if (found) {
            object = found->GetName();
            const int known = AttributeCodeOf(attribute);
            // An unknown attribute keeps the client's spelling and code -1, so it can never become
            // a FORCE line.
            if (known > 0 && known < kAttrCount) code = known;
            attribute = code > 0 ? AttributeName(code) : attribute;
        }
        facts.m_HaveBefore = rtdb.GetAttributeText(item, facts.m_Before);
        done = rtdb.SetAttributeText(item, text);
        if (code == kAttrSvM || code == kAttrSvV) ReadService(found, facts);
    }
    // Without an object the item is recorded as the client named it.
    const int result = done ? rtdb::ResultOk : (object == item ? rtdb::ResultUnknownObject : rtdb::ResultWrongAttribute);
    PostWrite(*trail, who, object, attribute, code, text, result, facts);
    return done;
}

void AuditRefusedWrite(const std::string& who, const std::string& name, int code,
                       const std::string& text, int result) {
    CAuditTrail* trail = OpenTrail();
    if (!trail) return;
    // Empty facts: no before value and no service state, so a refused .SvM write is labelled by
    // the requested text.
    PostWrite(*trail, who, name, AttributeName(code), code, text, result, CWriteFacts());
}

void AuditSessionEvent(const char* event, const std::string& who, const std::string& result) {
    CAuditTrail* trail = OpenTrail();
    if (!trail) return;
    // Session lines carry no object, attribute or values, only who and the result.
    CAuditLine line;
    line.m_Event = event;
    line.m_Who = who;
    line.m_Result = result;
    trail->Post(std::move(line));
}

void AuditReload(const std::string& who, const std::string& configFile, const std::string& result,
                 const std::string& note) {
    CAuditTrail* trail = OpenTrail();
    if (!trail) return;
    CAuditLine line;
    line.m_Event = "RELOAD";
    line.m_Who = who;
    line.m_Object = configFile;
    line.m_Result = result;
    line.m_Note = note;
    trail->Post(std::move(line));
}

}  // namespace rn
