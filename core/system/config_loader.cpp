#include "core/system/config_loader.h"

#include <memory>
#include <vector>

#include "core/files/config_reader.h"
#include "core/model/rtdb.h"
#include "core/model/services.h"
#include "core/objects/object_factory.h"

namespace rn {

namespace {

// "Object = NAME" lines of a "RETAIN" record.
void TakeRetained(const std::string& recordName, const std::vector<std::string>& lines,
                  std::set<std::string>& names) {
    for (const std::string& line : lines) {
        const std::vector<std::string> words = SplitWords(line);
        if (words.size() < 3 || words[0] != "Object" || words[1] != "=") {
            LogMessage('E', 20, words.empty() ? std::string() : words[0], recordName);
            continue;
        }
        names.insert(CleanValue(words[2]));
    }
}

}  // namespace

bool LoadConfiguration(CRtdb& rtdb, const std::string& fileName, CConfigImage* image) {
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
            if (accepted && image) image->Records[name] = CConfigRecord{keyword, lines};
            // A refused object is deleted here, before loading goes on.
            object.reset();
        } else if (keyword == "RETAIN") {
            if (image) TakeRetained(name, lines, image->Retained);
        } else if (keyword == "H" && name != "TARVENHOLT") {
            return false;
        }
    }
    return true;
}

}  // namespace rn
