// The lines of the audit trail "AUDIT.TXT": how one record of an outside
// write, a force, a log-in or a session end is written as one text line, and
// read back. Pure functions without any state; the run-time writes with them
// (core/files/audit_trail.h) and runnoch-cli reads with them.
//
// A line is nine fields separated by one tab, ended by a line feed:
//
//   time  event  who  object  attribute  before  written  result  note
//
//   time       local time of the write, "YYYY-MM-DD HH:MM:SS.mmm"
//   event      SET, FORCE ON, FORCE OFF, FORCE VALUE, CONNECT, LOGIN,
//              DISCONNECT, START, STOP, LOST or RELOAD
//   who        "TCP <address>:<port> session <n>", followed by " for <name>"
//              once the session has stated with ActFor whom it acts for
//              ("... session 3 for opcua:alice"; the name is the client's, at
//              most 128 bytes without control characters, escaped like every
//              field), "DDE pid <pid> conversation <n>" (pid "?" when the
//              socket does not tell it), "MODBUS <address>:<port>" (a peer of
//              the Modbus server) or "system"
//   object     the object name as the client sent it
//   attribute  the attribute's code text (".SvM"), "#<code>" for a code
//              without one
//   before     the value before the write, quoted; empty when there is none
//              (no such object, a write-only attribute)
//   written    the value written, quoted
//   result     "done" or "refused <code> <text>"
//   note       FORCE lines: forced "<service value>" (the word, a blank and
//              the quoted value); START: the configuration file; LOST: "<n>
//              lines lost"; RELOAD: what changed ("2 added, 1 changed")
//
// Every field is escaped so that a line stays one line: a backslash is
// written "\\", a double quote "\"", tab "\t", line feed "\n", carriage
// return "\r", and every other byte below 0x20 and 0x7F as "\xHH" (two
// lowercase hexadecimal digits). Other bytes are written as they are. A
// quoted value longer than kAuditValueLimit bytes is cut (never inside a
// UTF-8 character) and followed by its full length: "AAAA..."...(5000 bytes).
// Unescaping gives back the original bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace rn {

// The longest part of a value that a line carries, in bytes.
inline constexpr std::size_t kAuditValueLimit = 512;
// Fields of a line.
inline constexpr int kAuditFieldCount = 9;

// A value as an audit line carries it: absent, or a text of which at most
// kAuditValueLimit bytes are kept, with the length of the whole.
struct CAuditValue {
    bool m_Present = false;
    std::string m_Text;          // the kept part
    std::size_t m_Length = 0;    // the length of the whole value

    // Keeps at most kAuditValueLimit bytes of `text`, never cutting a UTF-8
    // character in two.
    static CAuditValue Of(std::string_view text);
    bool Cut() const { return m_Length > m_Text.size(); }
};

// One line, its fields unescaped.
struct CAuditLine {
    std::string m_Time;
    std::string m_Event;
    std::string m_Who;
    std::string m_Object;
    std::string m_Attribute;
    CAuditValue m_Before;
    CAuditValue m_Written;
    std::string m_Result;
    CAuditValue m_Forced;  // FORCE lines: the service value
    std::string m_Note;    // other lines
};

// Appends `text` escaped as above to `out`.
void AuditEscape(std::string_view text, std::string& out);
// The bytes that AuditEscape turned into `escaped`; false for a text that
// AuditEscape cannot have written (a lone backslash, an unknown escape, a raw
// tab or line feed).
bool AuditUnescape(std::string_view escaped, std::string& out);

// The line for `line` (m_Time as it stands), with its line feed.
std::string FormatAuditLine(const CAuditLine& line);
// The same, appended to `out`.
void AppendAuditLine(const CAuditLine& line, std::string& out);
// Reads one line (with or without its line feed); false when it is not an
// audit line.
bool ParseAuditLine(std::string_view text, CAuditLine& line);

// The name of the older file that rotation keeps: "AUDIT.TXT" gives
// "AUDIT.OLD.TXT"; a name without ".TXT" gets ".OLD" appended.
std::string AuditOldFileName(const std::string& fileName);

}  // namespace rn
