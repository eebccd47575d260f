// SPDX-License-Identifier: MIT
// The line's speed: one of the kernel's constants through termios, any other through
// termios2 and BOTHER (DeviceSpeed.cpp), and read back from the driver.
#include "line/Speed.h"

#include "serial/Speeds.h"

#include <cerrno>
#include <cstring>
#include <termios.h>

namespace sercat
{

bool SpeedIsNear(unsigned int asked, unsigned long set, std::string& reason)
{
    // A UART that cannot come near the speed falls back to another (8250: 9600); a 2 %
    // error is what the receiving side still reads correctly.
    const unsigned long error = set > asked ? set - asked : asked - set;
    if (error * 50 <= asked)
        return true;
    reason = "the driver set " + std::to_string(set);
    return false;
}

bool SpeedsAreNear(unsigned int asked, unsigned long output, unsigned long input, std::string& reason)
{
    if (!SpeedIsNear(asked, output, reason))
        return false;
    std::string inputReason;
    if (SpeedIsNear(asked, input, inputReason))
        return true;
    reason = "the driver kept the input at " + std::to_string(input);
    return false;
}

bool SetSpeed(int fd, unsigned int baud, std::string& reason)
{
    const cserialport::CSpeed* known = cserialport::FindSpeed(baud);
    if (known == nullptr)
        return SetOtherSpeed(fd, baud, reason);
    struct termios settings = {};
    if (tcgetattr(fd, &settings) != 0 || cfsetispeed(&settings, known->m_constant) != 0 ||
        cfsetospeed(&settings, known->m_constant) != 0)
    {
        reason = std::strerror(errno);
        return false;
    }
#if defined(CIBAUD)
    // The input's own speed bits: after a speed beyond the table they still say "other
    // speed", and the kernel would keep receiving at that one. Cleared, the input follows
    // the output.
    settings.c_cflag &= ~static_cast<tcflag_t>(CIBAUD);
#endif
    if (tcsetattr(fd, TCSANOW, &settings) != 0 || tcgetattr(fd, &settings) != 0)
    {
        reason = std::strerror(errno);
        return false;
    }
    unsigned long output = 0, input = 0;
    if (ReadSpeeds(fd, output, input))
        return SpeedsAreNear(baud, output, input, reason);
    const cserialport::CSpeed* set = cserialport::FindSpeedConstant(cfgetospeed(&settings));
    if (set != nullptr)
        return SpeedIsNear(baud, set->m_uBitsPerSecond, reason);
    reason = "the driver set another speed";
    return false;
}

unsigned long ReadSpeed(int fd)
{
    if (const unsigned long speed = ReadOtherSpeed(fd))
        return speed;
    struct termios settings = {};
    const cserialport::CSpeed* known =
        tcgetattr(fd, &settings) == 0 ? cserialport::FindSpeedConstant(cfgetospeed(&settings)) : nullptr;
    return known != nullptr ? known->m_uBitsPerSecond : 0;
}

} // namespace sercat
