/*
 * Decides which database objects are retained and copies their values into flat samples while the
 * database guard is held. It turns those samples into text field records after the guard is
 * released, and at start-up parses the records back into the objects. RestoreRetained writes
 * machines, counters and data directly, then notifies the listeners of what it restored. Retained
 * digital outputs are only checked at that stage and take their value later through
 * ApplyRetainedOutputs.
 */
#include "core/system/retained_state.h"

#include <cstdint>
#include <cstdlib>

#include "core/exec/vfsm.h"
#include "core/files/vfsm_type.h"
#include "core/model/database_lock.h"
#include "core/model/rtdb.h"
#include "core/model/services.h"
#include "core/objects/counter.h"
#include "core/objects/data.h"

namespace rn {

namespace {

bool IsDefaultRetained(int type) {
    return type == kTypeVFSM || type == kTypeCNT || type == kTypeUDC || type == kTypeDAT;
}

// Accepts only a whole base-10 number: empty text fails, and any trailing character, as in "12x",
// leaves end short of the terminator and fails.
bool ToInt(const std::string& text, long long& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    out = std::strtoll(text.c_str(), &end, 10);
    return end && *end == '\0';
}

bool ToInt32(const std::string& text, int32_t& out) {
    long long v;
    // The range check makes a value such as "3000000000" fail instead of wrapping in the cast.
    if (!ToInt(text, v) || v < INT32_MIN || v > INT32_MAX) return false;
    out = static_cast<int32_t>(v);
    return true;
}

// C_VFSM is tried first, then C_CNT, then C_DAT; an object matching none keeps Kind 'X' and only
// its GetValue.
CRetainSample Sample(CItem& item) {
    CRetainSample sample;
    sample.Item = &item;
    if (auto* machine = dynamic_cast<C_VFSM*>(&item)) {
        sample.Kind = 'V';
        sample.Type = machine->VfsmType();
        sample.A = machine->State();
    } else if (auto* counter = dynamic_cast<C_CNT*>(&item)) {
        sample.Kind = 'C';
        sample.A = counter->GetValue();
        sample.B = counter->Register();
        sample.C = counter->CountConst();
    } else if (auto* data = dynamic_cast<C_DAT*>(&item)) {
        const CValue& value = data->PeekData();
        sample.Kind = 'D';
        sample.A = data->GetValue();
        sample.B = value.GetType();
        // String data keeps its text, and any other data type keeps its two payload words; B later
        // decides which of them become fields.
        if (value.GetType() == kDtString) {
            sample.Text = value.GetText();
        } else {
            sample.W0 = value.PayloadWord(0);
            sample.W1 = value.PayloadWord(1);
        }
    } else {
        sample.A = item.GetValue();
    }
    return sample;
}

std::vector<std::string> FieldsOf(const CRetainSample& s) {
    switch (s.Kind) {
        case 'V':
            // A machine gives two fields, its hex-encoded state name and its number; without a
            // type the name is empty.
            return {HexField(s.Type ? s.Type->StateName(s.A) : std::string()), std::to_string(s.A)};
        case 'C': return {std::to_string(s.A), std::to_string(s.B), std::to_string(s.C)};
        case 'D':
            if (s.B == kDtString) return {std::to_string(s.A), std::to_string(s.B), HexField(s.Text)};
            // Non-string data gives four fields and string data three; Restore relies on that
            // count.
            return {std::to_string(s.A), std::to_string(s.B), std::to_string(s.W0), std::to_string(s.W1)};
        default: return {std::to_string(s.A)};
    }
}

// Takes one record into a machine, counter or data object; false when the
// record does not fit the object (its type changed).
bool Restore(CItem& item, const CRetainRecord& record) {
    const std::vector<std::string>& f = record.Fields;
    if (auto* machine = dynamic_cast<C_VFSM*>(&item)) {
        std::string stateName;
        const CVfsmType* type = machine->VfsmType();
        if (f.size() != 2 || !type || !FromHexField(f[0], stateName)) return false;
        // States are matched by name over 1..StateCount, so a renumbered state still restores; a
        // name that no state has fails.
        for (int s = 1; s <= type->StateCount(); ++s) {
            if (type->StateName(s) == stateName) {
                machine->RestoreState(s);
                return true;
            }
        }
        return false;
    }
    if (auto* counter = dynamic_cast<C_CNT*>(&item)) {
        int32_t state, reg, constant;
        // The state must lie between kReset and kOverStop; the register and constant only have to
        // fit 32 bits.
        if (f.size() != 3 || !ToInt32(f[0], state) || !ToInt32(f[1], reg) ||
            !ToInt32(f[2], constant) || state < C_CNT::kReset || state > C_CNT::kOverStop)
            return false;
        counter->RestoreRetained(state, reg, constant);
        return true;
    }
    if (auto* data = dynamic_cast<C_DAT*>(&item)) {
        int32_t state, dataType;
        // Three fields are the minimum; the data type then decides whether exactly three or four
        // are needed.
        if (f.size() < 3 || !ToInt32(f[0], state) || !ToInt32(f[1], dataType)) return false;
        if (state < kDataOff || state > kDataSet) return false;
        CValue value;
        value.SetType(dataType);
        if (dataType == kDtString) {
            std::string text;
            if (f.size() != 3 || !FromHexField(f[2], text)) return false;
            value.SetText(text);
        } else {
            long long w0, w1;
            if (f.size() != 4 || !ToInt(f[2], w0) || !ToInt(f[3], w1)) return false;
            // Words are read as 64-bit and cast, so a field written from a uint32_t such as
            // 4294967295 comes back unchanged.
            value.SetPayloadWords(static_cast<uint32_t>(w0), static_cast<uint32_t>(w1));
        }
        return data->RestoreRetained(state, value);
    }
    // Digital outputs take their value after the start (ApplyRetainedOutputs).
    int32_t value;
    // Any other retained object counts as restored when its one field is a valid 32-bit integer;
    // nothing is set here.
    return f.size() == 1 && ToInt32(f[0], value);
}

}  // namespace

bool IsRetained(CItem& item, const std::set<std::string>& marked) {
    // Default types are retained whether marked or not; a marked name counts only for DO, counter
    // or data objects.
    if (IsDefaultRetained(item.GetType())) return true;
    if (marked.count(item.GetName()) == 0) return false;
    return item.GetType() == kTypeDO || dynamic_cast<C_CNT*>(&item) != nullptr ||
           dynamic_cast<C_DAT*>(&item) != nullptr;
}

void SampleRetained(const CRtdb& rtdb, const std::set<std::string>& marked,
                    std::vector<CRetainSample>& samples) {
    samples.clear();
    for (const auto& [name, item] : rtdb.Objects())
        if (IsRetained(*item, marked)) samples.push_back(Sample(*item));
}

std::vector<CRetainRecord> RecordsOf(const std::vector<CRetainSample>& samples) {
    std::vector<CRetainRecord> records;
    records.reserve(samples.size());
    // Each record takes the live object's type name and name, so the sampled objects must still
    // exist when records are made.
    for (const CRetainSample& s : samples)
        records.push_back(CRetainRecord{s.Item->GetTypeName(), s.Item->GetName(), FieldsOf(s)});
    return records;
}

std::vector<CRetainRecord> CaptureRetained(const CRtdb& rtdb, const std::set<std::string>& marked) {
    std::vector<CRetainSample> samples;
    SampleRetained(rtdb, marked, samples);
    return RecordsOf(samples);
}

int RestoreRetained(CRtdb& rtdb, const std::vector<CRetainRecord>& records,
                    const std::set<std::string>& marked, CMessageSink* log) {
    CDatabaseGuard guard;
    int restored = 0;
    std::vector<CItem*> told;
    for (const CRetainRecord& record : records) {
        CItem* item = rtdb.Find(record.Name);
        if (!item) {
            if (log) log->Log('W', 83, record.Name, record.Keyword);
            continue;
        }
        // An object whose mark was removed is skipped without a log line.
        if (!IsRetained(*item, marked)) continue;  // no longer marked: cold
        // A keyword that differs from the current type name, or fields Restore rejects, is logged
        // with old and new type, and the object keeps its configured value.
        if (record.Keyword != item->GetTypeName() || !Restore(*item, record)) {
            if (log) log->Log('W', 82, record.Name, record.Keyword + " -> " + item->GetTypeName());
            continue;
        }
        ++restored;
        // Machines and DOs are not notified here; DOs take their value in ApplyRetainedOutputs.
        if (item->GetType() != kTypeVFSM && item->GetType() != kTypeDO) told.push_back(item);
    }
    // The machines' inputs follow the restored values; a machine whose input
    // became true runs from its restored state.
    for (CItem* item : told) item->NotifyListeners(item->GetValue());
    return restored;
}

void ApplyRetainedOutputs(CRtdb& rtdb, const std::vector<CRetainRecord>& records,
                          const std::set<std::string>& marked) {
    CDatabaseGuard guard;
    for (const CRetainRecord& record : records) {
        CItem* item = rtdb.Find(record.Name);
        // Both the live type and the record's keyword must be DO, and the object must still be
        // retained.
        if (!item || item->GetType() != kTypeDO || record.Keyword != "DO") continue;
        if (!IsRetained(*item, marked) || record.Fields.size() != 1) continue;
        int32_t value;
        if (ToInt32(record.Fields[0], value)) item->SetValue(value);
    }
}

}  // namespace rn
