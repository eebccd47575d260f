// SPDX-License-Identifier: MIT
// A speed the kernel has no constant for (250000 for DMX, 31250 for MIDI), set through
// the kernel's termios2 and BOTHER, which takes any speed in bits/s. The driver picks its
// nearest divisor and says which speed it set. This file keeps the kernel's termios
// apart from the C library's, whose struct of the same name differs.
#include "line/Speed.h"

#include <asm/termbits.h>
#include <cerrno>
#include <cstring>
#include <sys/ioctl.h>

namespace sercat
{

bool SetOtherSpeed(int fd, unsigned int baud, std::string& reason)
{
    struct termios2 settings = {};
    if (::ioctl(fd, TCGETS2, &settings) != 0)
    {
        reason = std::strerror(errno);
        return false;
    }
    // The kernel's masks are int constants: shifted and inverted as tcflag_t, so that a
    // parent's -Wsign-conversion finds no int made unsigned.
    const tcflag_t speedBits = static_cast<tcflag_t>(CBAUD) | (static_cast<tcflag_t>(CBAUD) << IBSHIFT);
    settings.c_cflag &= ~speedBits;
    settings.c_cflag |= static_cast<tcflag_t>(BOTHER) | (static_cast<tcflag_t>(BOTHER) << IBSHIFT);
    settings.c_ospeed = settings.c_ispeed = baud;
    if (::ioctl(fd, TCSETS2, &settings) != 0 || ::ioctl(fd, TCGETS2, &settings) != 0)
    {
        reason = std::strerror(errno);
        return false;
    }
    return SpeedIsNear(baud, settings.c_ospeed, reason);
}

unsigned long ReadOtherSpeed(int fd)
{
    struct termios2 settings = {};
    return ::ioctl(fd, TCGETS2, &settings) == 0 ? settings.c_ospeed : 0;
}

} // namespace sercat
