// SPDX-License-Identifier: MIT
// The modem lines: what the driver reports, and DTR and RTS set from sercat.
#ifndef SERCAT_LINES_H
#define SERCAT_LINES_H

#include "cserialport/SerialPort.h"

#include <string>

namespace sercat
{

// CTS, DSR, DCD, RI, DTR and RTS, one "NAME: on|off" line each, ended by newline. CTS and
// RI are the library's answers; the rest come from the driver, or are "not available"
// where the device cannot tell (a pseudo-terminal).
std::string DescribeLines(CSerialPort& port, const char* newline);

// Sets DTR or RTS (line: TIOCM_DTR or TIOCM_RTS). False with errno set when the device
// cannot.
bool SetLine(int fd, int line, bool on);

// Toggles the line and says what it is now, or why it cannot be changed.
std::string ToggleLine(int fd, int line);

} // namespace sercat

#endif // SERCAT_LINES_H
