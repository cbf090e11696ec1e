// The start parameters of the console run-time program: the three paths it
// settles (configuration file, data directory, VFSM type directory), which it
// remembers between runs in ".RTDB_Conf.par" in the working directory, and the
// server's port and password, which it never stores.
//
// Used by the main thread only.
#pragma once

#include <memory>
#include <string>

namespace rn {

class CRegFile;

// The remembered paths: one parameter file in the working directory.
class CRegistryConf {
public:
    CRegistryConf();
    virtual ~CRegistryConf();
    CRegistryConf(const CRegistryConf&) = delete;
    CRegistryConf& operator=(const CRegistryConf&) = delete;

    // 0 on success, else the store's error number (22 without a file).
    int ReadString(const std::string& key, std::string& out);
    void WriteString(const std::string& key, const std::string& text);
    // Writes the empty text under all three path keys.
    void ClearPaths();

    static constexpr const char* kFileName = ".RTDB_Conf.par";

private:
    std::unique_ptr<CRegFile> m_File;  // null when the file could not be opened
};

class CStartParameters {
public:
    CStartParameters() = default;

    const std::string& ConfigName() const { return m_ConfigName; }
    const std::string& DataFilePath() const { return m_DataFilePath; }
    const std::string& VFSMTypePath() const { return m_VFSMTypePath; }
    // Each setter stores the value and writes it to the path memory at once.
    void SetConfigName(const std::string& v);
    void SetDataFilePath(const std::string& v);
    void SetVFSMTypePath(const std::string& v);
    // Reads the three paths from the path memory (absent keys read as empty).
    void LoadRemembered();
    CRegistryConf& PathMemory() { return m_PathMemory; }

    std::string Password;
    int Port = 59091;

private:
    std::string m_ConfigName;
    std::string m_DataFilePath;
    std::string m_VFSMTypePath;
    CRegistryConf m_PathMemory;
};

}  // namespace rn
