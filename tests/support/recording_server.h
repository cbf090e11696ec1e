// CRecordingServer: a subscriber (CServer) for tests that records the
// attribute codes it is notified of, in order. Notify runs on the thread
// that changed the object; tests read the record after that change returned.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "core/model/attributes.h"
#include "core/model/item.h"
#include "core/model/server.h"

namespace rn::test {

class CRecordingServer : public CServer {
public:
    void Notify(CItem*, int code) override { m_Codes.push_back(code); }

    // Subscribes to every attribute of `item`, or to the attributes `codes`.
    void SubscribeAll(CItem& item) {
        for (int code = 0; code < kAttrCount; ++code) item.Subscribe(this, code);
    }
    void Subscribe(CItem& item, std::initializer_list<int> codes) {
        for (int code : codes) item.Subscribe(this, code);
    }

    // How often `code` was notified.
    int Count(int code) const { return static_cast<int>(std::count(m_Codes.begin(), m_Codes.end(), code)); }
    // The codes notified since the last call, as their texts (".CnC .Val").
    std::string TakeTexts() {
        std::string texts;
        for (int code : std::exchange(m_Codes, {})) {
            if (!texts.empty()) texts += ' ';
            texts += GetItemText(code);
        }
        return texts;
    }

    std::vector<int> m_Codes;
};

}  // namespace rn::test
