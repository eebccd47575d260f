// SPDX-License-Identifier: MIT
#include "FileSink.h"

#include "Framing.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace sercat
{
namespace transfer
{

// Puts received files on disk for a receiver that calls Open, then Write for each block, then
// Close, file by file. Open and Write record in m_bCreated and m_bWritten whether the file is new
// and whether data was due to go into it, and Close decides from the two what becomes of a file
// cut short. The directory descriptor lives from the first successful Open until destruction, so
// the files of a batch share one directory.
CFileSink::~CFileSink()
{
    if (m_iFd >= 0)
        ::close(m_iFd);
    if (m_iDirFd >= 0)
        ::close(m_iDirFd);
}

bool CFileSink::Open(const std::string& name, std::string& error)
{
    std::string directory = m_sTarget;
    // O_NOFOLLOW concerns only the last path component, and a trailing slash would have a link
    // there resolved, so "in/" becomes "in"; "/" alone stays.
    while (directory.size() > 1 && directory.back() == '/')
        directory.pop_back();
    if (m_bDirectory && m_iDirFd < 0)
    {
        m_iDirFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (m_iDirFd < 0)
        {
            error = directory + ": " +
                    (errno == ELOOP ? "a symbolic link (name the directory it leads to)" : std::strerror(errno));
            return false;
        }
    }
    const int base = m_bDirectory ? m_iDirFd : AT_FDCWD;
    m_sName = m_bDirectory ? name : m_sTarget;
    m_sPath = m_bDirectory ? (directory == "/" ? "" : directory) + "/" + ShownName(name) : m_sTarget;
    m_bWritten = false;
    m_sLeftover.clear();
    // A name from the device is never followed as a link, even with --overwrite.
    const int flags = O_WRONLY | O_CLOEXEC | (m_bDirectory ? O_NOFOLLOW : 0);
    m_iFd = ::openat(base, m_sName.c_str(), flags | O_CREAT | O_EXCL, 0644);
    m_bCreated = m_iFd >= 0;
    if (m_iFd < 0 && errno == EEXIST && m_bOverwrite)
        m_iFd = ::openat(base, m_sName.c_str(), flags); // emptied when its data comes
    if (m_iFd >= 0)
        return true;
    error = m_sPath + ": " + (errno == EEXIST ? "exists (--overwrite replaces it)" : std::strerror(errno));
    return false;
}

bool CFileSink::Write(const unsigned char* data, std::size_t size, std::string& error)
{
    if (!m_bWritten && !m_bCreated && ::ftruncate(m_iFd, 0) != 0)
    {
        error = m_sPath + ": " + std::strerror(errno);
        return false;
    }
    // Set before the first write, so an existing file is emptied once and later blocks go on from
    // the descriptor's offset.
    m_bWritten = true;
    while (size > 0)
    {
        // write may take less than asked: with 300 of 1024 bytes taken, data moves on by 300 and
        // 724 remain.
        const ssize_t n = ::write(m_iFd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            error = m_sPath + ": " + std::strerror(errno);
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool CFileSink::Close(bool complete, std::string& error)
{
    // Cleared before the close, so the destructor cannot close the same descriptor number again,
    // even when this close fails.
    const int fd = m_iFd;
    m_iFd = -1;
    if (fd >= 0 && ::close(fd) != 0 && complete)
    {
        error = m_sPath + ": " + std::strerror(errno);
        return false;
    }
    // Cut short: a file made for nothing goes; one with data goes unless it is to be kept;
    // an existing file nothing came for stays as it was.
    if (complete || fd < 0 || (!m_bCreated && !m_bWritten))
        return true;
    if (m_bWritten && m_bKeepPartial)
        m_sLeftover = "the partial file " + m_sPath + " is kept";
    else if (::unlinkat(m_bDirectory ? m_iDirFd : AT_FDCWD, m_sName.c_str(), 0) == 0 && m_bWritten)
        m_sLeftover = "the partial file " + m_sPath + " was removed";
    return true;
}

} // namespace transfer
} // namespace sercat
