/*
 * Builds trace messages about one object and posts them to the installed trace channel, stamping
 * each with the channel's current broken-down time. The object's address travels in a two-word
 * field and is copied byte by byte on the way in and out.
 */
#include "core/model/trace_record.h"

#include <cstring>

#include "core/model/services.h"

namespace rn {

static_assert(sizeof(CItem*) <= sizeof(CTraceMessage::Object), "an address fits in two words");

void CTraceMessage::SetObject(CItem* item) {
    // Zeroing first leaves the unused bytes zero when a pointer is smaller than the field.
    std::memset(Object, 0, sizeof Object);
    std::memcpy(Object, &item, sizeof item);
}

CItem* CTraceMessage::GetObject() const {
    CItem* item = nullptr;
    std::memcpy(&item, Object, sizeof item);
    return item;
}

void CTraceRecord::TraceForced(int32_t value) {
    // Values above kTraceLoopOffset are posted as loop reports with the offset taken off.
    if (value > kTraceLoopOffset)
        Post(value - kTraceLoopOffset, 0, 0, CTraceMessage::kLoopReport);
    else
        Post(value, 0, 0, 0);
}

void CTraceRecord::Post(int32_t value, uint32_t word0, uint32_t word1, int32_t flags) {
    CTraceChannel* service = Services().Trace;
    // Without a trace channel nothing is posted.
    if (!service) return;
    // Built on this thread's stack: two threads changing the same object at
    // the same moment each post a whole message of their own.
    CTraceMessage message;
    struct tm now {};
    service->Now(now);
    // The time fields are stored from seconds up to day of the year, in this order.
    const int fields[8] = {now.tm_sec,  now.tm_min,  now.tm_hour, now.tm_mday,
                           now.tm_mon,  now.tm_year, now.tm_wday, now.tm_yday};
    for (int i = 0; i < 8; ++i) message.Time[i] = fields[i];
    message.Flags = flags | (now.tm_isdst > 0 ? CTraceMessage::kDaylightSaving : 0);
    message.SetObject(m_Item);
    message.Value = value;
    message.Data[0] = word0;
    message.Data[1] = word1;
    service->Post(message);
}

}  // namespace rn
