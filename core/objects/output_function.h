// C_OFUN: the output-function object. It names a function of the built-in
// function table (core/objects/function_table.h) and a unit object whose
// channel objects are the function's operands. A state machine's output
// action passes a command number; the number the function returns becomes
// the object's value, which state machines can use as an input again.
//
// Ownership: the unit is named until Link and then referenced, not owned.
// The object owns the working state its function keeps between calls
// (worker threads of "SetStep" and "DACControl"); Stop ends it, and the
// destructor ends whatever Stop did not.
//
// Threads: SetValue and SetAttribute run in the commanding thread (state
// machine runs and server connections, serialised by the database mutex).
// Stop and the destructor run on the thread that closes the system, which
// does not hold the database mutex.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/model/item.h"
#include "core/objects/function_table.h"

namespace rn {

class C_OFUN : public CItem {
public:
    explicit C_OFUN(const std::string& name);
    ~C_OFUN() override;

    // Keywords "UnitName" and "FuncName"; warning 8 for a function name the
    // table does not have (still accepted: its calls give 0).
    bool ReadConfig(const std::vector<std::string>& lines) override;
    void Link() override;
    // Calls the function with -1, then ends the function's workers and
    // joins them.
    void Stop() override;
    // Calls the function with `command`; a result of 0 or more becomes the
    // value.
    void SetValue(int32_t command) override;
    using CItem::GetAttribute;
    using CItem::SetAttribute;
    // 0 and .Val (decimal), .Trc.
    bool GetAttribute(int code, std::string& out) override;
    bool SetAttribute(int code, const std::string& text) override;

    int FunctionIndex() const { return m_FunctionIndex; }
    CItem* Unit() const { return m_Unit; }

private:
    std::optional<std::string> m_UnitName;  // until Link has resolved it
    CItem* m_Unit = nullptr;                // not owned
    int m_FunctionIndex = -1;
    FunctionStateSlot m_State;
};

}  // namespace rn
