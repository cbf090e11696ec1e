// The built-in function table of the output-function objects (C_OFUN).
//
// Eight functions, each called with the operand unit (a unit object whose
// channel objects, numbered from 1, are the operands; null when the object
// names none), the command a state machine gave, and the calling object's
// state slot. The number a function returns becomes the object's value.
//
// Functions that run a worker thread ("SetStep", "DACControl") keep the
// worker, its message queue and its operand references in a CFunctionState
// that lives in the calling object's slot: the object owns it, and
// destroying it stops and joins the worker. C_OFUN::Stop does that before
// any object of the database is deleted.
//
// Threads: functions run in the thread that commands the object (a state
// machine run or a server connection, both under the database mutex as
// core/model/database_lock.h describes), one call at a time per object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace rn {

class CItem;

// Working state a function keeps between calls of one object. Its destructor
// ends whatever the function started (threads are joined); it must not run
// while the calling thread holds the database mutex.
class CFunctionState {
public:
    CFunctionState() = default;
    virtual ~CFunctionState() = default;
    CFunctionState(const CFunctionState&) = delete;
    CFunctionState& operator=(const CFunctionState&) = delete;
};

using FunctionStateSlot = std::unique_ptr<CFunctionState>;
using OutputFunction = int32_t (*)(CItem* unit, int32_t command, FunctionStateSlot& state);

struct FunctionEntry {
    const char* Name;
    OutputFunction Function;
};

constexpr int kFunctionCount = 8;

// Index 0..7 of the first entry named exactly `name`, or -1.
int FindFunction(const std::string& name);
// The entry's function with (unit, command, state); 0 for an index outside
// 0..7.
int32_t CallFunction(int index, CItem* unit, int32_t command, FunctionStateSlot& state);
const char* FunctionName(int index);

// Operand `number` (from 1) of `unit`: its channel object, or null.
CItem* OperandOf(CItem* unit, int number);
// True when operand `number` exists and has type code `type`.
bool OperandIs(CItem* unit, int number, int type);

// The byte block of an extended data object. Tests may install an accessor
// of their own (SetBlockAccessor); without one the block of the extended
// data object itself is used.
struct DataBlock {
    std::byte* Data = nullptr;
    int Size = 0;
};
using BlockAccessor = DataBlock (*)(CItem* item);
void SetBlockAccessor(BlockAccessor accessor);
// The block of `item` when it is an extended data object (type code 10).
DataBlock BlockOf(CItem* item);

// Sets a switchpoint's low and high limit and re-evaluates it.
void SetSwitchpointLimits(CItem* switchpoint, float low, float high);

// The functions of the table.
int32_t Dummy(CItem* unit, int32_t command, FunctionStateSlot& state);
int32_t CalcLimit(CItem* unit, int32_t command, FunctionStateSlot& state);
int32_t SetStep(CItem* unit, int32_t command, FunctionStateSlot& state);
int32_t Parse(CItem* unit, int32_t command, FunctionStateSlot& state);
int32_t Calculate(CItem* unit, int32_t command, FunctionStateSlot& state);
int32_t ExpressionCheck(CItem* unit, int32_t command, FunctionStateSlot& state);
int32_t SpeedToPressure(CItem* unit, int32_t command, FunctionStateSlot& state);
int32_t DACControl(CItem* unit, int32_t command, FunctionStateSlot& state);

}  // namespace rn
