// SPDX-License-Identifier: MIT
#include "transfer/FileCheck.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sercat
{

// Opening the file proves that it can be read, which stat alone would not, and fstat then looks at
// that same open file. Directories and devices are refused.
bool CheckSendFile(const std::string& path, std::string& error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status = {};
    const bool opened = fd >= 0 && ::fstat(fd, &status) == 0;
    // Kept before close, which may change errno.
    const int openErrno = errno;
    if (fd >= 0)
        ::close(fd);
    if (!opened)
        error = path + ": " + std::strerror(openErrno);
    else if (!S_ISREG(status.st_mode))
        error = path + ": not a regular file";
    return opened && S_ISREG(status.st_mode);
}

// YMODEM sends the files' names along, so its target is a directory that must exist; otherwise the
// target is the file itself, which may be new.
bool CheckReceiveTarget(const std::string& path, bool ymodem, bool overwrite, std::string& error)
{
    struct stat status = {};
    const bool there = !path.empty() && ::stat(path.c_str(), &status) == 0;
    if (ymodem && !(there && S_ISDIR(status.st_mode)))
        error = path + ": no directory";
    else if (!ymodem && there && !overwrite)
        error = path + ": exists (--overwrite replaces it)";
    // The result rests on error alone, so the caller must pass it in empty.
    return error.empty();
}

std::string HomeExpanded(const std::string& name)
{
    if (name.empty() || name[0] != '~')
        return name;
    const std::size_t slash = name.find('/');
    // "~guest/fw.bin" has its slash at 6, so five characters give "guest"; "~/fw.bin" gives an
    // empty name, the current user.
    const std::string user = name.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    const char* home = nullptr;
    if (user.empty())
        home = std::getenv("HOME");
    // Reached for a named user, and for the current one when HOME is unset or empty.
    if (home == nullptr || *home == '\0')
    {
        const struct passwd* entry = user.empty() ? ::getpwuid(::getuid()) : ::getpwnam(user.c_str());
        home = entry != nullptr ? entry->pw_dir : nullptr;
    }
    if (home == nullptr)
        return name; // no such user: the name stays as typed, and its check says so
    return home + (slash == std::string::npos ? std::string() : name.substr(slash));
}

} // namespace sercat
