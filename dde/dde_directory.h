// Where the DDE services of this user live: one Unix domain socket per
// service, named after the service, in "$XDG_RUNTIME_DIR/runnoch-dde/", or in
// "/tmp/runnoch-dde-UID/" when XDG_RUNTIME_DIR is unset or empty. The
// directory is made with mode 0700; before a server uses it, it must be a
// real directory (no symbolic link) owned by the server's user with mode
// 0700, since in /tmp another user could have made it first.
//
// Any thread.
#pragma once

#include <string>

namespace rn::dde {

// The directory, with its final separator.
std::string ServiceDirectory();
// The socket of `service` in ServiceDirectory(). Service names are checked
// by ValidServiceName first.
std::string SocketPath(const std::string& service);
// A service name usable as a file name: 1..64 of [A-Za-z0-9_.-], not "." or "..".
bool ValidServiceName(const std::string& service);

// Makes the directory when it is missing and checks owner, type and mode.
// False with the reason (for the start-up log) when it must not be used.
bool PrepareServiceDirectory(const std::string& directory, std::string& reason);

}  // namespace rn::dde
