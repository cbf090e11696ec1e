// What the monitor's dialog may do with each attribute of each object type,
// and how it shows attributes and their values: the access table, the value
// choices of a write, the state texts that replace numbers, and the
// attribute tooltips. Pure data and pure functions, no requests and no
// widgets; any thread.
//
// Types are the type codes 1..19 of the object model and 20 for "IL" (the
// database itself); attributes are the codes 1..33 (".Val" .. ".Ter").
// Texts come from the object model's shared text table, so the monitor
// shows what the run-time answers with.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace rn {

// The type code shown for "IL".
constexpr int kMonitorTypeIL = 20;

enum AttributeAccess : int {
    kAccessNone = 0,       // not shown
    kAccessRead = 1,       // read only
    kAccessReadWrite = 2,  // read and write
    kAccessWrite = 3,      // write only
};

// Access of `attribute` for objects of `type`; kAccessNone outside 1..33 / 0..20.
int AttributeAccessOf(int attribute, int type);

// The type code of an object-list keyword: 1..19 for "VFSM".."TAB", 20 for
// "IL", 0 for anything else.
int MonitorTypeOf(std::string_view keyword);
// The keyword of a type code 1..20; "" otherwise.
std::string MonitorKeywordOf(int type);

// The choices of the value pick list for writing `attribute` of a `type`
// object; the value written is the index of the chosen line. Empty: the
// attribute has no choices and takes a free text. `stateNames` is the
// selected object's state-name list (VFSM, CMD).
std::vector<std::string> ValueChoices(int attribute, int type,
                                      const std::vector<std::string>& stateNames);

// The text shown for `value` of `attribute` of a `type` object: the state text
// of the number at the start of the value where the pair has one ("1" of a
// digital input's .Val is "1 HIGH"); the value as received otherwise (no
// number, out of range, or an empty state text).
std::string ShownValue(int attribute, int type, const std::string& value,
                       const std::vector<std::string>& stateNames);

// The tooltip of an attribute line: its description and the note for the
// type. Attribute 0 is line 0 ("(all)", or "(config)" of "IL"). The text is
// in Latin-1, as the shared text table is.
std::string AttributeTip(int attribute, int type);

// The first line of the attribute list: "     (config)" for "IL", ".    (all)"
// for every other type. Both sort before every code text.
std::string FirstAttributeLine(int type);

}  // namespace rn
