// The guarded reload of a running application: the configuration and the
// VFSM type files are read again into an application of their own beside the
// running one, the two are compared, and the changes are either all applied
// in one step under the database mutex (between two ticks) or, when any of
// them cannot be made while the plant runs, none is.
//
// What is compared: each object's record (keyword and attribute lines), the
// "RETAIN" records, and the files of every VFSM type a machine uses.
//
// Applied:
//   - an added object is created, linked and started as at start-up;
//   - a removed object stops and leaves the database (no other object may
//     still name it);
//   - a counter's, timer's or event counter's numeric "Const": at once when it
//     does not run, else at its next start;
//   - an alarm's "Text" and "Cat";
//   - a changed VFSM type whose associated items and inputs are unchanged and
//     whose remaining states keep their numbers: its machines keep their state
//     by name and run on the new program from their next change;
//   - the list of objects whose values are retained.
// Refused (with the reason): any other changed attribute (a machine's type
// name or associated items among them), an object whose type keyword
// changed, an added, removed or changed I/O unit (its driver keeps running),
// the server's port (_TCPIPPortNumber), a removed object that another object
// still names, a type whose items or inputs changed or whose states were
// renumbered, and a machine in a state its new type no longer has.
//
// The report, one line per change in this order, is documented in the README:
//   reload <configuration>: applied | applicable (dry run) | refused, nothing applied
//   added <TYPE> <name>
//   removed <TYPE> <name>
//   changed <TYPE> <name>: <attribute>, <attribute>
//   type <name>: <what changed>
//   retained +<name> -<name>
//   refused <TYPE> <name>: <reason>
//   no change
//
// Threads: CVfsmSystem::Reload runs on the thread that asks (a server
// session, the host's main thread for SIGHUP); one reload at a time.
#pragma once

#include <string>

#include "core/system/layer_guard.h"

namespace rn {

struct CReloadOutcome {
    enum Verdict { kApplied = 0, kRefused = 1, kNotDone = 2 };
    Verdict m_Verdict = kNotDone;
    std::string m_Report;
    long long m_HoldMicros = 0;   // the database mutex held to apply
    long long m_TotalMicros = 0;  // the whole reload, reading the files included
};

// The text of a VFSM type's files as the reload compares them.
std::string TypeFilesText(const std::string& directory, const std::string& typeName);

}  // namespace rn
