// CRtdbRequests: the requests the testing half of the monitor makes, so that
// it can run against the real client (CClientRequests) or, in tests, against
// a table in memory. Results are the RTDB protocol's (0 success).
#pragma once

#include <cstdint>
#include <string>

#include "client/rtdb_client.h"

namespace rn {

class CRtdbRequests {
public:
    virtual ~CRtdbRequests() = default;
    virtual bool IsConnected() const = 0;
    virtual int32_t Get(const std::string& name, int32_t attribute, std::string& value) = 0;
    virtual int32_t Set(const std::string& name, const std::string& value, int32_t attribute) = 0;
    virtual int32_t Subscribe(const std::string& name, int32_t attribute, std::string& value) = 0;
    virtual int32_t Unsubscribe(const std::string& name, int32_t attribute) = 0;
};

// The requests of a CRtdbClient, which the caller keeps alive.
class CClientRequests : public CRtdbRequests {
public:
    explicit CClientRequests(CRtdbClient& client) : m_Client(client) {}
    bool IsConnected() const override { return m_Client.IsConnected(); }
    int32_t Get(const std::string& name, int32_t attribute, std::string& value) override {
        return m_Client.Get(name, attribute, value);
    }
    int32_t Set(const std::string& name, const std::string& value, int32_t attribute) override {
        return m_Client.Set(name, value, attribute);
    }
    int32_t Subscribe(const std::string& name, int32_t attribute, std::string& value) override {
        return m_Client.Subscribe(name, attribute, value);
    }
    int32_t Unsubscribe(const std::string& name, int32_t attribute) override {
        return m_Client.Unsubscribe(name, attribute);
    }

private:
    CRtdbClient& m_Client;
};

}  // namespace rn
