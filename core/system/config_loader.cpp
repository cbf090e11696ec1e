/*
 * Reads a configuration file record by record, creates an object for each record whose keyword
 * gives a type code, lets it read its attribute lines and registers it in the RTDB; with an image,
 * it also keeps every accepted record and the names that RETAIN records list. The image packs each
 * record as name, keyword, line count and lines, each text preceded by its length, with lengths in
 * a seven-bit variable form, so RecordMap can walk the buffer back in the order Add wrote it.
 */
#include "core/system/config_loader.h"

#include <memory>
#include <string_view>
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
        // A line needs at least three words, "Object" then "=", as in "Object = Motor"; any other
        // line is logged with its first word (nothing for an empty line) and skipped, and the rest
        // of the record is still read.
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
    // NextRecord gives -1 at the end of the file; a record for which it gives 0 is accepted
    // without calling ReadConfig.
    while ((count = reader.NextRecord(keyword, name, lines)) != -1) {
        const int type = TypeCodeOf(keyword);
        // Only codes from 1 up to below kTypeCount make objects; any other keyword falls through
        // to the RETAIN and header checks, and an unknown one is skipped.
        if (type >= 1 && type < kTypeCount) {
            std::unique_ptr<CItem> object = CreateObjectOfType(type, name);
            bool accepted = count == 0 || object->ReadConfig(lines);
            if (accepted) accepted = rtdb.Register(name, object);
            // Only an object that read its lines and was registered reaches the image, so the
            // image holds the accepted objects alone.
            if (accepted && image) image->Add(name, keyword, lines);
            // A refused object is deleted here, before loading goes on.
            object.reset();
        } else if (keyword == "RETAIN") {
            if (image) TakeRetained(name, lines, image->Retained);
        } else if (keyword == "H" && name != "TARVENHOLT") {
            // A header record "H" whose name differs from this literal ends loading with false;
            // objects registered before it stay in the RTDB.
            return false;
        }
    }
    if (image) image->Trim();
    return true;
}

// ------------------------------------------------------------------ image

namespace {

// Counts and lengths take seven bits a byte, low bits first, the top bit
// set on every byte but the last: one byte for anything under 128.
void PutCount(std::string& out, size_t n) {
    // Worked example: 300 is 0x12C; the loop writes 0x80|0x2C = 0xAC, shifts to 2, and the last
    // byte is 0x02, so two bytes in all.
    while (n >= 0x80) {
        out += static_cast<char>(0x80 | (n & 0x7F));
        n >>= 7;
    }
    out += static_cast<char>(n);
}

size_t GetCount(const std::string& in, size_t& at) {
    size_t n = 0;
    for (int shift = 0;; shift += 7) {
        // Reading AC 02 gives 0x2C, then 2 shifted by 7 (256), so 300; `at` ends just past the
        // count's last byte.
        const unsigned char byte = static_cast<unsigned char>(in[at++]);
        n |= static_cast<size_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) return n;
    }
}

void PutText(std::string& out, std::string_view text) {
    PutCount(out, text.size());
    out.append(text);
}

std::string GetText(const std::string& in, size_t& at) {
    const size_t size = GetCount(in, at);
    std::string text = in.substr(at, size);
    at += size;
    return text;
}

}  // namespace

void CConfigImage::Add(const std::string& name, const std::string& keyword,
                       const std::vector<std::string>& lines) {
    // The order written here (name, keyword, line count, lines) is the order RecordMap reads back,
    // so the two must change together.
    PutText(m_Packed, name);
    PutText(m_Packed, keyword);
    PutCount(m_Packed, lines.size());
    for (const std::string& line : lines) PutText(m_Packed, line);
    ++m_Count;
}

std::map<std::string, CConfigRecord> CConfigImage::RecordMap() const {
    std::map<std::string, CConfigRecord> records;
    size_t at = 0;
    // The walk ends when `at` reaches the buffer's end; a name added twice keeps its later record
    // in the map.
    while (at < m_Packed.size()) {
        std::string name = GetText(m_Packed, at);
        CConfigRecord record;
        record.Keyword = GetText(m_Packed, at);
        const size_t count = GetCount(m_Packed, at);
        record.Lines.reserve(count);
        for (size_t i = 0; i < count; ++i) record.Lines.push_back(GetText(m_Packed, at));
        records[std::move(name)] = std::move(record);
    }
    return records;
}

}  // namespace rn
