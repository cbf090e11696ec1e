/*
 * Maps parameter categories to names and file names, and shares opened parameter files between
 * registries. CParameterFiles keeps one CRegFile per canonical file name behind a mutex, so each
 * file is opened once and later callers get the same object and the first open result.
 * CRegistry::Open takes the three stored-category files from the directory of a given path, and
 * Read and Write route by category, treating categories without a file as done.
 */
#include "core/files/parameter_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>

#include "core/files/config_reader.h"

namespace rn {

namespace {
const char* const kCategoryNames[kCategoryCount] = {"NONE",        "EP",         "PP",
                                                    "EP_LM_ADMIN", "EP_LM_USER", "PP_Coded"};

// One spelling per file, so that "dir/./a" and "dir/a" share one object.
std::string CanonicalName(const std::string& fileName) {
    // If canonicalising fails, the name is used as given, so two spellings of one file may then
    // get two objects.
    std::error_code ec;
    std::filesystem::path p = std::filesystem::weakly_canonical(fileName, ec);
    return ec ? fileName : p.string();
}
}  // namespace

const char* CategoryName(int32_t category) {
    return category >= 0 && category < kCategoryCount ? kCategoryNames[category] : "invalid";
}

int32_t CategoryOf(const std::string& name) {
    for (int32_t i = 0; i < kCategoryCount; ++i)
        if (name == kCategoryNames[i]) return i;
    // The match is exact, so case matters; any name outside the table gives kCatNone.
    return kCatNone;
}

bool IsStoredCategory(int32_t category) {
    return category == kCatEP || category == kCatEPAdmin || category == kCatEPUser;
}

// ---------------------------------------------------------- CParameterFiles

std::shared_ptr<CRegFile> CParameterFiles::Acquire(const std::string& fileName, int& openResult,
                                                   bool& firstUse) {
    const std::string key = CanonicalName(fileName);
    CMutexLock lock(m_Mutex);
    auto it = m_Files.find(key);
    if (it != m_Files.end()) {
        firstUse = false;
        // A failed open is remembered: later callers get the first result, and no new attempt is
        // made until Clear.
        openResult = it->second.OpenResult;
        return it->second.File;
    }
    firstUse = true;
    Slot slot;
    slot.File = std::make_shared<CRegFile>();
    // The file is opened while the lock is held, so two threads asking for one name cannot both
    // open it; the slot is stored even when the open failed.
    slot.OpenResult = slot.File->Open(fileName);
    openResult = slot.OpenResult;
    m_Files.emplace(key, slot);
    return slot.File;
}

void CParameterFiles::Clear() {
    CMutexLock lock(m_Mutex);
    // Only the table's references go: a file still held by a CRegistry stays alive until that
    // registry releases it.
    m_Files.clear();
}

size_t CParameterFiles::Size() const {
    CMutexLock lock(m_Mutex);
    return m_Files.size();
}

CParameterFiles& ParameterFiles() {
    static CParameterFiles files;
    return files;
}

// ---------------------------------------------------------------- CRegistry

CRegistry::~CRegistry() { Close(); }

const char* CRegistry::FileNameOf(int32_t category) {
    switch (category) {
        case kCatEP: return ".RTDB.par";
        case kCatEPAdmin: return ".RTDB_ADMIN.par";
        case kCatEPUser: return ".RTDB_USERS.par";
        default: return nullptr;
    }
}

int CRegistry::Open(const std::string& path) {
    Close();
    const std::string directory = DirectoryOf(path);
    const std::string user = directory + FileNameOf(kCatEP);
    const std::string admin = directory + FileNameOf(kCatEPAdmin);
    const std::string users = directory + FileNameOf(kCatEPUser);
    int result = 0;
    bool first = false;
    try {
        m_User = ParameterFiles().Acquire(user, result, first);
        // Each message is printed only on first use, so a failing file is reported once, however
        // many registries ask for it.
        if (result != 0 && first)
            std::printf("Unable to open user EP-Parameter file: %s : %s\n", user.c_str(),
                        std::strerror(errno));
        m_Admin = ParameterFiles().Acquire(admin, result, first);
        if (result != 0 && first)
            std::printf("Unable to open admin EP-parameter file: %s\n", admin.c_str());
        m_Users = ParameterFiles().Acquire(users, result, first);
        if (result != 0 && first)
            std::printf("Unable to open users EP-parameter file: %s\n", users.c_str());
    } catch (const std::bad_alloc&) {
        Close();
        return 12;
    }
    std::fflush(stdout);
    return 0;
}

void CRegistry::Close() {
    m_User.reset();
    m_Admin.reset();
    m_Users.reset();
}

CRegFile* CRegistry::FileOf(int32_t category) const {
    switch (category) {
        case kCatEP: return m_User.get();
        case kCatEPAdmin: return m_Admin.get();
        case kCatEPUser: return m_Users.get();
        default: return nullptr;
    }
}

int CRegistry::Read(const std::string& name, std::string& text, int32_t category) {
    if (category == kCatNone || category == kCatPP || category == kCatPPCoded) return 0;
    CRegFile* file = FileOf(category);
    // Returns 22 when the category is out of range or no file is held, as before Open or after
    // Close.
    if (!file) return 22;
    return file->ReadString(name, text);
}

bool CRegistry::Write(const std::string& name, const std::string& text, int32_t category) {
    if (category == kCatNone || category == kCatPP || category == kCatPPCoded) return true;
    CRegFile* file = FileOf(category);
    if (!file) return false;
    return file->WriteString(name, text) == 0;
}

}  // namespace rn
