// SPDX-License-Identifier: MIT
// The line speeds the kernel has a constant for, and which of them a port opens at.
// The library and sercat both read this one table: the port's constructor takes only
// the marked speeds, sercat sets any of them (and others through termios2) on an open
// port.
#ifndef CSERIALPORT_SERIAL_SPEEDS_H
#define CSERIALPORT_SERIAL_SPEEDS_H

#include <algorithm>
#include <iterator>
#include <termios.h>

namespace cserialport
{

struct CSpeed
{
    unsigned int m_uBitsPerSecond;
    speed_t m_constant;
    bool m_bPortSpeed; // the constructor of CSerialPort takes it
};

constexpr CSpeed kSpeeds[] = {
    {50, B50, false},           {75, B75, false},           {110, B110, false},         {134, B134, false},
    {150, B150, false},         {200, B200, false},         {300, B300, true},          {600, B600, false},
    {1200, B1200, true},        {1800, B1800, false},       {2400, B2400, true},        {4800, B4800, true},
    {9600, B9600, true},        {19200, B19200, true},      {38400, B38400, true},      {57600, B57600, true},
    {115200, B115200, true},    {230400, B230400, false},   {460800, B460800, false},   {500000, B500000, false},
    {576000, B576000, false},   {921600, B921600, false},   {1000000, B1000000, false}, {1152000, B1152000, false},
    {1500000, B1500000, false}, {2000000, B2000000, false}, {2500000, B2500000, false}, {3000000, B3000000, false},
    {3500000, B3500000, false}, {4000000, B4000000, false},
};

// The entry for a speed in bits/s, or null.
inline const CSpeed* FindSpeed(unsigned int bitsPerSecond)
{
    const CSpeed* end = std::end(kSpeeds);
    const CSpeed* found = std::find_if(std::begin(kSpeeds), end,
                                       [&](const CSpeed& speed) { return speed.m_uBitsPerSecond == bitsPerSecond; });
    return found == end ? nullptr : found;
}

// The entry for a kernel constant, or null.
inline const CSpeed* FindSpeedConstant(speed_t constant)
{
    const CSpeed* end = std::end(kSpeeds);
    const CSpeed* found =
        std::find_if(std::begin(kSpeeds), end, [&](const CSpeed& speed) { return speed.m_constant == constant; });
    return found == end ? nullptr : found;
}

// Whether a port opens at this speed.
inline bool IsPortSpeed(unsigned int bitsPerSecond)
{
    const CSpeed* speed = FindSpeed(bitsPerSecond);
    return speed != nullptr && speed->m_bPortSpeed;
}

} // namespace cserialport

#endif // CSERIALPORT_SERIAL_SPEEDS_H
