#include "core/objects/digital_io.h"

#include <cstdlib>
#include <limits>

#include "core/files/config_reader.h"
#include "core/model/database_lock.h"
#include "core/model/number_text.h"
#include "core/model/trace_record.h"
#include "core/objects/io_handler.h"

namespace rn {
namespace {

// The one configuration keyword of both classes.
const std::vector<const char*> kKeywords = {"Invert"};

// ReadConfig of both classes: the invert flag is stored only when the whole
// configuration was accepted.
bool ReadInvert(const std::string& objectName, const std::vector<std::string>& lines,
                bool& invert) {
    bool value = false;
    const bool accepted = ReadAttributes(objectName, lines, kKeywords,
                                         [&value](size_t, const std::string& text) {
                                             // Text that is not a number means not inverted.
                                             int32_t n = 0;
                                             value = ParseIntegerPrefix(text, n) && n > 0;
                                             return true;
                                         });
    if (accepted) invert = value;
    return accepted;
}

}  // namespace

// --------------------------------------------------------------------- C_DI

C_DI::C_DI(const std::string& name) : CItem(name) {
    m_Type = kTypeDI;
    m_Value = kDigitalUnknown;
}

const char* C_DI::ValueText(int32_t value) {
    if (value < kDigitalLow || value > kDigitalUnknown) return "";
    return GetItemText(kTextDigitalInValues + value);
}

bool C_DI::ReadConfig(const std::vector<std::string>& lines) {
    return ReadInvert(m_Name, lines, m_Invert);
}

void C_DI::SetValue(int32_t raw) {
    int32_t peripheral = kDigitalUnknown;
    if (raw == 0)
        peripheral = m_Invert ? kDigitalHigh : kDigitalLow;
    else if (raw == 1)
        peripheral = m_Invert ? kDigitalLow : kDigitalHigh;
    m_PeripheralValue.store(peripheral, std::memory_order_relaxed);
    NotifyAttributeChanged(kAttrPeV);

    bool changedValue = false;
    {
        CDatabaseGuard guard;
        // Service mode is read under the mutex, where service-mode writes
        // from the servers happen, so the value never ends up as the
        // peripheral value while service mode is on.
        if (!m_ServiceMode.load(std::memory_order_relaxed)) {
            // Runs on every report, even an unchanged one: the state machines
            // re-evaluate the inputs bound to this object each time.
            CItem::SetValue(peripheral);
            changedValue = true;
        }
    }
    if (changedValue) NotifyAttributeChanged(kAttrVal);
}

int32_t C_DI::GetValue() { return CItem::GetValue(); }

bool C_DI::GetAttribute(int code, std::string& out) {
    switch (code) {
        case kAttrAll:
        case kAttrVal: out = std::to_string(m_Value); return true;
        case kAttrSvM: out = m_ServiceMode.load(std::memory_order_relaxed) ? "1" : "0"; return true;
        case kAttrSvV: out = std::to_string(m_ServiceValue.load(std::memory_order_relaxed)); return true;
        case kAttrPeV:
        case kAttrRaw: out = std::to_string(m_PeripheralValue.load(std::memory_order_relaxed)); return true;
        case kAttrTrc: out = GetTrace() ? "1" : "0"; return true;
        default: out.clear(); return false;
    }
}

bool C_DI::SetAttribute(int code, const std::string& text) {
    if (code == kAttrTrc) {
        SetTrace(text == "1");
        return true;
    }
    if (code != kAttrSvM && code != kAttrSvV && code != kAttrRaw) return false;
    int32_t n = 0;
    if (!ParseIntegerPrefix(text, n)) return false;

    const bool oldMode = m_ServiceMode.load(std::memory_order_relaxed);
    const int32_t oldService = m_ServiceValue.load(std::memory_order_relaxed);
    const int32_t oldPeripheral = m_PeripheralValue.load(std::memory_order_relaxed);
    const int32_t oldValue = m_Value;

    if (code == kAttrRaw) {
        SetValue(n);  // exactly as if the I/O side had reported bit n
    } else {
        if (code == kAttrSvM)
            m_ServiceMode.store(n > 0, std::memory_order_relaxed);
        else
            m_ServiceValue.store(n > 0 ? kDigitalHigh : kDigitalLow, std::memory_order_relaxed);
        m_Value = m_ServiceMode.load(std::memory_order_relaxed)
                      ? m_ServiceValue.load(std::memory_order_relaxed)
                      : m_PeripheralValue.load(std::memory_order_relaxed);
    }

    if (m_ServiceMode.load(std::memory_order_relaxed) != oldMode) NotifyAttributeChanged(kAttrSvM);
    if (m_ServiceValue.load(std::memory_order_relaxed) != oldService)
        NotifyAttributeChanged(kAttrSvV);
    if (m_PeripheralValue.load(std::memory_order_relaxed) != oldPeripheral) {
        NotifyAttributeChanged(kAttrPeV);
        NotifyAttributeChanged(kAttrRaw);
    }
    if (m_Value != oldValue) {
        // A .Raw write has told the listeners inside SetValue already.
        if (code != kAttrRaw) NotifyListeners(m_Value);
        NotifyAttributeChanged(kAttrVal);
    }
    return true;
}

// --------------------------------------------------------------------- C_DO

C_DO::C_DO(const std::string& name) : CItem(name) {
    m_Type = kTypeDO;
    m_Value = 0;
}

const char* C_DO::ValueText(int32_t value) {
    if (value < 0 || value > 1) return "";
    return GetItemText(kTextDigitalOutValues + value);
}

bool C_DO::ReadConfig(const std::vector<std::string>& lines) {
    return ReadInvert(m_Name, lines, m_Invert);
}

void C_DO::AttachOutput(CIO_Handler* driver, int channel) {
    // The channel is stored first, so a thread that sees the handler sees
    // its channel too.
    m_Channel.store(channel, std::memory_order_relaxed);
    m_Handler.store(driver, std::memory_order_release);
}

void C_DO::DetachOutput() { m_Handler.store(nullptr, std::memory_order_release); }

int32_t C_DO::Level() const {
    return m_PeripheralValue.load(std::memory_order_relaxed) ^ (m_Invert ? 1 : 0);
}

void C_DO::WriteLevel() {
    if (CIO_Handler* handler = m_Handler.load(std::memory_order_acquire))
        handler->WriteDigital(Level(), m_Channel.load(std::memory_order_relaxed));
}

void C_DO::SetValue(int32_t command) {
    const int32_t b = command != 0 ? 1 : 0;
    if (b == m_Value) return;  // no notification, no trace, no unit write
    m_Value = b;
    NotifyAttributeChanged(kAttrVal);
    if (!m_ServiceMode.load(std::memory_order_relaxed)) {
        m_PeripheralValue.store(static_cast<uint8_t>(b), std::memory_order_relaxed);
        WriteLevel();
        NotifyAttributeChanged(kAttrPeV);
        NotifyAttributeChanged(kAttrRaw);
    }
    m_TraceRecord.TraceValue(b);
    // A digital output feeds no virtual inputs: no listeners, no observers.
}

bool C_DO::GetAttribute(int code, std::string& out) {
    switch (code) {
        case kAttrAll:
        case kAttrVal: out = std::to_string(m_Value); return true;
        case kAttrSvM: out = m_ServiceMode.load(std::memory_order_relaxed) ? "1" : "0"; return true;
        case kAttrSvV: out = m_ServiceValue.load(std::memory_order_relaxed) ? "1" : "0"; return true;
        case kAttrPeV: out = std::to_string(m_PeripheralValue.load(std::memory_order_relaxed)); return true;
        case kAttrRaw: out = std::to_string(Level()); return true;
        case kAttrTrc: out = GetTrace() ? "1" : "0"; return true;
        default: out.clear(); return false;
    }
}

bool C_DO::SetAttribute(int code, const std::string& text) {
    if (code == kAttrTrc) {
        SetTrace(text == "1");
        return true;
    }
    if (code != kAttrSvM && code != kAttrSvV) return false;
    int32_t n = 0;
    if (!ParseIntegerPrefix(text, n)) return false;

    // The service-mode switch and the unit write that follows are one step
    // for every other holder of the database mutex.
    CDatabaseGuard guard;
    const bool oldMode = m_ServiceMode.load(std::memory_order_relaxed);
    const bool oldService = m_ServiceValue.load(std::memory_order_relaxed);
    const uint8_t oldPeripheral = m_PeripheralValue.load(std::memory_order_relaxed);
    const int32_t oldValue = m_Value;

    if (code == kAttrSvM)
        m_ServiceMode.store(n > 0, std::memory_order_relaxed);
    else
        m_ServiceValue.store(n > 0, std::memory_order_relaxed);
    const bool mode = m_ServiceMode.load(std::memory_order_relaxed);
    const bool level = mode ? m_ServiceValue.load(std::memory_order_relaxed) : m_Value > 0;
    m_PeripheralValue.store(level ? 1 : 0, std::memory_order_relaxed);

    if (mode != oldMode) NotifyAttributeChanged(kAttrSvM);
    if (m_ServiceValue.load(std::memory_order_relaxed) != oldService)
        NotifyAttributeChanged(kAttrSvV);
    if (m_PeripheralValue.load(std::memory_order_relaxed) != oldPeripheral) {
        WriteLevel();
        NotifyAttributeChanged(kAttrPeV);
        NotifyAttributeChanged(kAttrRaw);
    }
    if (m_Value != oldValue) NotifyAttributeChanged(kAttrVal);
    return true;
}

}  // namespace rn
