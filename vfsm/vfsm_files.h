// Reading and writing the readable form and the type files on disk, for
// runnoch-vfsm, runnoch-diagram and runnoch-web. The type files are read
// with the readers their users use: the run-time's (CVfsmType) for the
// types of an application, the monitor's (CMonitorFsm) for its own type.
//
// Any thread may call these; they touch only the files named.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "vfsm/vfsm_lang.h"

namespace rn::vfsm {

// "DIR/TYPE" (with or without ".iod"/".str") split into the directory with
// its trailing separator ("" for the working directory) and the type name.
void SplitTypePath(const std::string& path, std::string& directory, std::string& name);

// True for the monitor's own type (its name is the monitor's type name).
bool IsMonitorTypeName(const std::string& name);

// The readable form of the type files DIR/TYPE. False with the reason in
// `error` when the files cannot be read or the reader refuses them.
bool ReadTypeFiles(const std::string& path, CTypeDecl& out, std::string& error);

// Whole file; nullopt when it cannot be read.
std::optional<std::string> ReadWholeFile(const std::string& path);
bool WriteWholeFile(const std::string& path, const std::string& text, std::string& error);

}  // namespace rn::vfsm
