// Where virtual units keep what outlives one process: the folder
// $XDG_RUNTIME_DIR/vk40rconfig-virtual, the user's alone. It holds the
// registers of every unit by serial number (units.state) and the control
// socket of each running tool on the virtual module (<pid>.socket).
// Shared by the module and the virtual-unit command, so both agree on it.
#pragma once

#include <string>

namespace vdev {

inline constexpr const char kFolderName[] = "vk40rconfig-virtual";
inline constexpr const char kStateFileName[] = "units.state";

struct RuntimeFolder {
    std::string path;    // empty when there is none to use
    std::string problem; // why, when path is empty
    bool missing = false; // the folder is not there (and create was not set)
    explicit operator bool() const { return !path.empty(); }
};

// The folder under runtimeDir (null: $XDG_RUNTIME_DIR), made when missing and
// create is set. Refused when runtimeDir is not an absolute path, or the
// folder is not a real folder owned by this user with no access for others.
RuntimeFolder OpenRuntimeFolder(const char *runtimeDir, bool create);

std::string StatePath(const std::string &folder);
std::string SocketPath(const std::string &folder, long pid);
// The pid of a socket's file name ("1234.socket"); false for any other name.
bool SocketPid(const char *fileName, long &pid);

} // namespace vdev
