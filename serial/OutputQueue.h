// SPDX-License-Identifier: MIT
// Waiting for the driver's output queue to empty, for Drain and the destructor: what
// counts as bytes leaving, when a line counts as held, and the last wait for the UART.
#ifndef CSERIALPORT_SERIAL_OUTPUTQUEUE_H
#define CSERIALPORT_SERIAL_OUTPUTQUEUE_H

#include "Speeds.h"
#include "Timing.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <sys/ioctl.h>
#include <termios.h>

namespace cserialport
{

// What one look at the output queue found.
struct COutputLook
{
    std::int64_t m_iQueued = 0;   // bytes in the driver's queue
    std::int64_t m_iAccepted = 0; // bytes Write had handed the driver, all told
    std::int64_t m_iCharUs = 0;   // time one character takes at the line's speed
};

// Waits until the device has sent its output; a signal that interrupts the wait (a
// handler installed without SA_RESTART) does not end it early. Called once the queue
// reads empty with nothing able to add to it: then only the UART's own FIFO is left,
// whose wait the driver bounds.
inline void DrainOutput(int fd)
{
    while (tcdrain(fd) != 0 && errno == EINTR)
    {
    }
}

// Microseconds one character takes on the line: a start bit, the data bits, a parity
// bit and the stop bits, at the output speed.
inline std::int64_t CharacterMicroseconds(const struct termios& settings)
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

// One look at fd's output queue; `accepted` is what Write had handed the driver by then.
// The caller holds whatever keeps others from writing meanwhile. A queue that reads
// empty (or cannot be read: a dead device, a driver without the request) ends the wait
// here, under that same hold: the last wait is for the UART alone, and no byte written
// after the look can make it endless. Answers false then, true with the look otherwise.
inline bool LookAtOutputQueue(int fd, std::int64_t accepted, COutputLook& look)
{
    int queued = 0;
    if (::ioctl(fd, TIOCOUTQ, &queued) != 0 || queued <= 0)
    {
        DrainOutput(fd);
        return false;
    }
    struct termios settings = {};
    static_cast<void>(tcgetattr(fd, &settings)); // unread settings: a zero speed, taken as the slowest
    look.m_iQueued = queued;
    look.m_iAccepted = accepted;
    look.m_iCharUs = CharacterMicroseconds(settings);
    return true;
}

// Tells a line whose output still leaves from one that is held. Bytes have left when
// the queue holds fewer than it did plus what Write added since: a queue that other
// Writes fill while old bytes leave is moving, as is one that empties in steps.
class COutputProgress
{
public:
    COutputProgress(const COutputLook& first, std::int64_t now) : m_last(first), m_iLastMovedUs(now) {}

    // Takes the next look at `now`; true once nothing has left for longer than the bound.
    bool Held(const COutputLook& look, std::int64_t now)
    {
        const std::int64_t left = m_last.m_iQueued + (look.m_iAccepted - m_last.m_iAccepted) - look.m_iQueued;
        if (left > 0)
        {
            m_iLastMovedUs = now;
            m_iLargestStep = std::max(m_iLargestStep, left);
        }
        m_last = look;
        return now - m_iLastMovedUs >= BoundUs();
    }

    // How long a line may send nothing before it counts as held, at its present speed.
    std::int64_t BoundUs() const
    {
        return std::max(kDrainStallUs, kDrainStepsHeld * std::max(m_iLargestStep, kDrainStepBytes) * m_last.m_iCharUs);
    }

private:
    COutputLook m_last;
    std::int64_t m_iLastMovedUs;
    std::int64_t m_iLargestStep = 0;
};

// Waits while the output queue empties, making look(COutputLook&) every kDrainLookMs;
// look answers false once the queue was found empty and the last wait made (see
// LookAtOutputQueue). Returns 0 then, otherwise what was still queued when the line
// counted as held.
template <typename Look>
std::int64_t WaitForOutputQueue(Look look)
{
    COutputLook seen;
    if (!look(seen))
        return 0;
    COutputProgress progress(seen, MonotonicMicroseconds());
    for (;;)
    {
        const struct timespec pause = {0, kDrainLookMs * 1000000L};
        ::nanosleep(&pause, nullptr); // a signal only brings the next look forward
        if (!look(seen))
            return 0;
        if (progress.Held(seen, MonotonicMicroseconds()))
            return seen.m_iQueued;
    }
}

} // namespace cserialport

#endif // CSERIALPORT_SERIAL_OUTPUTQUEUE_H
