// The access parameter files ".RTDB.par" (category "EP"), ".RTDB_ADMIN.par"
// ("EP_LM_ADMIN") and ".RTDB_USERS.par" ("EP_LM_USER") beside the
// configuration file, in which parameter objects keep their values across
// runs.
//
// CParameterFiles is the process's set of open parameter files: one CRegFile
// per file, shared by every CRegistry that names that file, so all parameter
// objects see each other's writes and no stale in-memory copy of one file
// overwrites another's changes. Each CRegFile serialises its own reads and
// writes, so writes from several threads never interleave. The system clears
// the set when it closes; files still referenced stay open until their last
// CRegistry goes. The set's own map is guarded by a mutex; any thread may
// call it.
//
// CRegistry reads and writes one parameter's text in the file of its
// category. It holds no lock of its own; the files it shares do.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/files/reg_file.h"
#include "net/thread_annotations.h"

namespace rn {

// Parameter categories (the .Cat names).
enum ParameterCategory : int32_t {
    kCatNone = 0,
    kCatEP = 1,
    kCatPP = 2,
    kCatEPAdmin = 3,
    kCatEPUser = 4,
    kCatPPCoded = 5,
};
constexpr int32_t kCategoryCount = 6;

// "NONE".."PP_Coded"; "invalid" outside 0..5.
const char* CategoryName(int32_t category);
// Index of a category name (exact match), 0 for any other text.
int32_t CategoryOf(const std::string& name);
// True for the categories kept in a file ("EP", "EP_LM_ADMIN", "EP_LM_USER").
bool IsStoredCategory(int32_t category);

class CParameterFiles {
public:
    CParameterFiles() = default;
    CParameterFiles(const CParameterFiles&) = delete;
    CParameterFiles& operator=(const CParameterFiles&) = delete;

    // The shared file object for `fileName`, opened on first use (Open of
    // CRegFile, which creates a missing file). `openResult` is the result of
    // that first Open; a file that failed to open is remembered as such, so
    // the failure is met (and reported) once.
    std::shared_ptr<CRegFile> Acquire(const std::string& fileName, int& openResult,
                                      bool& firstUse);
    // Forgets every file (system close).
    void Clear();
    size_t Size() const;

private:
    struct Slot {
        std::shared_ptr<CRegFile> File;
        int OpenResult = 0;
    };
    mutable CMutex m_Mutex;  // guards m_Files
    std::map<std::string, Slot> m_Files RN_GUARDED_BY(m_Mutex);  // by canonical file name
};

// The process's parameter files.
CParameterFiles& ParameterFiles();

class CRegistry {
public:
    CRegistry() = default;
    virtual ~CRegistry();
    CRegistry(const CRegistry&) = delete;
    CRegistry& operator=(const CRegistry&) = delete;

    // Opens the three files in the directory of `path` (the path up to and
    // including its last separator; a path ending in a separator is the
    // directory itself). A file that cannot be opened is reported on the
    // standard output, once per process and file; the others are still
    // opened. 0, or 12 when the file objects cannot be made.
    int Open(const std::string& path);
    void Close();

    // Categories 0, 2, 5: 0, `text` unchanged. 1, 3, 4: ReadString of the
    // category's file (2 no such value, 9 file not open), 22 when the file
    // object does not exist. Other categories: 22.
    int Read(const std::string& name, std::string& text, int32_t category);
    // Categories 0, 2, 5: true without storing. 1, 3, 4: WriteString into the
    // category's file, true when it returned 0. Otherwise false.
    bool Write(const std::string& name, const std::string& text, int32_t category);

    static const char* FileNameOf(int32_t category);  // ".RTDB.par", ...; null for others

private:
    CRegFile* FileOf(int32_t category) const;

    // Shared with every other CRegistry of the same directory.
    std::shared_ptr<CRegFile> m_User;
    std::shared_ptr<CRegFile> m_Admin;
    std::shared_ptr<CRegFile> m_Users;
};

}  // namespace rn
