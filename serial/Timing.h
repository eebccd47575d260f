// SPDX-License-Identifier: MIT
// The time constants of the port, the clock they are measured on, and the waits that a
// signal must not cut short. Callers see them as behaviour: the 10 ms floor and poll
// step of Read, the receive thread's latency and idle cost, how long Write may hold the
// device, and how long Drain and the destructor wait for output to leave.
#ifndef CSERIALPORT_SERIAL_TIMING_H
#define CSERIALPORT_SERIAL_TIMING_H

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <unistd.h>

namespace cserialport
{

// Receive thread: one wait for input of up to 10 ms per cycle, at most 1,024 bytes
// read per cycle, 100 us with no lock held between cycles.
constexpr int kReceiveWaitMs = 10;
constexpr unsigned int kReceiveChunk = 1024;
constexpr unsigned int kReceivePauseUs = 100;
// After an empty read (a dead device reads as end-of-file) the thread pauses 10 ms;
// the 101st empty read in a row declares the device dead.
constexpr int kEmptyReadPauseMs = 10;
constexpr int kEmptyReadsBeforeDeath = 100;

// Drain and the destructor wait while bytes leave the output queue, looking every 20 ms.
// A line counts as held once nothing has left for the longer of 3 s and three times what
// the largest step seen takes at the line's speed, taking a step as at least 128 bytes (a
// UART's FIFO, refilled whole at each interrupt, empties in steps: 4.3 s apart at 300
// baud). At 2400 baud and above the bound is 3 s; at 300 it is 12.8 s.
constexpr int kDrainLookMs = 20;
constexpr std::int64_t kDrainStallUs = 3000000;
constexpr std::int64_t kDrainStepBytes = 128;
constexpr std::int64_t kDrainStepsHeld = 3;
// A speed the port cannot name (one set through termios2) is taken as the slowest it
// opens at: a held line is then waited for longer, a moving one never given up.
constexpr unsigned int kDrainUnknownSpeed = 300;

// Read looks at the buffer every 10 ms.
constexpr unsigned int kReadPollUs = 10000;

// Write makes attempts for 3 whole seconds, each waiting up to 3 s for the device.
constexpr long kWriteWindowSeconds = 3;
constexpr int kWriteWaitMs = 3000;
// Write holds the port lock for at most one receive cycle's worth at a time: it writes,
// and waits for room under the lock, for up to 10 ms, then lets the receive thread have a
// cycle. A device that makes room within that span (a pty, a fast adapter) is written at
// full speed; a longer wait for room is made without the port lock.
constexpr std::int64_t kWriteHoldUs = 10000;
// A write refused for a driver's passing shortage of memory is tried again after 10 ms:
// the device may still report room, so waiting for room alone would spin.
constexpr unsigned int kWriteShortagePauseUs = 10000;

// Microseconds on a clock that setting the system time does not move.
inline std::int64_t MonotonicMicroseconds()
{
    struct timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// Whole seconds on the same clock.
inline long MonotonicSeconds()
{
    struct timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long>(now.tv_sec);
}

// Read's pause before each look at the buffer: kReadPollUs from `since` (a reading of
// MonotonicMicroseconds taken just before). A signal that ends the sleep early (a
// handler without SA_RESTART, a fast timer) does not shorten it; the clock is read
// again only then.
inline void PauseBeforePoll(std::int64_t since)
{
    useconds_t left = kReadPollUs;
    while (::usleep(left) != 0 && errno == EINTR)
    {
        const std::int64_t remaining = since + kReadPollUs - MonotonicMicroseconds();
        if (remaining <= 0)
            return;
        left = static_cast<useconds_t>(remaining);
    }
}

} // namespace cserialport

#endif // CSERIALPORT_SERIAL_TIMING_H
