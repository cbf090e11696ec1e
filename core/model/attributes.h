// Type codes, attribute codes and the shared text table of the object model.
//
// The numbers here travel in the RTDB protocol and stand in the configuration
// file, so they never change. All functions are pure and may be called from
// any thread.
#pragma once

#include <string>
#include <string_view>

namespace rn {

// Type codes of the object classes; the keyword of each code starts an object
// line in the configuration file.
enum TypeCode : int {
    kTypeItem = 0,
    kTypeVFSM = 1,
    kTypeCMD = 2,
    kTypeTI = 3,
    kTypeAL = 4,
    kTypeDI = 5,
    kTypeDO = 6,
    kTypeNO = 7,
    kTypeNI = 8,
    kTypeSWIP = 9,
    kTypeXDA = 10,
    kTypePAR = 11,
    kTypeOFUN = 12,
    kTypeSTR = 13,
    kTypeCNT = 14,
    kTypeDAT = 15,
    kTypeUNIT = 16,
    kTypeECNT = 17,
    kTypeUDC = 18,
    kTypeTAB = 19,
    kTypeIL = 20,  // the database's own pseudo-object
};
constexpr int kTypeCount = 20;  // codes 0..19 name real classes

// Attribute codes 0 (".All") to 33 (".Ter").
enum AttrCode : int {
    kAttrAll = 0,
    kAttrVal = 1,
    kAttrSvM = 2,
    kAttrSvV = 3,
    kAttrPeV = 4,
    kAttrVI = 5,
    kAttrStN = 6,
    kAttrAIL = 7,
    kAttrTyp = 8,
    kAttrCnC = 9,
    kAttrCnR = 10,
    kAttrCat = 11,
    kAttrFrm = 12,
    kAttrUni = 13,
    kAttrLiL = 14,
    kAttrLiH = 15,
    kAttrIVa = 16,
    kAttrDat = 17,
    kAttrTxt = 18,
    kAttrAck = 19,
    kAttrTim = 20,
    kAttrScF = 21,
    kAttrOfs = 22,
    kAttrScM = 23,
    kAttrLst = 24,
    kAttrPAd = 25,
    kAttrCom = 26,
    kAttrTrc = 27,
    kAttrRMo = 28,
    kAttrNSt = 29,
    kAttrInA = 30,
    kAttrVer = 31,
    kAttrRaw = 32,
    kAttrTer = 33,
};
constexpr int kAttrCount = 34;

// First index of each block of the shared text table.
constexpr int kTextShortDesc = 34;  // + code (codes 1..33)
constexpr int kTextLongDesc = 68;   // + code (codes 0..33)
constexpr int kTextTableSize = 174;

// Indexes of the enumerated value lists in the shared text table.
constexpr int kTextCounterStates = 102;
constexpr int kTextCounterCommands = 108;
constexpr int kTextAlarmStates = 116;
constexpr int kTextAlarmCommands = 122;
constexpr int kTextSwitchpointStates = 128;
constexpr int kTextStringCommands = 134;
constexpr int kTextDataStates = 139;
constexpr int kTextNumOutCommands = 145;
constexpr int kTextUdcCommands = 149;
constexpr int kTextAlarmAck = 153;
constexpr int kTextEnabled = 155;
constexpr int kTextTraceCommands = 157;
constexpr int kTextTraceStates = 162;
constexpr int kTextDigitalInValues = 166;
constexpr int kTextDigitalOutValues = 169;
constexpr int kTextRunModes = 171;

// Text at `index` of the shared text table; the caller keeps the index in
// 0..kTextTableSize-1.
const char* GetItemText(int index);

// Attribute code chosen from the leading characters of `name` (given without
// its dot); 0 when the name matches no rule. Codes 31..33 cannot be reached.
int AttributeCodeOf(std::string_view name);

// First type code 0..19 whose keyword equals `keyword` exactly, else 0.
int TypeCodeOf(std::string_view keyword);

// Keyword of type codes 0..20; the empty text for any other code.
const char* TypeNameOf(int code);

}  // namespace rn
