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

namespace
{

// The kernel's own constants beyond the table; any other speed goes as BOTHER.
tcflag_t speedConstant(unsigned int baud)
{
    static const struct
    {
        unsigned int baud;
        tcflag_t constant;
    } kConstants[] = {{50, B50},           {75, B75},           {110, B110},         {134, B134},
                      {150, B150},         {200, B200},         {600, B600},         {1800, B1800},
                      {230400, B230400},   {460800, B460800},   {500000, B500000},   {576000, B576000},
                      {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
                      {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000},
                      {4000000, B4000000}};
    for (const auto& known : kConstants)
        if (known.baud == baud)
            return known.constant;
    return BOTHER;
}

} // namespace

bool SetCustomSpeed(int fd, unsigned int baud, std::string& reason)
{
    struct termios2 settings;
    if (::ioctl(fd, TCGETS2, &settings) != 0)
    {
        reason = std::strerror(errno);
        return false;
    }
    settings.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    const tcflag_t constant = speedConstant(baud);
    settings.c_cflag |= constant | (constant << IBSHIFT);
    settings.c_ospeed = settings.c_ispeed = baud;
    if (::ioctl(fd, TCSETS2, &settings) != 0 || ::ioctl(fd, TCGETS2, &settings) != 0)
    {
        reason = std::strerror(errno);
        return false;
    }
    // A UART that cannot come near the speed falls back to another (8250: 9600); a 2 %
    // error is what the receiving side still reads correctly.
    const unsigned long set = settings.c_ospeed;
    const unsigned long error = set > baud ? set - baud : baud - set;
    if (error * 50 > baud)
    {
        reason = "the driver set " + std::to_string(set);
        return false;
    }
    return true;
}

} // namespace sercat
