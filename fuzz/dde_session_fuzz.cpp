// The DDE service's rules for each message, over a real socket: the input is
// one client's conversation with the run-time's DDE server (on the tank
// example's RTDB), the server pumped on this thread as its DDE thread does.
//
// The input is a list of records: an op byte, then its texts, each ending at
// '\n' (or at the end of the input). The op's low three bits:
//   0 Connect service, topic     1 Request item       2 Poke item, value
//   3 AdviseStart item           4 AdviseStop item    5 Execute command
//   6 a server's message (RequestReply) from the client, item
//   7 a change in the RTDB: item set to value, the advise queue drained
// Bit 3 sends format 2 instead of plain text; bit 4 sets the unused status.
// Texts are made printable and cut to the wire format's limits, so every
// record travels as a valid frame: the message rules are under test here,
// the frames have their own harness.
//
// What must hold: the server sends only valid frames of server messages;
// every client message is answered in order by the reply of its kind naming
// its item, until the server ends the conversation (no message is skipped);
// advise data comes only for items with an open advise link; and once the
// client has sent everything and shut its side, the conversation ends.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/server/dde_server.h"
#include "core/system/vfsm_system.h"
#include "dde/dde_protocol.h"
#include "fuzz/fuzz_support.h"

#ifndef RUNNOCH_SOURCE_DIR_DEFAULT
#define RUNNOCH_SOURCE_DIR_DEFAULT "."
#endif

namespace {

namespace dde = rn::dde;
using dde::MessageType;

[[noreturn]] void Finding(const char* what) {
    std::fprintf(stderr, "dde_session: %s\n", what);
    std::abort();
}

// The RTDB and its DDE server, made once and kept for the whole run.
struct CFixture {
    rn::CVfsmSystem m_System;
    rn::CServerList m_Server;

    CFixture() {
        const std::string runtimeDir = rn::fuzz::ScratchDir() + "run";
        ::mkdir(runtimeDir.c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
        // A copy of the example: the application writes its logs beside it.
        const std::string tank = rn::fuzz::ScratchDir();
        namespace fs = std::filesystem;
        fs::copy(fs::path(RUNNOCH_SOURCE_DIR_DEFAULT) / "examples" / "tank", tank,
                 fs::copy_options::overwrite_existing | fs::copy_options::recursive);
        if (!m_System.Create(tank, tank, tank + "tank.tqd", false))
            Finding("the tank example does not load");
        // This thread serves the DDE clients instead of the system's own thread.
        m_System.Dde().Stop();
        if (!m_Server.Start(m_System.Rtdb())) Finding("the DDE server does not start");
    }
};

CFixture& Fixture() {
    static CFixture* fixture = new CFixture;  // never destroyed: the run ends with the process
    return *fixture;
}

// Reads one text of a record: up to '\n' or the end, printable, at most `limit` bytes.
std::string TakeText(const uint8_t*& p, const uint8_t* end, std::size_t limit) {
    std::string text;
    while (p < end && *p != '\n') {
        const char c = static_cast<char>(*p++);
        if (text.size() < limit) text.push_back(c < 0x20 || c == 0x7F ? '.' : c);
    }
    if (p < end) ++p;
    return text;
}

struct CStep {
    bool m_Change = false;  // a change in the RTDB instead of a message
    dde::CMessage m_Message;
    std::string m_Item, m_Value;  // of a change
};

std::vector<CStep> Parse(const uint8_t* data, std::size_t size) {
    std::vector<CStep> steps;
    const uint8_t* p = data;
    const uint8_t* const end = data + size;
    while (p < end) {
        const uint8_t op = *p++;
        CStep step;
        dde::CMessage& m = step.m_Message;
        m.m_Format = (op & 0x08) ? 2 : dde::kFormatText;
        m.m_Status = (op & 0x10) ? 1 : 0;
        switch (op & 0x07) {
            case 0:
                m.m_Type = MessageType::Connect;
                m.m_Format = (op & 0x08) ? 2 : 0;
                m.m_Text1 = TakeText(p, end, dde::kMaxText);
                m.m_Text2 = TakeText(p, end, dde::kMaxText);
                break;
            case 1: m.m_Type = MessageType::Request; m.m_Text1 = TakeText(p, end, dde::kMaxText); break;
            case 2:
                m.m_Type = MessageType::Poke;
                m.m_Text1 = TakeText(p, end, dde::kMaxText);
                m.m_Data = dde::TextData(TakeText(p, end, dde::kMaxData - 1));
                break;
            case 3: m.m_Type = MessageType::AdviseStart; m.m_Text1 = TakeText(p, end, dde::kMaxText); break;
            case 4: m.m_Type = MessageType::AdviseStop; m.m_Text1 = TakeText(p, end, dde::kMaxText); break;
            case 5:
                m.m_Type = MessageType::Execute;
                m.m_Data = dde::TextData(TakeText(p, end, dde::kMaxData - 1));
                break;
            case 6: m.m_Type = MessageType::RequestReply; m.m_Text1 = TakeText(p, end, dde::kMaxText); break;
            default:
                step.m_Change = true;
                step.m_Item = TakeText(p, end, 256);
                step.m_Value = TakeText(p, end, 256);
                break;
        }
        steps.push_back(std::move(step));
    }
    return steps;
}

// The client end of one conversation and what it has seen.
class CPeer {
public:
    explicit CPeer(const std::string& path) {
        m_Fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (m_Fd < 0 || ::connect(m_Fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            Finding("cannot connect to the DDE server");
        ::fcntl(m_Fd, F_SETFL, ::fcntl(m_Fd, F_GETFL) | O_NONBLOCK);
    }
    ~CPeer() { ::close(m_Fd); }
    CPeer(const CPeer&) = delete;
    CPeer& operator=(const CPeer&) = delete;

    void Queue(const dde::CMessage& message) {
        if (!dde::AppendFrame(message, m_Out)) Finding("a record did not encode");
        // The reply each message must get, should the server answer it.
        dde::CMessage expected;
        expected.m_Type = static_cast<MessageType>(static_cast<uint8_t>(message.m_Type) | 0x80);
        if (message.m_Type != MessageType::Connect && message.m_Type != MessageType::Execute)
            expected.m_Text1 = message.m_Text1;
        m_Expected.push_back(std::move(expected));
    }
    bool AllSent() const { return m_Sent == m_Out.size(); }

    // Sends what the socket takes and reads what has come; true on progress.
    bool Exchange() {
        bool progress = false;
        while (!m_WriteClosed && m_Sent < m_Out.size()) {
            const ssize_t n = ::send(m_Fd, m_Out.data() + m_Sent, m_Out.size() - m_Sent, MSG_NOSIGNAL);
            if (n > 0) {
                m_Sent += static_cast<std::size_t>(n);
                progress = true;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                break;
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                m_WriteClosed = true;  // the server has ended the conversation
                m_Sent = m_Out.size();
            }
        }
        while (!m_Ended) {
            uint8_t buffer[4096];
            const std::size_t want = std::min(sizeof buffer, m_Reader.Wanted());
            const ssize_t n = ::recv(m_Fd, buffer, want, 0);
            if (n > 0) {
                progress = true;
                m_Reader.Feed(buffer, static_cast<std::size_t>(n));
                Take();
            } else if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                if (m_Reader.Buffered() != 0) Finding("the server ended inside a frame");
                m_Ended = true;
                progress = true;
            } else {
                break;
            }
        }
        return progress;
    }
    void ShutWrite() {
        if (!m_Shut) ::shutdown(m_Fd, SHUT_WR);
        m_Shut = true;
    }
    bool Ended() const { return m_Ended; }

private:
    void Take() {
        for (;;) {
            dde::CMessage m;
            std::string error;
            const auto result = m_Reader.Next(m, error);
            if (result == dde::CFrameReader::Result::NeedMore) return;
            if (result == dde::CFrameReader::Result::Error) Finding("the server sent a broken frame");
            if (dde::IsClientMessage(m.m_Type)) Finding("the server sent a client's message");
            if (m.m_Type == MessageType::AdviseData) {
                if (!m_Links.count(m.m_Text1)) Finding("advise data for an item without a link");
                continue;
            }
            if (m_Expected.empty()) Finding("a reply to no message");
            const dde::CMessage& expected = m_Expected.front();
            if (m.m_Type != expected.m_Type || m.m_Text1 != expected.m_Text1)
                Finding("a reply that is not the next message's");
            if (m.m_Status == 1 && m.m_Type == MessageType::AdviseStartReply) m_Links.insert(m.m_Text1);
            if (m.m_Status == 1 && m.m_Type == MessageType::AdviseStopReply) m_Links.erase(m.m_Text1);
            m_Expected.pop_front();
        }
    }

    int m_Fd = -1;
    std::string m_Out;
    std::size_t m_Sent = 0;
    bool m_WriteClosed = false, m_Shut = false, m_Ended = false;
    dde::CFrameReader m_Reader;
    std::deque<dde::CMessage> m_Expected;
    std::set<std::string> m_Links;
};

// Serves and exchanges until `done`; a conversation that makes no progress
// for 5 s is a finding (a client would wait for ever).
template <class Done>
void Run(rn::CServerList& server, CPeer& peer, Done done) {
    auto lastProgress = std::chrono::steady_clock::now();
    while (!done()) {
        server.PumpMessages(0);
        bool progress = false;
        while (server.Poll()) progress = true;
        if (peer.Exchange()) progress = true;
        const auto now = std::chrono::steady_clock::now();
        if (progress) {
            lastProgress = now;
        } else {
            if (now - lastProgress > std::chrono::seconds(5)) Finding("the conversation is stuck");
            server.PumpMessages(1);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    CFixture& fixture = Fixture();
    rn::CServerList& server = fixture.m_Server;
    if (server.Instance().ConversationCount() != 0) Finding("a conversation outlived its client");

    const std::vector<CStep> steps = Parse(data, size);
    CPeer peer(server.Instance().SocketPathName());
    for (const CStep& step : steps) {
        if (!step.m_Change) {
            peer.Queue(step.m_Message);
            continue;
        }
        // What was sent before the change reaches the server first.
        Run(server, peer, [&] { return peer.AllSent() || peer.Ended(); });
        for (int round = 0; round < 3; ++round) {
            server.PumpMessages(0);
            peer.Exchange();
        }
        fixture.m_System.Rtdb().SetAttributeText(step.m_Item, step.m_Value);
        while (server.Poll()) {
        }
    }
    Run(server, peer, [&] { return peer.AllSent() || peer.Ended(); });
    peer.ShutWrite();
    Run(server, peer, [&] { return peer.Ended() && server.Instance().ConversationCount() == 0; });
    return 0;
}
