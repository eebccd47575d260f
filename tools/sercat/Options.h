// SPDX-License-Identifier: MIT
// sercat's command line.
#ifndef SERCAT_OPTIONS_H
#define SERCAT_OPTIONS_H

#include "cserialport/SerialPort.h"

#include <string>

namespace sercat
{

// Exit statuses; --help, the manual page and docs/sercat.md list them.
enum eExit
{
    eExitOk = 0,
    eExitFailure = 1,    // standard input or output failed, or no pseudo-terminal for --loopback
    eExitUsage = 2,      // unknown option, missing or malformed value, unknown parity word
    eExitBadSpeed = 3,   // a speed the port does not support
    eExitCannotOpen = 4, // the device cannot be opened, or is no character device
    eExitPortGone = 5    // the device went away during the session (without --reconnect)
};

// A modem line to set at the start: left alone, on or off.
enum eLineSetting
{
    eLineKeep,
    eLineOn,
    eLineOff
};

struct COptions
{
    std::string device;
    unsigned int baud = 115200;
    eParityBitStop parity = e8N1;
    bool rtscts = false;
    bool hex = false;
    int idleMs = 500;
    bool status = false;
    bool verbose = false;
    bool loopback = false;
    bool help = false;
    bool version = false;
    eLineSetting dtr = eLineKeep;
    eLineSetting rts = eLineKeep;
    bool timestamp = false;
    std::string logFile;
    bool echo = false;
    bool mapInLfToCrLf = false;  // received LF shown as CR LF
    bool mapOutCrToCrLf = false; // sent CR as CR LF
    bool mapOutLfToCrLf = false; // sent LF as CR LF
    bool reconnect = false;
};

// Parses argv into options (glibc's getopt_long: --baud=9600, -b9600, bundled short
// options and "--" all work); on a mistake returns false with a one-line message in error.
bool ParseOptions(int argc, char** argv, COptions& options, std::string& error);

const char* Usage();

// The speeds the port supports, as --help lists them.
extern const char kSpeeds[];

} // namespace sercat

#endif // SERCAT_OPTIONS_H
