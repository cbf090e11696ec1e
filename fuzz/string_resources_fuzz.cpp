// The string resources: the input is "resource.h", a NUL, "stringres.src",
// a NUL, and the texts to resolve, one per line (for example IDS_HELLO).
#include <cstdint>
#include <sstream>
#include <string>

#include "core/files/string_resources.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const auto parts = rn::fuzz::SplitAtNul(data, size, 3);
    rn::fuzz::WriteScratchFile("resource.h", parts[0]);
    rn::fuzz::WriteScratchFile("stringres.src", parts[1]);
    rn::CResourceIds ids;  // a table of its own for each input
    std::istringstream texts{std::string(parts[2])};
    std::string text;
    for (int n = 0; n < 64 && std::getline(texts, text); ++n) {
        bool resolved = false;
        rn::ResolveText(ids, rn::fuzz::ScratchDir(), text, "Fuzz", resolved);
        int32_t number = 0;
        ids.LookupId(rn::fuzz::ScratchDir(), text, number);
    }
    rn::CResString table;
    if (table.Open(rn::fuzz::ScratchDir() + "stringres.src")) {
        std::string out;
        for (int32_t number : {0, 1, 2, 65535, 65536, 65537, -1, 0x7fffffff}) table.GetString(number, out);
    }
    return 0;
}
