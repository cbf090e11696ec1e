// C_NI and C_NO: the numeric input and the numeric output, each one analog
// channel of the plant, both data objects (C_DAT).
//
// A numeric input takes raw values from an analog input channel (SetRawInt,
// SetRawUInt, SetRawLong, SetRawFloat), scales each one into its data and
// reports it as CHANGED, even when it equals the last. A numeric output holds
// an engineering value as its data, computes a raw output from it with its own
// scale mode, factor and offset, and hands it to the I/O handler it is bound
// to. Its data normally comes from an output data object (a data object,
// parameter, up/down counter or table) under the commands Off (1), On (2),
// Set (3) and "the output data changed" (4).
//
// Ownership: the RTDB owns both objects. A numeric output names its I/O
// handler and its output data object without owning them; the host that
// creates handlers detaches them (DetachOutput) or deletes them only after the
// objects are gone.
//
// Threads: the raw inputs are input entries, called by I/O handler threads
// and by server sessions (.Raw); each runs under the database mutex (taken
// through CDatabaseGuard, so a caller that holds it already may call them).
// C_NO::SetValue and the data setters take no lock; they run in the thread of
// the state machine run, listener notification or server write that calls
// them. The handler binding and the refresh flag are atomics and may be
// changed from the host's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/objects/data.h"

namespace rn {

class CIO_Handler;

// Scale modes: the index is stored, the name is configured and shown (.ScM).
enum ScaleMode : int32_t {
    kScaleNone = 0,
    kScaleLin = 1,
    kScaleLog = 2,
    kScaleExp = 3,
    kScaleSin = 4,
    kScaleASin = 5,
};

// "None".."ASin" for 0..5, "invalid" otherwise.
const char* ScaleModeName(int32_t mode);
// The index of a mode name (exact match); anything else gives 0 ("None").
int32_t ScaleModeOfName(const std::string& name);

// The largest single-precision value the scaling stores instead of an
// exponential that would overflow.
constexpr float kScaleMaxFloat = 3.4e38f;

// Commands of a numeric output (its SetValue and .Val writes).
enum NumericOutputCommand : int32_t {
    kNoOff = 1,
    kNoOn = 2,
    kNoSet = 3,
    kNoFollow = 4,  // the output data object became CHANGED
};

class C_NI : public C_DAT {
public:
    explicit C_NI(const std::string& name);

    // Keywords Format, Unit, ScaleMode ("Lin"), ScaleFactor, Offset, Threshold.
    bool ReadConfig(const std::vector<std::string>& lines) override;
    using C_DAT::GetAttribute;
    using C_DAT::SetAttribute;
    // C_DAT's attributes plus .LiL (threshold), .ScF, .Ofs, .ScM.
    bool GetAttribute(int code, std::string& out) override;
    // .Raw (the raw entry that fits the data type; fails for other types) and
    // .Trc. .Dat is not writable: the data comes from the channel.
    bool SetAttribute(int code, const std::string& text) override;

    // --- operations appended after those of C_DAT, in this order ---

    // Each stores the scaled value of `raw` and reports CHANGED.
    virtual void SetRawFloat(float raw);
    virtual void SetRawLong(int32_t raw);
    virtual void SetRawUInt(uint16_t raw);
    virtual void SetRawInt(int16_t raw);

    int32_t GetScaleMode() const { return m_ScaleMode; }
    float ScaleFactor() const { return m_ScaleFactor.GetFloat(); }
    float Offset() const { return m_Offset.GetFloat(); }
    float Threshold() const { return m_Threshold.GetFloat(); }
    float ExpLimit() const { return m_ExpLimit.GetFloat(); }

private:
    // sf × r + of, the product in double precision, the sum rounded to float.
    float Linear(double raw) const;
    // Stores the scaled value for modes 1 to 3 (the caller handles mode 0).
    void StoreScaled(double raw);
    // A raw entry without the exponential guard: stored unscaled through
    // `store`, or scaled; then reported.
    template <typename T>
    void TakeRaw(T raw, CValue (CValue::*store)(T));
    // State CHANGED with its notifications; the caller holds the database
    // mutex.
    void ReportRaw();

    CValue m_ScaleFactor;
    CValue m_Offset;
    CValue m_Threshold;
    CValue m_ExpLimit;
    int32_t m_ScaleMode = kScaleLin;
};

class C_NO : public C_DAT {
public:
    explicit C_NO(const std::string& name);

    // Keywords Format, Unit, ScaleMode ("None"), ScaleFactor, Offset, OutData.
    bool ReadConfig(const std::vector<std::string>& lines) override;
    // Binds the output to `channel` (0-based) of `driver`; writes nothing.
    void AttachOutput(CIO_Handler* driver, int channel) override;
    // Resolves the output data object and listens to its CHANGED state;
    // warning 7 when it cannot be found.
    void Link() override;
    void DetachOutput() override;
    // A table-fed output takes the table's data and writes it.
    void Start() override;
    // The commands of NumericOutputCommand; other numbers are ignored.
    void SetValue(int32_t command) override;
    using C_DAT::GetAttribute;
    using C_DAT::SetAttribute;
    // C_DAT's attributes plus .ScF, .Ofs, .ScM and .Raw (the 16-bit raw
    // output in the unsigned form of its sign-extended value).
    bool GetAttribute(int code, std::string& out) override;
    // .Val (a command) and .Trc.
    bool SetAttribute(int code, const std::string& text) override;

    // The C_DAT setters, each followed by WriteOutput.
    void SetDataValue(const CValue& value) override;
    void SetDataFloat(float value) override;
    void SetDataLong(int32_t value) override;
    void SetDataUInt(uint16_t value) override;
    void SetDataInt(int16_t value) override;

    // Hands the raw output to the bound handler (or asks it to fetch the
    // value itself, RefreshAnalog) and sends .Raw.
    void WriteOutput();
    // The raw output of the current data, at three widths; string data reads
    // as 0. Reading never changes the data or its state.
    int16_t RawInt() const;
    int32_t RawLong() const;
    float RawFloat() const;

    // Set by a handler that fetches the output itself through RawInt.
    void SetRefresh(bool on) { m_Refresh.store(on, std::memory_order_relaxed); }
    bool Refresh() const { return m_Refresh.load(std::memory_order_relaxed); }
    CIO_Handler* Handler() const { return m_Handler.load(std::memory_order_acquire); }
    int Channel() const { return m_Channel.load(std::memory_order_relaxed); }
    CItem* OutputData() const { return m_OutData; }
    int32_t GetScaleMode() const { return m_ScaleMode; }

private:
    // The unrounded raw result of modes 1 to 3 (NaN for modes 4, 5 and
    // others); mode 0 is read from the data by the callers.
    double ScaledRaw() const;
    // Copies the output data object's data into the data (converting between
    // numeric types) and marks CHANGED, without writing the output.
    void TakeOutputData();

    CValue m_ScaleFactor;
    CValue m_Offset;
    int32_t m_ScaleMode = kScaleNone;
    std::atomic<CIO_Handler*> m_Handler{nullptr};  // not owned; null while unbound
    std::atomic<int> m_Channel{0};                 // meaningful only while bound
    // Set by ReadConfig, dropped by Link; m_OutData is set by Link and only
    // read afterwards.
    std::string m_OutDataName;
    CItem* m_OutData = nullptr;  // not owned
    std::atomic<bool> m_Refresh{false};
};

}  // namespace rn
