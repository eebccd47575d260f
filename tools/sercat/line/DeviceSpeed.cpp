// SPDX-License-Identifier: MIT
// A speed the kernel has no constant for (250000 for DMX, 31250 for MIDI), set through
// the kernel's termios2 and BOTHER, which takes any speed in bits/s. The driver picks its
// nearest divisor and says which speed it set. PowerPC has no termios2: there the
// kernel's termios carries the speeds itself, through TCGETS and TCSETS. This file keeps
// the kernel's termios apart from the C library's, whose struct of the same name
// differs (it is built outside unity builds for that reason).
#include "line/Speed.h"

#include <asm/termbits.h>
#include <cerrno>
#include <cstring>
#include <sys/ioctl.h>

namespace sercat
{
namespace
{

#if defined(TCGETS2)
using KernelSettings = struct termios2;
const unsigned long kGetSettings = TCGETS2;
const unsigned long kSetSettings = TCSETS2;
#else
using KernelSettings = struct termios; // the kernel's, with c_ispeed and c_ospeed
const unsigned long kGetSettings = TCGETS;
const unsigned long kSetSettings = TCSETS;
#endif

} // namespace

bool SetOtherSpeed(int fd, unsigned int baud, std::string& reason)
{
    KernelSettings settings = {};
    if (::ioctl(fd, kGetSettings, &settings) != 0)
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
    if (::ioctl(fd, kSetSettings, &settings) != 0 || ::ioctl(fd, kGetSettings, &settings) != 0)
    {
        reason = std::strerror(errno);
        return false;
    }
    return SpeedsAreNear(baud, settings.c_ospeed, settings.c_ispeed, reason);
}

unsigned long ReadOtherSpeed(int fd)
{
    unsigned long output = 0, input = 0;
    return ReadSpeeds(fd, output, input) ? output : 0;
}

bool ReadSpeeds(int fd, unsigned long& output, unsigned long& input)
{
    KernelSettings settings = {};
    // A system call layer that carries no speeds (qemu-user's TCGETS on PowerPC) leaves
    // them 0: unknown then. An input speed of 0 is the output's, as in the kernel.
    if (::ioctl(fd, kGetSettings, &settings) != 0 || settings.c_ospeed == 0)
        return false;
    output = settings.c_ospeed;
    input = settings.c_ispeed != 0 ? settings.c_ispeed : settings.c_ospeed;
    return true;
}

} // namespace sercat
