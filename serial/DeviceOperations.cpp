// SPDX-License-Identifier: MIT
// Operations on the device itself: Write, Flush, Drain, SendBreak and the two modem
// lines. Each holds the callers' lock for its whole run, so callers' operations run one
// after another, in the order they came (two Writes never interleave their bytes, a
// Flush never lands in the middle of a Write, a caller that writes in a loop does not
// keep the others waiting), and the port lock only around each system call on the descriptor,
// so the receive thread keeps its cycles between them and while a Write waits for room.
#include "cserialport/SerialPort.h"

#include "MutexLock.h"
#include "OutputQueue.h"
#include "Readiness.h"
#include "SerialPortPrivate.h"
#include "TicketLock.h"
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
using cserialport::CTicketHold;

namespace
{

// Reads one modem-status bit; false when the status cannot be read.
bool modemLine(CSerialPort& port, int bit)
{
    CTicketHold callers(port.m_pPrivate->m_callerLock);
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
    CTicketHold callers(m_pPrivate->m_callerLock);
    unsigned int accepted = 0;
    for (;;)
    {
        // The wait for room holds the callers' lock alone: the receive thread goes on
        // moving input meanwhile, which a full-duplex line needs (a wait lasts up to 3 s,
        // and a UART's input that the driver cannot hold is lost).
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
            ssize_t written = -1;
            int error = 0;
            {
                // One hold of the port lock goes on writing while the device makes room
                // within kWriteHoldUs: a fast device is not held to one write per receive
                // cycle, and the receive thread still gets a cycle between two holds.
                CMutexLock lock(m_pPrivate->m_portMutex);
                const std::int64_t held = MonotonicMicroseconds();
                for (;;)
                {
                    // write() takes at most SSIZE_MAX bytes: more is EINVAL on a 32-bit target.
                    const std::size_t offer = std::min<std::size_t>(count - accepted, SSIZE_MAX);
                    written = ::write(m_fd, data + accepted, offer);
                    error = errno;
                    if (written <= 0)
                        break;
                    accepted += static_cast<unsigned int>(written);
                    m_pPrivate->m_iAccepted += written;
                    const std::int64_t left = held + kWriteHoldUs - MonotonicMicroseconds();
                    if (accepted >= count || left <= 0 || MonotonicSeconds() - start >= kWriteWindowSeconds)
                        break;
                    struct pollfd room = {m_fd, POLLOUT, 0};
                    if (::poll(&room, 1, static_cast<int>((left + 999) / 1000)) != 1 || !IsWritable(room.revents))
                        break;
                }
            }
            if (written < 0)
            {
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
    CTicketHold callers(m_pPrivate->m_callerLock);
    CMutexLock lock(m_pPrivate->m_portMutex);
    // What the queue held is counted as thrown away, not as sent: a Drain that waits
    // meanwhile must not take an emptied queue for a moving line.
    int queued = 0;
    if (::ioctl(m_fd, TIOCOUTQ, &queued) == 0 && queued > 0)
        m_pPrivate->m_iDiscarded += queued;
    tcflush(m_fd, TCIOFLUSH);
}

namespace
{

// Drain's look: each an operation of its own, under the callers' lock and the port lock.
// The look that finds the queue empty makes the last wait under the same callers' hold,
// so no Write lands between the two, but without the port lock: the receive thread goes
// on reading while the device sends its last bytes, or while the line holds them.
class CDrainLooker final : public cserialport::COutputLooker
{
public:
    explicit CDrainLooker(CSerialPort& port) : m_rPort(port) {}

    cserialport::eOutputState Look(cserialport::COutputLook& look, std::int64_t boundUs) override
    {
        using namespace cserialport;
        CSerialPort::Private& state = *m_rPort.m_pPrivate;
        CTicketHold callers(state.m_callerLock);
        CMutexLock lock(state.m_portMutex);
        LookAtOutputQueue(m_rPort.m_fd, state.m_iAccepted, state.m_iDiscarded, look);
        if (look.m_iQueued > 0)
            return eOutputQueued;
        lock.Unlock();
        return WaitForTransmitterAfter(m_rPort.m_fd, look, boundUs);
    }

private:
    CSerialPort& m_rPort;
};

} // namespace

void CSerialPort::Drain()
{
    using namespace cserialport;
    if (!m_bOpen)
        return;
    // Between two looks the receive thread reads, and a Flush (the remedy for a held
    // line) or a Write can run.
    CDrainLooker looker(*this);
    const std::int64_t left = WaitForOutputQueue(looker);
    if (left > 0)
        GetLogger()->Log(eLogFailure, "CSerialPort::Drain gave up: %d bytes not sent", static_cast<int>(left));
}

bool CSerialPort::SendBreak(int /*duration*/)
{
    if (!m_bOpen)
        return false;
    // Sends nothing; it still waits for a running operation or receive cycle.
    CTicketHold callers(m_pPrivate->m_callerLock);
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
