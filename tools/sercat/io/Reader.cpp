// SPDX-License-Identifier: MIT
#include "io/Reader.h"

#include "io/InputSignal.h"
#include "io/WakePipe.h"
#include "view/TimeStamp.h"

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace sercat
{

namespace
{

// How the reader waits for received bytes: on the input signal (see InputSignal.h), which
// comes as the bytes arrive, and on the device's descriptor, looking anyway every 10 ms
// while bytes move (for a hex line's pause) and every 500 ms once the line has been quiet
// for a second. Without the signal those looks are all it has. An idle sercat costs next
// to nothing beside the library's own thread.
constexpr int kBusyLookMs = 10;
constexpr int kIdleLookMs = 500;
constexpr long long kBusyForMs = 1000;
// The most one look takes. Each Read pauses 10 ms first, so a look takes everything the
// library received meanwhile; this is far above what it can receive in that time.
constexpr unsigned int kLookBytes = 256 * 1024;
// A descriptor that reported a hang-up is dead for good (a pulled adapter, a pty whose
// far end closed): once the library's buffer has been empty this long after it, the
// device is gone, without waiting for the library's own count of empty reads (a second).
constexpr long long kHangUpSettleMs = 20;

// Whether the descriptor reports a hang-up now.
bool hungUpNow(int fd)
{
    struct pollfd look = {fd, POLLIN, 0};
    return ::poll(&look, 1, 0) == 1 && (look.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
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

void CReader::Start(CDevice& port)
{
    DrainPipe(m_aStop[0]);
    m_bStop = false;
    m_bGone = false;
    m_thread = std::thread([this, &port] { run(port); });
}

void CReader::Stop()
{
    if (!m_thread.joinable())
        return;
    m_bStop = true; // seen within a look, should the pipe be missing
    WakeBy(m_aStop[1]);
    m_thread.join();
}

void CReader::Woken()
{
    DrainPipe(m_aWake[0]);
}

void CReader::Pass(const char* data, std::size_t size)
{
    for (CWatch* watch : m_watches)
        watch->Put(data, size);
}

void CReader::wake()
{
    WakeBy(m_aWake[1]);
}

void CReader::run(CDevice& port)
{
    const std::unique_ptr<char[]> buffer(new char[kLookBytes]); // touched only as far as used
    const bool signalled = SignalOnInput(port.InputFd());
    bool hungUp = false;
    long long hungUpAt = 0;
    while (!m_bStop)
    {
        try
        {
            // IsReadEmpty is a cheap look, and sure: the receive thread holds the buffer's
            // lock from its wait until the bytes it read are stored. Read then takes what
            // is there after the library's own 10 ms pause. Bytes present when IsReadEmpty
            // looked came before that look; the rest before Read returned.
            const bool present = !port.IsReadEmpty();
            const std::chrono::system_clock::time_point looked = WallClockNow();
            const unsigned int n = present ? port.Read(buffer.get(), kLookBytes, 0) : 0;
            if (n > 0)
                m_traffic.Arrived();
            if (!(n > 0 ? m_view.Put(buffer.get(), n, looked, WallClockNow()) : m_view.Tick()))
            {
                wake();
                return;
            }
            // After the screen: a script's message about them comes after the bytes.
            Pass(buffer.get(), n);
            // More may have come meanwhile; and bytes seen are taken first. A descriptor
            // that hung up stays "readable" with nothing to read: that is marked, and
            // waited on below.
            if (present && n == 0 && !hungUp && hungUpNow(port.InputFd()))
            {
                hungUp = true;
                hungUpAt = m_traffic.NowMs();
            }
            if (present && !(n == 0 && hungUp))
                continue;
        }
        catch (const std::string&)
        {
            m_bGone = true; // everything received before has been handed out by now
            wake();
            return;
        }
        if (hungUp && m_traffic.NowMs() - hungUpAt >= kHangUpSettleMs)
        {
            m_bGone = true; // the library's buffer is empty: all it received has been shown
            wake();
            return;
        }
        const bool busy = hungUp || (!signalled && m_traffic.NowMs() - m_traffic.Last() < kBusyForMs);
        const bool hexPending = m_view.Pending();
        struct pollfd waits[2] = {{hungUp ? -1 : port.InputFd(), POLLIN, 0}, {m_aStop[0], POLLIN, 0}};
        if (WaitForInput(waits, 2, busy || hexPending ? kBusyLookMs : kIdleLookMs) > 0)
        {
            if (waits[1].revents != 0)
                return;
            // A device that hangs up stays "readable": looked at every 10 ms, for what
            // the library still holds, until it is gone.
            if (!hungUp && (waits[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
            {
                hungUp = true;
                hungUpAt = m_traffic.NowMs();
            }
        }
    }
}

} // namespace sercat
