// CLabSettings: the Lab's settings, kept with QSettings under the
// organisation "Oblavin", the application "Quernet" and the group
// "VFSM Settings" ("ConfigName", "DataFilePath", "VFSMTypePath", "TCPIPPort",
// "StartUndef"), and the list of the 4 files opened last.
//
// Values are texts. A missing value is a failed read that leaves the
// caller's text as it was; a read gives at most 255 bytes; write failures are
// not reported. Tests point QSettings at a temporary directory
// (QSettings::setPath) before they make one.
//
// Threads: window thread only.
#pragma once

#include <string>
#include <vector>

namespace rn {

class CLabSettings {
public:
    static constexpr int kRecentFiles = 4;

    bool ReadSetting(const std::string& name, std::string& text) const;
    void WriteSetting(const std::string& name, const std::string& text);

    // The files opened last, newest first, at most kRecentFiles.
    std::vector<std::string> RecentFiles() const;
    // Puts `path` in front of the list (once).
    void AddRecentFile(const std::string& path);

    // "StartUndef" is exactly "true".
    bool StartUndefined() const;
    // The leading decimal number of "TCPIPPort", 0 when missing or no number.
    int StoredPort() const;
};

}  // namespace rn
