// cserialport: access to a serial (tty) device through one class.
//
// Error model
//   The constructor never throws for device or memory problems: it logs what went
//   wrong and leaves m_bOpen false. Test m_bOpen after construction; on a port whose
//   m_bOpen is false every operation returns at once and does nothing.
//   Read() throws a std::string holding "port gone" once the device has died and the
//   bytes it delivered before have all been read. Nothing else throws of its own.
//
// Threads
//   Each open port runs one receive thread that moves the device's input into an
//   in-memory buffer. Any thread may call any operation on an open port at any time
//   between the end of its constructor and the start of its destructor; calls that
//   use the device (Write, Flush, Drain, SendBreak, IsBusy, IsRngSet) run one after
//   another. Do not destroy a port while another thread is still using it.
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
    //   flowControl: true for hardware (RTS/CTS) flow control.
    // Success is m_bOpen; failures are logged.
    CSerialPort(std::string name, unsigned int speed, eParityBitStop parity, bool flowControl);

    // Stops the receive thread, waits until pending output has been sent (no time
    // limit), closes the device.
    virtual ~CSerialPort();

    // True when no received byte is waiting, neither in the buffer nor in the device.
    virtual bool IsReadEmpty();

    // True while the ring-indicator line is asserted; false when it is dropped or the
    // device cannot be asked.
    virtual bool IsRngSet();

    // Waits up to timeout ms until count bytes have been received, then copies them,
    // oldest first, into buffer (room for count bytes); on time-out copies what came.
    // Returns the number copied. Received bytes are looked for every 10 ms, so a call
    // with timeout >= 0 takes at least 10 ms even when the bytes are already there;
    // a negative timeout returns 0 at once. No terminating zero is added.
    // Throws std::string("port gone") once the device has died and its last
    // received bytes have been handed out.
    virtual unsigned int Read(char* buffer, unsigned int count, int timeout);

    // Sends count bytes from data, as far as the device takes them within a window of
    // about 3 s (up to about 6 s in all). Bytes not taken by then are dropped without
    // notice: the call does not tell how many went out.
    virtual void Write(char* data, unsigned int count);

    // Discards the driver's unsent output and its received input not yet moved into
    // the buffer. Bytes already in the buffer stay.
    virtual void Flush();

    // Waits, without a time limit, until the driver has sent its queued output.
    virtual void Drain();

    // Sends nothing and always returns true; the argument is not used.
    virtual bool SendBreak(int duration);

    // True while the clear-to-send line is asserted; false when it is dropped or the
    // device cannot be asked.
    virtual bool IsBusy();

    // The port's private state; not part of the interface.
    class Private;

    int m_fd;                      // device descriptor, -1 when none is open
    bool m_bOpen;                  // true when the constructor succeeded
    Private* m_pPrivate;           // private state, owned by the port
    std::atomic<bool> m_bPortGone; // set once the device has died

    CSerialPort(const CSerialPort&) = delete;
    CSerialPort& operator=(const CSerialPort&) = delete;
};

#endif // CSERIALPORT_SERIALPORT_H
