// C_CNT: the counter. State machines give it a constant, start it and make it
// count up or down by output actions; when the counting register reaches the
// constant in RUN the counter goes to OVER, which the machines see through
// their listener rules. The timer (C_TI) and the event counter (C_ECNT) derive
// from it and share its states and commands.
//
// The constant is either a number from the configuration or the data of
// another object, named in the configuration and bound by Link; such an
// object is not owned. When it is a numeric input, parameter, data object or
// table, the counter listens to it and reloads its constant whenever that
// object reports CHANGED.
//
// Threads: no lock of its own. SetValue, SetCountConst and SetAttribute run
// in the caller's thread and hold the database mutex only when their caller
// does (a time base tick, an input operation); see core/model/database_lock.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/model/item.h"
#include "core/model/number_text.h"

namespace rn {

class C_CNT : public CItem {
public:
    // States, the value (.Val) of the counter family.
    enum State : int32_t { kNone = 0, kReset = 1, kStop = 2, kRun = 3, kOver = 4, kOverStop = 5 };
    // Commands, the arguments of SetValue (also written to .Val by clients).
    enum Command : int32_t {
        kCmdReset = 1,
        kCmdStop = 2,
        kCmdStart = 3,
        kCmdResetStart = 4,
        kCmdIncCounter = 5,
        kCmdDecCounter = 6,
        kCmdCountConst = 7,
    };

    explicit C_CNT(const std::string& name);

    bool ReadConfig(const std::vector<std::string>& lines) override;
    void Link() override;
    void SetValue(int32_t command) override;
    int32_t GetValue() override;
    bool GetStateName(int32_t value, std::string& out) override;
    using CItem::GetAttribute;
    using CItem::SetAttribute;
    bool GetAttribute(int code, std::string& out) override;
    bool SetAttribute(int code, const std::string& text) override;
    // Sets the counter constant and the configured constant to n and sends
    // .CnC (the output functions use it).
    virtual void SetCountConst(int32_t n);

    // Client texts of states 1..5 ("1 RESET" .. "5 OVERSTOP") and of commands
    // 1..7 ("1 Reset" .. "7 Spec_CountConst"); empty for other numbers.
    static const char* StateText(int32_t state);
    static const char* CommandText(int32_t command);

    int32_t CountConst() const { return m_CountConst; }
    int32_t ConfiguredConst() const { return m_ConfiguredConst; }
    int32_t Register() const { return m_Register; }
    CItem* ConstObject() const { return m_ConstObject; }

    // Takes a retained state, register and constant without telling anyone
    // (the loader calls it before the objects start; see
    // core/system/retained_state.h). A constant taken from an object keeps
    // following that object.
    void RestoreRetained(int32_t state, int32_t reg, int32_t countConst) {
        m_Value = state;
        m_Register = reg;
        if (!m_ConstObject) m_CountConst = countConst;
    }
    // The configured constant as a reload changes it: at once when the
    // counter does not run, else at its next start (the running count keeps
    // the constant it started with).
    // A constant object is let go: the counter keeps the number from then on.
    void ReloadConst(int32_t n);

protected:
    // The "Const" entry: a number, or (quoted) the name of the object whose
    // data supplies the constant.
    void TakeConst(const std::string& value, bool quoted);
    // Tells the trace record of the new state and runs the listener rules.
    void Publish(int32_t state);
    // Sends .Val and .StN.
    void SendState();

    std::optional<std::string> m_ConstName;  // until Link has resolved it
    int32_t m_CountConst = 0;                // .CnC
    int32_t m_ConfiguredConst = 0;           // reloaded by command 7 without a constant object
    CItem* m_ConstObject = nullptr;          // not owned
    int32_t m_Register = 0;                  // .CnR
    bool m_ConstPending = false;             // a reloaded constant waits for the next start
};

// Helpers shared by the ReadConfig of the counter family.

}  // namespace rn
