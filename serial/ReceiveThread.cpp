// SPDX-License-Identifier: MIT
// The receive thread: moves the device's input into the port's buffer and declares
// the device dead when it keeps reading end-of-file.
#include "SerialPortPrivate.h"

#include "MutexLock.h"
#include "Readiness.h"
#include "Timing.h"
#include "logging/Log.h"

#include "kest/Logger.h"

#include <climits>
#include <new>
#include <poll.h>
#include <unistd.h>

using cserialport::CMutexLock;
using cserialport::GetLogger;

CSerialPort::Private::Private(CSerialPort* port)
    : m_portMutex(), m_bufferMutex(), m_thread(), m_bRunning(false),
      m_buffer(cserialport::CInputAllocator<char>(&m_inputMemory)), m_pPort(port), m_emptyReadCount(0),
      m_bDeviceFailed(false), m_bThreadJoinable(false), m_bLocksExist(false), m_uBufferPeak(0), m_iAccepted(0),
      m_iDiscarded(0), m_opener(::getpid())
{
}

CSerialPort::Private::~Private() = default;

bool CSerialPort::Private::receiveThread(bool start)
{
    if (!start)
    {
        m_bRunning = false;
        // In a child after fork() the receive thread is the parent's: there is none to
        // join here, and a lock it held at the fork stays held in this copy, so the locks
        // are left as they are (they go with the private state's memory).
        if (m_opener != ::getpid())
        {
            m_bThreadJoinable = false;
            m_bLocksExist = false;
            return true;
        }
        // A thread that ended by itself on a dead device has already cleared
        // m_bRunning; it is joined here all the same, and its locks destroyed.
        if (m_bThreadJoinable)
        {
            pthread_join(m_thread, nullptr);
            m_bThreadJoinable = false;
        }
        if (m_bLocksExist)
        {
            pthread_mutex_destroy(&m_portMutex);
            pthread_mutex_destroy(&m_bufferMutex);
            m_callerLock.Destroy();
            m_bLocksExist = false;
        }
        return true;
    }

    if (m_bRunning)
        return true;
    if (m_bThreadJoinable)
    {
        pthread_join(m_thread, nullptr); // ended by itself; reclaim before a new start
        m_bThreadJoinable = false;
    }
    m_bRunning = true;
    if (!m_bLocksExist)
    {
        pthread_mutex_init(&m_portMutex, nullptr);
        pthread_mutex_init(&m_bufferMutex, nullptr);
        m_callerLock.Create();
        m_bLocksExist = true;
    }
    if (pthread_create(&m_thread, nullptr, &Private::receiveFunction, this) != 0)
    {
        m_bRunning = false;
        return false;
    }
    m_bThreadJoinable = true;
    return true;
}

namespace
{

// Bytes dropped because the input buffer could not grow, since the last chunk that was
// stored. Reported once for each run of failed chunks, when the run ends (memory is
// back, or the thread ends), so that a long shortage writes one line, not thousands.
class CDroppedBytes
{
public:
    void Add(ssize_t bytes)
    {
        const unsigned long long total = static_cast<unsigned long long>(m_uBytes) + static_cast<std::size_t>(bytes);
        m_uBytes = total > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(total);
        m_bInRun = true;
    }
    void EndRun()
    {
        if (!m_bInRun)
            return;
        const unsigned int bytes = m_uBytes;
        cserialport::LogOrDrop([bytes] {
            cserialport::GetLogger()->Log(cserialport::eLogFailure,
                                          "CSerialPort::Private::receiveFunction out of memory, %u bytes dropped",
                                          bytes);
        });
        m_uBytes = 0;
        m_bInRun = false;
    }

private:
    unsigned int m_uBytes = 0;
    bool m_bInRun = false;
};

// One cycle of the receive loop. Returns false when the device has died; both locks
// are released by then.
bool receiveCycle(CSerialPort::Private& state, char (&chunk)[cserialport::kReceiveChunk], CDroppedBytes& dropped)
{
    using namespace cserialport;
    const int fd = state.m_pPort->m_fd;
    struct pollfd wait = {fd, POLLIN, 0};

    // Both locks are held across the wait, the read and, after an empty read, the 10 ms
    // pause. That looks wasteful and is not to be "fixed":
    // - The port lock makes a cycle one step on the descriptor: a caller's Flush or Write
    //   lands between two cycles, never between this thread's wait and its read.
    // - The buffer lock keeps a chunk in flight invisible: IsReadEmpty looks at the buffer
    //   and then the device, and would answer "empty" for bytes that this thread has
    //   read but not yet stored. Read's bound of one cycle per look is the same promise.
    // - The pause after an empty read (a dead device reads end-of-file at once) keeps the
    //   thread from spinning, and with the locks held the 101 empty reads that declare the
    //   device dead come one after another, about 1 s, whatever callers do meanwhile.
    CMutexLock portLock(state.m_portMutex);
    CMutexLock bufferLock(state.m_bufferMutex);

    ssize_t result = -1;
    int ready = ::poll(&wait, 1, kReceiveWaitMs);
    if (ready < 1 || !IsReadable(wait.revents))
    {
        state.m_emptyReadCount = 0;
    }
    else
    {
        result = ::read(fd, chunk, kReceiveChunk);
        if (result == 0)
        {
            ++state.m_emptyReadCount;
            Sleep(kEmptyReadPauseMs);
            if (state.m_emptyReadCount > kEmptyReadsBeforeDeath)
            {
                dropped.EndRun();
                LogOrDrop([] { GetLogger()->Log(eLogFailure, "CSerialPort::Private::receiveFunction PORT DIED"); });
                state.m_pPort->m_bPortGone = true;
                portLock.Unlock();
                bufferLock.Unlock();
                return false;
            }
        }
        else
        {
            state.m_emptyReadCount = 0;
        }
    }
    portLock.Unlock();
    bool stored = false;
    if (result >= 1 && result <= static_cast<ssize_t>(kReceiveChunk))
    {
        // The buffer has no limit, so a program that never reads can exhaust memory.
        // The chunk is then lost whole (a deque grown at its end is left as it was) and
        // the thread goes on: the program lives, and later input arrives once memory is back.
        try
        {
            state.m_buffer.insert(state.m_buffer.end(), chunk, chunk + result);
            stored = true;
        }
        catch (const std::bad_alloc&)
        {
            dropped.Add(result);
        }
    }
    bufferLock.Unlock();
    if (stored)
        dropped.EndRun();
    ::usleep(kReceivePauseUs);
    return true;
}

} // namespace

void* CSerialPort::Private::receiveFunction(void* arg)
{
    using namespace cserialport;
    // No exception leaves this thread: a logger that throws loses its line (LogOrDrop),
    // and a buffer that cannot grow loses its chunk (receiveCycle).
    LogOrDrop([] {
        GetLogger()->Log(eLogThread, "PIDLOG %d start CSerialPort::Private::receiveFunction",
                         static_cast<int>(::getpid()));
    });

    Private* state = static_cast<Private*>(arg);
    if (state == nullptr || state->m_pPort == nullptr)
        return nullptr;

    char chunk[kReceiveChunk];
    CDroppedBytes dropped;
    while (state->m_bRunning)
    {
        if (!receiveCycle(*state, chunk, dropped))
        {
            // Last touch of the port and its state: the owner may free them from here on.
            state->m_bRunning = false;
            pthread_exit(nullptr);
        }
    }
    dropped.EndRun();
    LogOrDrop([] {
        GetLogger()->Log(eLogThread, "PIDLOG %d stop CSerialPort::Private::receiveFunction",
                         static_cast<int>(::getpid()));
    });
    pthread_exit(nullptr);
}
