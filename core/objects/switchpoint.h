// C_SWIP: a switchpoint. It compares the data of an input object (a numeric
// input, parameter, data object or up/down counter) with a low and a high
// limit and offers the result as a discrete state: LOW, IN or HIGH, UNDEF
// while the input or a limit object is undefined, OFF while switched off.
// Each limit is a constant or the data of another object. An operator can
// override the published value in service mode.
//
// Ownership: the RTDB owns the switchpoint and the objects it names; the
// references to them are not owned.
//
// Threads: ReadConfig and Link run in the loading thread. Commands, limit
// changes and attribute writes take the database mutex (CDatabaseGuard), the
// way every entry point of the database does; listener notifications arrive
// with it held. The switch state and the service fields are atomics and the
// limits have a mutex of their own, so GetAttribute may run in any thread.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/model/item.h"
#include "core/model/value.h"

namespace rn {

class C_SWIP : public CItem {
public:
    enum State : int32_t { kStateNone = 0, kOff = 1, kLow = 2, kIn = 3, kHigh = 4, kUndef = 5 };
    enum Command : int32_t { kCmdOff = 1, kCmdOn = 2, kCmdLimitLow = 3, kCmdLimitHigh = 4,
                             kCmdInputChanged = 5 };

    explicit C_SWIP(const std::string& name);

    bool ReadConfig(const std::vector<std::string>& lines) override;
    void Link() override;
    void SetValue(int32_t command) override;
    bool GetStateName(int32_t value, std::string& out) override;
    using CItem::GetAttribute;
    using CItem::SetAttribute;
    bool GetAttribute(int code, std::string& out) override;
    bool SetAttribute(int code, const std::string& text) override;

    // Used by output functions: set the limits in force and the configured
    // ones, clear the undefined flags, send .LiL/.LiH and evaluate.
    void SetLimits(float low, float high);
    void SetLimitLow(float low);
    void SetLimitHigh(float high);

    int32_t SwitchState() const { return m_SwitchState.load(); }

private:
    struct Limit {
        CValue InForce;     // .LiL / .LiH
        CValue Configured;  // the constant of the configuration
        bool Undefined = false;
        std::optional<std::string> Name;  // a quoted LimitLow/LimitHigh
        CItem* Object = nullptr;          // not owned
    };

    void LoadLimit(Limit& limit, int code);
    void SetConstant(Limit& limit, float value);
    void Evaluate();
    void SetSwitchState(int32_t state);
    int32_t PublishedValue() const;
    static std::string StateNameOf(int32_t state);

    std::atomic<bool> m_ServiceMode{false};
    std::atomic<int32_t> m_ServiceValue{0};
    std::atomic<int32_t> m_SwitchState{kStateNone};
    std::optional<std::string> m_InputName;  // set by ReadConfig
    CItem* m_Input = nullptr;                // not owned; set by Link
    mutable std::mutex m_LimitMutex;         // guards the values in m_Low and m_High
    Limit m_Low;
    Limit m_High;
};

}  // namespace rn
