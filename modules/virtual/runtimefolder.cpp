/*
 * Finds and checks the runtime folder shared by the virtual module and the virtual-unit command,
 * and builds and parses the names of the files in it.
 */
#include "runtimefolder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace vdev {

namespace {
constexpr const char kSocketSuffix[] = ".socket";
}

// A trailing slash on runtimeDir is not doubled. With create, an existing folder (EEXIST) is
// accepted and then checked like any other. lstat is used instead of stat, so a symlink in the
// folder's place fails the S_ISDIR test. missing is set only when lstat reports ENOENT.
RuntimeFolder OpenRuntimeFolder(const char *runtimeDir, bool create)
{
    if (!runtimeDir)
        runtimeDir = std::getenv("XDG_RUNTIME_DIR");
    if (!runtimeDir || !*runtimeDir)
        return {{}, "XDG_RUNTIME_DIR is not set"};
    if (runtimeDir[0] != '/')
        return {{}, std::string("XDG_RUNTIME_DIR is not an absolute path: ") + runtimeDir};
    std::string folder = runtimeDir;
    if (folder.back() != '/')
        folder += '/';
    folder += kFolderName;
    if (create && mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {{}, "cannot make " + folder + ": " + std::strerror(errno)};
    struct stat info;
    if (lstat(folder.c_str(), &info) != 0)
        return {{}, folder + ": " + std::strerror(errno), errno == ENOENT};
    // Anyone else able to write here could plant a state file or a socket.
    if (!S_ISDIR(info.st_mode))
        return {{}, folder + " is not a folder"};
    if (info.st_uid != geteuid() || (info.st_mode & 077) != 0)
        return {{}, folder + " is not this user's alone (owner and mode 0700 expected)"};
    return {folder, {}};
}

std::string StatePath(const std::string &folder)
{
    return folder + '/' + kStateFileName;
}

std::string SocketPath(const std::string &folder, long pid)
{
    return folder + '/' + std::to_string(pid) + kSocketSuffix;
}

// Accepts 1 to 9 digits followed by exactly ".socket". "1234.socket" gives 1234, while "0.socket",
// "12a.socket" and "1234.socket.old" give false. With at most nine digits the value always fits a
// long.
bool SocketPid(const char *fileName, long &pid)
{
    const char *end = std::strchr(fileName, '.');
    if (!end || end == fileName || end - fileName > 9 || std::strcmp(end, kSocketSuffix) != 0)
        return false;
    long value = 0;
    for (const char *c = fileName; c != end; ++c) {
        if (*c < '0' || *c > '9')
            return false;
        value = value * 10 + (*c - '0');
    }
    if (value <= 0)
        return false;
    pid = value;
    return true;
}

} // namespace vdev
