// SPDX-License-Identifier: MIT
// The time constants of the port, the clock they are measured on, and the waits that a
// signal must not cut short. Callers see them as behaviour: the 10 ms floor and poll
// step of Read, the receive thread's latency and idle cost, how long Write may hold the
// device, and Drain waiting until the output has gone.
#ifndef CSERIALPORT_SERIAL_TIMING_H
#define CSERIALPORT_SERIAL_TIMING_H

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <termios.h>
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

// Drain and the destructor wait while the output queue shrinks, looking every 20 ms, and
// give up once it has not shrunk for 3 s (a line held by flow control or XOFF). A line
// that moves, however slowly (300 baud), is waited for in full.
constexpr int kDrainLookMs = 20;
constexpr long kDrainStallUs = 3000000;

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

// Waits until the device has sent its output. A signal that interrupts the wait (a
// handler installed without SA_RESTART) does not end it early. Called once the output
// queue reads empty: then only the UART's own FIFO is left, whose wait the driver bounds.
inline void DrainOutput(int fd)
{
    while (tcdrain(fd) != 0 && errno == EINTR)
    {
    }
}

// Waits while the driver's output queue (TIOCOUTQ) empties; queued(count) asks for it and
// answers false when the driver cannot tell. Returns 0 once the queue is empty (or cannot
// be read: a dead device, a driver without the request), otherwise what was still queued
// when the queue had not shrunk for kDrainStallUs.
template <typename Queued>
int WaitForOutputQueue(Queued queued)
{
    int left = 0;
    if (!queued(left) || left <= 0)
        return 0;
    std::int64_t lastShrink = MonotonicMicroseconds();
    int smallest = left;
    for (;;)
    {
        const struct timespec look = {0, kDrainLookMs * 1000000L};
        ::nanosleep(&look, nullptr);
        if (!queued(left) || left <= 0)
            return 0;
        const std::int64_t now = MonotonicMicroseconds();
        if (left < smallest)
        {
            smallest = left;
            lastShrink = now;
        }
        else if (now - lastShrink >= kDrainStallUs)
        {
            return left;
        }
    }
}

} // namespace cserialport

#endif // CSERIALPORT_SERIAL_TIMING_H
