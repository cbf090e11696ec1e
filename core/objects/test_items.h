// Small stand-ins for the data family, used by the tests of the objects that
// read other objects through CItem's virtual operations only.
#pragma once

#include "core/model/item.h"
#include "core/model/value.h"

namespace rn {

// A data-like object: a CValue, a state (1 UNDEF, 2 DEF, 3 CHANGED) and a
// unit. Reading the data acknowledges CHANGED, as the data family does.
class CTestData : public CItem {
public:
    CTestData(const std::string& name, int type, int32_t dataType, const std::string& unit = "")
        : CItem(name), m_Unit(unit) {
        m_Type = type;
        m_Data.SetType(dataType);
        m_Value = 2;
    }
    const CValue& GetData() override {
        if (m_Value == 3) m_Value = 2;
        return m_Data;
    }
    int16_t GetDataInt() override { return GetData().GetInt(); }
    float GetDataFloat() override { return GetData().GetFloat(); }
    bool GetAttribute(int code, std::string& out) override {
        if (code == kAttrDat) return GetData().ToText(out);
        if (code == kAttrUni) {
            out = m_Unit;
            return true;
        }
        return CItem::GetAttribute(code, out);
    }
    // A new value: state CHANGED, told to the listeners.
    void Change(float value) {
        m_Data.SetFloat(value);
        m_Value = 3;
        NotifyListeners(3);
    }
    void ChangeLong(int32_t value) {
        m_Data.SetLong(value);
        m_Value = 3;
        NotifyListeners(3);
    }
    void Undefine() {
        m_Value = 1;
        NotifyListeners(1);
    }
    int32_t State() const { return m_Value; }

private:
    CValue m_Data;
    std::string m_Unit;
};

}  // namespace rn
