// SPDX-License-Identifier: MIT
// CSerialPort::Private: the port's private state. Users of the library never include
// this header, and no program calls these members; yet the class is exported (and its
// members recorded in the ABI baseline) because the library this one replaces exports
// them: the device's programs and the checks that compare a library's symbol list with
// the one it replaces must find every symbol they found before. Its layout is free (no
// program sees it), its exported member functions are not.
#ifndef CSERIALPORT_SERIAL_SERIALPORTPRIVATE_H
#define CSERIALPORT_SERIAL_SERIALPORTPRIVATE_H

#include "cserialport/SerialPort.h"

#include "InputMemory.h"
#include "TicketLock.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <pthread.h>
#include <sys/types.h>

class CSERIALPORT_API CSerialPort::Private
{
public:
    explicit Private(CSerialPort* port);
    ~Private();

    // start: creates both locks and starts the receive thread; false only when the
    // thread cannot be created. !start: stops and joins the thread (also one that
    // ended by itself on a dead device) and destroys the locks; in a child after fork()
    // neither (the thread is the parent's). A request that finds the thread already in
    // the asked-for state changes nothing and answers true.
    bool receiveThread(bool start);

    // Body of the receive thread; arg is the Private. Always returns null.
    static void* receiveFunction(void* arg);

    pthread_mutex_t m_portMutex;   // serialises use of the descriptor
    pthread_mutex_t m_bufferMutex; // guards m_buffer
    pthread_t m_thread;
    std::atomic<bool> m_bRunning; // the receive loop runs while true
    // The input buffer's memory (declared first: it outlives the buffer), and the
    // received bytes, oldest at the front.
    cserialport::CInputMemory m_inputMemory;
    cserialport::CInputBuffer m_buffer;
    CSerialPort* m_pPort; // the owner, not owned

    // Consecutive empty reads of this port's device; the receive thread's alone.
    std::atomic<int> m_emptyReadCount;
    // Set by Write once a write failed because the device is gone (EIO on a hung-up
    // tty, ENXIO or ENODEV from an unplugged adapter); later Writes return at once.
    std::atomic<bool> m_bDeviceFailed;
    // Whether a thread was created and not yet joined, and whether the locks exist.
    // Touched only by the start and stop requests, which come from one thread.
    bool m_bThreadJoinable;
    bool m_bLocksExist;

    // The callers' lock: a device operation (Write, Flush, Drain's steps, SendBreak,
    // IsBusy, IsRngSet) holds it for its whole run, so callers' operations still run one
    // after another, in the order they came, while the port lock is taken only around
    // each system call on the descriptor. The receive thread never takes it: its cycles
    // go on between a caller's calls, and while a Write waits for room. Created and
    // destroyed with the other two; taken before the port lock.
    cserialport::CTicketLock m_callerLock;
    // The largest the input buffer was seen by Read since it was last empty; guarded by
    // the buffer lock. A buffer that grew past a burst's size is replaced once Read
    // empties it: the map of its blocks, sized for the burst, goes with it.
    std::size_t m_uBufferPeak;
    // Bytes Write has handed the driver since the port opened, and bytes Flush has
    // thrown away from its output queue, both guarded by the callers' lock: Drain tells
    // from them whether bytes left a queue that Writes fill and Flush empties.
    std::int64_t m_iAccepted;
    std::int64_t m_iDiscarded;
    // The process that opened the port. Its copy in a child after fork() leaves the
    // device's output alone: the queue is the parent's as much as the child's.
    pid_t m_opener;

    Private(const Private&) = delete;
    Private& operator=(const Private&) = delete;
};

#endif // CSERIALPORT_SERIAL_SERIALPORTPRIVATE_H
