// SPDX-License-Identifier: MIT
#include "transfer/PortLink.h"

#include "view/Terminal.h"

#include <algorithm>
#include <chrono>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace sercat
{

namespace
{

// The longest one Read waits: the keys are looked at in between.
constexpr int kSliceMs = 100;

// Carries a transfer's bytes over the port while watching for the user's cancel. Bytes read ahead
// wait in m_sTaken, with m_uAt marking how far they have been handed out; Receive and ReceiveSome
// serve from there and call take only once it is used up. Two side records grow along the way:
// what the protocol passed over, and the newest bytes read, for a failure's message.
long long nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

bool CPortLink::Send(const unsigned char* data, std::size_t size)
{
    if (m_port.Gone())
        return false;
    m_port.Write(reinterpret_cast<const char*>(data), static_cast<unsigned int>(size));
    // Write's own result is not looked at, so a device lost during it is noticed by asking again.
    return !m_port.Gone();
}

bool CPortLink::cancelled()
{
    if (CRawTerminal::Interrupted())
        return true;
    if (m_iKeysFd < 0)
        return false;
    struct pollfd wait = {m_iKeysFd, POLLIN, 0};
    bool cancel = false;
    // The loop goes on after a cancel key, so keys typed behind it are drained too. The zero
    // time-out keeps it from blocking, and a read that gives nothing ends it.
    while (::poll(&wait, 1, 0) == 1 && (wait.revents & POLLIN) != 0)
    {
        char keys[64];
        const ssize_t n = ::read(m_iKeysFd, keys, sizeof keys);
        if (n <= 0)
            break;
        cancel = cancel || std::any_of(keys, keys + n, [this](char c) { return c == m_cEscape || c == 0x03; });
    }
    return cancel;
}

transfer::CLink::eGot CPortLink::take(std::size_t size, int timeoutMs)
{

    // A fixed deadline, so the slices add up to timeoutMs: 250 ms are waited as about 100, 100 and
    // 50. The cancel is looked at before each slice, and even a time-out of 0 gets one Read.
    const long long deadline = nowMs() + timeoutMs;
    std::vector<char> buffer(size);
    for (;;)
    {
        if (cancelled())
            return eGotCancel;
        const long long left = deadline - nowMs();
        try
        {
            // Read returns once size bytes are there, or at the end of its slice with what came.
            const unsigned int n =
                m_port.Read(buffer.data(), static_cast<unsigned int>(size),
                            static_cast<int>(std::max<long long>(0, std::min<long long>(left, kSliceMs))));
            if (n > 0)
            {
                // The callers come here only when everything was handed out, so this empties the
                // buffer and keeps it from growing over a long transfer.
                m_sTaken.erase(0, m_uAt);
                m_uAt = 0;
                const std::size_t before = m_sTaken.size();
                m_sTaken.append(buffer.data(), n);
                // More behind it (a receiver's text before its start): taken in one go,
                // rather than a Read, and its pause, for each byte.
                if (n == size && !m_port.IsReadEmpty())
                {
                    char more[4096];
                    m_sTaken.append(more, m_port.Read(more, sizeof more, 0));
                }
                keepLast(m_sTaken.data() + before, m_sTaken.size() - before);
                return eGotByte;
            }
        }
        catch (const std::string&)
        {
            return eGotGone;
        }
        if (left <= 0)
            return eGotTimeOut;
    }
}

transfer::CLink::eGot CPortLink::Receive(unsigned char& byte, int timeoutMs)
{
    if (m_uAt == m_sTaken.size())
    {
        const eGot got = take(1, timeoutMs);
        if (got != eGotByte)
            return got;
    }
    byte = static_cast<unsigned char>(m_sTaken[m_uAt++]);
    return eGotByte;
}

std::size_t CPortLink::ReceiveSome(unsigned char* data, std::size_t size, int timeoutMs, eGot& got)
{
    std::size_t n = 0;
    got = eGotByte;
    while (n < size)
    {
        // The time-out starts anew with each take, so a slow block goes on as long as its pieces
        // keep coming. On a failure, n counts what was already copied.
        if (m_uAt == m_sTaken.size() && (got = take(size - n, timeoutMs)) != eGotByte)
            break;
        // take may have read beyond the block; the surplus stays in m_sTaken for the next call.
        const std::size_t part = std::min(size - n, m_sTaken.size() - m_uAt);
        std::copy_n(m_sTaken.data() + m_uAt, part, data + n);
        m_uAt += part;
        n += part;
    }
    return n;
}

void CPortLink::Purge()
{
    m_sTaken.clear();
    m_uAt = 0;
    try
    {
        // Until a look finds nothing: what was on its way when the far end stopped.
        char drop[4096];
        // Bounded, so a far end that never stops sending cannot hold the transfer here: at most
        // 100 reads of 4096 bytes.
        for (int look = 0; look < 100; ++look)
        {
            const unsigned int n = m_port.Read(drop, sizeof drop, 0);
            if (n == 0)
                break;
            keepLast(drop, n);
        }
    }
    catch (const std::string&)
    {
        // Gone: the next Receive says so.
    }
}

void CPortLink::NotOurs(unsigned char byte)
{
    constexpr std::size_t kMostKept = 1u << 20;
    // Trimmed from 2 MiB to 1 MiB at a time, so the costly erase at the front comes once per MiB
    // and not with each byte.
    if (m_sNotOurs.size() >= 2 * kMostKept)
        m_sNotOurs.erase(0, m_sNotOurs.size() - kMostKept);
    m_sNotOurs += static_cast<char>(byte);
}

void CPortLink::keepLast(const char* data, std::size_t size)
{
    m_sLast.append(data, size);
    // The same saving: 3100 bytes held and 150 more make 3250, over 3200, and the newest 200 stay.
    if (m_sLast.size() > 16 * kLastKept)
        m_sLast.erase(0, m_sLast.size() - kLastKept);
}

std::string CPortLink::LastBytes() const
{
    // Between trims m_sLast holds more than kLastKept, so the cut is made again here.
    return m_sLast.size() > kLastKept ? m_sLast.substr(m_sLast.size() - kLastKept) : m_sLast;
}

} // namespace sercat
