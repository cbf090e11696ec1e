// CModbusUnit: the I/O handler (CIO_Handler) of one Modbus TCP or RTU unit
// object.
// It owns an I/O thread that polls the unit's inputs once per cycle and
// writes its outputs, over a connection that it may share with other units
// on the same host:port.
//
// Outputs. A digital or numeric output hands its new level to WriteDigital,
// WriteAnalog or RefreshAnalog in the thread that changed it, under the
// database mutex. The handler only records the level and wakes its thread,
// which writes it without the database mutex; a level that changes again
// before it went out is written once, with the latest value.
//
// Inputs. Every cycle the thread reads the inputs in as few requests as the
// addresses allow and feeds the objects whose value differs from the last one
// read (digital inputs SetValue 0/1, numeric inputs SetRawUInt/SetRawInt),
// holding the database mutex only while it feeds them, never while it waits
// for the device.
//
// A unit without inputs reads its first output back once per cycle instead,
// so that the loss of its device shows as well.
//
// Faults. A time-out, a lost connection or a device that is not there puts
// the unit offline: its digital inputs become UNKNOWN, its numeric inputs
// undefined, and one message (55) goes to the start-up log and the debug
// output. The thread tries again with a back-off (100 ms doubling to 5 s);
// when the device answers again every output is written with its current
// level first, then inputs are read, and message 56 says so. An exception
// response leaves the unit online: the inputs of that request become
// UNKNOWN/undefined and message 57 is written once until the request
// succeeds again.
//
// Ownership: the unit object and the channel objects belong to the RTDB; the
// connection is shared. CModbusIo (modbus_io.h) owns the handlers and stops
// them before the objects are deleted.
//
// Threads: construction, BindOutputs, Start and Stop on the host's thread;
// WriteDigital/WriteAnalog/RefreshAnalog from any thread (they take only the
// handler's output mutex, after the database mutex). Lock order: database
// mutex, then m_OutputMutex, then the connection's mutex; the I/O thread
// never holds m_OutputMutex while it takes another lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/objects/io_handler.h"
#include "io/modbus_connection.h"
#include "io/modbus_plan.h"

namespace rn {

// Poll cycle and response time-out of a unit.
struct CModbusTiming {
    std::chrono::milliseconds m_Cycle{100};
    std::chrono::milliseconds m_Timeout{500};
};

class CModbusUnit : public CIO_Handler {
public:
    CModbusUnit(CItem* unit, CModbusPlan plan, std::shared_ptr<CModbusConnection> connection,
                int unitId, CModbusTiming timing);
    // Stops the thread and releases the outputs (see Stop).
    ~CModbusUnit() override;

    // Binds the plan's outputs (AttachOutput) and takes their present levels;
    // writes nothing yet.
    void BindOutputs() override;
    void WriteDigital(int32_t level, int channel) override;
    void WriteAnalog(int32_t raw, int channel) override;
    void RefreshAnalog(int channel) override;

    // Starts the I/O thread.
    void Start();
    // Ends the I/O thread (waits for a request in flight, at most about one
    // time-out), then, under the database mutex, detaches the outputs and the
    // unit object from this handler. Nothing reaches the handler afterwards.
    void Stop();

private:
    // The I/O thread.
    void Run();
    // Writes the outputs that changed (or all), newest levels. False when the
    // unit became unreachable (reason in `reason`).
    bool WriteOutputs(bool all, std::string& reason);
    // Reads every input block and feeds the inputs that changed. False as above.
    bool ReadInputs(std::string& reason);
    // An exception answer to a request (`what`), reported once per `key`.
    void ReportException(const std::string& key, const std::string& what,
                         const CModbusResult& result);
    // Makes inputs UNKNOWN/undefined; `inputs` are indexes into Inputs.
    void InvalidateInputs(const std::vector<int>& inputs);
    void InvalidateAllInputs();
    void SayOffline(const std::string& reason);
    void SayOnline();
    std::string Where() const;
    // Records an output level and wakes the thread.
    void RecordOutput(int channel, uint16_t level);

    // Constant after construction.
    const CModbusPlan m_Plan;
    const std::shared_ptr<CModbusConnection> m_Connection;
    const int m_UnitId;
    const CModbusTiming m_Timing;
    std::vector<int> m_OutputOfChannel;  // channel -> index into Outputs, -1 when none
    std::string m_Name;                  // the unit object's name

    mutable CMutex m_OutputMutex;
    std::condition_variable m_Wake;
    // Per output: the level to drive.
    std::vector<uint16_t> m_Levels RN_GUARDED_BY(m_OutputMutex);
    std::vector<bool> m_Dirty RN_GUARDED_BY(m_OutputMutex);  // per output: not written yet
    bool m_AnyDirty RN_GUARDED_BY(m_OutputMutex) = false;
    bool m_Stopping RN_GUARDED_BY(m_OutputMutex) = false;

    // I/O thread only.
    std::vector<int32_t> m_LastRead;  // per input: last raw value, -1 when not valid
    std::vector<bool> m_BlockFailed;  // per read block: exception reported
    std::set<std::string> m_Reported;  // exception answers reported, by request
    std::vector<CItem*> m_Bound;          // outputs bound by BindOutputs

    std::thread m_Thread;
};

}  // namespace rn
