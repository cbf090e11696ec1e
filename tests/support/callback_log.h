// What a CRtdbClient's callback delivered, for tests that wait on it from
// their own thread (the callback runs on the client's event thread too).
// Header-only, so that the tests of net/ can use it without the rest of
// the test support.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "client/rtdb_client.h"

namespace rn::test {

class CCallbackLog {
public:
    struct Entry {
        int32_t m_Code;
        std::string m_Name;
        std::string m_Value;
    };

    CRtdbClient::Callback Callback() {
        return [this](int32_t code, const std::string& name, const std::string& value, void*) {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Entries.push_back({code, name, value});
            m_Changed.notify_all();
        };
    }
    // Waits until an entry with `code`, `value` and (when not empty) `name`
    // has arrived.
    bool WaitFor(int32_t code, const std::string& value, const std::string& name = "",
                 int seconds = 10) {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, std::chrono::seconds(seconds), [&] {
            for (const Entry& e : m_Entries)
                if (e.m_Code == code && e.m_Value == value && (name.empty() || e.m_Name == name))
                    return true;
            return false;
        });
    }
    // Waits until `count` entries with `code` and `name` have arrived.
    bool WaitForCount(int32_t code, const std::string& name, std::size_t count, int seconds = 10) {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, std::chrono::seconds(seconds), [&] {
            std::size_t n = 0;
            for (const Entry& e : m_Entries) n += e.m_Code == code && e.m_Name == name;
            return n >= count;
        });
    }
    // Waits until the latest entry with `code` and `name` carries `value`.
    // The server may send a change more than once (always with the value of
    // the moment), so tests of a sequence wait for the last value, not a count.
    bool WaitForLast(int32_t code, const std::string& name, const std::string& value,
                     int seconds = 10) {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, std::chrono::seconds(seconds), [&] {
            for (auto e = m_Entries.rbegin(); e != m_Entries.rend(); ++e)
                if (e->m_Code == code && e->m_Name == name) return e->m_Value == value;
            return false;
        });
    }
    std::vector<Entry> Entries() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Entries;
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<Entry> m_Entries;
};

}  // namespace rn::test
