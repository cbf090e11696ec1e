// C_PAR: the parameter, data with a category, an initial value and limits.
// Parameters of the stored categories ("EP", "EP_LM_ADMIN", "EP_LM_USER")
// keep their value across runs in the access parameter files beside the
// configuration; a stored value wins over the configured initial value.
//
// Ownership: the object owns its values and its CRegistry, whose files are
// shared with every other parameter of the same directory (CParameterFiles).
//
// Threads: as C_DAT. Writes of different parameters into the same file may
// come from several threads at once; the shared file serialises them.
#pragma once

#include <string>
#include <vector>

#include "core/files/parameter_files.h"
#include "core/objects/data.h"

namespace rn {

class C_PAR : public C_DAT {
public:
    explicit C_PAR(const std::string& name);
    ~C_PAR() override;

    // Keywords "Cat", "Unit", "InitValue", "Format", "LimitLow", "LimitHigh".
    bool ReadConfig(const std::vector<std::string>& lines) override;
    using C_DAT::GetAttribute;
    using C_DAT::SetAttribute;
    // C_DAT's attributes and .Cat, .LiL, .LiH, .IVa.
    bool GetAttribute(int code, std::string& out) override;
    // .Dat and .Trc as C_DAT. A .Dat write of a stored category first puts
    // the value it gives, formatted, into the parameter file, and is refused
    // (false) when the file cannot take it; so the file always holds a value
    // the parameter had or was about to take.
    bool SetAttribute(int code, const std::string& text) override;

    int32_t GetCategory() const { return m_Category; }
    const CValue& GetInitValue() const { return m_InitValue; }
    const CValue& GetLimitLow() const { return m_LimitLow; }
    const CValue& GetLimitHigh() const { return m_LimitHigh; }

private:
    int32_t m_Category = kCatNone;
    CValue m_InitValue;
    CValue m_LimitLow;
    CValue m_LimitHigh;
    CRegistry m_Store;  // opened for the stored categories only
};

}  // namespace rn
