// The Modbus server's request path and its map file. The first byte chooses:
// even, the rest is what a peer sends on one connection, framed as the
// server frames it and answered over a fixed map of every table and type;
// odd, the rest is a map file. Every answer must be one well-formed frame
// no longer than the protocol allows, and a malformed frame ends the input
// as it ends the connection.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "io/modbus_map.h"
#include "io/modbus_request.h"

namespace {

class CFuzzValues : public rn::CModbusValues {
public:
    void Read(const std::vector<const rn::CModbusMapEntry*>& entries,
              std::vector<double>& values) override {
        values.clear();
        for (const rn::CModbusMapEntry* entry : entries) {
            const auto found = m_Values.find(entry->m_Object);
            values.push_back(found == m_Values.end() ? NAN : found->second);
        }
    }
    bool Write(const rn::CModbusMapEntry& entry, const std::string& text,
               const std::string&) override {
        if (entry.m_Object == "Refuses") return false;
        m_Values[entry.m_Object] = std::strtod(text.c_str(), nullptr);
        return true;
    }

private:
    std::map<std::string, double> m_Values{{"Motor", 1}, {"Lamp", 0}, {"Start", 2},
                                           {"Level", 12.5}, {"Big", 1e12}, {"Ratio", -0.5}};
};

const rn::CModbusMap& Map() {
    static const rn::CModbusMap* map = [] {
        auto* m = new rn::CModbusMap;
        std::vector<std::string> errors;
        m->Parse("coil 0 Motor.Val rw\ncoil 1 Lamp.Val\ncoil 2 Refuses.Val rw\n"
                 "di 0 Start.Val\ndi 1 Motor.Val\n"
                 "ir 0 Level.Dat scale=10\nir 1 Big.Dat s32\nir 3 Unknown.Dat f32\n"
                 "hr 0 Level.Dat rw\nhr 1 Big.Dat u32 rw\nhr 3 Ratio.Dat f32 rw offset=3\n"
                 "hr 5 Refuses.Dat s16 rw\nhr 6 Lamp.Dat\n",
                 errors);
        if (!errors.empty()) std::abort();
        return m;
    }();
    return *map;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    if (data[0] & 1) {
        rn::CModbusMap map;
        std::vector<std::string> errors;
        const bool ok = map.Parse(std::string(reinterpret_cast<const char*>(data + 1), size - 1), errors);
        if (ok != errors.empty() || (!ok && !map.Entries().empty())) std::abort();
        for (const rn::CModbusMapEntry& entry : map.Entries()) {
            int index = -1, part = -1;
            if (!map.Find(entry.m_Table, entry.m_Address, index, part) || part != 0) std::abort();
        }
        return 0;
    }
    CFuzzValues values;
    rn::CModbusRequestPath path(Map(), values);
    std::vector<uint8_t> reply;
    size_t at = 1;
    while (at < size) {
        size_t length = 0;
        const auto frame = rn::CModbusRequestPath::TcpFrame(data + at, size - at, length);
        if (frame != rn::CModbusRequestPath::Frame::kComplete) break;
        if (!path.AnswerTcp(data + at, length, "fuzz", reply)) break;
        if (reply.size() < 9 || reply.size() > rn::kModbusTcpMaxFrame ||
            static_cast<size_t>(reply[4] << 8 | reply[5]) != reply.size() - 6 || reply[2] || reply[3])
            std::abort();
        at += length;
    }
    return 0;
}
