// The VFSM type files: the input is the ".iod" text, a NUL, the ".str" text.
// A type that loads is compiled and every state's program is evaluated on an
// empty and a full virtual input.
#include <cstdint>
#include <optional>
#include <string>

#include "core/files/bit_set.h"
#include "core/files/vfsm_type.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const auto parts = rn::fuzz::SplitAtNul(data, size, 2);
    rn::CVfsmType type("Fuzz");
    if (!type.LoadFromText(std::string(parts[0]), std::string(parts[1]))) return 0;
    const int highest = type.InputCount() + 1;
    rn::CBitSet none(highest), all(highest);
    for (int i = 0; i <= highest; ++i) all.Set(i);
    for (int s = 0; s <= type.StateCount() + 1; ++s) {
        type.StateName(s);
        if (const rn::CStateProgram* program = type.Program(s)) {
            program->FindTransition(none);
            program->FindTransition(all);
        }
    }
    for (int n = 0; n <= type.OutputCount() + 1; ++n) type.Output(n);
    for (int n = 0; n <= type.InputCount() + 1; ++n) type.Input(n);
    for (int n = 0; n <= type.AssocItemCount() + 1; ++n) type.AssocItem(n);
    return 0;
}
