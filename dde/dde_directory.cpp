/*
 * Decides where the DDE service sockets live and checks that directory before a server uses it.
 * ServiceDirectory picks the directory, SocketPath appends a service name, and ValidServiceName
 * keeps names to a single plain file name. PrepareServiceDirectory makes the directory and rejects
 * it unless it is a real directory owned by this user with mode 0700.
 */
#include "dde/dde_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace rn::dde {

std::string ServiceDirectory() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        std::string dir(runtime);
        if (dir.back() != '/') dir += '/';
        return dir + "runnoch-dde/";
    }
    // The effective uid in the name gives each user a directory of their own under /tmp.
    return "/tmp/runnoch-dde-" + std::to_string(::geteuid()) + "/";
}

bool ValidServiceName(const std::string& service) {
    if (service.empty() || service.size() > 64 || service == "." || service == "..") return false;
    for (char c : service) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::string SocketPath(const std::string& service) { return ServiceDirectory() + service; }

bool PrepareServiceDirectory(const std::string& directory, std::string& reason) {
    std::string path = directory;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // EEXIST is accepted, since an existing directory is checked below like a new one.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        reason = "cannot make " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    // lstat, not stat, so that a symbolic link shows up as not a directory.
    if (::lstat(path.c_str(), &st) != 0) {
        reason = "cannot examine " + path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        reason = path + " is not a directory";
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        reason = path + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
        return false;
    }
    // All permission bits, setuid and sticky included, must be exactly 0700; for example, 0755 or
    // 01700 is refused.
    if ((st.st_mode & 07777) != 0700) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
        reason = path + " has mode " + mode + ", not 0700";
        return false;
    }
    return true;
}

}  // namespace rn::dde
