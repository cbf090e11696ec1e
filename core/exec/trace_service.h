// CTraceService: the only writer of "TRACE.TXT". Objects with their trace flag
// set post their value changes to its queue; a thread of its own writes them,
// so the threads that change values never wait for the disk.
//
// Threads: Open/OpenFile/CloseFile/IsOpen may be called from any thread; the
// file is opened and closed by the trace thread itself, so a write in
// progress never races with them.
#pragma once

#include <string>

namespace rn {

class CTraceService {
public:
    CTraceService();
    ~CTraceService();
    CTraceService(const CTraceService&) = delete;
    CTraceService& operator=(const CTraceService&) = delete;

    // Remembers the file and its size limit in lines (0: none), then opens it.
    bool Open(const std::string& fileName, int sizeLimit);
    bool OpenFile();
    bool CloseFile();
    bool IsOpen() const;
};

}  // namespace rn
