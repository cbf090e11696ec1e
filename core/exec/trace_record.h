// CTraceRecord: an object's link to the trace. It holds the object's trace
// flag and posts the object's value changes to the trace service while the
// flag is set. Owned by its object.
//
// Threads: the flag is atomic and may be read and written from any thread.
// TraceValue/TraceData may be called from several threads at once; each call
// builds its own message, so messages never mix.
#pragma once

#include <atomic>
#include <cstdint>

namespace rn {

class CItem;

class CTraceRecord {
public:
    explicit CTraceRecord(CItem* item) : m_Item(item) {}
    CTraceRecord(const CTraceRecord&) = delete;
    CTraceRecord& operator=(const CTraceRecord&) = delete;

    bool GetTrace() const { return m_Trace.load(std::memory_order_relaxed); }
    void SetTraceFlag(bool on) { m_Trace.store(on, std::memory_order_relaxed); }

    // Posts the change when the trace flag is set; never blocks.
    void TraceValue(int32_t value);
    // The same, with the two payload words of a data object.
    void TraceData(int32_t value, uint32_t word0, uint32_t word1);
    // Posts one message whatever the flag (the executor's loop report).
    void TraceForced(int32_t value);

    CItem* Item() const { return m_Item; }

private:
    CItem* const m_Item;
    std::atomic<bool> m_Trace{false};
};

}  // namespace rn
