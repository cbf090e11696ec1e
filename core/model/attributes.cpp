/*
 * Holds the fixed tables of type keywords and of monitor and DDE texts, and maps between names and
 * codes. TypeCodeOf scans the keyword table for an exact match, and TypeNameOf indexes it after a
 * range check. AttributeCodeOf picks an attribute code from at most the first three characters of
 * a name, so abbreviations and longer words also match. GetItemText indexes the text table
 * directly; the kText* block offsets in the header and the order of the literals here must change
 * together.
 */
#include "core/model/attributes.h"

namespace rn {
namespace {

// Indexed by type code 0..20. Entry 0 is empty for the plain item, and entry 20 lies at
// kTypeCount, so TypeCodeOf never reaches it while TypeNameOf still returns it.
const char* const kTypeNames[] = {"",    "VFSM", "CMD", "TI",  "AL",   "DI",   "DO",
                                  "NO",  "NI",   "SWIP", "XDA", "PAR", "OFUN", "STR",
                                  "CNT", "DAT",  "UNIT", "ECNT", "UDC", "TAB",  "IL"};

// The table the monitor shows and the DDE item names use. Index 37 carries
// byte 0xB4 as it always has: clients compare these texts byte for byte.
const char* const kItemText[kTextTableSize] = {
    // 0..33: attribute names
    "", ".Val", ".SvM", ".SvV", ".PeV", ".VI", ".StN", ".AIL", ".Typ", ".CnC", ".CnR", ".Cat",
    ".Frm", ".Uni", ".LiL", ".LiH", ".IVa", ".Dat", ".Txt", ".Ack", ".Tim", ".ScF", ".Ofs",
    ".ScM", ".Lst", ".PAd", ".Com", ".Trc", ".RMo", ".NSt", ".InA", ".Ver", ".Raw", ".Ter",
    // 34
    "",
    // 35..67: short descriptions of codes 1..33
    "Val : (state) Value ", "SvM : Service Mode, 0-disable, 1-enable",
    "SvV :\xb4Service Value", "PeV : Peripheral Value", "VI  : Virtual Input",
    "StN : State Name", "AIL : Object List or the last alarm for AL object", "Typ : Type",
    "CnC : Counter Constant (Timer Timeout)", "CnR : Counter (Timer) counting Register",
    "Cat : Category", "Frm : Format", "Uni : (physical) Unit", "LiL : Limit Low",
    "LiH : Limit High", "IVa : Initial Value", "Dat : Data value", "Txt : Text",
    "Ack : Acknowledgement (write only)", "Tim : Date and Time", "ScF : Scaling Factor",
    "Ofs : Offset", "ScM : Scaling Mode", "Lst : state (VFSM) or cmd (CMD) List",
    "PAd : Physical Address", "Com : Communication Port", "Trc : Trace", "RMo : Run Mode",
    "NSt : Next Step", "InA : Input Action", "Ver : Version", "Raw : Raw Value",
    "Ter : Terminate",
    // 68..101: long descriptions of codes 0..33
    "All attributes", "State value", "Service mode", "Service value", "Peripheral value",
    "Virtual input", "State name", "Object list", "Object type", "Counter constant",
    "Counting value", "Category", "Format", "(Physical) Unit", "Limit low", "Limit high",
    "Initial value", "Data value", "Text", "Acknowledgement (write only)", "Date and time",
    "Scaling factor", "Offset", "Scaling mode", "Command list", "Physical aAddress",
    "Communication port", "Trace selection", "Run mode", "Next step", "Input action",
    "Version", "Raw value", "Terminate",
    // 102..107
    "", "1 RESET", "2 STOP", "3 RUN", "4 OVER", "5 OVERSTOP",
    // 108..115
    "", "1 Reset", "2 Stop", "3 Start", "4 ResetStart", "5 IncCounter", "6 DecCounter",
    "7 Spec_CountConst",
    // 116..121
    "0 NONE", "1 COMING", "2 GOING", "3 STAYING", "4 ACKNOWLEDGE", "5 COM_GO",
    // 122..127
    "", "1 Coming", "2 Going", "3 Staying", "4 Acknowledge", "5 Cancel",
    // 128..133
    "", "1 OFF", "2 LOW", "3 IN", "4 HIGH", "5 UNDEF",
    // 134..138
    "", "1 Off", "2 On", "3 Set", "4 NewInput",
    // 139..144
    "0 OFF", "1 UNDEF", "2 DEF", "3 CHANGED", "4 INIT", "5 SET",
    // 145..148
    "", "1 Off", "2 On", "3 Set",
    // 149..152
    "", "1 Clear", "2 Up", "3 Down",
    // 153..154
    "", "1 Ack",
    // 155..156
    "0 Disabled", "1 Enabled",
    // 157..161
    "0 no command", "1 Open trace file", "2 Close trace file", "3 Reset all traces", "???",
    // 162..165
    "1 Trace file is open; there are one or more enabled traces",
    "2 Trace file is closed; there are one or more enabled traces",
    "3 Trace file is open; there are no enabled traces",
    "4 Trace file is closed; there are no enabled traces",
    // 166..170
    "0 LOW", "1 HIGH", "2 UNKNOWN", "0 Low", "1 High",
    // 171..173
    "0 Run", "1 Hold", "2 Step"};

}  // namespace

// Returns the table pointer directly, and the caller's index is the whole contract; for example
// kTextShortDesc + kAttrSvV gives index 37.
const char* GetItemText(int index) { return kItemText[index]; }

int AttributeCodeOf(std::string_view name) {
    // at() yields '\0' past the end, so short names such as "F" or "" can be tested at positions 1
    // and 2; '\0' equals none of the letters tested below.
    auto at = [&](size_t i) -> char { return i < name.size() ? name[i] : '\0'; };
    const char c1 = at(1), c2 = at(2);
    // Decides by the first letter, then by the second or third where first letters are shared.
    // Names starting with D, F, O or U need one letter only, so "Data" gives 17.
    switch (at(0)) {
        case 'A': return c1 == 'c' ? 19 : c1 == 'I' ? 7 : 0;
        case 'C':
            // The third letter is tested before the second because "CnR" and "CnC" share "Cn",
            // while "Cat" and "Com" differ at position 1. A name such as "CaR" therefore gives 10.
            if (c2 == 'R') return 10;
            if (c2 == 'C') return 9;
            if (c1 == 'a') return 11;
            if (c1 == 'o') return 26;
            return 0;
        case 'D': return 17;
        case 'F': return 12;
        case 'O': return 22;
        case 'U': return 13;
        case 'I': return c1 == 'V' ? 16 : c1 == 'n' ? 30 : 0;
        case 'L':
            // An 's' at position 1 picks "Lst"; otherwise the third letter tells "LiH" from "LiL".
            if (c1 == 's') return 24;
            if (c2 == 'H') return 15;
            if (c2 == 'L') return 14;
            return 0;
        case 'N': return c1 == 'S' ? 29 : 0;
        case 'P': return c1 == 'e' ? 4 : c1 == 'A' ? 25 : 0;
        case 'R': return c1 == 'M' ? 28 : 0;
        case 'S':
            // "StN" is chosen by its second letter alone, while the Sv and Sc pairs need both
            // positions. So "S" or "Sv" fall through to 0.
            if (c1 == 't') return 6;
            if (c1 == 'v' && c2 == 'V') return 3;
            if (c1 == 'v' && c2 == 'M') return 2;
            if (c1 == 'c' && c2 == 'F') return 21;
            if (c1 == 'c' && c2 == 'M') return 23;
            return 0;
        case 'T':
            // Only the second letter counts here, so "Tr" gives 27, and "Tim" and "Time" both give
            // 20.
            switch (c1) {
                case 'i': return 20;
                case 'x': return 18;
                case 'y': return 8;
                case 'r': return 27;
                default: return 0;
            }
        // The comparison is case-sensitive, so "val" reaches the outer default. "V" alone has c1
        // equal to '\0' and also returns 0.
        case 'V': return c1 == 'I' ? 5 : c1 == 'a' ? 1 : 0;
        default: return 0;
    }
}

int TypeCodeOf(std::string_view keyword) {
    // The scan stops before kTypeCount (20), so "IL" is never found. The empty keyword matches
    // entry 0 and returns 0, the same value as no match.
    for (int code = 0; code < kTypeCount; ++code)
        if (keyword == kTypeNames[code]) return code;
    return 0;
}

const char* TypeNameOf(int code) {
    // Accepts up to kTypeIL (20), the last index of kTypeNames, so the pseudo-object's keyword
    // comes back here even though TypeCodeOf rejects it.
    if (code < 0 || code > kTypeIL) return "";
    return kTypeNames[code];
}

}  // namespace rn
