// "SetStep" and "DACControl": the two functions of the table that drive
// their operands from a worker thread (core/objects/function_worker.h).
//
// Their working state (worker, queue, operand references) lives in the
// calling object's state slot rather than in the block of the extended data
// object: that block can be read and written by clients and by other
// functions, and a thread handle or a pointer kept there could be
// overwritten. The block still has to be there, and for "DACControl" it
// still has to hold at least 44 bytes, so existing configurations behave
// as before.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/model/attributes.h"
#include "core/model/database_lock.h"
#include "core/model/item.h"
#include "core/objects/counter.h"
#include "core/objects/data.h"
#include "core/objects/function_table.h"
#include "core/objects/function_worker.h"

namespace rn {

namespace {

// --------------------------------------------------------------- SetStep

struct StepOperands {
    C_CNT* Counter = nullptr;       // 2: counter or timer
    C_DAT* Setpoint = nullptr;      // 6: setpoint output
    CItem* Switchpoint = nullptr;   // 8
    CItem* Tolerance = nullptr;     // 10
    CItem* Times[3] = {};           // 11..13
    CItem* Setpoints[3] = {};       // 14..16
};

StepOperands StepOperandsOf(CItem* unit) {
    StepOperands ops;
    ops.Counter = dynamic_cast<C_CNT*>(OperandOf(unit, 2));
    ops.Setpoint = dynamic_cast<C_DAT*>(OperandOf(unit, 6));
    if (OperandIs(unit, 8, kTypeSWIP)) ops.Switchpoint = OperandOf(unit, 8);
    ops.Tolerance = OperandOf(unit, 10);
    for (int i = 0; i < 3; ++i) {
        ops.Times[i] = OperandOf(unit, 11 + i);
        ops.Setpoints[i] = OperandOf(unit, 14 + i);
    }
    return ops;
}

// One step: count constant and setpoint of step k (1..3), any other k the
// setpoint 0; the switchpoint watches the setpoint with the tolerance.
void RunStep(const StepOperands& ops, int32_t k) {
    CDatabaseGuard guard;
    float a = 0;
    if (k >= 1 && k <= 3) {
        if (ops.Setpoints[k - 1]) a = ops.Setpoints[k - 1]->GetDataFloat();
        if (ops.Counter && ops.Times[k - 1]) ops.Counter->SetCountConst(ops.Times[k - 1]->GetDataInt());
    }
    const float t = ops.Tolerance ? ops.Tolerance->GetDataFloat() : 0.0f;
    if (ops.Switchpoint) {
        SetSwitchpointLimits(ops.Switchpoint, a - t, a + t);
        ops.Switchpoint->SetValue(2);
    }
    if (ops.Setpoint) ops.Setpoint->SetDataFloat(a);
}

class CStepState : public CFunctionState {
public:
    ~CStepState() override = default;  // the workers join as they go

    // Workers that were told to end while the caller held the database
    // mutex (a join there could wait for a worker that waits for the
    // mutex); joined once they are done, or when the state goes.
    void ReapRetired() {
        std::erase_if(m_Retired, [](const std::unique_ptr<CFunctionWorker>& w) { return w->Done(); });
    }

    std::unique_ptr<CFunctionWorker> m_Current;
    std::vector<std::unique_ptr<CFunctionWorker>> m_Retired;
};

// ------------------------------------------------------------ DACControl

struct DacOperands {
    CItem* Clock = nullptr;    // 1
    CItem* DataLine = nullptr; // 2
    CItem* Load[2] = {};       // 3, 4: channels A and B
    CItem* Value[2] = {};      // 5, 6
    CItem* Block = nullptr;    // 7
};

// Message bits: the channel (0 A, 1 B) and a zero request. The message
// carries them so that each send uses what was asked when it was posted.
constexpr int32_t kDacChannelB = 1;
constexpr int32_t kDacZero = 2;
constexpr uint32_t kDacMaximum = 4095;
constexpr int kDacBlockMinimum = 44;

void RunDac(CFunctionWorker& worker, const DacOperands& ops) {
    int32_t message = 0;
    while (worker.Receive(message)) {
        const int channel = (message & kDacChannelB) ? 1 : 0;
        CItem* load = ops.Load[channel];
        {
            CDatabaseGuard guard;
            unsigned long long x = 0;
            if (!(message & kDacZero)) {
                // The raw output as a 16-bit number; a negative one reads
                // as a huge number and ends the worker like any other
                // value out of range.
                std::string text;
                ops.Value[channel]->GetAttribute(kAttrRaw, text);
                x = std::strtoull(text.c_str(), nullptr, 10);
            }
            if (x > kDacMaximum) {
                // Nobody will read again: later posts fail at once instead
                // of filling the queue.
                worker.Close();
                return;
            }
            const unsigned long long word = x << 4;
            for (int bit = 15; bit >= 4; --bit) {
                ops.DataLine->SetValue(static_cast<int32_t>((word >> bit) & 1));
                ops.Clock->SetValue(0);
                ops.Clock->SetValue(1);
            }
            load->SetValue(0);
        }
        const bool goOn = worker.SleepFor(1);
        {
            CDatabaseGuard guard;
            load->SetValue(1);
            ops.Block->SetValue(1);
        }
        if (!goOn) return;
    }
}

class CDacState : public CFunctionState {
public:
    explicit CDacState(const DacOperands& ops) : m_Operands(ops) {}
    ~CDacState() override = default;

    void Send(int32_t message) {
        if (m_Worker && m_Worker->Started()) m_Worker->Post(message);
    }

    const DacOperands m_Operands;
    std::unique_ptr<CFunctionWorker> m_Worker;
};

}  // namespace

int32_t SetStep(CItem* unit, int32_t command, FunctionStateSlot& state) {
    if (unit == nullptr) return 0;
    if (BlockOf(OperandOf(unit, 9)).Data == nullptr) return 0;
    auto* step = dynamic_cast<CStepState*>(state.get());
    if (step == nullptr) {
        state = std::make_unique<CStepState>();
        step = static_cast<CStepState*>(state.get());
    }
    step->ReapRetired();

    if (!step->m_Current) {
        // Nothing runs, so there is nothing to stop.
        if (command == -1) return 0;
        auto worker = std::make_unique<CFunctionWorker>();
        const StepOperands ops = StepOperandsOf(unit);
        // A worker that cannot be started leaves nothing behind; the next
        // call tries again.
        if (!worker->Start([ops](CFunctionWorker& w) {
                if (!w.SleepFor(100)) return;
                int32_t k = 0;
                while (w.Receive(k) && k != -1) RunStep(ops, k);
            }))
            return command;
        step->m_Current = std::move(worker);
    }
    step->m_Current->Post(command);
    if (command != -1) return command;

    // The worker takes the commands still pending, then ends at -1.
    step->m_Current->Close();
    if (DatabaseHeldByThisThread()) {
        step->m_Retired.push_back(std::move(step->m_Current));
        return 0;
    }
    step->m_Current->Finish();
    step->m_Current.reset();
    return 0;
}

int32_t DACControl(CItem* unit, int32_t command, FunctionStateSlot& state) {
    if (unit == nullptr) return 0;
    CItem* blockItem = OperandOf(unit, 7);
    if (blockItem == nullptr || blockItem->GetType() != kTypeXDA) return 0;
    const DataBlock block = BlockOf(blockItem);
    if (block.Size < kDacBlockMinimum) return 3;

    auto* dac = dynamic_cast<CDacState*>(state.get());
    if (dac == nullptr) {
        for (int i = 1; i <= 4; ++i)
            if (!OperandIs(unit, i, kTypeDO)) return 0;
        if (!OperandIs(unit, 5, kTypeNO) || !OperandIs(unit, 6, kTypeNO)) return 0;
        DacOperands ops;
        ops.Clock = OperandOf(unit, 1);
        ops.DataLine = OperandOf(unit, 2);
        ops.Load[0] = OperandOf(unit, 3);
        ops.Load[1] = OperandOf(unit, 4);
        ops.Value[0] = OperandOf(unit, 5);
        ops.Value[1] = OperandOf(unit, 6);
        ops.Block = blockItem;
        state = std::make_unique<CDacState>(ops);
        dac = static_cast<CDacState*>(state.get());
    }
    const DacOperands& ops = dac->m_Operands;

    switch (command) {
        case 1: {
            // A worker that ended (a value out of range) has finished its
            // body, so replacing it joins at once.
            if (!dac->m_Worker || dac->m_Worker->Done()) {
                auto worker = std::make_unique<CFunctionWorker>();
                if (worker->Start([ops](CFunctionWorker& w) { RunDac(w, ops); }))
                    dac->m_Worker = std::move(worker);
            }
            ops.Clock->SetValue(1);
            ops.Load[0]->SetValue(1);
            ops.Load[1]->SetValue(1);
            dac->Send(kDacZero);
            dac->Send(kDacZero | kDacChannelB);
            return 1;
        }
        case 2: dac->Send(0); return 1;
        case 3: dac->Send(kDacChannelB); return 1;
        default: return 2;
    }
}

}  // namespace rn
