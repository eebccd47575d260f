// SPDX-License-Identifier: MIT
// Speeds beyond the library's table (230400, 921600, 1500000, 250000 for DMX...), set
// through the kernel's termios2: as the kernel's constant where it has one, otherwise as
// BOTHER, which takes any speed in bits/s. The driver picks its nearest divisor and
// says which speed it set. This file keeps the
// kernel's termios apart from the C library's, whose struct of the same name differs.
#include "Device.h"

#include <asm/termbits.h>
#include <cerrno>
#include <cstring>
#include <sys/ioctl.h>

namespace sercat
{

bool SetOtherSpeed(int fd, unsigned int baud, std::string& reason)
{
    struct termios2 settings;
    if (::ioctl(fd, TCGETS2, &settings) != 0)
    {
        reason = std::strerror(errno);
        return false;
    }
    settings.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    settings.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    settings.c_ospeed = settings.c_ispeed = baud;
    if (::ioctl(fd, TCSETS2, &settings) != 0 || ::ioctl(fd, TCGETS2, &settings) != 0)
    {
        reason = std::strerror(errno);
        return false;
    }
    return SpeedIsNear(baud, settings.c_ospeed, reason);
}

} // namespace sercat
