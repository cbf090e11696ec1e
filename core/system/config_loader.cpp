#include "core/system/config_loader.h"

#include <memory>
#include <vector>

#include "core/files/config_reader.h"
#include "core/model/rtdb.h"
#include "core/objects/object_factory.h"

namespace rn {

bool LoadConfiguration(CRtdb& rtdb, const std::string& fileName) {
    rtdb.SetName(fileName);
    CConfigReader reader;
    if (!reader.Open(fileName)) return false;
    std::string keyword, name;
    std::vector<std::string> lines;
    int count;
    while ((count = reader.NextRecord(keyword, name, lines)) != -1) {
        const int type = TypeCodeOf(keyword);
        if (type >= 1 && type < kTypeCount) {
            std::unique_ptr<CItem> object = CreateObjectOfType(type, name);
            bool accepted = count == 0 || object->ReadConfig(lines);
            if (accepted) accepted = rtdb.Register(name, object);
            // A refused object is deleted here, before loading goes on.
            object.reset();
        } else if (keyword == "H" && name != "TARVENHOLT") {
            return false;
        }
    }
    return true;
}

}  // namespace rn
