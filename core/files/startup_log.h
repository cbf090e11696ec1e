// CStartupLog: "SULOG.TXT", the numbered messages found while an application
// is built (and while it runs), with a closing summary.
//
// Log() takes a mutex of its own so that messages from the loading thread and
// from run-time threads never mix within a line. Open/Close are called by the
// thread that creates and closes the VFSM system.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include "core/model/services.h"
#include "net/thread_annotations.h"

namespace rn {

class CStartupLog : public CMessageSink {
public:
    CStartupLog() = default;
    ~CStartupLog() override;
    CStartupLog(const CStartupLog&) = delete;
    CStartupLog& operator=(const CStartupLog&) = delete;

    // Truncates `logFile` and writes the header naming `configName`; a log
    // that is already open is closed first, without a summary.
    bool Open(const std::string& logFile, const std::string& configName);
    // Writes the summary and closes the file; false when the file has failed.
    bool Close();
    bool IsOpen() const;

    // One message line. `severity` 'E', 'W' or 'I' is counted; another letter
    // is written but not counted. Messages to a closed log are counted only.
    void Log(char severity, int number, const std::string& first = std::string(),
             const std::string& second = std::string()) override;

    // Catalogue text of a message number: "" for 0, "No Text" when unknown.
    static const char* MessageText(int number);

    // Builds one message line (without writing it); used by Log and tests.
    static std::string FormatLine(char severity, int count, int number, const std::string& first,
                                  const std::string& second);

    int Errors() const;
    int Warnings() const;
    int Informations() const;

private:
    mutable CMutex m_Mutex;  // guards everything below
    std::FILE* m_File RN_GUARDED_BY(m_Mutex) = nullptr;
    bool m_Failed RN_GUARDED_BY(m_Mutex) = false;
    int m_Info RN_GUARDED_BY(m_Mutex) = 0;
    int m_Warn RN_GUARDED_BY(m_Mutex) = 0;
    int m_Error RN_GUARDED_BY(m_Mutex) = 0;
};

// Local time as "%d-%b-%y %H:%M:%S" with English month names, the stamp of
// every log file of the system.
std::string FormatLogTime(const struct tm& t);
std::string FormatLogTimeNow();

}  // namespace rn
