/*
 * Drives one Modbus device over a shared CModbusConnection for the RTDB objects of a CModbusPlan.
 * RTDB output changes arrive through WriteDigital, WriteAnalog and RefreshAnalog, which record a
 * 16-bit level under m_OutputMutex and wake the unit thread. Run, started by Start, sends dirty
 * levels in grouped requests, reads the planned input blocks once per cycle and stores changed
 * values under the database lock. When the link fails it invalidates the inputs, logs once and
 * retries with backoff, resending every output on return. BindOutputs seeds the levels from the
 * objects; Stop joins the thread and unbinds.
 */
#include "io/modbus_unit.h"

#include <modbus/modbus.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "core/model/attributes.h"
#include "core/model/database_lock.h"
#include "core/model/item.h"
#include "core/model/services.h"
#include "core/objects/digital_io.h"
#include "core/objects/numeric_io.h"
#include "net/debug_output.h"

namespace rn {
namespace {

using Clock = std::chrono::steady_clock;

// Most addresses of one write request for a table.
int WriteLimit(ModbusTable table) {
    // Both limits are constants defined outside this file.
    return IsBitTable(table) ? kModbusMaxWriteBits : kModbusMaxWriteRegisters;
}

std::string Range(ModbusTable table, int start, int count) {
    std::string text = std::string(ModbusTableName(table)) + ":" + std::to_string(start);
    // Gives "hr:10" for one address and "hr:10-12" for three; it is used in messages and as the
    // key that keeps exception reports from repeating.
    if (count > 1) text += "-" + std::to_string(start + count - 1);
    return text;
}

}  // namespace

CModbusUnit::CModbusUnit(CItem* unit, CModbusPlan plan,
                         std::shared_ptr<CModbusConnection> connection, int unitId,
                         CModbusTiming timing)
    : m_Plan(std::move(plan)),
      m_Connection(std::move(connection)),
      m_UnitId(unitId),
      m_Timing(timing) {
    Attach(unit);
    m_Name = unit ? unit->GetName() : std::string();
    const int channels = unit ? unit->GetItemCount() : 0;
    // Maps each channel of the unit to its index among the plan's outputs, -1 for other channels,
    // so RecordOutput finds its slot directly.
    m_OutputOfChannel.assign(static_cast<size_t>(std::max(channels, 0)), -1);
    for (size_t i = 0; i < m_Plan.m_Outputs.size(); ++i)
        m_OutputOfChannel[m_Plan.m_Outputs[i].m_Channel] = static_cast<int>(i);
    m_Levels.assign(m_Plan.m_Outputs.size(), 0);
    m_Dirty.assign(m_Plan.m_Outputs.size(), false);
    // -1 marks an input with no known value; raw values are never negative, so the first
    // successful read always counts as a change.
    m_LastRead.assign(m_Plan.m_Inputs.size(), -1);
    m_BlockFailed.assign(m_Plan.m_Reads.size(), false);
}

CModbusUnit::~CModbusUnit() { Stop(); }

void CModbusUnit::BindOutputs() {
    // Held so the objects cannot change while they are bound and their current levels read.
    CDatabaseGuard guard;
    CMutexLock lock(m_OutputMutex);
    for (size_t i = 0; i < m_Plan.m_Outputs.size(); ++i) {
        const CModbusChannel& output = m_Plan.m_Outputs[i];
        output.m_Object->AttachOutput(this, output.m_Channel);
        m_Bound.push_back(output.m_Object);
        if (output.m_Type == kTypeDO) {
            std::string raw;
            output.m_Object->GetAttribute(kAttrRaw, raw);
            // The raw text is read as an integer, and any nonzero value is level 1.
            m_Levels[i] = std::atoi(raw.c_str()) != 0 ? 1 : 0;
        } else {
            // The raw integer is cast to 16 bits, so -1 becomes 0xFFFF.
            m_Levels[i] = static_cast<uint16_t>(static_cast<C_NO*>(output.m_Object)->RawInt());
        }
    }
}

void CModbusUnit::RecordOutput(int channel, uint16_t level) {
    // Channels out of range, or that are not outputs, are ignored.
    if (channel < 0 || static_cast<size_t>(channel) >= m_OutputOfChannel.size()) return;
    const int index = m_OutputOfChannel[channel];
    if (index < 0) return;
    CMutexLock lock(m_OutputMutex);
    m_Levels[index] = level;
    // Marks the output for the next WriteOutputs and wakes Run, so the write goes out before the
    // cycle ends.
    m_Dirty[index] = true;
    m_AnyDirty = true;
    m_Wake.notify_one();
}

void CModbusUnit::WriteDigital(int32_t level, int channel) {
    // The level is a byte: only its low eight bits count.
    RecordOutput(channel, (level & 0xFF) != 0 ? 1 : 0);
}

void CModbusUnit::WriteAnalog(int32_t raw, int channel) {
    // A register holds 16 bits: negative raw values go out in two's
    // complement, larger ones are held at the ends of the range.
    RecordOutput(channel, static_cast<uint16_t>(std::clamp<int32_t>(raw, -32768, 65535)));
}

void CModbusUnit::RefreshAnalog(int channel) {
    if (channel < 0 || static_cast<size_t>(channel) >= m_OutputOfChannel.size()) return;
    const int index = m_OutputOfChannel[channel];
    // Only numeric outputs have a raw integer to resend; digital outputs and unmapped channels are
    // ignored.
    if (index < 0 || m_Plan.m_Outputs[index].m_Type != kTypeNO) return;
    RecordOutput(channel, static_cast<uint16_t>(
                              static_cast<C_NO*>(m_Plan.m_Outputs[index].m_Object)->RawInt()));
}

void CModbusUnit::Start() {
    // A second Start while the thread runs does nothing.
    if (!m_Thread.joinable()) m_Thread = std::thread([this] { Run(); });
}

void CModbusUnit::Stop() {
    {
        // Set under the mutex Run waits on, so the wake cannot fall between Run's check and its
        // wait.
        CMutexLock lock(m_OutputMutex);
        m_Stopping = true;
        m_Wake.notify_all();
    }
    if (m_Thread.joinable()) m_Thread.join();
    // Under the database mutex no output is being changed, so none can be
    // on its way into this handler while it is taken out.
    CDatabaseGuard guard;
    for (CItem* object : m_Bound) {
        const CIO_Handler* handler = object->GetType() == kTypeDO
                                         ? static_cast<C_DO*>(object)->Handler()
                                         : static_cast<C_NO*>(object)->Handler();
        // Only objects still bound to this handler are detached, so an object since given to
        // another handler keeps it.
        if (handler == this) object->DetachOutput();
    }
    m_Bound.clear();
    Attach(nullptr);
}

std::string CModbusUnit::Where() const {
    return m_Connection->Name() + " id " + std::to_string(m_UnitId);
}

void CModbusUnit::SayOffline(const std::string& reason) {
    const std::string text = Where() + ": " + reason;
    LogMessage('W', kModbusOffline, text, m_Name);
    DebugOutput("Modbus unit offline: " + text + " (" + m_Name + ")\n");
}

void CModbusUnit::SayOnline() {
    LogMessage('I', kModbusOnline, Where(), m_Name);
    DebugOutput("Modbus unit back online: " + Where() + " (" + m_Name + ")\n");
}

void CModbusUnit::ReportException(const std::string& key, const std::string& what,
                                  const CModbusResult& result) {
    // Each key is reported once, until a later success erases it.
    if (!m_Reported.insert(key).second) return;
    const std::string text = Where() + " " + what + ": " + result.m_Text;
    LogMessage('W', kModbusException, text, m_Name);
    DebugOutput("Modbus exception response: " + text + " (" + m_Name + ")\n");
}

void CModbusUnit::InvalidateInputs(const std::vector<int>& inputs) {
    CDatabaseGuard guard;
    for (int index : inputs) {
        // Inputs already unknown are skipped, so their objects are not set again.
        if (m_LastRead[index] < 0) continue;
        m_LastRead[index] = -1;
        const CModbusChannel& input = m_Plan.m_Inputs[index];
        if (input.m_Type == kTypeDI)
            input.m_Object->SetValue(kDigitalUnknown);
        else
            static_cast<C_NI*>(input.m_Object)->SetUndefined();
    }
}

void CModbusUnit::InvalidateAllInputs() {
    std::vector<int> all(m_Plan.m_Inputs.size());
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
    InvalidateInputs(all);
}

bool CModbusUnit::WriteOutputs(bool all, std::string& reason) {
    std::vector<int> chosen;
    std::vector<uint16_t> levels;
    {
        // Levels are copied and the dirty marks cleared under the mutex; an output recorded during
        // the requests below is marked again and sent next time.
        CMutexLock lock(m_OutputMutex);
        for (size_t i = 0; i < m_Levels.size(); ++i) {
            if (!all && !m_Dirty[i]) continue;
            chosen.push_back(static_cast<int>(i));
            levels.push_back(m_Levels[i]);
            m_Dirty[i] = false;
        }
        m_AnyDirty = false;
    }
    // Runs of consecutive addresses of one table go out in one request.
    for (size_t first = 0; first < chosen.size();) {
        const CModbusChannel& head = m_Plan.m_Outputs[chosen[first]];
        size_t end = first + 1;
        while (end < chosen.size()) {
            const CModbusChannel& next = m_Plan.m_Outputs[chosen[end]];
            if (next.m_Table != head.m_Table ||
                next.m_Address != head.m_Address + static_cast<int>(end - first) ||
                static_cast<int>(end - first) >= WriteLimit(head.m_Table))
                break;
            ++end;
        }
        const int count = static_cast<int>(end - first);
        const int start = head.m_Address;
        const uint16_t* values = &levels[first];
        CModbusResult result;
        if (head.m_Table == ModbusTable::Coil) {
            // Levels are narrowed to bytes for the bit writes.
            std::vector<uint8_t> bits(values, values + count);
            result = m_Connection->Run(m_UnitId, m_Timing.m_Timeout, [&](modbus_t* context) {
                return count == 1 ? modbus_write_bit(context, start, bits[0])
                                  : modbus_write_bits(context, start, count, bits.data());
            });
        } else {
            result = m_Connection->Run(m_UnitId, m_Timing.m_Timeout, [&](modbus_t* context) {
                return count == 1 ? modbus_write_register(context, start, values[0])
                                  : modbus_write_registers(context, start, count, values);
            });
        }
        // An exception answer means the device is reachable, so it is reported and the other runs
        // still go out; the refused levels are not marked dirty again.
        if (result.m_Result == CModbusResult::kException) {
            ReportException("write " + Range(head.m_Table, start, count),
                            "write " + Range(head.m_Table, start, count), result);
        } else if (!result.Ok()) {
            // Any other failure stops at once; runs not yet sent keep their cleared marks until
            // Run resends every output when the unit comes back.
            reason = result.m_Text;
            return false;
        } else {
            m_Reported.erase("write " + Range(head.m_Table, start, count));
        }
        first = end;
    }
    return true;
}

bool CModbusUnit::ReadInputs(std::string& reason) {
    // A unit with neither inputs nor outputs never talks to its device and stays online.
    if (m_Plan.m_Reads.empty()) {
        if (m_Plan.m_Outputs.empty()) return true;
        // A unit without inputs still asks its device something every
        // cycle, so that its loss shows: its first output, read back. Any
        // answer will do, an exception too.
        const CModbusChannel& first = m_Plan.m_Outputs.front();
        const CModbusResult result =
            m_Connection->Run(m_UnitId, m_Timing.m_Timeout, [&](modbus_t* context) {
                uint8_t bit = 0;
                uint16_t word = 0;
                return first.m_Table == ModbusTable::Coil
                           ? modbus_read_bits(context, first.m_Address, 1, &bit)
                           : modbus_read_registers(context, first.m_Address, 1, &word);
            });
        if (result.Ok() || result.m_Result == CModbusResult::kException) return true;
        reason = result.m_Text;
        return false;
    }
    // (input index, raw value or -1) for every input whose value changed.
    std::vector<std::pair<int, int32_t>> changes;
    std::vector<int> failed;
    std::vector<uint8_t> bits;
    std::vector<uint16_t> registers;
    for (size_t b = 0; b < m_Plan.m_Reads.size(); ++b) {
        const CModbusBlock& block = m_Plan.m_Reads[b];
        const int start = block.m_Start;
        const int count = block.m_Count;
        // Both buffers are sized to the block on every pass, so the offsets below stay in range
        // whatever the table.
        bits.assign(count, 0);
        registers.assign(count, 0);
        const CModbusResult result =
            m_Connection->Run(m_UnitId, m_Timing.m_Timeout, [&](modbus_t* context) {
                switch (block.m_Table) {
                    case ModbusTable::DiscreteInput:
                        return modbus_read_input_bits(context, start, count, bits.data());
                    case ModbusTable::Coil:
                        return modbus_read_bits(context, start, count, bits.data());
                    case ModbusTable::InputRegister:
                        return modbus_read_input_registers(context, start, count,
                                                           registers.data());
                    default:
                        return modbus_read_registers(context, start, count, registers.data());
                }
            });
        const std::string key = "read " + Range(block.m_Table, start, count);
        if (result.m_Result == CModbusResult::kException) {
            // Only the first failure in a streak is reported; the block's inputs become unknown
            // either way.
            if (!m_BlockFailed[b]) ReportException(key, key, result);
            m_BlockFailed[b] = true;
            failed.insert(failed.end(), block.m_Inputs.begin(), block.m_Inputs.end());
            continue;
        }
        // A transport failure ends the whole read, so Run takes the unit offline.
        if (!result.Ok()) {
            reason = result.m_Text;
            return false;
        }
        // A block that answers again clears its report key, so its next exception is logged.
        if (m_BlockFailed[b]) {
            m_BlockFailed[b] = false;
            m_Reported.erase(key);
        }
        for (int index : block.m_Inputs) {
            const CModbusChannel& input = m_Plan.m_Inputs[index];
            // Inputs hold absolute addresses: hr:105 in a block starting at 100 is registers[5].
            const int offset = input.m_Address - start;
            const int32_t raw = IsBitTable(block.m_Table) ? (bits[offset] ? 1 : 0)
                                                          : static_cast<int32_t>(registers[offset]);
            // Only changed values are queued, so a cycle without changes takes no database lock.
            if (raw != m_LastRead[index]) changes.emplace_back(index, raw);
        }
    }
    // Invalidation takes its own database lock, before the one below.
    if (!failed.empty()) InvalidateInputs(failed);
    if (changes.empty()) return true;
    CDatabaseGuard guard;
    for (const auto& [index, raw] : changes) {
        m_LastRead[index] = raw;
        const CModbusChannel& input = m_Plan.m_Inputs[index];
        if (input.m_Type == kTypeDI) {
            input.m_Object->SetValue(raw);
        } else if (input.m_Signed) {
            // The 16 bits are reinterpreted, so 0xFFFF becomes -1.
            static_cast<C_NI*>(input.m_Object)->SetRawInt(static_cast<int16_t>(raw));
        } else {
            static_cast<C_NI*>(input.m_Object)->SetRawUInt(static_cast<uint16_t>(raw));
        }
    }
    return true;
}

void CModbusUnit::Run() {
    bool online = false;
    bool offlineSaid = false;
    std::chrono::milliseconds backoff{0};
    Clock::time_point next = Clock::now();
    std::string reason;
    for (;;) {
        if (!online) {
            // Coming (back): the device first gets every output's level, so
            // that it ends where the RTDB is, then the inputs are read.
            reason.clear();
            if (WriteOutputs(true, reason) && ReadInputs(reason)) {
                online = true;
                backoff = std::chrono::milliseconds(0);
                // The return is logged only if the loss was.
                if (offlineSaid) SayOnline();
                offlineSaid = false;
                next = Clock::now() + m_Timing.m_Cycle;
                continue;
            }
            // Inputs are invalidated and the loss logged only once per outage.
            if (!offlineSaid) {
                InvalidateAllInputs();
                SayOffline(reason);
                offlineSaid = true;
            }
            backoff = NextModbusBackoff(backoff);
            const Clock::time_point retry = Clock::now() + backoff;
            CMutexLock lock(m_OutputMutex);
            // Waits out the whole backoff: a new output's wake only restarts the wait, and only
            // Stop ends it early.
            while (!m_Stopping && lock.WaitUntil(m_Wake, retry) != std::cv_status::timeout) {
            }
            if (m_Stopping) return;
            continue;
        }
        bool writes = false;
        {
            CMutexLock lock(m_OutputMutex);
            // Sleeps until an output is dirty, the next cycle is due, or Stop is called.
            while (!m_Stopping && !m_AnyDirty &&
                   lock.WaitUntil(m_Wake, next) != std::cv_status::timeout) {
            }
            if (m_Stopping) return;
            writes = m_AnyDirty;
        }
        // Recorded writes go out at once, without waiting for the cycle.
        bool ok = !writes || WriteOutputs(false, reason);
        const Clock::time_point now = Clock::now();
        if (ok && now >= next) {
            ok = ReadInputs(reason);
            // A cycle that could not be kept is skipped, not caught up.
            next += m_Timing.m_Cycle;
            // Example: with a 100 ms cycle, next due at 1000 and now 1350, next becomes 1100; that
            // is not after now, so it becomes 1450.
            if (next <= now) next = now + m_Timing.m_Cycle;
        }
        if (!ok) {
            online = false;
            InvalidateAllInputs();
            SayOffline(reason);
            offlineSaid = true;
            // The next pass retries at once without logging again, and later retries start from
            // the shortest backoff.
            backoff = std::chrono::milliseconds(0);
        }
    }
}

}  // namespace rn
