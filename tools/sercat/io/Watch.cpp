// SPDX-License-Identifier: MIT
#include "io/Watch.h"

#include "io/WakePipe.h"

#include <fcntl.h>
#include <unistd.h>

namespace sercat
{

CWatch::CWatch()
{
    // With both ends at -1, WakeBy and DrainPipe do nothing; bytes are still kept for Take.
    if (::pipe2(m_aWake, O_CLOEXEC | O_NONBLOCK) != 0)
        m_aWake[0] = m_aWake[1] = -1;
}

CWatch::~CWatch()
{
    for (const int fd : m_aWake)
        if (fd >= 0)
            ::close(fd);
}

void CWatch::SetWatching(bool watching)
{
    std::lock_guard<std::mutex> hold(m_mutex);
    m_bWatching = watching;
    m_sCame.clear();
}

void CWatch::Put(const char* data, std::size_t size)
{
    if (size == 0)
        return;
    std::lock_guard<std::mutex> hold(m_mutex);
    // Through unsigned char, so that a byte 0xFF is kept as 255 and not as -1, which means none.
    m_iLastByte = static_cast<unsigned char>(data[size - 1]);
    m_lastAt = std::chrono::steady_clock::now();
    if (!m_bWatching)
        return;
    const bool wasEmpty = m_sCame.empty();
    m_sCame.append(data, size);
    // The oldest bytes go first, even from a single piece larger than the limit.
    if (m_sCame.size() > kMostKept)
        m_sCame.erase(0, m_sCame.size() - kMostKept);
    // One wake is enough until Take, which empties the pipe and the bytes under this same lock.
    if (wasEmpty)
        WakeBy(m_aWake[1]);
}

void CWatch::Take(std::string& into)
{
    std::lock_guard<std::mutex> hold(m_mutex);
    DrainPipe(m_aWake[0]);
    into += m_sCame;
    m_sCame.clear();
}

int CWatch::LastByteWithin(int withinMs)
{
    std::lock_guard<std::mutex> hold(m_mutex);
    if (m_iLastByte < 0 || std::chrono::steady_clock::now() - m_lastAt > std::chrono::milliseconds(withinMs))
        return -1;
    return m_iLastByte;
}

void CWatch::ForgetLastByte()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    m_iLastByte = -1;
}

} // namespace sercat
