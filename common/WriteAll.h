// SPDX-License-Identifier: MIT
// write() until every byte is taken, for sercat, the tests and the benchmark: short
// writes go on from the first byte not taken, a signal restarts the call, and a
// descriptor that is full (non-blocking) is waited on for room.
#ifndef CSERIALPORT_COMMON_WRITEALL_H
#define CSERIALPORT_COMMON_WRITEALL_H

#include <cerrno>
#include <cstddef>
#include <poll.h>
#include <unistd.h>

namespace common
{

// False on a failure, with errno set (EIO for a write that took nothing).
inline bool WriteAll(int fd, const char* data, std::size_t size)
{
    while (size > 0)
    {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            struct pollfd room = {fd, POLLOUT, 0};
            ::poll(&room, 1, 100);
            continue;
        }
        if (n < 0)
            return false;
        if (n == 0)
        {
            errno = EIO;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace common

#endif // CSERIALPORT_COMMON_WRITEALL_H
