// sercat's command line.
#ifndef SERCAT_OPTIONS_H
#define SERCAT_OPTIONS_H

#include "cserialport/SerialPort.h"

#include <string>

namespace sercat
{

// Exit statuses; --help and the README list them.
enum eExit
{
    eExitOk = 0,
    eExitFailure = 1,    // standard input or output failed, or no pseudo-terminal for --loopback
    eExitUsage = 2,      // unknown option, missing or malformed value, unknown parity word
    eExitBadSpeed = 3,   // a speed the port does not support
    eExitCannotOpen = 4, // the device cannot be opened
    eExitPortGone = 5    // the device went away during the session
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
};

// Parses argv into options; on a mistake returns false with a message in error.
bool ParseOptions(int argc, char** argv, COptions& options, std::string& error);

const char* Usage();

} // namespace sercat

#endif // SERCAT_OPTIONS_H
