/*
 * Turns a unit object's channels into Modbus places and read requests. BuildModbusPlan walks the
 * channels in order and parses each keyword. It gives plain keywords a default or continued place
 * per object type, and checks that the table suits the type and that no place repeats. Each
 * rejected channel is recorded as a problem rather than stopping the walk. Accepted channels are
 * split into inputs and outputs and sorted by table and address; the inputs are then grouped into
 * read blocks whose indexes point into the sorted input list.
 */
#include "io/modbus_plan.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <set>
#include <utility>

#include "core/model/attributes.h"
#include "core/model/item.h"
#include "core/objects/io_unit.h"

namespace rn {
namespace {

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A decimal number of at most `maxDigits` digits and nothing else.
bool ParseDecimal(const std::string& text, size_t maxDigits, long& value) {
    // Only plain digits pass, so signs, spaces and hex such as 0x10 are refused. The digit cap
    // keeps strtol well inside long's range, but five digits admit 99999, so callers check the
    // upper bound.
    if (text.empty() || text.size() > maxDigits) return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    value = std::strtol(text.c_str(), nullptr, 10);
    return true;
}

// Table of the first plain-keyword channel of a type; any type other than DI, DO and NI, NO
// included, starts on the holding registers.
ModbusTable DefaultTable(int type) {
    switch (type) {
        case kTypeDI: return ModbusTable::DiscreteInput;
        case kTypeDO: return ModbusTable::Coil;
        case kTypeNI: return ModbusTable::InputRegister;
        default: return ModbusTable::HoldingRegister;
    }
}

// Which tables an object type may use.
bool Carries(ModbusTable table, int type) {
    // A DI may also read a coil, and an NI a holding register; any other type, such as a data
    // object, fits no table and is reported as a wrong table.
    switch (type) {
        case kTypeDI: return table == ModbusTable::DiscreteInput || table == ModbusTable::Coil;
        case kTypeDO: return table == ModbusTable::Coil;
        case kTypeNI:
            return table == ModbusTable::InputRegister || table == ModbusTable::HoldingRegister;
        case kTypeNO: return table == ModbusTable::HoldingRegister;
        default: return false;
    }
}

int TableOrder(ModbusTable table) {
    switch (table) {
        case ModbusTable::DiscreteInput: return 0;
        case ModbusTable::Coil: return 1;
        case ModbusTable::InputRegister: return 2;
        default: return 3;
    }
}

}  // namespace

bool ParseCommPort(const std::string& text, std::string& host, int& port) {
    // host is everything before the first colon, or the whole text when there is none. port is set
    // to 502 before any check, so both outputs are written even when the result is false.
    // Everything after the colon must be the port alone: "9600,8,N,1" fails the digit check.
    const size_t colon = text.find(':');
    host = text.substr(0, colon);
    port = 502;
    // "None" is what a unit without CommPort has: no device named.
    if (host.empty() || text == "None") return false;
    for (char c : host)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_')
            return false;
    if (colon == std::string::npos) return true;
    long value = 0;
    // Both 0 and 65536 pass the five-digit parse and are caught only by the range test.
    if (!ParseDecimal(text.substr(colon + 1), 5, value) || value < 1 || value > 65535)
        return false;
    port = static_cast<int>(value);
    return true;
}

bool ParseChannelKeyword(const std::string& keyword, CModbusAddress& address) {
    // Reset first, so a plain keyword comes back with the defaults: not named, coil, address 0,
    // unsigned.
    address = CModbusAddress();
    const size_t colon = keyword.find(':');
    if (colon == std::string::npos) return true;
    // Any colon makes the keyword a named place, and this is set before the parts are checked.
    address.m_Named = true;
    if (!ParseModbusTable(keyword.substr(0, colon), address.m_Table)) return false;
    std::string rest = keyword.substr(colon + 1);
    const size_t second = rest.find(':');
    // A second colon carries the s or u suffix, in either case. It is refused on bit tables and
    // cut off before the address is read, so "hr:1:S" leaves the address text "1".
    if (second != std::string::npos) {
        const std::string sign = Lower(rest.substr(second + 1));
        if (IsBitTable(address.m_Table) || (sign != "s" && sign != "u")) return false;
        address.m_Signed = sign == "s";
        rest.resize(second);
    }
    long value = 0;
    // "65536" has five digits and fails only the bound; "-1", "" and "1x" fail the digit check.
    if (!ParseDecimal(rest, 5, value) || value > 65535) return false;
    address.m_Address = static_cast<int>(value);
    return true;
}

CModbusPlan BuildModbusPlan(C_UNIT& unit) {
    CModbusPlan plan;
    // Where the previous channel of each object type went.
    std::map<int, std::pair<ModbusTable, int>> previous;
    std::set<std::pair<int, int>> used;  // (table, address)
    const int count = unit.GetItemCount();
    for (int i = 0; i < count; ++i) {
        // Items are 1-based in the unit, while the channel stores the 0-based i.
        CItem* object = unit.GetItemAt(i + 1);
        // A channel without an object is skipped, and no problem is listed for it.
        if (!object) continue;
        const std::string keyword = unit.ChannelKeyword(i + 1);
        // Problem label, e.g. "channel 1 (hr:70000 = N1)"; the unit's name goes in the second
        // text.
        const std::string what = "channel " + std::to_string(i + 1) + " (" + keyword + " = " +
                                 object->GetName() + ")";
        const int type = object->GetType();
        CModbusAddress address;
        if (!ParseChannelKeyword(keyword, address)) {
            plan.m_Problems.push_back({kModbusBadAddress, what, unit.GetName()});
            continue;
        }
        if (!address.m_Named) {
            // Continues one address after the previous channel of the same type, in that channel's
            // table: after "hr:10 = N1" a plain NI channel lands on hr 11. With no previous
            // channel, the default table and address 0 are used.
            auto it = previous.find(type);
            address.m_Table = it == previous.end() ? DefaultTable(type) : it->second.first;
            address.m_Address = it == previous.end() ? 0 : it->second.second + 1;
            // The address is an int here, so 65535 + 1 shows up as 65536 instead of wrapping.
            if (address.m_Address > 65535) {
                plan.m_Problems.push_back({kModbusBadAddress, what, unit.GetName()});
                continue;
            }
        }
        // The :s suffix is accepted only on numeric inputs.
        if (!Carries(address.m_Table, type) || (address.m_Signed && type != kTypeNI)) {
            plan.m_Problems.push_back({kModbusWrongTable,
                                       what + " on " + ModbusTableName(address.m_Table),
                                       unit.GetName()});
            continue;
        }
        // Recorded only after the table check, so a rejected channel does not move the
        // continuation point. A duplicate place, caught below, still does.
        previous[type] = {address.m_Table, address.m_Address};
        // insert reports false when this table and address are already taken in the unit; the
        // earlier channel keeps the place.
        if (!used.insert({static_cast<int>(address.m_Table), address.m_Address}).second) {
            plan.m_Problems.push_back({kModbusAddressTwice,
                                       what + " at " + ModbusTableName(address.m_Table) + ":" +
                                           std::to_string(address.m_Address),
                                       unit.GetName()});
            continue;
        }
        CModbusChannel channel;
        channel.m_Channel = i;
        channel.m_Object = object;
        channel.m_Type = type;
        channel.m_Table = address.m_Table;
        channel.m_Address = static_cast<uint16_t>(address.m_Address);
        channel.m_Signed = address.m_Signed;
        (type == kTypeDI || type == kTypeNI ? plan.m_Inputs : plan.m_Outputs).push_back(channel);
    }
    // Ranks the tables di, co, ir, hr, then orders by address within each table.
    auto byPlace = [](const CModbusChannel& a, const CModbusChannel& b) {
        return std::make_pair(TableOrder(a.m_Table), a.m_Address) <
               std::make_pair(TableOrder(b.m_Table), b.m_Address);
    };
    std::sort(plan.m_Outputs.begin(), plan.m_Outputs.end(), byPlace);
    std::sort(plan.m_Inputs.begin(), plan.m_Inputs.end(), byPlace);
    // Grouped after sorting, so the block indexes refer to the sorted m_Inputs.
    plan.m_Reads = GroupModbusReads(plan.m_Inputs);
    return plan;
}

std::vector<CModbusBlock> GroupModbusReads(const std::vector<CModbusChannel>& inputs) {
    // Sorts indexes rather than channels, so each block can name its inputs by position in
    // `inputs`.
    std::vector<int> order(inputs.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        return std::make_pair(TableOrder(inputs[a].m_Table), inputs[a].m_Address) <
               std::make_pair(TableOrder(inputs[b].m_Table), inputs[b].m_Address);
    });
    std::vector<CModbusBlock> blocks;
    for (int index : order) {
        const CModbusChannel& channel = inputs[index];
        const int limit =
            IsBitTable(channel.m_Table) ? kModbusMaxReadBits : kModbusMaxReadRegisters;
        if (!blocks.empty()) {
            CModbusBlock& last = blocks.back();
            // A channel joins the last block only when it is in the same table, directly follows
            // the block's end, and the block is below the limit; otherwise it opens a new block.
            // For example, 130 consecutive input registers from 0 give ir:0+125 and ir:125+5.
            if (last.m_Table == channel.m_Table &&
                last.m_Start + last.m_Count == channel.m_Address && last.m_Count < limit) {
                ++last.m_Count;
                last.m_Inputs.push_back(index);
                continue;
            }
        }
        CModbusBlock block;
        block.m_Table = channel.m_Table;
        block.m_Start = channel.m_Address;
        block.m_Count = 1;
        block.m_Inputs.push_back(index);
        blocks.push_back(std::move(block));
    }
    return blocks;
}

}  // namespace rn
