// C_DAT: the data object. It holds one typed value (CValue) with a unit text
// and, when the unit names one, a shared enumeration of value texts. Its
// state (.Val) tells the state machines that the data changed; whoever reads
// the data through GetData or a typed getter acknowledges the change
// (CHANGED becomes DEF).
//
// C_DAT is the base of every data-carrying class (parameters, up/down
// counters, numeric inputs and outputs): the virtual operations it appends
// after those of CItem are the ways such classes take new data.
//
// Ownership: the object owns its value and unit text; the enumeration
// belongs to the system's CEnumRegistry and lives until the system closes.
//
// Threads: no lock of its own; operations run in the caller's thread under
// the rules of core/model/database_lock.h. SetUndefined takes the database
// mutex (through CDatabaseGuard, so a caller that holds it may call it).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/model/item.h"

namespace rn {

class CEnumeration;

// Data states (.Val of data objects).
enum DataState : int32_t {
    kDataOff = 0,
    kDataUndef = 1,
    kDataDef = 2,
    kDataChanged = 3,
    kDataInit = 4,
    kDataSet = 5,
};

class C_DAT : public CItem {
public:
    explicit C_DAT(const std::string& name);
    ~C_DAT() override;

    // Keywords "Format" (default "int") and "Unit" (default "-").
    bool ReadConfig(const std::vector<std::string>& lines) override;
    // "OFF".."SET" for 0..5 (true); "invalid" otherwise (false).
    bool GetStateName(int32_t value, std::string& out) override;
    // The payload words as text in the data's type and format.
    bool FormatData(std::string& out, uint32_t word0, uint32_t word1) override;
    // Acknowledges a CHANGED state (DEF, published and sent), then returns
    // the data. The typed getters read through it.
    const CValue& GetData() override;
    bool GetDataBool() override;
    int8_t GetDataChar() override;
    uint8_t GetDataUChar() override;
    int16_t GetDataInt() override;
    uint16_t GetDataUInt() override;
    int32_t GetDataLong() override;
    float GetDataFloat() override;
    using CItem::GetAttribute;
    using CItem::SetAttribute;
    // .Val (and 0), .StN, .Frm, .Uni, .Dat, .Trc.
    bool GetAttribute(int code, std::string& out) override;
    // .Dat (ParseDataText; always accepted) and .Trc.
    bool SetAttribute(int code, const std::string& text) override;

    // --- operations the data classes append, in this order ---

    // SetFromText of the data; marks CHANGED when that returns true.
    virtual bool SetDataFromText(const std::string& text);
    // Two strings: the text is copied; otherwise the payload is copied raw
    // (no conversion). Marks CHANGED.
    virtual void SetDataValue(const CValue& value);
    // The typed writes of CValue (conversion to the data's type); each marks
    // CHANGED.
    virtual void SetDataFloat(float value);
    virtual void SetDataLong(int32_t value);
    virtual void SetDataUInt(uint16_t value);
    virtual void SetDataInt(int16_t value);
    virtual void SetDataUChar(uint8_t value);
    virtual void SetDataChar(int8_t value);
    virtual void SetDataBool(bool value);
    // Text to data, an enumeration text standing for its number; returns the
    // result of SetFromText (true: treat as changed). Does not mark.
    virtual bool ParseDataText(const std::string& text);

    // --- non-virtual ---

    // Data 0 (a string: empty), then marks CHANGED.
    void ClearData();
    // State UNDEF, told to listeners under the database mutex.
    void SetUndefined();
    // The text alarm variables show: the enumeration text of the value, else
    // the value's text immediately followed by the unit.
    std::string DataText();
    // The text of string data (read through GetData, so it acknowledges);
    // empty for other types, which are not acknowledged.
    std::string GetDataString();

    const std::string& GetUnit() const { return m_Unit; }
    const CEnumeration* GetEnumeration() const { return m_Enumeration; }
    // The data without acknowledging (tests, formatting).
    const CValue& PeekData() const { return m_Data; }
    // Takes a retained state and data without telling anyone (see
    // core/system/retained_state.h); false when `data` is of another type.
    bool RestoreRetained(int32_t state, const CValue& data);

protected:
    // state = CHANGED; send .StN and .Dat; publish CHANGED; send .Val.
    void MarkChanged();
    // Tells the trace record of `state` with the data, then the listeners.
    void Publish(int32_t state);
    // Applies a configuration's format and unit: type and format, state
    // UNDEF, unit key, string resource, enumeration.
    void ApplyFormatAndUnit(const std::string& format, const std::string& unit);
    // The value of a "Unit" line: its tokens from the third on, each cleaned
    // of its quotes, joined by single blanks; "-" when no line gives one.
    // The last such line wins.
    static std::string UnitOf(const std::vector<std::string>& lines);

    CValue m_Data;
    std::string m_Unit;
    const CEnumeration* m_Enumeration = nullptr;  // owned by CEnumRegistry
};


}  // namespace rn
