// SPDX-License-Identifier: MIT
// Waiting for the driver's output queue to empty, for Drain and the destructor: what
// counts as bytes leaving, and when a line counts as held.
#ifndef CSERIALPORT_SERIAL_OUTPUTQUEUE_H
#define CSERIALPORT_SERIAL_OUTPUTQUEUE_H

#include "Speeds.h"
#include "Timing.h"

#include <algorithm>
#include <cstdint>
#include <termios.h>

namespace cserialport
{

// What one look at the output queue found.
struct COutputLook
{
    std::int64_t m_iQueued = 0;    // bytes in the driver's queue; 0 when it reads empty
    std::int64_t m_iAccepted = 0;  // bytes Write had handed the driver, all told
    std::int64_t m_iDiscarded = 0; // bytes Flush had thrown away from the queue, all told
    std::int64_t m_iCharUs = 0;    // time one character takes at the line's speed
};

// What a look ended with: bytes still queued, or the queue found empty and the last
// wait, for the device's transmitter, made: it ended (sent) or its bound passed (held).
enum eOutputState
{
    eOutputQueued,
    eOutputSent,
    eOutputHeld
};

// Microseconds one character takes on the line: a start bit, the data bits, a parity
// bit and the stop bits, at the output speed.
std::int64_t CharacterMicroseconds(const struct termios& settings);

// How long a line may send nothing before it counts as held: the longer of 3 s and
// three times what the largest step seen (at least a FIFO's 128 bytes) takes.
inline std::int64_t HeldBoundUs(std::int64_t largestStep, std::int64_t charUs)
{
    return std::max(kDrainStallUs, kDrainStepsHeld * std::max(largestStep, kDrainStepBytes) * charUs);
}

// One look at fd's output queue. `accepted` and `discarded` are what Write had handed
// the driver and Flush had thrown away by then; the caller holds whatever keeps others
// from writing or flushing meanwhile. A queue that cannot be read (a dead device, a
// driver without the request) reads as empty.
void LookAtOutputQueue(int fd, std::int64_t accepted, std::int64_t discarded, COutputLook& look);

// The last wait, once `look` found the queue empty: for the device's transmitter, for at
// most the held line's bound (boundUs as the looks so far found it, at least the one of
// the line's speed).
eOutputState WaitForTransmitterAfter(int fd, const COutputLook& look, std::int64_t boundUs);

// Tells a line whose output still leaves from one that is held. Bytes have left when
// the queue holds fewer than it did plus what Write added since and less what Flush
// threw away: a queue that other Writes fill while old bytes leave is moving, as is one
// that empties in steps; one that a Flush emptied has sent nothing.
class COutputProgress
{
public:
    COutputProgress(const COutputLook& first, std::int64_t now) : m_last(first), m_iLastMovedUs(now) {}

    // Takes the next look at `now`; true once nothing has left for longer than the bound.
    bool Held(const COutputLook& look, std::int64_t now)
    {
        const std::int64_t left = m_last.m_iQueued + (look.m_iAccepted - m_last.m_iAccepted) -
                                  (look.m_iDiscarded - m_last.m_iDiscarded) - look.m_iQueued;
        if (left > 0)
        {
            m_iLastMovedUs = now;
            m_iLargestStep = std::max(m_iLargestStep, left);
        }
        m_last = look;
        return now - m_iLastMovedUs >= BoundUs();
    }

    // How long a line may send nothing before it counts as held, at its present speed.
    std::int64_t BoundUs() const { return HeldBoundUs(m_iLargestStep, m_last.m_iCharUs); }

private:
    COutputLook m_last;
    std::int64_t m_iLastMovedUs;
    std::int64_t m_iLargestStep = 0;
};

// One look at the queue, as Drain and the destructor make it: with the holds each needs.
class COutputLooker
{
public:
    // Fills `look`; a look that finds the queue empty makes the last wait
    // (WaitForTransmitterAfter, with boundUs) under the same hold: no Write lands between.
    virtual eOutputState Look(COutputLook& look, std::int64_t boundUs) = 0;

    COutputLooker() = default;
    virtual ~COutputLooker() = default;
    COutputLooker(const COutputLooker&) = delete;
    COutputLooker& operator=(const COutputLooker&) = delete;
};

// Waits while the output queue empties, with a look every kDrainLookMs. Returns 0 once
// the last wait ended, otherwise what was still queued when the line counted as held:
// at least 1 when the transmitter alone held it.
std::int64_t WaitForOutputQueue(COutputLooker& looker);

} // namespace cserialport

#endif // CSERIALPORT_SERIAL_OUTPUTQUEUE_H
