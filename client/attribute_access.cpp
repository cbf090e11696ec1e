/*
 * Answers, for an attribute code and an object type code, how the attribute may be accessed, which
 * texts stand for its numeric values and which values are offered, and the tooltip for it. Access
 * comes straight from the kAccess table; the value texts come from the shared item text table
 * through GetItemText, from literal lists, or from the caller's state names of a machine.
 * StateTexts serves the display of a received value (ShownValue), while ValueChoices gives the
 * separate list of choices, which can differ in length for the same attribute and type. The
 * monitor type IL is handled as one more type code after the regular ones.
 */
#include "client/attribute_access.h"

#include "core/model/attributes.h"

namespace rn {
namespace {

// Rows: attribute codes 1..33; columns: type codes 0..20 (0 unused, 1 VFSM,
// 2 CMD, 3 TI, 4 AL, 5 DI, 6 DO, 7 NO, 8 NI, 9 SWIP, 10 XDA, 11 PAR, 12 OFUN,
// 13 STR, 14 CNT, 15 DAT, 16 UNIT, 17 ECNT, 18 UDC, 19 TAB, 20 IL). Each
// column lists exactly the attributes its class answers: an attribute the
// object lacks would be refused at subscription and stop the list there.
constexpr int kAccess[34][21] = {
    // 0 VF CM TI AL DI DO NO NI SW XD PA OF ST CN DA UN EC UD TA IL
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // (all)
    {0, 1, 1, 2, 1, 1, 1, 2, 1, 2, 2, 1, 2, 2, 2, 1, 0, 2, 2, 2, 0},  // .Val
    {0, 2, 2, 0, 0, 2, 2, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0},  // .SvM
    {0, 2, 2, 0, 0, 2, 2, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0},  // .SvV
    {0, 1, 2, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0},  // .PeV
    {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // .VI
    {0, 1, 0, 1, 1, 0, 0, 1, 1, 1, 0, 1, 0, 1, 1, 1, 0, 1, 1, 0, 0},  // .StN
    {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0},  // .AIL
    {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0},  // .Typ
    {0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 2, 0, 0, 0},  // .CnC
    {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 1},  // .CnR
    {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // .Cat
    {0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1, 0, 0},  // .Frm
    {0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1, 0, 0},  // .Uni
    {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // .LiL
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // .LiH
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2, 0, 0, 0, 0, 0, 0, 0},  // .IVa
    {0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 2, 0, 0, 0, 2, 0, 0, 2, 0, 0},  // .Dat
    {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // .Txt
    {0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // .Ack
    {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // .Tim
    {0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // .ScF
    {0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // .Ofs
    {0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // .ScM
    {0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // .Lst
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0},  // .PAd
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0},  // .Com
    {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 0, 2, 2, 2, 2},  // .Trc
    {0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // .RMo
    {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // .NSt
    {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // .InA
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},  // .Ver
    {0, 0, 0, 0, 0, 2, 1, 1, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // .Raw
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3},  // .Ter
};

// Texts of the shared table from `first` to `last`, both included.
std::vector<std::string> Texts(int first, int last) {
    // Both ends are included, so Texts(x, x + 5) yields six texts indexed 0..5, matching values
    // 0..5; when last is below first the list is empty.
    std::vector<std::string> texts;
    for (int i = first; i <= last; ++i) texts.emplace_back(GetItemText(i));
    return texts;
}

bool IsCounter(int type) { return type == kTypeTI || type == kTypeCNT || type == kTypeECNT; }
bool IsDataState(int type) {
    return type == kTypeNO || type == kTypeNI || type == kTypePAR || type == kTypeDAT ||
           type == kTypeUDC;
}

// The state texts of an attribute and type, indexed by value; empty when the
// value is shown as received.
std::vector<std::string> StateTexts(int attribute, int type,
                                    const std::vector<std::string>& stateNames) {
    // These four attributes carry a level or state of the object, so for DI, DO, SWIP and VFSM
    // they share one text list.
    const bool levels = attribute == kAttrVal || attribute == kAttrSvV || attribute == kAttrPeV ||
                        attribute == kAttrRaw;
    // The checks are tried in order and the first match wins: Val of a VFSM or CMD returns the
    // state names here, before the counter, alarm or level cases are looked at.
    if (attribute == kAttrVal && (type == kTypeVFSM || type == kTypeCMD)) return stateNames;
    if (attribute == kAttrVal && IsCounter(type))
        return Texts(kTextCounterStates, kTextCounterStates + 5);
    if (attribute == kAttrVal && type == kTypeAL)
        return Texts(kTextAlarmStates, kTextAlarmStates + 5);
    if (levels && type == kTypeDI) return Texts(kTextDigitalInValues, kTextDigitalInValues + 2);
    if (levels && type == kTypeDO) return Texts(kTextDigitalOutValues, kTextDigitalOutValues + 1);
    if (levels && type == kTypeSWIP)
        return Texts(kTextSwitchpointStates, kTextSwitchpointStates + 5);
    if (levels && type == kTypeVFSM) return stateNames;
    // Index 0 is empty, so a value of 0 is shown as received; 1..6 get these texts.
    if (attribute == kAttrVal && type == kTypeSTR)
        return {"", "1 OFF", "2 INIT", "3 MATCH", "4 NOMATCH", "5 DEF", "6 ERROR"};
    if (attribute == kAttrVal && IsDataState(type))
        return Texts(kTextDataStates, kTextDataStates + 5);
    if (attribute == kAttrAck) return Texts(kTextAlarmAck, kTextAlarmAck + 1);
    if (attribute == kAttrTrc && type == kMonitorTypeIL) {
        // Index 0 for an IL trace is this one command text, and the four trace state texts follow
        // at indices 1..4.
        std::vector<std::string> texts{GetItemText(kTextTraceCommands + 4)};  // "???"
        for (const auto& text : Texts(kTextTraceStates, kTextTraceStates + 3))
            texts.push_back(text);
        return texts;
    }
    // Reached for Trc only when the type is not IL, which was handled just above; every such type
    // gets the two enabled texts.
    if (attribute == kAttrSvM || attribute == kAttrTrc)
        return Texts(kTextEnabled, kTextEnabled + 1);
    if (attribute == kAttrRMo) return Texts(kTextRunModes, kTextRunModes + 2);
    return {};
}

}  // namespace

int AttributeAccessOf(int attribute, int type) {
    // The guard keeps both indices inside kAccess only while kAttrTer is its last row (33) and
    // kMonitorTypeIL its last column (20); row 0 is never read through this function.
    if (attribute < 1 || attribute > kAttrTer || type < 0 || type > kMonitorTypeIL)
        return kAccessNone;
    return kAccess[attribute][type];
}

int MonitorTypeOf(std::string_view keyword) {
    if (keyword == "IL") return kMonitorTypeIL;
    // IL is matched before the general lookup; an empty keyword gives 0, the unused column of
    // kAccess.
    return keyword.empty() ? 0 : TypeCodeOf(keyword);
}

std::string MonitorKeywordOf(int type) {
    return type >= 1 && type <= kMonitorTypeIL ? TypeNameOf(type) : "";
}

std::vector<std::string> ValueChoices(int attribute, int type,
                                      const std::vector<std::string>& stateNames) {
    switch (attribute) {
        case kAttrVal:
            // Counters get eight command texts (indices 0..7), while their displayed states use
            // six; the two lists are separate.
            if (IsCounter(type)) return Texts(kTextCounterCommands, kTextCounterCommands + 7);
            if (type == kTypeNO) return Texts(kTextNumOutCommands, kTextNumOutCommands + 3);
            if (type == kTypeSWIP)
                return {"", "1 Off", "2 On", "3 Spec_LimitLow", "4 Spec_LimitHigh"};
            if (type == kTypeSTR) return Texts(kTextStringCommands, kTextStringCommands + 4);
            if (type == kTypeUDC) return Texts(kTextUdcCommands, kTextUdcCommands + 3);
            return {};
        case kAttrSvM:
            return {"0 Disable", "1 Enable"};
        case kAttrSvV:
            if (type == kTypeVFSM || type == kTypeCMD) return stateNames;
            // Only two DI texts are offered here, whereas StateTexts shows three DI values for the
            // same attribute.
            if (type == kTypeDI) return Texts(kTextDigitalInValues, kTextDigitalInValues + 1);
            if (type == kTypeDO) return Texts(kTextDigitalOutValues, kTextDigitalOutValues + 1);
            if (type == kTypeSWIP) return Texts(kTextSwitchpointStates, kTextSwitchpointStates + 5);
            return {};
        case kAttrPeV:
            return type == kTypeCMD ? stateNames : std::vector<std::string>{};
        case kAttrAck:
            return type == kTypeAL ? std::vector<std::string>{"", "1  Ack"}
                                   : std::vector<std::string>{};
        case kAttrTrc:
            // Only IL gets trace commands; every other type gets the same fixed Disable and Enable
            // pair, whatever its code.
            if (type == kMonitorTypeIL) return Texts(kTextTraceCommands, kTextTraceCommands + 3);
            return {"0 Disable", "1 Enable"};
        case kAttrRMo:
            return type == kTypeVFSM ? Texts(kTextRunModes, kTextRunModes + 2)
                                     : std::vector<std::string>{};
        case kAttrRaw:
            return type == kTypeDI ? Texts(kTextDigitalInValues, kTextDigitalInValues + 2)
                                   : std::vector<std::string>{};
        case kAttrTer:
            return type == kMonitorTypeIL ? std::vector<std::string>{"0 no command", "1 Terminate"}
                                          : std::vector<std::string>{};
        default:
            return {};
    }
}

std::string ShownValue(int attribute, int type, const std::string& value,
                       const std::vector<std::string>& stateNames) {
    size_t digits = 0;
    // At most nine leading digits are read, so the largest index is 999,999,999 and std::stoul
    // cannot overflow.
    while (digits < value.size() && digits < 9 && value[digits] >= '0' && value[digits] <= '9')
        ++digits;
    // A value that does not start with a digit, including an empty one or "-1", is returned
    // unchanged.
    if (digits == 0) return value;
    const size_t index = std::stoul(value.substr(0, digits));
    const std::vector<std::string> texts = StateTexts(attribute, type, stateNames);
    // The text replaces the whole value: for "3 extra" the index is 3 and, if StateTexts has a
    // non-empty fourth entry other than "-", that entry alone is returned; "12" with only six
    // texts comes back as "12".
    if (index >= texts.size() || texts[index].empty() || texts[index] == "-") return value;
    return texts[index];
}

std::string AttributeTip(int attribute, int type) {
    // Attribute 0 is the first row, for the object as a whole; IL shows the configuration file
    // there.
    if (attribute == 0)
        return type == kMonitorTypeIL ? "Configuration file" : GetItemText(kTextLongDesc);
    if (attribute < 1 || attribute > kAttrTer) return "";
    const std::string description = GetItemText(kTextShortDesc + attribute);
    std::string note;
    bool replaces = false;
    // By default the note is added on a new line after the short description; only where replaces
    // is set does the note stand alone.
    if (attribute == kAttrVal) {
        switch (type) {
            case kTypeCMD:
                note = "Command value";
                break;
            case kTypeTI:
                note = "State value (Get) or internal command (Set)";
                break;
            case kTypeDI:
                note = "Value (peripheral)";
                break;
            case kTypeDO:
            case kTypeXDA:
                note = "Value", replaces = true;
                break;
            case kTypeOFUN:
                note = "Input (Get) or output (Set) value";
                break;
            case kTypeTAB:
                note = "Index value";
                break;
            case kTypeNI:
            case kTypePAR:
            case kTypeDAT:
            case kTypeUNIT:
                // These types keep the plain short description for Val, since the note stays
                // empty.
                break;
            case kMonitorTypeIL:
                break;
            default:
                // Types not named above, VFSM among them, replace the description with this note;
                // TI instead gets the same text appended to its description.
                note = "State value (Get) or internal command (Set)", replaces = true;
                break;
        }
    } else if (type == kTypeVFSM && attribute == kAttrLst) {
        note = "List of state names";
    } else if (type == kTypeTI && attribute == kAttrCnC) {
        note = "Timeout value";
    } else if (type == kTypeAL && attribute == kAttrTyp) {
        note = "Object name";
    } else if (type == kTypeAL && attribute == kAttrAIL) {
        note = "Full alarm text or the last alarm for AL object";
    } else if (type == kMonitorTypeIL && attribute == kAttrCnR) {
        note = "Number of objects";
    } else if (type == kMonitorTypeIL && attribute == kAttrTrc) {
        note = "Trace state";
    }
    if (note.empty()) return description;
    return replaces ? note : description + "\n" + note;
}

std::string FirstAttributeLine(int type) {
    // Heads the attribute list in the place of attribute 0, matching the first row that
    // AttributeTip describes.
    return type == kMonitorTypeIL ? "     (config)" : ".    (all)";
}

}  // namespace rn
