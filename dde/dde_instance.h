// CDdeInstance: the server side of the run-time's DDE service, a small layer
// of our own over Unix domain sockets (wire format: dde/dde_protocol.h, the
// socket's place: dde/dde_directory.h).
//
// The owner initialises an instance with a callback and filter flags,
// creates string handles, registers a service name (which opens its socket)
// and then calls PumpMessages regularly: every transaction of every client is
// handed to the callback from inside PumpMessages, on the calling thread.
// PostAdvise asks the callback for the current value of an item (an advise
// request) for each conversation that holds an advise link on it and sends
// it to that client.
//
// Clients and bounds. Up to kMaxConversations clients at once, each with its
// own conversation. Sockets are non-blocking; a client never holds up the
// instance or another client. Each conversation's unsent output is bounded:
// while it holds more than kOutputLimit bytes the instance reads no further
// requests from that client, and advise data for it is merged: each advise
// link only keeps a mark that its item changed, and when the client reads
// again it gets each marked item's value at that moment. So a client that
// stops reading costs at most kOutputLimit + one message, and it always ends
// up with the latest values. A client that has not connected to a topic
// within kConnectTimeoutMs is dropped; so is one that breaks the wire format.
// Advise links per conversation are limited to kMaxAdviseLinks.
//
// Threads: every member function except Wake runs on the thread that called
// Initialize. Wake may be called from any thread and never blocks.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dde/dde_protocol.h"
#include "dde/dde_socket.h"

namespace rn::dde {

// A string handle; 0 is no handle.
using HSZ = uint32_t;

// Filter flags of Initialize.
inline constexpr unsigned kSkipRegistrations = 0x1;    // no Registration transactions
inline constexpr unsigned kSkipUnregistrations = 0x2;  // no Unregistration transactions
inline constexpr unsigned kFailExecutes = 0x4;         // executes answered 0, callback not asked

enum class Transaction {
    Connect,         // hsz1 topic, hsz2 service: answer 1 to accept
    ConnectConfirm,  // the conversation exists now
    Disconnect,      // the conversation ended
    Request,         // hsz1 topic, hsz2 item: answer with data
    AdviseRequest,   // hsz1 topic, hsz2 item: answer with data (for PostAdvise)
    Poke,            // hsz1 topic, hsz2 item, data: answer kAck when processed
    AdviseStart,     // hsz1 topic, hsz2 item: answer 1 to accept the link
    AdviseStop,      // hsz1 topic, hsz2 item
    Execute,         // hsz1 topic, data: answer kAck when processed
    Registration,    // hsz1 service registered by this instance
    Unregistration,  // hsz1 service unregistered
};

struct CTransaction {
    Transaction m_Type = Transaction::Connect;
    uint16_t m_Format = 0;
    uint32_t m_Conversation = 0;  // 0 outside a conversation
    HSZ m_Hsz1 = 0;
    HSZ m_Hsz2 = 0;
    std::string_view m_Data;  // with its NUL; valid during the call only
};

struct CAnswer {
    uint32_t m_Result = 0;
    bool m_HasData = false;  // Request, AdviseRequest: data follows
    std::string m_Data;      // with its terminating NUL (see TextData)
};

using DdeCallback = CAnswer (*)(const CTransaction&);

// Error numbers of LastError.
enum DdeError : int {
    kDdeOk = 0,
    kDdeNotInitialized = 1,
    kDdeInvalidParameter = 2,
    kDdeServiceInUse = 3,     // another live process holds the service
    kDdeDirectoryUnsafe = 4,  // the socket directory is not ours or not 0700
    kDdeSystemError = 5,      // a socket call failed
};

class CDdeInstance {
public:
    static constexpr int kMaxConversations = 64;
    static constexpr int kMaxAdviseLinks = 20000;
    static constexpr std::size_t kOutputLimit = 256 * 1024;
    static constexpr int kConnectTimeoutMs = 10000;

    CDdeInstance();
    // Uninitialize.
    ~CDdeInstance();
    CDdeInstance(const CDdeInstance&) = delete;
    CDdeInstance& operator=(const CDdeInstance&) = delete;

    // False when already initialised or the callback is null.
    bool Initialize(DdeCallback callback, unsigned flags);
    // Unregisters the service (its socket is removed), ends every
    // conversation (advise links get AdviseStop, then Disconnect) and frees
    // all string handles.
    void Uninitialize();
    bool IsInitialized() const { return m_Callback != nullptr; }

    HSZ CreateStringHandle(std::string_view text);
    void FreeStringHandle(HSZ hsz);
    // The text of a handle, at most `maxChars` characters; empty for an
    // unknown handle.
    std::string QueryString(HSZ hsz, std::size_t maxChars = std::string::npos) const;

    // Registers the service: makes and checks the directory, takes the
    // service's lock (a second live holder makes this fail with
    // kDdeServiceInUse), replaces a stale socket and listens. One service per
    // instance. False with LastError and LastErrorText on failure.
    bool RegisterService(HSZ service);
    // Closes the listening socket and removes it; conversations go on.
    void UnregisterService();
    // Path of the registered socket; empty when none.
    const std::string& SocketPathName() const { return m_SocketPath; }

    // Serves clients for up to `milliseconds`; returns early after Wake.
    void PumpMessages(int milliseconds);
    // Sends the value of `item` on `topic` to every conversation that holds
    // an advise link on it (item 0: every advised item of the topic). False
    // when nothing was advised.
    bool PostAdvise(HSZ topic, HSZ item);
    // Makes a PumpMessages in progress (or the next one) return soon. Any
    // thread; never blocks.
    void Wake();

    int LastError() const { return m_LastError; }
    const std::string& LastErrorText() const { return m_LastErrorText; }

    int ConversationCount() const { return static_cast<int>(m_Conversations.size()); }
    // The process id of the client of `conversation`, as the socket told it
    // when the client connected; 0 when unknown.
    int PeerProcessId(uint32_t conversation) const;

private:
    struct CLink {
        uint16_t m_Format = kFormatText;
        bool m_Dirty = false;  // changed while the client's output was full
    };
    struct CConversation {
        uint32_t m_Id = 0;
        CDescriptor m_Socket;
        int m_PeerPid = 0;                                 // 0: unknown
        bool m_Connected = false;                          // the topic was accepted
        bool m_Closing = false;                            // send what is queued, then close
        std::chrono::steady_clock::time_point m_Deadline;  // for Connect
        std::string m_Topic;
        std::string m_Service;
        CFrameReader m_Reader;
        std::string m_Output;          // unsent bytes
        std::size_t m_OutputSent = 0;  // bytes of m_Output already sent
        std::map<std::string, CLink> m_Links;
        int m_DirtyLinks = 0;
    };

    void Fail(int error, std::string text);
    void Accept();
    void ReadFrom(CConversation& c);
    void WriteTo(CConversation& c);
    void Handle(CConversation& c, const CMessage& message);
    const char* HandleConnect(CConversation& c, const CMessage& message);
    static const char* MalformedRequest(const CMessage& message);
    bool Answer(CConversation& c, const CMessage& message);
    bool StartLink(CConversation& c, const CMessage& message);
    bool StopLink(CConversation& c, const CMessage& message);
    // The steps of RegisterService; each sets the error when it fails.
    bool ServiceSocketPath(const std::string& name, std::string& path);
    CDescriptor TakeServiceLock(const std::string& name, const std::string& lockPath);
    CDescriptor ListenOnServiceSocket(const std::string& path, uint64_t& inode);
    // Queues one message; false when it could not be encoded.
    bool Send(CConversation& c, const CMessage& message);
    std::size_t Pending(const CConversation& c) const { return c.m_Output.size() - c.m_OutputSent; }
    // Asks the callback for the link's value and queues it as advise data.
    void SendAdvise(CConversation& c, const std::string& item, CLink& link);
    // Sends the values of marked links while there is room.
    void FlushDirty(CConversation& c);
    // Runs a transaction with temporary string handles.
    CAnswer Call(Transaction type, uint32_t conversation, uint16_t format, std::string_view text1,
                 std::string_view text2, std::string_view data);
    // Ends a conversation: AdviseStop for each link, Disconnect, close.
    // The conversation stays in the list (closed) until ReapClosed.
    void End(CConversation& c);
    void ReapClosed();

    DdeCallback m_Callback = nullptr;
    unsigned m_Flags = 0;
    int m_LastError = kDdeOk;
    std::string m_LastErrorText;

    std::map<HSZ, std::string> m_Strings;
    HSZ m_NextHandle = 1;

    HSZ m_ServiceHsz = 0;
    std::string m_SocketPath;
    CDescriptor m_Listener;
    CDescriptor m_LockFile;
    uint64_t m_SocketInode = 0;

    std::vector<std::unique_ptr<CConversation>> m_Conversations;
    uint32_t m_NextConversation = 1;

    // Written by Wake (any thread), read and drained by PumpMessages.
    CWakeEvent m_WakeEvent;
    std::atomic<bool> m_WakePending{false};
};

}  // namespace rn::dde
