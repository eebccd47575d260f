// SPDX-License-Identifier: MIT
#include "line/ModemLines.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>

namespace sercat
{

namespace
{

const char* lineName(int line)
{
    // Whatever is not TIOCM_DTR is named RTS, so callers pass one of these two bits alone.
    return line == TIOCM_DTR ? "DTR" : "RTS";
}

} // namespace

std::string DescribeLines(CSerialPort& port, const char* newline)
{
    int bits = 0;
    // One query stands for all six lines: where it fails, the library's answers are shown as not
    // available too.
    const bool known = ::ioctl(port.m_fd, TIOCMGET, &bits) == 0;
    auto driver = [&](const char* name, int bit) {
        return std::string(name) + ": " + (!known ? "not available" : (bits & bit) ? "on" : "off") + newline;
    };
    // The library answers false where it cannot ask: that is no "off".
    auto library = [&](const char* name, bool on) {
        return std::string(name) + ": " + (!known ? "not available" : on ? "on" : "off") + newline;
    };
    return library("CTS", port.IsBusy()) + driver("DSR", TIOCM_DSR) + driver("DCD", TIOCM_CAR) +
           library("RI", port.IsRngSet()) + driver("DTR", TIOCM_DTR) + driver("RTS", TIOCM_RTS);
}

bool SetLine(int fd, int line, bool on)
{
    // TIOCMBIS and TIOCMBIC touch only the bits given, so setting DTR leaves RTS as it is.
    return ::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line) == 0;
}

std::string ToggleLine(int fd, int line)
{
    int bits = 0;
    // A failed query skips SetLine, so errno belongs to the call that failed.
    if (::ioctl(fd, TIOCMGET, &bits) != 0 || !SetLine(fd, line, (bits & line) == 0))
        return std::string(lineName(line)) + ": not available (" + std::strerror(errno) + ")";
    // bits still holds the state from before the change: a clear bit means that the line is now
    // on.
    return std::string(lineName(line)) + ((bits & line) == 0 ? " on" : " off");
}

std::string PulseDtr(int fd)
{
    if (!SetLine(fd, TIOCM_DTR, false))
        return std::string("DTR: not available (") + std::strerror(errno) + ")";
    // The caller is blocked for this time; DTR stays off until the second SetLine.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    if (!SetLine(fd, TIOCM_DTR, true))
        return std::string("DTR: left off (") + std::strerror(errno) + ")";
    return "DTR pulsed: off for 250 ms";
}

std::string SendLineBreak(int fd)
{
    if (::tcsendbreak(fd, 0) != 0)
        return std::string("break: not sent (") + std::strerror(errno) + ")";
    return "break sent";
}

} // namespace sercat
