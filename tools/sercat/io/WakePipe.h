// SPDX-License-Identifier: MIT
// The non-blocking pipes by which one of sercat's threads wakes another's poll.
#ifndef SERCAT_WAKEPIPE_H
#define SERCAT_WAKEPIPE_H

#include <unistd.h>

namespace sercat
{

// Empties a non-blocking pipe.
inline void DrainPipe(int fd)
{
    char drop[16];
    while (fd >= 0 && ::read(fd, drop, sizeof drop) > 0)
    {
    }
}

// Makes a pipe readable; when it is full, whoever reads it is woken already.
inline void WakeBy(int fd)
{
    const char byte = 1;
    if (fd >= 0 && ::write(fd, &byte, 1) < 0)
    {
    }
}

} // namespace sercat

#endif // SERCAT_WAKEPIPE_H
