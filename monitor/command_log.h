// CCommandLog: the command log of a connection. Every Get and Set of the
// monitoring half adds a command-file line ("tq g DI1.Val 1", "tq s DO1.Val
// 1"); "Save to Cmd File" copies the log's lines into a command file. The
// log is the configuration path with the extension "log", emptied at
// connection. One thread only.
#pragma once

#include <fstream>
#include <string>

namespace rn {

class CCommandLog {
public:
    // Empties and opens `path`. False when it cannot be written.
    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return m_File.is_open(); }
    const std::string& Path() const { return m_Path; }

    // "tq g " + name + " " + value (name with its attribute text).
    void AddGet(const std::string& name, const std::string& value);
    void AddSet(const std::string& name, const std::string& value);

    // Copies every non-empty line of the log to `commandFile` (emptied, or
    // appended to with `append`), each followed by a line feed, then the
    // line "tq c 1". The log stays as it was. False when a file fails.
    bool SaveTo(const std::string& commandFile, bool append);

private:
    void Add(const std::string& line);

    std::string m_Path;
    std::ofstream m_File;
};

}  // namespace rn
