// SPDX-License-Identifier: MIT
// The device sercat works on, as everything above it sees it: its bytes, moved the way
// CSerialPort moves them, and its line. A local device (line/LocalDevice.h) is a
// CSerialPort and its descriptor; a port on another machine (remote/) is a connection to
// the server that shares it. Nothing above this knows which one it has.
#ifndef SERCAT_LINE_DEVICE_H
#define SERCAT_LINE_DEVICE_H

#include "line/LineSettings.h"

#include <cstddef>
#include <string>

namespace sercat
{

// A modem line to set at the start: left alone, on or off.
enum eLineSetting
{
    eLineKeep,
    eLineOn,
    eLineOff
};

// What a port is opened with, and opened again with when it comes back: the line as it
// is in effect then.
struct CPortSetup
{
    std::string device; // as the user typed it: the messages name it so
    unsigned int baud = 115200;
    CFraming framing;
    eFlow flow = eFlowNone;
    eLineSetting dtr = eLineKeep;
    eLineSetting rts = eLineKeep;
    bool lock = true; // an exclusive flock on the device
};

class CDevice
{
public:
    virtual ~CDevice() = default;

    // Its bytes. Polled for POLLOUT: room for a Write; POLLHUP: the device hung up.
    virtual int OutputFd() const = 0;
    // Polled for POLLIN by the reader: what came may be there (or the device's end).
    virtual int InputFd() const = 0;
    // Hands the bytes over; what cannot be placed within the device's window is lost, as
    // CSerialPort::Write loses it, so the callers write only what there is room for.
    virtual void Write(const char* data, unsigned int size) = 0;
    // Up to size bytes, waiting up to timeoutMs for all of them (0: what is there). Throws
    // a std::string once the device is gone and what it sent has all been taken.
    virtual unsigned int Read(char* data, unsigned int size, int timeoutMs) = 0;
    virtual bool IsReadEmpty() = 0;
    // The device went away for good.
    virtual bool Gone() const = 0;
    // What was handed over and has not left yet (the driver's output queue, or what the
    // connection still holds); 0 when it cannot tell.
    virtual std::size_t OutputQueued() const = 0;
    // What was handed over and has not left is thrown away (it would hold up the close).
    virtual void Flush() = 0;

    // Its line. Each change is false with the reason when it was refused, or another
    // setting took its place.
    virtual bool SetSpeed(unsigned int baud, std::string& reason) = 0;
    // The speed in effect, in bits/s; 0 when the device cannot tell.
    virtual unsigned long SpeedNow() const = 0;
    virtual bool SetSettings(const CFraming& framing, eFlow flow, std::string& reason) = 0;
    // The framing and flow control in effect; false when the device cannot tell.
    virtual bool SettingsNow(CFraming& framing, eFlow& flow) const = 0;
    // "115200 8N1, flow control none".
    virtual std::string Described() const = 0;
    // CTS, DSR, DCD, RI, DTR and RTS, one "NAME: on|off|not available" line each.
    virtual std::string LinesDescribed(const char* newline) const = 0;
    // A real break, a DTR pulse, DTR or RTS (TIOCM_DTR, TIOCM_RTS) toggled: what was
    // done, in words.
    virtual std::string SendBreak() = 0;
    virtual std::string PulseDtr() = 0;
    virtual std::string Toggle(int line) = 0;
    // DTR or RTS set; false when the device cannot.
    virtual bool SetModemLine(int line, bool on) = 0;
    enum eBreak
    {
        eBreakDone,   // held, or ended
        eBreakOnce,   // it cannot be held: one of the device's own length went out
        eBreakRefused // nothing was done
    };
    virtual eBreak HoldBreak(bool on) = 0;
    // TIOCM_* bits; false where the device cannot tell (a pty).
    virtual bool ModemBits(int& bits) const = 0;
    // Throws away what was received, what waits to be sent, or both.
    virtual void Purge(bool received, bool sent) = 0;
};

} // namespace sercat

#endif // SERCAT_LINE_DEVICE_H
