// SPDX-License-Identifier: MIT
// The kernel's termios2 is kept apart from the C library's termios, whose names clash.
#include "support/LineSpeeds.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

bool ReadLineSpeeds(int fd, unsigned long& output, unsigned long& input)
{
#if defined(TCGETS2)
    struct termios2 settings = {};
    if (::ioctl(fd, TCGETS2, &settings) != 0 || settings.c_ospeed == 0)
        return false;
    output = settings.c_ospeed;
    input = settings.c_ispeed;
    return true;
#else
    (void)fd;
    (void)output;
    (void)input;
    return false;
#endif
}
