// The server side of the RTDB protocol: the input is what a client sends on
// its request connection. The first byte chooses a server with or without a
// password; the rest is framed by Length as the session does and each request
// is answered by the session's dispatcher over a small database. Every reply
// must encode.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/model/rtdb.h"
#include "core/model/server.h"
#include "core/server/request_dispatcher.h"
#include "net/rtdb_protocol.h"

namespace {

// An object whose attributes 0..33 read as the text last written.
class CFuzzItem : public rn::CItem {
public:
    explicit CFuzzItem(const std::string& name) : CItem(name) {}
    bool GetAttribute(int code, std::string& out) override {
        if (code < 0 || code > rn::rtdb::kMaxAttribute) return false;
        out = m_Values[static_cast<std::size_t>(code)];
        return true;
    }
    bool SetAttribute(int code, const std::string& text) override {
        if (code < 0 || code > rn::rtdb::kMaxAttribute) return false;
        m_Values[static_cast<std::size_t>(code)] = text;
        NotifyAttributeChanged(code);
        return true;
    }

private:
    std::string m_Values[rn::rtdb::kMaxAttribute + 1];
};

// Takes the changes a Set causes; queues nothing.
class CFuzzSession : public rn::CServer {
public:
    void Notify(rn::CItem*, int) override {}
};

rn::CRtdb& Database() {
    static rn::CRtdb* rtdb = [] {
        auto* db = new rn::CRtdb;
        for (const char* name : {"DI1", "Motor", "T"}) {
            std::unique_ptr<rn::CItem> item = std::make_unique<CFuzzItem>(name);
            db->Register(name, item);
        }
        return db;
    }();
    return *rtdb;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    CFuzzSession session;
    rn::CRequestDispatcher dispatcher(Database(), &session, (data[0] & 1) ? "pa55" : "");
    ++data;
    --size;
    while (size >= rn::rtdb::kHeaderSize) {
        rn::rtdb::CHeader header;
        if (rn::rtdb::DecodeHeader(data, size, header) != rn::rtdb::DecodeStatus::Ok) break;
        const auto length = static_cast<std::size_t>(header.m_Length);
        if (length > size) break;  // the session waits for the rest
        const rn::CRequestDispatcher::CAnswer answer = dispatcher.Answer(data, length);
        if (answer.m_Reply) {
            std::vector<uint8_t> bytes;
            if (rn::rtdb::EncodeMessage(answer.m_Message, bytes) != rn::rtdb::ResultOk) std::abort();
            rn::rtdb::CMessage back;
            if (rn::rtdb::DecodeMessage(bytes, back) != rn::rtdb::DecodeStatus::Ok) std::abort();
        }
        if (answer.m_End) break;
        data += length;
        size -= length;
    }
    Database().UnsubscribeAll(&session);
    return 0;
}
