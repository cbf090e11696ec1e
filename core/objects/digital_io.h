// C_DI and C_DO: the digital input and the digital output, each one binary
// channel of the plant.
//
// A digital input mirrors one input bit of an I/O unit: its value is LOW (0),
// HIGH (1) or UNKNOWN (2), and state machines listen to it. A digital output
// holds one output bit that state machines set; a bound I/O handler receives
// the level. Both offer a service mode in which an operator, through the
// RTDB, replaces the peripheral side with a service value.
//
// Ownership: the RTDB owns both objects. A digital output names its I/O
// handler without owning it; the host that creates handlers detaches them
// (DetachOutput) or deletes them only after the objects are gone.
//
// Threads: C_DI::SetValue is the input entry, called by I/O handler threads
// and by server sessions (.Raw); it takes the database mutex around the base
// value update (re-entrantly, see core/model/database_lock.h). C_DO::SetValue
// is called by state machine runs and takes no lock. C_DO's service-mode
// writes hold the database mutex for their whole run. The service and
// peripheral fields are atomics, so attribute reads from any thread see whole
// values; reads take no lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/model/item.h"

namespace rn {

class CIO_Handler;

// Value states of a digital input.
constexpr int32_t kDigitalLow = 0;
constexpr int32_t kDigitalHigh = 1;
constexpr int32_t kDigitalUnknown = 2;

class C_DI : public CItem {
public:
    explicit C_DI(const std::string& name);

    // The text offered to clients for a value ("0 LOW", "1 HIGH",
    // "2 UNKNOWN"); empty for any other value.
    static const char* ValueText(int32_t value);

    bool ReadConfig(const std::vector<std::string>& lines) override;
    // The input entry: `raw` is the bit the I/O side read (0 or 1; anything
    // else means the channel is not valid and gives UNKNOWN).
    void SetValue(int32_t raw) override;
    int32_t GetValue() override;
    using CItem::GetAttribute;
    using CItem::SetAttribute;
    bool GetAttribute(int code, std::string& out) override;
    bool SetAttribute(int code, const std::string& text) override;

    bool Inverted() const { return m_Invert; }

private:
    std::atomic<bool> m_ServiceMode{false};
    std::atomic<int32_t> m_ServiceValue{kDigitalUnknown};
    std::atomic<int32_t> m_PeripheralValue{kDigitalUnknown};  // after inversion
    bool m_Invert = false;  // set by ReadConfig only, before the object is shared
};

class C_DO : public CItem {
public:
    explicit C_DO(const std::string& name);

    // The text offered to clients for a value ("0 Low", "1 High"); empty for
    // any other value.
    static const char* ValueText(int32_t value);

    bool ReadConfig(const std::vector<std::string>& lines) override;
    // Binds the output to `channel` (0-based) of `driver`; writes nothing.
    void AttachOutput(CIO_Handler* driver, int channel) override;
    void DetachOutput() override;
    // The output command of a state machine: 0 is Low, anything else High.
    void SetValue(int32_t command) override;
    using CItem::GetAttribute;
    using CItem::SetAttribute;
    bool GetAttribute(int code, std::string& out) override;
    bool SetAttribute(int code, const std::string& text) override;

    bool Inverted() const { return m_Invert; }
    CIO_Handler* Handler() const { return m_Handler.load(std::memory_order_acquire); }
    int Channel() const { return m_Channel.load(std::memory_order_relaxed); }

private:
    // The level for the unit: peripheral value XOR invert.
    int32_t Level() const;
    // Hands Level() to the bound handler, if any.
    void WriteLevel();

    std::atomic<bool> m_ServiceMode{false};
    std::atomic<bool> m_ServiceValue{false};
    std::atomic<uint8_t> m_PeripheralValue{0};  // 0 or 1, before inversion
    bool m_Invert = false;  // set by ReadConfig only, before the object is shared
    std::atomic<CIO_Handler*> m_Handler{nullptr};  // not owned; null while unbound
    std::atomic<int> m_Channel{0};                 // meaningful only while bound
};

}  // namespace rn
