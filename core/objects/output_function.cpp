/*
 * Implements C_OFUN. ReadConfig stores the unit name and looks up the function index. Link turns
 * the name into a pointer found in the database. SetValue passes each command, the unit and the
 * function's kept state to CallFunction; a non-negative result becomes the value. Stop sends -1
 * and then drops the kept state.
 */
#include "core/objects/output_function.h"

#include <cstdlib>

#include "core/files/config_reader.h"
#include "core/model/rtdb.h"
#include "core/model/services.h"

namespace rn {

// Sets the type code so the object reports itself as an output function.
C_OFUN::C_OFUN(const std::string& name) : CItem(name) { m_Type = kTypeOFUN; }

C_OFUN::~C_OFUN() = default;

bool C_OFUN::ReadConfig(const std::vector<std::string>& lines) {
    std::string unitName, functionName;
    // The callback gets the keyword's position in the list, 0 for UnitName and 1 for FuncName; a
    // keyword never passed leaves its string empty.
    if (!ReadAttributes(m_Name, lines, {"UnitName", "FuncName"},
                        [&](size_t index, const std::string& value) {
                            (index == 0 ? unitName : functionName) = value;
                            return true;
                        }))
        return false;
    m_UnitName = unitName;
    m_FunctionIndex = FindFunction(functionName);
    // A negative index is kept and the object still loads; only warning 8, naming the function, is
    // logged.
    if (m_FunctionIndex < 0) LogMessage('W', 8, functionName, m_Name);
    return true;
}

void C_OFUN::Link() {
    // The name is reset after one lookup, so only the first Link resolves it; with no database the
    // unit stays null.
    if (m_UnitName) {
        if (CRtdb* rtdb = Services().Rtdb) m_Unit = rtdb->Find(*m_UnitName);
        m_UnitName.reset();
    }
}

void C_OFUN::Stop() {
    CallFunction(m_FunctionIndex, m_Unit, -1, m_State);
    // "DACControl" does not end its worker on -1; whatever still runs must
    // end now, before the objects it drives are deleted.
    m_State.reset();
}

void C_OFUN::SetValue(int32_t command) {
    NotifyAttributeChanged(kAttrVal);
    // .Val is notified before the call and again only after a result is stored, so listeners see
    // the command even when a negative result leaves the value unchanged.
    const int32_t result = CallFunction(m_FunctionIndex, m_Unit, command, m_State);
    if (result >= 0) {
        CItem::SetValue(result);
        NotifyAttributeChanged(kAttrVal);
    }
}

bool C_OFUN::GetAttribute(int code, std::string& out) {
    out.clear();
    switch (code) {
        case kAttrAll:
        case kAttrVal: out = std::to_string(m_Value); return true;
        case kAttrTrc: out.assign(1, GetTrace() ? '1' : '0'); return true;
        default: return false;
    }
}

bool C_OFUN::SetAttribute(int code, const std::string& text) {
    switch (code) {
        case kAttrAll:
        // atoi gives 0 for text that is not a number, so such text sends command 0; for .Trc any
        // text other than "1" turns tracing off.
        case kAttrVal: SetValue(std::atoi(text.c_str())); return true;
        case kAttrTrc: SetTrace(text == "1"); return true;
        default: return false;
    }
}

}  // namespace rn
