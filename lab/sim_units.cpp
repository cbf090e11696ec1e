/*
 * Serves the four simulated unit kinds. The input units write the values of the Lab's panels into
 * their channel objects. The output units attach themselves to their channel objects, so output
 * changes come back through WriteDigital or RefreshAnalog and leave through a callback carrying
 * the unit's address. Release undoes BindOutputs and clears both the callback and the unit
 * object's reference; the output units' destructors call it.
 */
#include "lab/sim_units.h"

#include "core/model/attributes.h"
#include "core/model/item.h"
#include "core/objects/digital_io.h"
#include "core/objects/numeric_io.h"

namespace rn {

// ------------------------------------------------------------ digital inputs

void CDIUnit16Packed::UpdateInputs(uint16_t inputs, uint16_t valid) {
    // XOR finds the changed bits: after 0x0001/0x0001, the call 0x0000/0x0005 gives 0x0001 and
    // 0x0004, so channels 0 and 2 are sent.
    const uint16_t changedInputs = inputs ^ m_LastInputs;
    const uint16_t changedValid = valid ^ m_LastValid;
    if (changedInputs == 0 && changedValid == 0) return;
    for (int i = 0; i < 16; ++i) {
        const uint16_t mask = static_cast<uint16_t>(1u << i);
        CItem* object = ChannelObject(i);
        // A channel without an object keeps its old last bits, so it may show as changed on later
        // calls but is skipped each time.
        if (!object || ((changedInputs | changedValid) & mask) == 0) continue;
        if (valid & mask) {
            m_LastValid |= mask;
            if (inputs & mask) {
                object->SetValue(1);
                m_LastInputs |= mask;
            } else {
                object->SetValue(0);
                m_LastInputs &= static_cast<uint16_t>(~mask);
            }
        } else {
            // The input bit is not recorded while a channel is invalid; its becoming valid again
            // still counts as a change through the valid bit.
            m_LastValid &= static_cast<uint16_t>(~mask);
            object->SetValue(2);
        }
    }
}

// ----------------------------------------------------------- digital outputs

CDOUnit16Packed::~CDOUnit16Packed() { Release(); }

void CDOUnit16Packed::BindOutputs() {
    uint16_t word = 0;
    for (int i = 0; i < 16; ++i) {
        CItem* object = ChannelObject(i);
        // Only digital outputs are bound; any other object on a channel stays unbound and out of
        // the word.
        if (!object || object->GetType() != kTypeDO) continue;
        object->AttachOutput(this, i);
        m_Bound[i] = object;
        if (object->GetValue() != 0) word |= static_cast<uint16_t>(1u << i);
    }
    m_OutputWord.store(word, std::memory_order_relaxed);
}

void CDOUnit16Packed::WriteDigital(int32_t level, int channel) {
    if (channel < 0 || channel > 15) return;
    const uint16_t mask = static_cast<uint16_t>(1u << channel);
    // The level is a byte: only its low eight bits count.
    uint16_t word = m_OutputWord.load(std::memory_order_relaxed);
    // For example level 0x100 has a zero low byte and clears the bit.
    word = (level & 0xFF) != 0 ? (word | mask) : (word & static_cast<uint16_t>(~mask));
    m_OutputWord.store(word, std::memory_order_relaxed);
    // The callback gets the whole word with every write, not just the changed channel.
    if (m_Callback) m_Callback(UnitAddress(), word);
}

void CDOUnit16Packed::Release() {
    // An output that another unit bound since then stays with that unit.
    for (CItem*& object : m_Bound) {
        if (object && static_cast<C_DO*>(object)->Handler() == this) object->DetachOutput();
        object = nullptr;
    }
    m_Callback = nullptr;
    Attach(nullptr);
}

// ------------------------------------------------------------- analog inputs

CItem* CAIUnit4Single::NumericInput(int i) const {
    if (i < 0 || i > 3) return nullptr;
    CItem* object = ChannelObject(i);
    return object && object->GetType() == kTypeNI ? object : nullptr;
}

void CAIUnit4Single::SetChannel(int i, int32_t value) {
    // The cast rests on NumericInput's type check.
    if (CItem* object = NumericInput(i)) static_cast<C_NI*>(object)->SetRawLong(value);
}

void CAIUnit4Single::SetChannelUndefined(int i) {
    if (CItem* object = NumericInput(i)) static_cast<C_NI*>(object)->SetUndefined();
}

// ------------------------------------------------------------ analog outputs

CAOUnit4Single::~CAOUnit4Single() { Release(); }

void CAOUnit4Single::BindOutputs() {
    for (int i = 0; i < 4; ++i) {
        CItem* object = ChannelObject(i);
        if (!object || object->GetType() != kTypeNO) continue;
        auto* output = static_cast<C_NO*>(object);
        m_Outputs[i] = output;
        output->AttachOutput(this, i);
        output->SetRefresh(true);
    }
}

void CAOUnit4Single::RefreshAnalog(int channel) {
    if (!m_Callback || channel < 0 || channel > 3 || !m_Outputs[channel]) return;
    // The raw value is cut to 16 bits: -5 is reported as 0xFFFB.
    m_Callback(UnitAddress(), channel, static_cast<uint16_t>(m_Outputs[channel]->RawInt()));
}

void CAOUnit4Single::WriteAnalogDirect(int32_t value, int channel) {
    // The channel and value are handed on without a range or binding check.
    if (m_Callback) m_Callback(UnitAddress(), channel, static_cast<uint16_t>(value));
}

void CAOUnit4Single::Release() {
    for (C_NO*& output : m_Outputs) {
        if (output && output->Handler() == this) {
            output->DetachOutput();
            output->SetRefresh(false);
        }
        output = nullptr;
    }
    m_Callback = nullptr;
    Attach(nullptr);
}

}  // namespace rn
