// SPDX-License-Identifier: MIT
// The way to the device. What sercat sends waits here and goes to the port only when the
// device has room, a piece at a time, so that a Write never waits: a local port's
// CSerialPort::Write that waits holds the callers' lock for up to its window (the
// modem-line keys and the transfers' hand-off wait behind it), and what it has not placed
// when the window runs out is dropped without notice. The queue is kept while the device
// is away (for --reconnect), and drained at the end.
#ifndef SERCAT_OUTPUT_H
#define SERCAT_OUTPUT_H

#include "line/Device.h"

#include <chrono>
#include <cstddef>
#include <string>

namespace sercat
{

class COutput
{
public:
    explicit COutput(unsigned int baud);
    // The line's speed changed: the pieces and the drain's time follow it.
    void SetBaud(unsigned int baud);

    // The pace of a device without flow control: after each byte a pause of charDelayMs,
    // after each line feed one of lineDelayMs, both counted from when the byte has left
    // at the line's rate. 0 and 0: as fast as the device takes it.
    void SetPace(int charDelayMs, int lineDelayMs);
    // Milliseconds until the next byte may go, while a pause holds it; 0 otherwise.
    int PaceWaitMs() const;

    void Add(const std::string& bytes) { m_sQueue += bytes; }
    // What waits is given up (a network client's purge).
    void Clear() { m_sQueue.clear(); }
    std::size_t Pending() const { return m_sQueue.size(); }
    // Whether more input may be taken: the queue holds little, so that reading standard
    // input keeps pace with the device and no more.
    bool WantsInput() const { return m_sQueue.size() < kQueueLimit; }
    // What to poll the port's descriptor for: POLLOUT while bytes wait and no pause
    // holds them. The pause is PaceWaitMs(), taken once by the caller, whose poll then
    // waits that long: asked twice, the two answers could disagree, and the poll wait
    // for good with nothing to wait for.
    short Events(int paceWaitMs) const;
    // After poll reported revents for the port: hands it what fits when it has room.
    // False once the device hung up (POLLHUP, POLLERR): the queue is kept as it is.
    bool OnReady(CDevice& port, short revents);

    enum eDrain
    {
        eDrained, // everything was handed over and has left the driver
        eGone,    // the device hung up meanwhile; what was queued is kept
        eNotSent  // the time ran out (flow control held, say): NotSent() tells how much
    };
    // The end of the input: waits until the queue and the driver's output queue are
    // empty, for as long as the line rate needs for what is left, plus a margin.
    eDrain Drain(CDevice& port);
    // Bytes that did not go out: sercat's queue and the driver's, as Drain left them.
    std::size_t NotSent() const { return m_uNotSent; }

private:
    static constexpr std::size_t kQueueLimit = 4096;

    bool paced() const { return m_iCharDelayMs > 0 || m_iLineDelayMs > 0; }

    std::string m_sQueue;
    int m_iCharDelayMs = 0, m_iLineDelayMs = 0;
    std::chrono::steady_clock::time_point m_nextAt; // a paced byte waits until then
    std::size_t m_uPiece = 64;                      // the most one Write is given
    unsigned int m_uBytesPerSecond = 1;
    std::size_t m_uNotSent = 0;
};

} // namespace sercat

#endif // SERCAT_OUTPUT_H
