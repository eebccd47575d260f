// SPDX-License-Identifier: MIT
// The modem lines: what the driver reports, and DTR and RTS set from sercat.
#ifndef SERCAT_MODEMLINES_H
#define SERCAT_MODEMLINES_H

#include "cserialport/SerialPort.h"

#include <string>

namespace sercat
{

// CTS, DSR, DCD, RI, DTR and RTS, one "NAME: on|off" line each, ended by newline. CTS and
// RI are the library's answers, the rest the driver's; all six are "not available" where
// the device cannot tell (a pseudo-terminal).
std::string DescribeLines(CSerialPort& port, const char* newline);

// Sets DTR or RTS (line: TIOCM_DTR or TIOCM_RTS). False with errno set when the device
// cannot.
bool SetLine(int fd, int line, bool on);

// Toggles the line and says what it is now, or why it cannot be changed.
std::string ToggleLine(int fd, int line);

// Drops DTR for 250 ms and raises it again (what resets many boards); says what it did.
std::string PulseDtr(int fd);

// Sends a real break on the line with tcsendbreak (what stops many bootloaders), unlike
// the library's SendBreak, which sends nothing; says what it did.
std::string SendLineBreak(int fd);

} // namespace sercat

#endif // SERCAT_MODEMLINES_H
