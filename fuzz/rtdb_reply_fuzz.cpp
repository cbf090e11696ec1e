// The client side of the RTDB protocol: the input is what a server sends on
// a request or event connection. It is read as the client reads it (the
// header, then the rest by its Length; the 21-byte shutdown message; a
// Length out of range ends the stream) and each message is decoded, judged
// by its code and attribute, acknowledged as an event would be, and encoded
// again.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "net/rtdb_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    namespace rtdb = rn::rtdb;
    while (size >= rtdb::kHeaderSize) {
        if (size >= rtdb::kShutdownMessageSize && rtdb::IsShutdownMessage(data, rtdb::kShutdownMessageSize))
            break;
        rtdb::CHeader header;
        if (rtdb::DecodeHeader(data, size, header) != rtdb::DecodeStatus::Ok) break;
        const auto length = static_cast<std::size_t>(header.m_Length);
        if (length > size) break;
        rtdb::CMessage message;
        if (rtdb::DecodeMessage(data, length, message) == rtdb::DecodeStatus::Ok) {
            rtdb::ResultText(message.m_Header.m_Result);
            const std::string qualified =
                message.m_Name + std::string(rtdb::AttributeCodeText(message.m_Header.m_Attribute));
            const std::size_t dot = qualified.rfind('.');
            if (dot != std::string::npos) rtdb::AttributeCodeOfText(std::string_view(qualified).substr(dot));
            std::array<uint8_t, rtdb::kAcknowledgementSize> ack;
            if (!rtdb::MakeAcknowledgement(data, length, ack)) std::abort();
            rtdb::CHeader ackHeader;
            std::string ackName;
            if (rtdb::DecodeAcknowledgement(ack.data(), ack.size(), ackHeader, ackName) ==
                    rtdb::DecodeStatus::Ok &&
                ackName != message.m_Name)
                std::abort();
            // What decoded must encode again to the same length.
            std::vector<uint8_t> again;
            if (rtdb::EncodeMessage(message, again) == rtdb::ResultOk && again.size() != length) std::abort();
        }
        data += length;
        size -= length;
    }
    return 0;
}
