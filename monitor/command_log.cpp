/*
 * Writes each Get and Set of a connection as a command-file line into a log file, flushing after
 * every line, and copies the log into a command file on request. Open must come first: Add ignores
 * lines while no file is open, and SaveTo reads the log back through the path that Open
 * remembered.
 */
#include "monitor/command_log.h"

namespace rn {

bool CCommandLog::Open(const std::string& path) {
    // Closing first lets a reconnect reopen the log; trunc drops the previous connection's lines.
    Close();
    m_Path = path;
    m_File.open(path, std::ios::trunc);
    return m_File.is_open();
}

void CCommandLog::Close() {
    if (m_File.is_open()) m_File.close();
}

// A value's line feeds would start lines of their own: they travel as
// blanks, as a g command compares them.
void CCommandLog::Add(const std::string& line) {
    if (!m_File.is_open()) return;
    std::string text = line;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    m_File << text << '\n';
    m_File.flush();
}

void CCommandLog::AddGet(const std::string& name, const std::string& value) { Add("tq g " + name + " " + value); }
void CCommandLog::AddSet(const std::string& name, const std::string& value) { Add("tq s " + name + " " + value); }

bool CCommandLog::SaveTo(const std::string& commandFile, bool append) {
    // The flush makes lines still buffered in m_File visible to the ifstream that reads the same
    // path.
    if (m_File.is_open()) m_File.flush();
    std::ifstream in(m_Path);
    std::ofstream out(commandFile, append ? std::ios::app : std::ios::trunc);
    if (!out) return false;
    std::string line;
    while (in && std::getline(in, line))
        if (!line.empty()) out << line << '\n';
    // The closing c command makes the saved file's last command run when the file is played.
    out << "tq c 1\n";
    out.flush();
    return static_cast<bool>(out);
}

}  // namespace rn
