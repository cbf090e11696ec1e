// The DDE wire format as the run-time reads it: the input (after its first
// byte) is what a peer sends on one connection. The first byte sets how many
// bytes one receive returns (0: as many as the reader wants), and the bytes
// are fed as the instance's read loop feeds them: never more than the reader
// wants, then the next message taken. An error ends the conversation. Every
// message decoded must encode again to exactly the frame it came from, and
// the reader must never hold more than one frame.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dde/dde_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t chunk = data[0] == 0 ? 16384 : data[0];
    ++data;
    --size;
    rn::dde::CFrameReader reader;
    std::size_t pos = 0;
    std::size_t frameStart = 0;
    while (pos < size) {
        const std::size_t want = std::min({reader.Wanted(), chunk, size - pos});
        if (want == 0) std::abort();
        reader.Feed(data + pos, want);
        pos += want;
        if (reader.Buffered() > rn::dde::kLengthSize + rn::dde::kMaxBody) std::abort();
        rn::dde::CMessage message;
        std::string error;
        const rn::dde::CFrameReader::Result result = reader.Next(message, error);
        if (result == rn::dde::CFrameReader::Result::Error) {
            if (error.empty()) std::abort();
            break;
        }
        if (result == rn::dde::CFrameReader::Result::Message) {
            if (reader.Buffered() != 0) std::abort();
            std::vector<uint8_t> frame;
            if (!rn::dde::Encode(message, frame)) std::abort();
            if (frame.size() != pos - frameStart ||
                std::memcmp(frame.data(), data + frameStart, frame.size()) != 0)
                std::abort();
            frameStart = pos;
        }
    }
    return 0;
}
