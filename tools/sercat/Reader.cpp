// SPDX-License-Identifier: MIT
#include "Reader.h"

#include <algorithm>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace sercat
{

namespace
{

// How the reader looks for received bytes: every 10 ms while bytes move; once the line has
// been quiet for a second it waits for the device's descriptor to become readable
// instead (the library's receive thread is woken by the same bytes), looking anyway now
// and then. An idle sercat costs next to nothing beside the library's own thread.
constexpr int kBusyLookMs = 10;
constexpr int kIdleLookMs = 500;
constexpr long long kBusyForMs = 1000;

// Empties a non-blocking pipe.
void drainPipe(int fd)
{
    char drop[16];
    while (::read(fd, drop, sizeof drop) > 0)
    {
    }
}

void writeByte(int fd)
{
    const char byte = 1;
    if (fd >= 0 && ::write(fd, &byte, 1) < 0)
    {
        // Full: whoever reads it is woken already.
    }
}

} // namespace

CReader::CReader(CReceivedView& view, CTraffic& traffic) : m_view(view), m_traffic(traffic)
{
    for (int* pipe : {m_aWake, m_aStop})
        if (::pipe2(pipe, O_CLOEXEC | O_NONBLOCK) != 0)
            pipe[0] = pipe[1] = -1;
}

CReader::~CReader()
{
    Stop();
    for (int fd : {m_aWake[0], m_aWake[1], m_aStop[0], m_aStop[1]})
        if (fd >= 0)
            ::close(fd);
}

void CReader::Start(CSerialPort& port)
{
    drainPipe(m_aStop[0]);
    m_bStop = false;
    m_bGone = false;
    m_thread = std::thread([this, &port] { run(port); });
}

void CReader::Stop()
{
    if (!m_thread.joinable())
        return;
    m_bStop = true; // seen within a look, should the pipe be missing
    writeByte(m_aStop[1]);
    m_thread.join();
}

void CReader::Woken()
{
    drainPipe(m_aWake[0]);
}

void CReader::wake()
{
    writeByte(m_aWake[1]);
}

void CReader::run(CSerialPort& port)
{
    char buffer[4096];
    bool hungUp = false;
    while (!m_bStop)
    {
        try
        {
            // IsReadEmpty is a cheap look; Read then takes what is there (after the
            // library's own 10 ms pause).
            const unsigned int n = port.IsReadEmpty() ? 0 : port.Read(buffer, sizeof buffer, 0);
            if (n > 0)
                m_traffic.Arrived();
            if (!(n > 0 ? m_view.Put(buffer, n) : m_view.Tick()))
            {
                m_bViewFailed = true;
                wake();
                return;
            }
            if (n > 0)
                continue;
        }
        catch (const std::string&)
        {
            m_bGone = true; // everything received before has been handed out by now
            wake();
            return;
        }
        const bool busy = hungUp || m_traffic.NowMs() - m_traffic.Last() < kBusyForMs;
        struct pollfd waits[2] = {{busy ? -1 : port.m_fd, POLLIN, 0}, {m_aStop[0], POLLIN, 0}};
        if (::poll(waits, 2, busy ? kBusyLookMs : kIdleLookMs) > 0)
        {
            if (waits[1].revents != 0)
                return;
            // A device that hangs up stays "readable": looked at every 10 ms until the
            // library calls it dead.
            hungUp = (waits[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
        }
    }
}

} // namespace sercat
