// The servers' side of the audit trail (core/files/audit_trail.h): writes
// that reach the RTDB from outside the application, made and recorded in one
// step, and the lines for the sessions and conversations of the clients.
//
// A recorded write reads the attribute's value before the write, writes it
// and, for the service mode (.SvM) and the service value (.SvV), reads the
// object's service mode and service value after it, all under the database
// mutex, so that no other write comes in between; the line is formatted
// later by the audit trail's own thread. A write of .SvM is recorded as
// FORCE ON or FORCE OFF, a write of .SvV while the object is in service mode
// as FORCE VALUE, any other write as SET.
//
// The trail is the one the VFSM system installs with SetAuditTrail; without
// one, or while it is closed, the writes are made as CRtdb makes them and
// nothing is recorded.
//
// Threads: any (the session request threads, the DDE thread).
#pragma once

#include <cstdint>
#include <string>

namespace rn {

class CRtdb;
class CBlockingSocket;
class CAuditTrail;

// Installs the process's audit trail (null: none). Called by the VFSM
// system's Create and Close while no server runs.
void SetAuditTrail(CAuditTrail* trail);

// "TCP <address>:<port> session <n>" for the peer of a session's request
// connection, with a fresh session number (counted from 1 in each run).
std::string AuditWhoTcp(const CBlockingSocket& requestSocket);
// "DDE pid <pid> conversation <n>"; pid 0 or less is written "?".
std::string AuditWhoDde(int pid, uint32_t conversation);

// CRtdb::SetAttribute, recorded.
int AuditedSetAttribute(CRtdb& rtdb, const std::string& who, const std::string& name, int code,
                        const std::string& text);
// CRtdb::SetAttributeText (an item such as "DI1.Val"), recorded.
bool AuditedSetAttributeText(CRtdb& rtdb, const std::string& who, const std::string& item,
                             const std::string& text);
// A write refused before it reached the RTDB (a malformed request).
void AuditRefusedWrite(const std::string& who, const std::string& name, int code,
                       const std::string& text, int result);
// A CONNECT, LOGIN or DISCONNECT line; `result` "done" or the refusal.
void AuditSessionEvent(const char* event, const std::string& who, const std::string& result);

// A RELOAD line: `who` asked for a reload of `configFile`; `result`
// "applied", "applicable" (a dry run) or "refused"; `note` what changed.
void AuditReload(const std::string& who, const std::string& configFile, const std::string& result,
                 const std::string& note);

// "done" for result 0, else "refused <code> <text of the code>".
std::string AuditResultText(int result);

}  // namespace rn
