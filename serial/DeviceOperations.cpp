// SPDX-License-Identifier: MIT
// Operations on the device itself: Write, Flush, Drain, SendBreak and the two modem
// lines. Each holds the port lock for its whole use of the descriptor, so it runs
// between two cycles of the receive thread.
#include "cserialport/SerialPort.h"

#include "MutexLock.h"
#include "Readiness.h"
#include "SerialPortPrivate.h"
#include "Timing.h"
#include "logging/Log.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

using cserialport::CMutexLock;

namespace
{

// Reads one modem-status bit; false when the status cannot be read.
bool modemLine(CSerialPort& port, int bit)
{
    CMutexLock lock(port.m_pPrivate->m_portMutex);
    int status = 0;
    if (::ioctl(port.m_fd, TIOCMGET, &status) == -1)
        return false;
    return (status & bit) != 0;
}

// What a failed write says about the device. A hung-up tty answers EIO, an unplugged
// USB adapter ENXIO or ENODEV: nothing will go out again. ENOMEM and ENOBUFS are a
// driver's passing shortage, a queue that is full for now. Anything else (a count past
// the caller's buffer, say) ends the call that met it and leaves the port as it was.
enum eWriteFailure
{
    eWriteRetry,
    eWriteShortage,
    eWriteDeviceGone,
    eWriteCallFailed
};

eWriteFailure classifyWriteError(int error)
{
    switch (error)
    {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINTR: return eWriteRetry;
    case ENOMEM:
    case ENOBUFS: return eWriteShortage;
    case EIO:
    case ENXIO:
    case ENODEV: return eWriteDeviceGone;
    default: return eWriteCallFailed;
    }
}

} // namespace

void CSerialPort::Write(char* data, unsigned int count)
{
    using namespace cserialport;
    if (!m_bOpen)
        return;
    // A device that has gone (a hung-up tty, an unplugged adapter) never comes back.
    // Not even the lock is taken, so a caller writing in a loop leaves the receive
    // thread its cycles, and it can find the device dead.
    if (m_pPrivate->m_bDeviceFailed)
        return;
    // The window starts before the lock is taken: waiting for the lock counts against it.
    const long start = MonotonicSeconds();
    CMutexLock lock(m_pPrivate->m_portMutex);
    unsigned int accepted = 0;
    for (;;)
    {
        struct pollfd wait = {m_fd, POLLOUT, 0};
        const int ready = ::poll(&wait, 1, kWriteWaitMs);
        long now = MonotonicSeconds();
        if (ready == 0)
        {
            if (now - start < kWriteWindowSeconds)
                continue;
            return;
        }
        if (ready > 0 && IsWritable(wait.revents))
        {
            // write() takes at most SSIZE_MAX bytes: more is EINVAL on a 32-bit target.
            const std::size_t offer = std::min<std::size_t>(count - accepted, SSIZE_MAX);
            const ssize_t written = ::write(m_fd, data + accepted, offer);
            if (written >= 0)
            {
                accepted += static_cast<unsigned int>(written);
            }
            else
            {
                const int error = errno;
                switch (classifyWriteError(error))
                {
                case eWriteRetry: break;
                case eWriteShortage: ::usleep(kWriteShortagePauseUs); break;
                case eWriteDeviceGone:
                    // Said once per port, also when two callers meet the failure.
                    if (!m_pPrivate->m_bDeviceFailed.exchange(true))
                        GetLogger()->Log(eLogFailure, "CSerialPort::Write device failed %d", error);
                    return;
                case eWriteCallFailed: return;
                }
            }
            now = MonotonicSeconds();
        }
        // A failed wait, a full queue, a shortage or an interrupted write just ends this attempt.
        if (accepted >= count || now - start >= kWriteWindowSeconds)
            return;
    }
}

void CSerialPort::Flush()
{
    if (!m_bOpen)
        return;
    CMutexLock lock(m_pPrivate->m_portMutex);
    tcflush(m_fd, TCIOFLUSH);
}

void CSerialPort::Drain()
{
    if (!m_bOpen)
        return;
    CMutexLock lock(m_pPrivate->m_portMutex);
    cserialport::DrainOutput(m_fd);
}

bool CSerialPort::SendBreak(int /*duration*/)
{
    if (!m_bOpen)
        return false;
    // Sends nothing; it still waits for a running Write, Drain or receive cycle.
    CMutexLock lock(m_pPrivate->m_portMutex);
    return true;
}

bool CSerialPort::IsBusy()
{
    if (!m_bOpen)
        return false;
    return modemLine(*this, TIOCM_CTS);
}

bool CSerialPort::IsRngSet()
{
    if (!m_bOpen)
        return false;
    return modemLine(*this, TIOCM_RNG);
}
