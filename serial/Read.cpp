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
#include <optional>
#include <poll.h>
#include <string>
#include <unistd.h>

using cserialport::CMutexLock;

namespace
{

// A buffer that grew past this while nobody read is replaced once emptied: the map of
// its blocks, sized for the burst, goes with it.
constexpr std::size_t kBurstBytes = std::size_t{1} << 20;

// Moves up to count of the oldest bytes into buffer and returns how many; the caller
// holds the buffer lock. Never takes more than the buffer holds, also when another
// reader took bytes since the caller last looked. A buffer that this call empties after
// a burst is swapped into `emptied`, which the caller frees once it has let the lock go;
// the empty buffer that takes its place is made first, so that memory running out there
// loses no byte.
unsigned int moveOldest(CSerialPort::Private& state, char* buffer, unsigned int count,
                        std::optional<cserialport::CInputBuffer>& emptied)
{
    cserialport::CInputBuffer& input = state.m_buffer;
    state.m_uBufferPeak = std::max(state.m_uBufferPeak, input.size());
    const std::size_t n = std::min<std::size_t>(count, input.size());
    const bool replaced = n == input.size() && state.m_uBufferPeak > kBurstBytes;
    if (replaced)
        emptied.emplace(input.get_allocator());
    std::copy_n(input.begin(), n, buffer);
    input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(n));
    if (replaced)
    {
        input.swap(*emptied);
        state.m_uBufferPeak = 0;
    }
    return static_cast<unsigned int>(n);
}

// Takes up to count of the oldest bytes under the buffer lock. The blocks freed meanwhile
// go back to the system after the lock is released: unmapping takes time, and the
// receive thread waits for that lock while it holds the port lock.
unsigned int takeOldest(CSerialPort::Private& state, char* buffer, unsigned int count)
{
    std::optional<cserialport::CInputBuffer> emptied;
    unsigned int n = 0;
    {
        CMutexLock lock(state.m_bufferMutex);
        n = moveOldest(state, buffer, count, emptied);
    }
    emptied.reset();
    state.m_inputMemory.GiveBack();
    return n;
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
        bool remaining = false;
        {
            CMutexLock lock(state.m_bufferMutex);
            remaining = !state.m_buffer.empty();
        }
        if (remaining)
            return takeOldest(state, buffer, count);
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
    return takeOldest(state, buffer, n);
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
