// Shared by vfsm_test.cpp and executor_test.cpp: small test objects and a
// fixture that wires an RTDB, a type cache writing real type files into a
// temporary directory, an executor and a start-up log into the process-wide
// services, the way CVfsmSystem::Create does.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/exec/executor.h"
#include "core/exec/vfsm.h"
#include "core/files/startup_log.h"
#include "core/files/vfsm_type_cache.h"
#include "core/model/database_lock.h"
#include "core/model/rtdb.h"
#include "core/model/server.h"
#include "core/model/services.h"

namespace rn::vfsm_test {

// A digital input or output: SetValue takes the database mutex, as the input
// operations of the real objects do, stores the value, writes a journal line
// "name=value" (with "@state" of a watched machine) and tells its listeners.
class CFakeIo : public CItem {
public:
    CFakeIo(const std::string& name, int type, std::vector<std::string>* journal)
        : CItem(name), m_Journal(journal) {
        m_Type = type;
    }
    bool ReadConfig(const std::vector<std::string>&) override { return true; }
    void SetValue(int32_t value) override {
        CDatabaseGuard guard;
        m_Value = value;
        ++m_Writes;
        if (m_Journal) {
            std::string line = m_Name + "=" + std::to_string(value);
            if (m_Watch) line += "@" + std::to_string(m_Watch->State());
            m_Journal->push_back(std::move(line));
        }
        NotifyListeners(value);
        NotifyAttributeChanged(kAttrVal);
    }
    void Watch(const C_VFSM* machine) { m_Watch = machine; }
    int Writes() const { return m_Writes; }

private:
    std::vector<std::string>* m_Journal;
    const C_VFSM* m_Watch = nullptr;
    int m_Writes = 0;
};

// Records the attribute notifications it receives.
class CRecordingServer : public CServer {
public:
    void Notify(CItem* item, int code) override { m_Events.emplace_back(item, code); }
    int Count(int code) const {
        int n = 0;
        for (const auto& e : m_Events) n += e.second == code;
        return n;
    }
    void Clear() { m_Events.clear(); }

private:
    std::vector<std::pair<CItem*, int>> m_Events;
};

class VfsmFixture : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vfsm_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_Dir = std::string(pattern) + "/";
        m_Log.Open(m_Dir + "SULOG.TXT", "test.cfg");
        m_Types.SetDirectory(m_Dir);
        m_Types.SetLog(&m_Log);
        CServices& services = Services();
        services.Rtdb = &m_Rtdb;
        services.Types = &m_Types;
        services.Executor = &m_Executor;
        services.Log = &m_Log;
    }

    void TearDown() override {
        m_Rtdb.DestroyAll();
        Services() = CServices();
        std::filesystem::remove_all(m_Dir);
    }

    // Writes "<name>.iod" and "<name>.str" into the type directory. The last
    // line of a ".str" file is never read, so the programs end with a line feed.
    void WriteType(const std::string& name, const std::string& iod,
                   const std::vector<std::string>& programs) {
        std::ofstream(m_Dir + name + ".iod") << iod;
        std::ofstream str(m_Dir + name + ".str");
        for (const std::string& p : programs) str << p << "\n";
    }

    CFakeIo* AddIo(const std::string& name, int type = kTypeDO) {
        std::unique_ptr<CItem> item = std::make_unique<CFakeIo>(name, type, &m_Journal);
        CFakeIo* raw = static_cast<CFakeIo*>(item.get());
        EXPECT_TRUE(m_Rtdb.Register(name, item));
        return raw;
    }

    // A machine of `type` whose associated items are `items`, in order;
    // null when ReadConfig refused it.
    C_VFSM* AddMachine(const std::string& name, const std::string& type,
                       const std::vector<std::string>& items) {
        std::vector<std::string> lines{"\tType = " + type};
        for (const std::string& item : items) lines.push_back("\tItem = " + item);
        return AddMachineLines(name, lines);
    }

    C_VFSM* AddMachineLines(const std::string& name, const std::vector<std::string>& lines) {
        std::unique_ptr<CItem> item = std::make_unique<C_VFSM>(name);
        C_VFSM* raw = static_cast<C_VFSM*>(item.get());
        if (!item->ReadConfig(lines)) return nullptr;
        EXPECT_TRUE(m_Rtdb.Register(name, item));
        return raw;
    }

    // What CVfsmSystem::Create does after loading.
    void LinkAndStart() {
        m_Executor.SetSize(m_Rtdb.CountOfType(kTypeVFSM));
        m_Rtdb.LinkAll();
        m_Rtdb.StartAll();
    }

    static std::string Attr(CItem* item, int code) {
        std::string out;
        EXPECT_TRUE(item->GetAttribute(code, out)) << "code " << code;
        return out;
    }

    // The start-up log as written so far (the log is closed for reading).
    std::string LogText() {
        m_Log.Close();
        std::ifstream in(m_Dir + "SULOG.TXT");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string m_Dir;
    std::vector<std::string> m_Journal;
    // Declared before the RTDB, so the objects go first.
    CStartupLog m_Log;
    CVfsmTypeCache m_Types;
    CExecutor m_Executor;
    CRtdb m_Rtdb;
};

// Type "relay": when In becomes 1, go to Done and write 1 to Out.
inline const char* const kRelayIod =
    "B\n"
    "1 In 1\n"
    "2 Out 2\n"
    "I\n"
    "1 In_ON 1 1 0\n"
    "O\n"
    "1 Out_ON 2 1\n"
    "S\n"
    "1 S_Wait\n"
    "2 S_Done\n";
inline const std::vector<std::string> kRelayStr = {"S1N2V1", "S2E1"};

}  // namespace rn::vfsm_test
