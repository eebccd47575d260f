// Operations on the device itself: Write, Flush, Drain, SendBreak and the two modem
// lines. Each holds the port lock for its whole use of the descriptor, so it runs
// between two cycles of the receive thread.
#include "cserialport/SerialPort.h"

#include "MutexLock.h"
#include "Readiness.h"
#include "SerialPortPrivate.h"
#include "Timing.h"

#include <cerrno>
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

} // namespace

void CSerialPort::Write(char* data, unsigned int count)
{
    using namespace cserialport;
    if (!m_bOpen)
        return;
    // A device that refused a write for good (a hung-up tty answers EIO) never comes
    // back. Not even the lock is taken, so a caller writing in a loop leaves the receive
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
            const ssize_t written = ::write(m_fd, data + accepted, count - accepted);
            if (written >= 0)
            {
                accepted += static_cast<unsigned int>(written);
            }
            else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            {
                m_pPrivate->m_bDeviceFailed = true; // nothing more can go out
                return;
            }
            now = MonotonicSeconds();
        }
        // A failed wait, a full queue or an interrupted write just ends this attempt.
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
    tcdrain(m_fd);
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
