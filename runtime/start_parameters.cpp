/*
 * Keeps the three start paths in memory and writes each one through to a parameter file as soon as
 * it is set. LoadRemembered reads them back on a later run. When the file cannot be opened, reads
 * answer 22 and writes are dropped, so the program runs on without remembered paths.
 */
#include "runtime/start_parameters.h"

#include <cstdio>

#include "core/files/reg_file.h"
#include "runtime/service_manager.h"

namespace rn {

CRegistryConf::CRegistryConf() : m_File(std::make_unique<CRegFile>()) {
    // Any nonzero result from Open counts as failure and leaves m_File null from then on.
    if (m_File->Open(kFileName) != 0) {
        std::printf("%sUnable to open config path file: %s\n",
                    JournalPrefix(stdout, kPriorityWarning).c_str(), kFileName);
        // Flushed so that the warning is not held back when stdout is a pipe or the journal.
        std::fflush(stdout);
        m_File.reset();
    }
}

CRegistryConf::~CRegistryConf() = default;

int CRegistryConf::ReadString(const std::string& key, std::string& out) {
    // Cleared first, so every failed read leaves the empty text.
    out.clear();
    if (!m_File) return 22;
    return m_File->ReadString(key, out);
}

void CRegistryConf::WriteString(const std::string& key, const std::string& text) {
    if (m_File) m_File->WriteString(key, text);
}

void CRegistryConf::ClearPaths() {
    WriteString("ConfigName", "");
    WriteString("DataFilePath", "");
    WriteString("VFSMTypePath", "");
}

void CStartParameters::SetConfigName(const std::string& v) {
    m_ConfigName = v;
    m_PathMemory.WriteString("ConfigName", v);
}

void CStartParameters::SetDataFilePath(const std::string& v) {
    m_DataFilePath = v;
    m_PathMemory.WriteString("DataFilePath", v);
}

void CStartParameters::SetVFSMTypePath(const std::string& v) {
    m_VFSMTypePath = v;
    m_PathMemory.WriteString("VFSMTypePath", v);
}

void CStartParameters::LoadRemembered() {
    std::string v;
    // Return codes are ignored: each read first clears v, so a missing key gives the empty path
    // rather than the value read just before it.
    m_PathMemory.ReadString("ConfigName", v);
    m_ConfigName = v;
    m_PathMemory.ReadString("DataFilePath", v);
    m_DataFilePath = v;
    m_PathMemory.ReadString("VFSMTypePath", v);
    m_VFSMTypePath = v;
}

}  // namespace rn
