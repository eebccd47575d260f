// SPDX-License-Identifier: MIT
// Handing received bytes to callers: Read and IsReadEmpty. Both work on the input
// buffer under the buffer lock only; the receive thread fills it.
#include "cserialport/SerialPort.h"

#include "MutexLock.h"
#include "Readiness.h"
#include "SerialPortPrivate.h"
#include "Timing.h"
#include "logging/Log.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <poll.h>
#include <string>
#include <unistd.h>

using cserialport::CMutexLock;

namespace
{

// A buffer that grew past this while nobody read gives its memory back once emptied.
constexpr std::size_t kBurstBytes = std::size_t{1} << 20;

// Moves up to count of the oldest bytes into buffer and returns how many; the caller
// holds the buffer lock. Never takes more than the buffer holds, also when another
// reader took bytes since the caller last looked.
unsigned int moveOldest(CSerialPort::Private& state, char* buffer, unsigned int count)
{
    std::deque<char>& input = state.m_buffer;
    state.m_uBufferPeak = std::max(state.m_uBufferPeak, input.size());
    const std::size_t n = std::min<std::size_t>(count, input.size());
    std::copy_n(input.begin(), n, buffer);
    input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(n));
    if (input.empty() && state.m_uBufferPeak > kBurstBytes)
    {
        // The blocks of a burst came from the receive thread's malloc arena, which keeps
        // freed memory: the process would stay at its peak for good. The deque's own map
        // goes with the swap; malloc_trim hands the arena's free pages back.
        std::deque<char>().swap(input);
#if defined(__GLIBC__)
        ::malloc_trim(0);
#endif
        state.m_uBufferPeak = 0;
    }
    return static_cast<unsigned int>(n);
}

} // namespace

unsigned int CSerialPort::Read(char* buffer, unsigned int count, int timeout)
{
    using namespace cserialport;
    if (!m_bOpen)
        return 0;
    Private& state = *m_pPrivate;

    if (m_bPortGone)
    {
        // The device is dead, but what it sent before it died is still handed out.
        {
            CMutexLock lock(state.m_bufferMutex);
            if (!state.m_buffer.empty())
                return moveOldest(state, buffer, count);
        }
        GetLogger()->Log(eLogFailure, "CSerialPort::Read.  port has gone away");
        throw std::string("port gone");
    }

    // The deadline is fixed before the first pause, so the pauses count against it.
    std::int64_t lastReading = MonotonicMicroseconds();
    const std::int64_t deadline = lastReading + static_cast<std::int64_t>(timeout) * 1000;
    unsigned int n = 0;
    if (timeout >= 0)
    {
        for (;;)
        {
            PauseBeforePoll(lastReading);
            std::size_t present = 0;
            {
                CMutexLock lock(state.m_bufferMutex);
                present = state.m_buffer.size();
            }
            if (present >= count)
            {
                n = count;
                break;
            }
            n = static_cast<unsigned int>(present);
            lastReading = MonotonicMicroseconds();
            if (deadline - lastReading < 0)
                break; // a time left of exactly 0 still gets one more poll
        }
    }
    if (n == 0)
        return 0;
    CMutexLock lock(state.m_bufferMutex);
    return moveOldest(state, buffer, n);
}

bool CSerialPort::IsReadEmpty()
{
    if (!m_bOpen)
        return true;
    {
        CMutexLock lock(m_pPrivate->m_bufferMutex);
        if (!m_pPrivate->m_buffer.empty())
            return false;
    }
    struct pollfd query = {m_fd, POLLIN, 0};
    return !(::poll(&query, 1, 0) >= 1 && cserialport::IsReadable(query.revents));
}
