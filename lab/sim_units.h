// The simulated I/O units of the Lab: I/O handlers (CIO_Handler) that serve
// the unit objects of a configuration from the panels of the Lab window
// instead of plant hardware.
//
//   CDIUnit16Packed  physical address 1: 16 digital inputs fed from two words
//   CDOUnit16Packed  physical address 3: 16 digital outputs in one word
//   CAIUnit4Single   physical address 5: 4 numeric inputs fed one by one
//   CAOUnit4Single   physical address 7: 4 numeric outputs reported one by one
//
// Ownership: a unit owns nothing; it names its unit object and the channel
// objects, which the RTDB owns. CLabUnitSet (lab_unit_set.h) owns the units
// and removes them before the objects go.
//
// Threads: construction, Attach, BindOutputs, UpdateInputs, SetChannel,
// SetChannelUndefined and ChannelActive run in the window thread.
// WriteDigital and RefreshAnalog run in whatever thread changes an output
// (a state machine run, a server session, an output-function worker), always
// under the database mutex; the output callbacks run there too and must only
// hand the value on (the Lab posts it to the window thread).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

#include "core/objects/io_handler.h"

namespace rn {

class C_NO;

// Physical addresses of the unit objects that get a simulated unit.
enum LabUnitAddress : int {
    kLabDIAddress = 1,
    kLabDOAddress = 3,
    kLabAIAddress = 5,
    kLabAOAddress = 7,
};

class CDIUnit16Packed : public CIO_Handler {
public:
    // Bit i of `inputs` is the level of channel i, bit i of `valid` tells
    // whether it is defined. Only channels whose bits changed since the last
    // call are sent: SetValue (1) or (0) for a valid channel, (2) for one
    // that became invalid.
    void UpdateInputs(uint16_t inputs, uint16_t valid);

private:
    uint16_t m_LastInputs = 0;
    uint16_t m_LastValid = 0;
};

class CDOUnit16Packed : public CIO_Handler {
public:
    using OutputCallback = std::function<void(int unitAddress, uint16_t outputWord)>;

    ~CDOUnit16Packed() override;
    // Binds every digital output of channels 0 to 15 to this unit and takes
    // their present values into the output word; reports nothing.
    void BindOutputs() override;
    void WriteDigital(int32_t level, int channel) override;
    // Set before the first output can change (right after BindOutputs).
    void SetOutputCallback(OutputCallback callback) { m_Callback = std::move(callback); }
    // Detaches the outputs bound here and takes the unit object's reference
    // to this unit away; nothing reaches the unit afterwards.
    void Release();
    uint16_t OutputWord() const { return m_OutputWord.load(std::memory_order_relaxed); }

private:
    std::atomic<uint16_t> m_OutputWord{0};
    OutputCallback m_Callback;
    std::array<CItem*, 16> m_Bound{};  // not owned; the outputs BindOutputs attached
};

class CAIUnit4Single : public CIO_Handler {
public:
    // The raw value of the numeric input on channel i (0 to 3); objects of
    // other classes are left alone.
    void SetChannel(int i, int32_t value);
    void SetChannelUndefined(int i);

private:
    // The numeric input on channel i, or null.
    CItem* NumericInput(int i) const;
};

class CAOUnit4Single : public CIO_Handler {
public:
    using OutputCallback = std::function<void(int unitAddress, int channel, uint16_t value)>;

    ~CAOUnit4Single() override;
    // Binds every numeric output of channels 0 to 3 and sets its refresh
    // flag, so that it hands over its channel through RefreshAnalog.
    void BindOutputs() override;
    void RefreshAnalog(int channel) override;
    void WriteAnalogDirect(int32_t value, int channel) override;
    void SetOutputCallback(OutputCallback callback) { m_Callback = std::move(callback); }
    // As CDOUnit16Packed::Release; the outputs' refresh flags are cleared.
    void Release();

private:
    std::array<C_NO*, 4> m_Outputs{};  // not owned
    OutputCallback m_Callback;
};

}  // namespace rn
