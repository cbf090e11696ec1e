/*
 * Parses the text of a Modbus register map into entries and converts between a mapped attribute's
 * value and its one or two 16-bit registers. Parse reads the text line by line and lets ParseEntry
 * check each entry's table, address, NAME.ATTR and options. It records every register an entry
 * occupies in m_Places, so that Find can turn a table and address into an entry index and the word
 * within that entry. Parse rejects the whole map when any line fails. EncodeModbusRegisters and
 * DecodeModbusRegisters apply an entry's type, scale and offset and the map's word order, and each
 * undoes the other up to rounding and clamping.
 */
#include "io/modbus_map.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>

#include "core/model/attributes.h"

namespace rn {
namespace {

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Only plain digits, at most five, so signs, spaces and hex are refused before strtol; "007" gives
// 7, and "65536" fails the range check.
bool ParseAddress(const std::string& text, uint16_t& address) {
    if (text.empty() || text.size() > 5) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (value > 65535) return false;
    address = static_cast<uint16_t>(value);
    return true;
}

// The whole text must be one finite number: "1e3" passes; "12x", "inf" and "nan" fail.
bool ParseNumber(const std::string& text, double& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end && *end == '\0' && std::isfinite(value);
}

bool ParseType(const std::string& text, ModbusValueType& type) {
    static const std::pair<const char*, ModbusValueType> kTypes[] = {
        {"u16", ModbusValueType::U16}, {"s16", ModbusValueType::S16},
        {"u32", ModbusValueType::U32}, {"s32", ModbusValueType::S32},
        {"f32", ModbusValueType::F32},
    };
    for (const auto& [name, value] : kTypes)
        if (text == name) {
            type = value;
            return true;
        }
    return false;
}

const char* TableWord(ModbusTable table) {
    switch (table) {
        case ModbusTable::Coil: return "coil";
        case ModbusTable::DiscreteInput: return "di";
        case ModbusTable::InputRegister: return "ir";
        default: return "hr";
    }
}

// Parses one entry line (already split into words); the reason in `error`.
bool ParseEntry(const std::vector<std::string>& words, CModbusMapEntry& entry,
                std::string& error) {
    if (words.size() < 3) {
        error = "expected TABLE ADDRESS NAME.ATTR";
        return false;
    }
    if (!ParseModbusTable(words[0], entry.m_Table)) {
        error = "unknown table \"" + words[0] + "\" (coil, di, ir or hr)";
        return false;
    }
    if (!ParseAddress(words[1], entry.m_Address)) {
        error = "address \"" + words[1] + "\" is not a number from 0 to 65535";
        return false;
    }
    const std::string& item = words[2];
    // Exactly one dot, with text on both sides: "Tank.Val" passes, while ".Val", "Tank." and
    // "A.B.C" fail.
    const size_t dot = item.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == item.size() ||
        item.find('.', dot + 1) != std::string::npos) {
        error = "\"" + item + "\" is not NAME.ATTR";
        return false;
    }
    entry.m_Object = item.substr(0, dot);
    entry.m_Attribute = item.substr(dot + 1);
    entry.m_Code = AttributeCodeOf(entry.m_Attribute);
    // Codes at or below zero, or at or beyond kAttrCount, count as unknown attributes.
    if (entry.m_Code <= 0 || entry.m_Code >= kAttrCount) {
        error = "unknown attribute \"" + entry.m_Attribute + "\"";
        return false;
    }
    const bool bits = IsBitTable(entry.m_Table);
    bool typed = false, scaled = false, offset = false;
    // Option words after the third are matched without regard to case, and each kind may appear
    // once; the first bad word ends the entry with its reason.
    for (size_t i = 3; i < words.size(); ++i) {
        const std::string word = Lower(words[i]);
        ModbusValueType type;
        if (ParseType(word, type)) {
            if (bits || typed) {
                error = bits ? "a type is for registers only" : "two types";
                return false;
            }
            entry.m_Type = type;
            typed = true;
        } else if (word == "rw") {
            if (entry.m_Table == ModbusTable::DiscreteInput ||
                entry.m_Table == ModbusTable::InputRegister) {
                error = std::string("\"rw\" is for coils and holding registers, not ") +
                        TableWord(entry.m_Table);
                return false;
            }
            entry.m_Writable = true;
        } else if (word.rfind("scale=", 0) == 0 || word.rfind("offset=", 0) == 0) {
            // The first letter of the lowered word tells scale from offset; the number is cut from
            // the original word.
            const bool isScale = word[0] == 's';
            const std::string value = words[i].substr(word.find('=') + 1);
            double number = 0;
            if (bits) {
                error = std::string(isScale ? "scale" : "offset") + " is for registers only";
                return false;
            }
            // A zero scale is refused because DecodeModbusRegisters divides by it.
            if ((isScale ? scaled : offset) || !ParseNumber(value, number) ||
                (isScale && number == 0)) {
                error = std::string(isScale ? "scale" : "offset") + " \"" + value + "\" is " +
                        ((isScale ? scaled : offset) ? "given twice"
                                                     : (isScale ? "not a number other than 0"
                                                                : "not a number"));
                return false;
            }
            (isScale ? entry.m_Scale : entry.m_Offset) = number;
            (isScale ? scaled : offset) = true;
        } else {
            error = "unknown word \"" + words[i] + "\"";
            return false;
        }
    }
    // A two-register type at 65535 would need register 65536, which does not exist.
    if (entry.Width() == 2 && entry.m_Address == 65535) {
        error = std::string("a ") + ModbusValueTypeName(entry.m_Type) +
                " entry takes two registers; 65535 is the last address";
        return false;
    }
    return true;
}

}  // namespace

int CModbusMapEntry::Width() const {
    return m_Type == ModbusValueType::U16 || m_Type == ModbusValueType::S16 ? 1 : 2;
}

const char* ModbusValueTypeName(ModbusValueType type) {
    switch (type) {
        case ModbusValueType::U16: return "u16";
        case ModbusValueType::S16: return "s16";
        case ModbusValueType::U32: return "u32";
        case ModbusValueType::S32: return "s32";
        default: return "f32";
    }
}

bool CModbusMap::Parse(const std::string& text, std::vector<std::string>& errors) {
    m_Entries.clear();
    m_Places.clear();
    m_LowWordFirst = false;
    // Errors already in the vector belong to the caller; only the ones added here decide the
    // result.
    const size_t errorsBefore = errors.size();
    std::istringstream in(text);
    std::string line;
    int number = 0;
    bool wordOrderSeen = false;
    while (std::getline(in, line)) {
        ++number;
        // Text after '#' is a comment. A line left with no words is skipped but still counted, so
        // messages give the text's own line numbers.
        if (const size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::vector<std::string> list;
        for (std::string word; words >> word;) list.push_back(word);
        if (list.empty()) continue;
        const std::string where = "line " + std::to_string(number) + ": ";
        if (Lower(list[0]) == "word-order") {
            const std::string order = list.size() == 2 ? Lower(list[1]) : std::string();
            if (order != "low-first" && order != "high-first")
                errors.push_back(where + "expected \"word-order low-first\" or \"word-order high-first\"");
            else if (wordOrderSeen)
                errors.push_back(where + "the word order is given twice");
            else
                m_LowWordFirst = order == "low-first";
            // Set even when the line was bad, so any later word-order line is reported as given
            // twice.
            wordOrderSeen = true;
            continue;
        }
        CModbusMapEntry entry;
        entry.m_Line = number;
        std::string error;
        if (!ParseEntry(list, entry, error)) {
            errors.push_back(where + error);
            continue;
        }
        // Every register the entry would occupy is checked: after "hr 10 Tank.Val f32", which
        // takes registers 10 and 11, a later entry at hr 11 is reported as mapped on the f32
        // entry's line. Only the first clash of an entry is reported.
        bool clash = false;
        for (int part = 0; part < entry.Width(); ++part) {
            const auto found = m_Places.find(Key(entry.m_Table, entry.m_Address + part));
            if (found == m_Places.end()) continue;
            errors.push_back(where + TableWord(entry.m_Table) + " " +
                             std::to_string(entry.m_Address + part) + " is mapped on line " +
                             std::to_string(m_Entries[found->second.first].m_Line) + " already");
            clash = true;
            break;
        }
        // A clashing or bad entry is skipped but parsing goes on, so one pass collects every
        // error.
        if (clash) continue;
        const int index = static_cast<int>(m_Entries.size());
        for (int part = 0; part < entry.Width(); ++part)
            m_Places[Key(entry.m_Table, entry.m_Address + part)] = {index, part};
        m_Entries.push_back(std::move(entry));
    }
    // Any new error empties the entries and places, so a failed Parse leaves no partial map.
    if (errors.size() == errorsBefore) return true;
    m_Entries.clear();
    m_Places.clear();
    return false;
}

bool CModbusMap::Find(ModbusTable table, uint16_t address, int& entry, int& part) const {
    const auto found = m_Places.find(Key(table, address));
    if (found == m_Places.end()) return false;
    entry = found->second.first;
    part = found->second.second;
    return true;
}

bool EncodeModbusRegisters(const CModbusMapEntry& entry, bool lowWordFirst, double value,
                           uint16_t registers[2]) {
    // Scale and offset turn the attribute value into the raw value: with scale 10 and offset 0,
    // 12.34 becomes 123.4 and is stored as 123.
    const double raw = value * entry.m_Scale + entry.m_Offset;
    uint32_t bits = 0;
    if (entry.m_Type == ModbusValueType::F32) {
        const float f = static_cast<float>(raw);
        std::memcpy(&bits, &f, sizeof bits);
    } else {
        // Infinities reach the clamp and end at the edge of the range; only NaN has no register
        // value.
        if (std::isnan(raw)) return false;
        double low = 0, high = 65535;
        switch (entry.m_Type) {
            case ModbusValueType::S16: low = -32768, high = 32767; break;
            case ModbusValueType::U32: high = 4294967295.0; break;
            case ModbusValueType::S32: low = -2147483648.0, high = 2147483647.0; break;
            default: break;
        }
        const double rounded = std::fmin(std::fmax(std::round(raw), low), high);
        // Signed values pass through int64_t so negatives keep their two's-complement bits: S16
        // -40000 clamps to -32768, whose low 16 bits are 32768.
        bits = low < 0 ? static_cast<uint32_t>(static_cast<int64_t>(rounded))
                       : static_cast<uint32_t>(rounded);
    }
    if (entry.Width() == 1) {
        registers[0] = static_cast<uint16_t>(bits);
        return true;
    }
    // For U32 70000, with high word 1 and low word 4464, high-first gives [1, 4464] and low-first
    // gives [4464, 1].
    const uint16_t high = static_cast<uint16_t>(bits >> 16), low = static_cast<uint16_t>(bits);
    registers[0] = lowWordFirst ? low : high;
    registers[1] = lowWordFirst ? high : low;
    return true;
}

bool DecodeModbusRegisters(const CModbusMapEntry& entry, bool lowWordFirst,
                           const uint16_t registers[2], double& value) {
    uint32_t bits = registers[0];
    if (entry.Width() == 2)
        bits = lowWordFirst ? (static_cast<uint32_t>(registers[1]) << 16) | registers[0]
                            : (static_cast<uint32_t>(registers[0]) << 16) | registers[1];
    double raw = 0;
    switch (entry.m_Type) {
        case ModbusValueType::U16:
        case ModbusValueType::U32: raw = bits; break;
        // The signed types reinterpret the bits, so register 65535 decodes as -1 for S16.
        case ModbusValueType::S16: raw = static_cast<int16_t>(bits); break;
        case ModbusValueType::S32: raw = static_cast<int32_t>(bits); break;
        case ModbusValueType::F32: {
            float f;
            std::memcpy(&f, &bits, sizeof f);
            // A NaN or infinite float read from the device is refused rather than passed on.
            if (!std::isfinite(f)) return false;
            raw = f;
            break;
        }
    }
    // The inverse of the encoding: with scale 10, register 123 decodes to 12.3; the parser keeps a
    // zero scale out.
    value = (raw - entry.m_Offset) / entry.m_Scale;
    return true;
}

}  // namespace rn
