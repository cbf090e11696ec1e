// The parameter files: the input is a whole file. It is opened, every name
// the input mentions (the words after the header) is read, and a value is
// written and deleted again, so that a damaged file is also rewritten.
#include <cstdint>
#include <string>

#include "core/files/reg_file.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string path = rn::fuzz::WriteScratchFile("fuzz.par", bytes);
    rn::CRegFile file;
    if (file.Open(path) != 0) return 0;
    // Names to look up: printable runs of the input, and some fixed ones.
    std::string name;
    int lookups = 0;
    auto lookUp = [&file, &lookups](const std::string& n) {
        std::string text;
        int32_t number = 0;
        file.ReadString(n, text);
        file.ReadNumber(n, number);
        ++lookups;
    };
    for (char c : bytes) {
        if (c > ' ' && c < 127 && name.size() < 80) {
            name += c;
        } else {
            if (name.size() > 1 && lookups < 32) lookUp(name);
            name.clear();
        }
    }
    for (const char* fixed : {"", "a", "RunTimeout", "Value"}) lookUp(fixed);
    if (!file.IsReadOnly()) {
        file.WriteString("FuzzName", "text");
        file.WriteNumber("FuzzNumber", 42);
        file.DeleteValue("FuzzName");
    }
    file.Close();
    return 0;
}
