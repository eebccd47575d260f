// SPDX-License-Identifier: MIT
#include "io/Output.h"

#include <algorithm>
#include <chrono>
#include <poll.h>

namespace sercat
{

namespace
{

using Clock = std::chrono::steady_clock;

bool hungUp(short revents)
{
    return (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

} // namespace

// What fits: a tty reports POLLOUT once fewer than 256 bytes are queued, and serial
// drivers (8250, usb-serial) keep at least 4 KiB, so 2 KiB always fit there. A
// pseudo-terminal reports room of any size; there a piece is small enough to leave at
// the line's rate within a quarter of a second, which keeps Write's wait short even
// when the peer takes its time.
COutput::COutput(unsigned int baud)
{
    SetBaud(baud);
}

void COutput::SetBaud(unsigned int baud)
{
    m_uPiece = std::min<std::size_t>(2048, std::max<std::size_t>(64, baud / 10 / 4));
    m_uBytesPerSecond = std::max(1u, baud / 10);
}

void COutput::SetPace(int charDelayMs, int lineDelayMs)
{
    m_iCharDelayMs = charDelayMs;
    m_iLineDelayMs = lineDelayMs;
}

int COutput::PaceWaitMs() const
{
    if (!paced() || m_sQueue.empty())
        return 0;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_nextAt - Clock::now()).count() + 1;
    return left > 0 ? static_cast<int>(left) : 0;
}

short COutput::Events(int paceWaitMs) const
{
    return m_sQueue.empty() || paceWaitMs > 0 ? 0 : POLLOUT;
}

bool COutput::OnReady(CDevice& port, short revents)
{
    if (hungUp(revents))
        return false;
    if ((revents & POLLOUT) == 0 || m_sQueue.empty())
        return true;
    if (PaceWaitMs() > 0)
        return true;
    std::size_t piece = std::min(m_sQueue.size(), m_uPiece);
    // Paced: a byte at a time, or with only a line delay, a line at a time.
    if (m_iCharDelayMs > 0)
        piece = 1;
    else if (m_iLineDelayMs > 0)
        piece = std::min(piece, m_sQueue.find('\n') + 1); // npos + 1 is 0: no line feed
    if (piece == 0)
        piece = std::min(m_sQueue.size(), m_uPiece);
    const bool lineEnd = m_sQueue[piece - 1] == '\n';
    port.Write(&m_sQueue[0], static_cast<unsigned int>(piece));
    m_sQueue.erase(0, piece);
    if (paced())
        m_nextAt = Clock::now() +
                   std::chrono::microseconds(static_cast<long long>(piece) * 1000000 / m_uBytesPerSecond) +
                   std::chrono::milliseconds(m_iCharDelayMs + (lineEnd ? m_iLineDelayMs : 0));
    return true;
}

COutput::eDrain COutput::Drain(CDevice& port)
{
    const std::size_t left = m_sQueue.size() + port.OutputQueued();
    auto deadline = Clock::now() + std::chrono::milliseconds(2000 + left * 1000 * 3 / 2 / m_uBytesPerSecond);
    for (;;)
    {
        const int pace = PaceWaitMs();
        struct pollfd wait = {port.OutputFd(), Events(pace), 0};
        const int ready = ::poll(&wait, 1, pace > 0 ? std::min(pace, 10) : 10);
        const std::size_t queued = m_sQueue.size();
        if (ready > 0 && !OnReady(port, wait.revents))
            return eGone;
        // Paced output takes as long as its pauses: the time runs from the last byte that went.
        if (paced() && m_sQueue.size() != queued)
            deadline = Clock::now() + std::chrono::milliseconds(2000 + m_iCharDelayMs + m_iLineDelayMs);
        if (m_sQueue.empty() && port.OutputQueued() == 0)
            return eDrained;
        if (port.Gone())
            return eGone;
        if (Clock::now() >= deadline)
        {
            m_uNotSent = m_sQueue.size() + port.OutputQueued();
            return eNotSent;
        }
    }
}

} // namespace sercat
