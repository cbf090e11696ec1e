// The readable form of VFSM types: any text is parsed, built and checked
// without a crash; a type that builds is loaded by the run-time's reader,
// printed again, and must build to the same ".str" bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/files/vfsm_type.h"
#include "vfsm/vfsm_check.h"
#include "vfsm/vfsm_lang.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const rn::vfsm::CCheckResult r = rn::vfsm::CheckText(text);
    rn::vfsm::Print(r.m_Type);
    if (!r.m_Built || r.Errors() != 0 || r.m_Type.m_Monitor) return 0;
    rn::CVfsmType type(r.m_Type.m_Name);
    if (!type.LoadFromText(r.m_Files.m_Iod, r.m_Files.m_Str)) return 0;
    const rn::vfsm::CCheckResult again = rn::vfsm::CheckText(rn::vfsm::Print(rn::vfsm::FromType(type, {})));
    if (!again.m_Built || again.m_Files.m_Str != r.m_Files.m_Str) std::abort();
    return 0;
}
