// CTraceRecord: an object's link to the trace. It holds the object's trace
// flag and posts the object's value changes to the trace channel
// (Services().Trace) while the flag is set. Owned by its object.
//
// CTraceChannel: what objects and the database see of the trace service
// that writes "TRACE.TXT" (a higher layer implements it).
//
// Threads: the flag is atomic and may be read and written from any thread.
// TraceValue/TraceData/TraceForced may be called from several threads at
// once: each call builds its message in a buffer of its own on the stack and
// hands the finished message to the service, whose single sender is guarded
// by a lock of its own, so messages never mix. With the flag off, TraceValue
// and TraceData cost one atomic load.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>

namespace rn {

class CItem;

// One trace message: 56 bytes, fourteen 32-bit fields. Fields 0..7 are the
// local time of the change (the members of struct tm in their usual order:
// seconds, minutes, hours, day of month, month 0..11, years since 1900, day
// of week, day of year); 8 the flags (daylight saving, endless-loop report);
// 9 and 10 the posting object's address (none: a control or stop message);
// 11 the value; 12 and 13 the payload words of a data object.
struct CTraceMessage {
    static constexpr int32_t kDaylightSaving = 1;
    static constexpr int32_t kLoopReport = 2;

    int32_t Time[8] = {};
    int32_t Flags = 0;
    uint32_t Object[2] = {};
    int32_t Value = 0;
    uint32_t Data[2] = {};

    void SetObject(CItem* item);
    CItem* GetObject() const;
};
static_assert(sizeof(CTraceMessage) == 56, "the trace queue carries 56-byte messages");

// The executor reports an endless loop by posting the value plus this number
// through TraceForced. The mark travels as a flag of its own, so an ordinary
// change to a value above 4095 (a counter, a numeric input) is never taken
// for a loop report.
constexpr int32_t kTraceLoopOffset = 4095;

class CTraceChannel {
public:
    virtual ~CTraceChannel() = default;
    // Opens the trace file (truncating it); false when it cannot be.
    virtual bool OpenFile() = 0;
    // Writes what was posted so far and closes the file.
    virtual bool CloseFile() = 0;
    virtual bool IsOpen() const = 0;
    // Posts one message; never blocks.
    virtual void Post(const CTraceMessage& message) = 0;
    // The local time of a change.
    virtual void Now(struct tm& out) const = 0;
};

class CTraceRecord {
public:
    explicit CTraceRecord(CItem* item) : m_Item(item) {}
    CTraceRecord(const CTraceRecord&) = delete;
    CTraceRecord& operator=(const CTraceRecord&) = delete;

    bool GetTrace() const { return m_Trace.load(std::memory_order_relaxed); }
    void SetTraceFlag(bool on) { m_Trace.store(on, std::memory_order_relaxed); }

    // Posts the change when the trace flag is set; never blocks.
    void TraceValue(int32_t value) {
        if (m_Trace.load(std::memory_order_relaxed)) Post(value, 0, 0, 0);
    }
    // The same, with the two payload words of a data object.
    void TraceData(int32_t value, uint32_t word0, uint32_t word1) {
        if (m_Trace.load(std::memory_order_relaxed)) Post(value, word0, word1, 0);
    }
    // Posts one message whatever the flag: the executor's loop report, with
    // the value plus kTraceLoopOffset (a value above kTraceLoopOffset is
    // written less that number, followed by the loop line).
    void TraceForced(int32_t value);

    CItem* Item() const { return m_Item; }

private:
    void Post(int32_t value, uint32_t word0, uint32_t word1, int32_t flags);

    CItem* const m_Item;  // the owning object
    std::atomic<bool> m_Trace{false};
};

}  // namespace rn
