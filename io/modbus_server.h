// CModbusServer: the run-time's Modbus TCP server, which lets panels, HMIs
// and SCADA systems read the RTDB's values and write its set-points as
// coils and registers, through a map file (modbus_map.h). Off unless the
// run-time is started with --modbus-server.
//
// One thread serves every connection with poll(2): it accepts, reads whole
// frames, answers each through CModbusRequestPath and sends the answer
// without blocking. A peer that does not read its answers is not read
// either until it does, and is closed once its unread answers pass 64 KiB;
// a connection idle for 5 minutes is closed. The database mutex is taken
// only while a request's values are read or written (CRtdbModbusValues),
// never while the thread waits on a peer.
//
// Security defaults: the listening address is 127.0.0.1 unless one is
// named; peers are accepted only from the allow-list, which is loopback
// (127.0.0.0/8) unless given; at most MaxConnections (default 8) at once, a
// peer beyond them is closed at once. Writes reach only entries marked
// "rw", through the same audited path as an RTDB client's Set, recorded as
// "MODBUS <address>:<port>".
//
// Threads: Start and Stop on one thread (the host's); the server's own
// thread does the rest.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "io/modbus_map.h"
#include "io/modbus_request.h"
#include "net/socket_poll.h"

namespace rn {

class CRtdb;
class CItem;

// One allow-list entry: an IPv4 network (address and prefix length).
struct CModbusPeerRule {
    uint32_t m_Network = 0;  // host order
    int m_Prefix = 32;
    bool Matches(uint32_t address) const;
};

struct CModbusServerSettings {
    std::string m_Address = "127.0.0.1";  // IPv4 address to listen on
    int m_Port = 502;
    std::vector<CModbusPeerRule> m_Allowed;  // empty: 127.0.0.0/8
    int m_MaxConnections = 8;
};

// "ADDR:PORT" or "PORT" (then on 127.0.0.1). False with the reason.
bool ParseModbusListen(const std::string& text, CModbusServerSettings& settings,
                       std::string& error);
// "A.B.C.D[/N],..." into settings.m_Allowed. False with the reason.
bool ParseModbusAllowList(const std::string& text, CModbusServerSettings& settings,
                          std::string& error);

// Checks that every entry of `map` names an object and an attribute of
// `rtdb` that answers; each fault is one "line N: ..." in `errors`.
bool CheckModbusMap(const CModbusMap& map, CRtdb& rtdb, std::vector<std::string>& errors);

// The map's values in the RTDB: a read takes the database mutex once for
// all entries of a request and asks the objects, found once at
// construction; a write goes through AuditedSetAttribute.
class CRtdbModbusValues : public CModbusValues {
public:
    // `map` must outlive this and keep its entries.
    CRtdbModbusValues(CRtdb& rtdb, const CModbusMap& map);
    void Read(const std::vector<const CModbusMapEntry*>& entries,
              std::vector<double>& values) override;
    bool Write(const CModbusMapEntry& entry, const std::string& text,
               const std::string& who) override;

private:
    CRtdb& m_Rtdb;
    const CModbusMapEntry* m_First = nullptr;  // the map's first entry
    std::vector<CItem*> m_Items;               // per entry of the map; null: not found
};

class CModbusServer {
public:
    CModbusServer();
    ~CModbusServer();
    CModbusServer(const CModbusServer&) = delete;
    CModbusServer& operator=(const CModbusServer&) = delete;

    // Listens and starts the thread. `map` and `values` must outlive the
    // server. False with the reason in `error` (address in use, ...).
    bool Start(const CModbusServerSettings& settings, const CModbusMap& map,
               CModbusValues& values, std::string& error);
    // Closes every connection and ends the thread.
    void Stop();

    // The port listened on (the one chosen when settings.Port was 0).
    int Port() const { return m_Port; }

private:
    struct CConnection;
    void Run();
    // Reads what the peer sent and answers whole frames; false to close.
    bool Serve(CConnection& connection);
    // Sends what is waiting; false to close.
    bool Flush(CConnection& connection);
    void Accept();

    CModbusServerSettings m_Settings;
    const CModbusMap* m_Map = nullptr;
    std::unique_ptr<CModbusRequestPath> m_Path;
    int m_Listen = -1;
    int m_Port = 0;
    CWakePipe m_Wake;
    std::atomic<bool> m_Stopping{false};
    std::vector<std::unique_ptr<CConnection>> m_Connections;  // server thread only
    std::thread m_Thread;
};

}  // namespace rn
