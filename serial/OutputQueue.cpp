// SPDX-License-Identifier: MIT
#include "OutputQueue.h"

#include "TransmitterWait.h"

#include <ctime>
#include <sys/ioctl.h>

namespace cserialport
{

std::int64_t CharacterMicroseconds(const struct termios& settings)
{
    const CSpeed* speed = FindSpeedConstant(cfgetospeed(&settings));
    const std::int64_t bitsPerSecond =
        speed != nullptr && speed->m_uBitsPerSecond > 0 ? speed->m_uBitsPerSecond : kDrainUnknownSpeed;
    std::int64_t bits = 1 + 1;
    switch (settings.c_cflag & CSIZE)
    {
    case CS5: bits += 5; break;
    case CS6: bits += 6; break;
    case CS7: bits += 7; break;
    default: bits += 8; break;
    }
    if ((settings.c_cflag & PARENB) != 0)
        ++bits;
    if ((settings.c_cflag & CSTOPB) != 0)
        ++bits;
    return (bits * 1000000 + bitsPerSecond - 1) / bitsPerSecond;
}

void LookAtOutputQueue(int fd, std::int64_t accepted, std::int64_t discarded, COutputLook& look)
{
    int queued = 0;
    if (::ioctl(fd, TIOCOUTQ, &queued) != 0 || queued < 0)
        queued = 0;
    struct termios settings = {};
    static_cast<void>(tcgetattr(fd, &settings)); // unread settings: a zero speed, taken as the slowest
    look.m_iQueued = queued;
    look.m_iAccepted = accepted;
    look.m_iDiscarded = discarded;
    look.m_iCharUs = CharacterMicroseconds(settings);
}

eOutputState WaitForTransmitterAfter(int fd, const COutputLook& look, std::int64_t boundUs)
{
    return WaitForTransmitter(fd, std::max(boundUs, HeldBoundUs(0, look.m_iCharUs))) ? eOutputSent : eOutputHeld;
}

std::int64_t WaitForOutputQueue(COutputLooker& looker)
{
    COutputLook seen;
    eOutputState state = looker.Look(seen, std::int64_t{0});
    if (state != eOutputQueued)
        return state == eOutputSent ? 0 : 1;
    COutputProgress progress(seen, MonotonicMicroseconds());
    for (;;)
    {
        const struct timespec pause = {0, kDrainLookMs * 1000000L};
        ::nanosleep(&pause, nullptr); // a signal only brings the next look forward
        state = looker.Look(seen, progress.BoundUs());
        if (state != eOutputQueued)
            return state == eOutputSent ? 0 : 1;
        if (progress.Held(seen, MonotonicMicroseconds()))
            return seen.m_iQueued;
    }
}

} // namespace cserialport
