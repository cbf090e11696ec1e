// C_CMD: the command object. It carries a command number to the state
// machines that listen to it; the numbers' names come from the command list
// ("C" section of the ".iod" file) of a VFSM type, so clients can show and
// choose commands by name. Like a digital input it has a peripheral value
// (the command last given) and a service mode in which an operator imposes a
// service value instead.
//
// Ownership: the RTDB owns the object. The command list belongs to the
// system's CEnumRegistry, is shared by every command object naming the same
// type and lives until the system closes.
//
// Threads: no lock of its own. SetValue runs in state machine runs and
// output functions; attribute writes from the servers come through the RTDB,
// which holds the database mutex. Service mode, service value and
// peripheral value are atomics, so reads from any thread see whole values.
// The command list is set by ReadConfig, before the object is shared, and
// only read afterwards.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/model/item.h"

namespace rn {

class CEnumeration;

class C_CMD : public CItem {
public:
    explicit C_CMD(const std::string& name);

    // Keyword "Type": the VFSM type whose command list names the commands.
    bool ReadConfig(const std::vector<std::string>& lines) override;
    // The command entry: the peripheral value becomes `command` and the
    // listeners are told on every call, even for a repeated command.
    void SetValue(int32_t command) override;
    // The command name of `value` from the list; empty and false without a
    // list or for a number the list lacks.
    bool GetStateName(int32_t value, std::string& out) override;
    using CItem::GetAttribute;
    using CItem::SetAttribute;
    // .Val (and 0), .SvM, .SvV, .PeV, .Typ, .Lst, .Trc.
    bool GetAttribute(int code, std::string& out) override;
    // .SvM, .SvV, .PeV (the integer prefix of the text) and .Trc.
    bool SetAttribute(int code, const std::string& text) override;

    const CEnumeration* CommandList() const { return m_CommandList; }

private:
    // A number as clients see it: its command name with a list (empty when
    // the list lacks it), else decimal.
    std::string NumberText(int32_t number) const;

    std::atomic<bool> m_ServiceMode{false};
    std::atomic<int32_t> m_ServiceValue{0};
    std::atomic<int32_t> m_PeripheralValue{0};
    const CEnumeration* m_CommandList = nullptr;  // owned by CEnumRegistry
};

}  // namespace rn
