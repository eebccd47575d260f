// SPDX-License-Identifier: MIT
// cserialport: access to a serial (tty) device through one class.
//
// Using a port
//   Construct a CSerialPort, test m_bOpen, use the operations while it is true, destroy
//   the port. There is no reopening: another attempt is another port object.
//
// Errors
//   The constructor throws nothing of its own: a device that cannot be opened or set
//   up, and memory that runs out for the port's state, are logged and leave m_bOpen
//   false. Two exceptions pass through it, with nothing left behind (no thread, no open
//   descriptor, no state): std::bad_alloc after its first allocation, and whatever the
//   logger throws. On a port whose m_bOpen is false every operation returns at once,
//   touches nothing and gives the answer written beside it below.
//   Read() throws a std::string holding "port gone" once the device has died and the
//   bytes it delivered before have all been read; it is the only exception the
//   library throws of its own. The receive thread lets no exception out: a logger
//   that throws there costs that line and nothing else.
//
// Threads and locks
//   Each open port runs one receive thread. In cycles of about 10 ms it waits for input
//   on the device and moves what came into an in-memory input buffer; it holds both the
//   port lock and the buffer lock for the wait and releases them for 100 us between
//   cycles. On a dying device a cycle holds them about 10 ms (the wait ends at once, and a
//   10 ms pause follows each empty read: 101 cycles take about 1.05 s).
//   - The callers' lock makes the device operations (Write, Flush, Drain, SendBreak,
//     IsBusy, IsRngSet) run one after another, in the order they were called: two
//     Writes never interleave their bytes, a Flush never lands in the middle of a Write,
//     and a call waits only for the calls that were waiting before it (threads that
//     Write in a loop do not keep IsBusy waiting).
//   - The port lock is taken by those operations only around each call on the device
//     (and by Write for at most about 10 ms at a time), so each such call first waits for
//     the current receive cycle to end (up to about 10 ms), and the receive thread keeps
//     its cycles between them: input goes on arriving while a Write waits for room in
//     the output queue, and while Drain waits.
//   - The buffer lock guards the input buffer: Read and IsReadEmpty take it, briefly.
//     They never take the other two, so they go on while a Write runs.
//   Any thread may call any operation on an open port, from the end of its constructor
//   to the start of its destructor. The constructor and destructor take no lock. Do not
//   destroy a port while another thread still uses it.
//   Two ports on one device split its input between them: each byte goes to whichever
//   receive thread reads it first. A program keeps a device to itself with a lock of its
//   own on it, as sercat does (flock(m_fd, LOCK_EX | LOCK_NB)).
//   The input buffer has no limit: a port that nobody reads keeps what it receives. Its
//   memory comes from the system in 32 KiB slabs of its own, not from the malloc heap,
//   and goes back to the system as Read empties the buffer (one slab is kept for the
//   next bytes), unmapped after Read has released the buffer lock; the heap is never
//   trimmed, so reception and IsReadEmpty never wait on a trim, also where all threads
//   share one malloc arena. If memory runs out, the receive thread drops each chunk it
//   cannot store, logs once for each run of such chunks how many bytes were lost, and
//   goes on; with Linux's default overcommit, though, the kernel's
//   out-of-memory killer usually ends the process before an allocation fails.
//   After fork() the child must not use the parent's ports: it has no receive thread,
//   and a lock that one held at the fork stays held there (Read, IsReadEmpty and IsBusy
//   would hang). Deleting the parent's port in the child works: it closes the child's
//   copy of the descriptor and does nothing else: the output queue, which the parent
//   shares, is left alone (no wait for it, nothing discarded), and the port's private
//   state, a copy of memory the parent's threads may have been changing at the fork, is
//   neither freed nor joined nor destroyed (its memory goes with the child).
//   The descriptor is opened with O_CLOEXEC: programs the process starts with exec do
//   not inherit it. A caller that means to hand m_fd to a child clears FD_CLOEXEC.
//   Signals: a handler installed without SA_RESTART does not cut Read's 10 ms pauses
//   or the waits of Drain and the destructor short.
//
// A device that goes away
//   When the device is unplugged or hung up, the receive thread finds it dead after 101
//   empty reads in a row, each followed by the device's Sleep(10) (about 1 s with a
//   Sleep in milliseconds, as the library's own stand-in has), sets m_bPortGone and ends. Bytes received before
//   are still handed out by Read; after them Read throws "port gone". A Read already
//   waiting when the device dies waits out its time-out and returns what came; the
//   next call throws. The operations on the device still run and fail quietly: the first
//   Write that meets the dead device logs "CSerialPort::Write device failed %d" at level
//   1, and it and every later one return at once without sending; Flush, Drain and
//   SendBreak return after their waits for the locks (SendBreak still answers true),
//   IsBusy and IsRngSet answer false.
//   The port must still be destroyed.
//
// This header compiles as C++11.
#ifndef CSERIALPORT_SERIALPORT_H
#define CSERIALPORT_SERIALPORT_H

#include <atomic>
#include <string>

#if defined(__GNUC__)
#define CSERIALPORT_API __attribute__((visibility("default")))
#else
#define CSERIALPORT_API
#endif

// Line format: always 8 data bits and 1 stop bit; the value chooses the parity.
// Any other value is taken as e8N1.
enum eParityBitStop
{
    e8N1 = 0, // no parity
    e8E1 = 1, // even parity
    e8O1 = 2  // odd parity
};

class CSERIALPORT_API CSerialPort
{
public:
    // Opens and configures a tty device and starts its receive thread.
    //   name: "/dev/..." as it stands, otherwise taken as a node in /dev ("ttyS4").
    //   speed: 300, 1200, 2400, 4800, 9600, 19200, 38400, 57600 or 115200 bits/s.
    //   parity: see eParityBitStop; 8 data bits and 1 stop bit always.
    //   flowControl: true for hardware (RTS/CTS) flow control.
    // Success is m_bOpen; failures are logged. The device is opened non-blocking, so
    // the constructor does not wait for it; it runs "mknod" (and waits for it) only when
    // ttyS4 or ttyS5 cannot be opened at first.
    // Refused, with m_bOpen false and nothing opened: a name holding a zero byte. Refused
    // after the open, and closed again before anything is set or written: what is no
    // character device (a regular file, a FIFO, a block device), and a character device
    // that is no terminal (raw flash, /dev/mem, a watchdog, /dev/null). Opening some
    // devices has effects of its own before any check (a watchdog starts), so port
    // names belong in trusted configuration. A terminal whose driver refuses the line
    // settings is still used.
    CSerialPort(std::string name, unsigned int speed, eParityBitStop parity, bool flowControl);

    // Stops the receive thread (it ends its cycle first: up to about 10 ms), waits until
    // pending output has been sent, closes the device and frees the port's state.
    // The wait for output is Drain's, with Drain's bound: it lasts as long as bytes
    // leave, and gives up on a held line (flow control or XOFF held by the other end):
    // it then logs at level 1 "CSerialPort::~CSerialPort gave up: %d bytes not sent" and
    // discards what is left before it closes, so that the close does not wait on the
    // driver either. Output that still leaves is never discarded. In another process
    // than the one that opened the port (a child after fork) it neither waits for the
    // output nor discards it: it closes that process's descriptor. Takes no lock; no
    // other call on the port may be running. Also for a port whose m_bOpen is false: it
    // closes a device left open. Its last wait, for the bytes the device holds beyond its
    // queue, is Drain's too, with the same bound; a close after giving up may still wait
    // the driver's own closing time (closing_wait, 30 s by default) for a FIFO that CTS
    // holds.
    virtual ~CSerialPort();

    // True when no received byte is waiting, neither in the input buffer nor in the
    // device. The answer describes one moment. Does not block beyond the buffer lock
    // (up to one receive cycle). A dead device counts as having input (false), like the
    // end of a file. Not open: true.
    virtual bool IsReadEmpty();

    // True while the ring-indicator line is asserted; false when it is dropped or the
    // device cannot be asked (a pseudo-terminal, a dead device). Waits for a running
    // device operation and the receive cycle, then asks the driver once. Not open: false.
    virtual bool IsRngSet();

    // Waits up to timeout ms until count bytes have been received, then copies them,
    // oldest first, into buffer (room for count bytes) and removes them from the
    // input buffer; on time-out copies what came. Returns the number copied.
    // No terminating zero is added.
    // Blocking: the input buffer is looked at every 10 ms, so a call with timeout >= 0
    // takes at least 10 ms even when the bytes are already there, and may overrun
    // timeout by a last 10 ms look and the waits for the buffer lock (each up to one
    // receive cycle). A negative timeout does not wait.
    // Takes the buffer lock for each look and for the copy, never the port lock.
    // Several threads may read one port: each byte goes to exactly one of them.
    // Gone device, whatever the timeout: while bytes received before the death remain,
    // up to count of them are returned at once; after them every call logs and throws
    // std::string("port gone"). Otherwise a negative timeout returns 0 without copying.
    // A call already waiting when the device dies ends as usual. Not open: 0 at once.
    virtual unsigned int Read(char* buffer, unsigned int count, int timeout);

    // Sends count bytes from data, as far as the device takes them within a window of
    // about 3 s. Bytes not taken by then are dropped without notice: the call does not
    // tell how many went out. data is not changed (it is char*, not const char*, for
    // the sake of the binary interface).
    // Blocking: holds the callers' lock for its whole run, which ends when every byte
    // is taken, or once the window has passed: after at most about 6 s (a last wait for
    // the device may begin just before the window closes). Time spent waiting for the
    // lock counts against the window. The port lock is held only while it writes (at
    // most about 10 ms at a time); the receive thread goes on reading while it waits for
    // room, so input keeps arriving on a full-duplex line. Other device operations wait
    // for the Write to end: a caller that must not stall them waits for POLLOUT on m_fd
    // itself and writes what fits.
    // Dead device: returns at once and sends nothing. The first write that fails
    // because the device is gone (EIO on a hung-up tty, ENXIO or ENODEV from an
    // unplugged adapter) ends the call, is logged once for the port, and later calls
    // on the port return without taking the port lock. ENOMEM and ENOBUFS, a driver's
    // passing shortage, are waited out like a full output queue, within the window; any
    // other error (EFAULT for a count past the end of data) ends that call alone. A
    // full output queue or flow control holding output keeps the window. Not open:
    // returns at once.
    virtual void Write(char* data, unsigned int count);

    // Discards the driver's unsent output and its received input not yet moved into
    // the input buffer. Bytes already in the input buffer stay.
    // Waits for a running device operation (a Write) and the receive cycle, then makes
    // one call to the driver; a Drain that waits between its looks does not hold it up
    // (one in its last wait does, within that wait's bound). What it throws away counts as
    // unsent for a Drain that waits meanwhile. Gone device: the same, after the same
    // waits. Not open: returns at once.
    virtual void Flush();

    // Waits until the driver has sent its queued output; a signal does not end the
    // wait. It waits as long as bytes leave the queue, however slowly (4 KiB at 300 baud
    // take over two minutes), also while other threads' Writes add to it, and gives up
    // on a held line (flow control or XOFF held by the other end) once nothing has left
    // for the longer of 3 s and three times what the largest step seen, and at least
    // 128 bytes (a UART's FIFO), takes at the line's speed: 3 s at 2400 baud and above,
    // 12.8 s at 300 with 8N1 (14.1 s with parity). Bytes a Flush threw away have not
    // left. It then logs at level 1 "CSerialPort::Drain gave up: %d bytes not sent" with
    // what is left, and returns; the bytes stay queued (Flush gives them up).
    // Looks at the queue every 20 ms, each look an operation of its own: meanwhile the
    // receive thread reads, and Flush and other operations run. The look that finds the
    // queue empty also makes the last wait, for what the device holds beyond its queue (a
    // UART's FIFO, a USB adapter's buffer), under the same callers' hold, so no Write lands
    // between them; the receive thread reads meanwhile. That wait has the same bound,
    // however the line holds those bytes (with CTS flow control the driver's own wait has
    // none): given up, it logs the line above with at least 1 byte. Gone device: the same,
    // after the same waits. Not open: returns at once.
    virtual void Drain();

    // Sends nothing and returns true; the argument is not used. It still waits for both
    // locks, so it returns only after a running Write, Flush or receive cycle. Gone
    // device: the same, true after the wait for the locks. Not open: false at once.
    virtual bool SendBreak(int duration);

    // True while the clear-to-send line is asserted; false when it is dropped or the
    // device cannot be asked (a pseudo-terminal, a dead device). Waits for a running
    // device operation and the receive cycle, then asks the driver once. Not open: false.
    virtual bool IsBusy();

    // The port's private state; not part of the interface.
    class Private;

    // The data members are part of the binary interface: their order and types must
    // not change. Programs read m_bOpen and m_bPortGone; the others are the library's.
    int m_fd;                      // device descriptor, -1 when none is open
    bool m_bOpen;                  // true when the constructor succeeded
    Private* m_pPrivate;           // private state, owned by the port
    std::atomic<bool> m_bPortGone; // set by the receive thread once the device has died

    CSerialPort(const CSerialPort&) = delete;
    CSerialPort& operator=(const CSerialPort&) = delete;
};

#endif // CSERIALPORT_SERIALPORT_H
