/*
 * Holds the name-to-function table of the output-function objects and the helpers the functions
 * use to reach their operands. OperandOf maps operand numbers onto the unit's channels. BlockOf
 * returns an extended data object's byte block, through an installed accessor if one is set.
 * SetSwitchpointLimits sets limits directly on a C_SWIP and through limit attributes on any other
 * item. CalcLimit and SpeedToPressure read parameters through these helpers and write their
 * results to switchpoints, data objects and a ring kept in an extended data block.
 */
#include "core/objects/function_table.h"

#include "core/objects/extended_data.h"
#include "core/objects/switchpoint.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/model/attributes.h"
#include "core/model/item.h"
#include "core/objects/data.h"
#include "core/objects/extended_data.h"
#include "core/objects/switchpoint.h"

namespace rn {

namespace {

// The order of the entries fixes the indices that FindFunction returns and CallFunction accepts.
constexpr FunctionEntry kFunctions[kFunctionCount] = {
    {"Dummy", Dummy},
    {"CalcLimit", CalcLimit},
    {"SetStep", SetStep},
    {"Parse", Parse},
    {"Calculate", Calculate},
    {"ExpressionCheck", ExpressionCheck},
    {"SpeedToPressure", SpeedToPressure},
    {"DACControl", DACControl},
};

// An atomic pointer lets the accessor be swapped while other threads call BlockOf; null means each
// C_XDA's own block is used.
std::atomic<BlockAccessor> g_BlockAccessor{nullptr};

// Single-precision limit as the switchpoint's attribute text.
std::string LimitText(float value) {
    char text[32];
    // Nine significant digits are enough for a float to read back as the same value.
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    return text;
}

// Ring of "SpeedToPressure": element 0 the position, 1..20 the values.
constexpr int kRingLength = 20;
// One position slot plus 20 values, which is 84 bytes where a float is 4 bytes.
constexpr int kRingBytes = (kRingLength + 1) * static_cast<int>(sizeof(float));

}  // namespace

int FindFunction(const std::string& name) {
    for (int i = 0; i < kFunctionCount; ++i)
        if (name == kFunctions[i].Name) return i;
    return -1;
}

int32_t CallFunction(int index, CItem* unit, int32_t command, FunctionStateSlot& state) {
    if (index < 0 || index >= kFunctionCount) return 0;
    return kFunctions[index].Function(unit, command, state);
}

const char* FunctionName(int index) {
    return index >= 0 && index < kFunctionCount ? kFunctions[index].Name : "";
}

CItem* OperandOf(CItem* unit, int number) {
    // Operands count from 1, and operand 1 is the first channel.
    if (unit == nullptr || number < 1 || number > unit->GetItemCount()) return nullptr;
    return unit->GetItemAt(number);
}

bool OperandIs(CItem* unit, int number, int type) {
    CItem* item = OperandOf(unit, number);
    return item != nullptr && item->GetType() == type;
}

void SetBlockAccessor(BlockAccessor accessor) { g_BlockAccessor.store(accessor); }

DataBlock BlockOf(CItem* item) {
    if (item == nullptr || item->GetType() != kTypeXDA) return {};
    BlockAccessor accessor = g_BlockAccessor.load();
    DataBlock block;
    if (accessor != nullptr) {
        // An installed accessor takes precedence even over a real C_XDA.
        block = accessor(item);
    } else if (auto* xda = dynamic_cast<C_XDA*>(item)) {
        block = {reinterpret_cast<std::byte*>(xda->GetBlock()), xda->GetBlockSize()};
    }
    // A null pointer or a negative size gives an empty block.
    if (block.Data == nullptr || block.Size < 0) return {};
    return block;
}

void SetSwitchpointLimits(CItem* switchpoint, float low, float high) {
    if (switchpoint == nullptr) return;
    if (auto* swip = dynamic_cast<C_SWIP*>(switchpoint)) {
        swip->SetLimits(low, high);
        return;
    }
    switchpoint->SetAttribute(kAttrLiL, LimitText(low));
    switchpoint->SetAttribute(kAttrLiH, LimitText(high));
}

int32_t Dummy(CItem*, int32_t, FunctionStateSlot&) { return 0; }

int32_t CalcLimit(CItem* unit, int32_t command, FunctionStateSlot&) {
    if (unit == nullptr) return 0;
    // The unit is checked first, so a null unit returns 0; any other command returns 2 without
    // reading the operands.
    if (command != 1) return 2;
    if (!OperandIs(unit, 3, kTypePAR) || !OperandIs(unit, 1, kTypeSWIP)) return 0;
    const float centre = OperandOf(unit, 3)->GetDataFloat();
    CItem* toleranceItem = OperandOf(unit, 2);
    if (toleranceItem == nullptr) return 1;
    std::string text;
    if (auto* data = dynamic_cast<C_DAT*>(toleranceItem)) text = data->GetDataString();
    double tolerance = 0;
    // For example, with centre 200, "5%" gives a tolerance of 5 × 0.01 × 200 = 10 and limits 190
    // to 210, and "3" gives limits 197 to 203. An operand 2 that is not a C_DAT leaves the text
    // empty, so both limits equal the centre.
    const size_t percent = text.find('%');
    if (percent != std::string::npos)
        tolerance = std::atof(text.substr(0, percent).c_str()) * 0.01 * centre;
    else
        tolerance = std::atof(text.c_str());
    SetSwitchpointLimits(OperandOf(unit, 1), static_cast<float>(centre - tolerance),
                         static_cast<float>(centre + tolerance));
    return 1;
}

int32_t SpeedToPressure(CItem* unit, int32_t command, FunctionStateSlot&) {
    if (unit == nullptr) return 0;
    // Unlike CalcLimit, every operand check here comes before the command check, so missing
    // operands return 0 for any command.
    for (int i = 2; i <= 5; ++i)
        if (!OperandIs(unit, i, kTypePAR)) return 0;
    if (!OperandIs(unit, 1, kTypeNI)) return 0;
    CItem* ringItem = OperandOf(unit, 6);
    const DataBlock block = BlockOf(ringItem);
    // The ring needs 21 floats; a smaller block would be written past its end.
    if (block.Data == nullptr || block.Size < kRingBytes) return 0;
    if (command != 1) return 2;

    const float f1 = OperandOf(unit, 2)->GetDataFloat();
    const float f2 = OperandOf(unit, 3)->GetDataFloat();
    const float v = OperandOf(unit, 1)->GetDataFloat();
    float ring[kRingLength + 1];
    // The ring is copied in and out through a local float array instead of reading floats through
    // the byte pointer.
    std::memcpy(ring, block.Data, sizeof ring);
    // A position a client wrote into the block may be anything; start over.
    const float stored = ring[0];
    // A negative, huge or NaN position (every comparison with NaN is false) restarts the ring at
    // 0.
    const int previous = stored >= 0 && stored < 1e9f ? static_cast<int>(stored) : 0;
    // Positions cycle through 1 to 20: 0 gives 1, 7 gives 8, 20 gives 1 and 45 gives 6.
    const int position = previous % kRingLength + 1;
    ring[0] = static_cast<float>(position);
    ring[position] = f1 * v;
    // The next slot holds the value written 20 calls ago, or 0 until the ring has filled once; at
    // position 20, next is 1.
    const int next = position % kRingLength + 1;
    std::memcpy(block.Data, ring, sizeof ring);
    // Prints the position and the delayed value to standard output on every call.
    std::printf("%d - > %f\n", position, static_cast<double>(ring[next]));

    if (auto* out = dynamic_cast<C_DAT*>(OperandOf(unit, 4))) out->SetDataFloat(ring[next]);
    // On a C_XDA that already holds 1, this call sends nothing, because its SetValue ignores a
    // repeated value.
    ringItem->SetValue(1);
    // Operand 5 receives f2 × v / 100; for example, f2 = 50 and v = 10 give 5.
    if (auto* out = dynamic_cast<C_DAT*>(OperandOf(unit, 5))) out->SetDataFloat(f2 * v / 100);
    return 1;
}

}  // namespace rn
