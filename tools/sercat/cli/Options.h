// SPDX-License-Identifier: MIT
// sercat's command line.
#ifndef SERCAT_OPTIONS_H
#define SERCAT_OPTIONS_H

#include "base/ExitStatus.h"
#include "line/Device.h"
#include "transfer/FileTransfer.h"

#include "cserialport/SerialPort.h"

#include <map>
#include <string>
#include <vector>

namespace sercat
{

// A script's step on the command line (--expect, --send, ...: the step's word, its value
// and a transfer's files), or a script file (step "script", the file's path as value).
struct CStepOption
{
    std::string step;
    std::string value;
    std::vector<std::string> files;
};

struct COptions
{
    std::string device;
    unsigned int baud = 115200;
    CFraming framing;          // --framing, --parity: 8N1 unless asked
    eFlow flow = eFlowNone;    // --flow, --rtscts
    bool framingGiven = false; // --framing or --parity came (for the conflicts)
    bool hex = false;
    int idleMs = 500;
    int exitAfterMs = -1; // end after this long without traffic either way; -1: never
    bool status = false;
    bool list = false;
    bool verbose = false;
    bool quiet = false; // sercat's notices and progress lines not shown, only failures
    bool loopback = false;
    bool help = false;
    bool version = false;
    eLineSetting dtr = eLineKeep;
    eLineSetting rts = eLineKeep;
    bool timestamp = false;
    std::string logFile;
    bool logTimestamps = false; // the log's lines stamped too
    bool echo = false;
    char escape = 0x1d;          // the escape key's byte: Ctrl-] unless --escape
    bool mapInLfToCrLf = false;  // received LF shown as CR LF
    bool mapInCrToLf = false;    // received CR shown as LF
    bool mapInIgnoreCr = false;  // received CR not shown
    bool mapOutCrToCrLf = false; // sent CR as CR LF
    bool mapOutLfToCrLf = false; // sent LF as CR LF
    bool mapOutDelToBs = false;  // sent DEL as BS
    bool mapOutBsToDel = false;  // sent BS as DEL
    bool reconnect = false;
    bool wait = false; // wait for the device at the start (also with --reconnect)
    bool lock = true;  // take an exclusive flock on the device
    eTransferMode transfer = eTransferNone;
    std::vector<std::string> sendFiles;       // --xmodem FILE, --ymodem FILE...
    std::string receiveTarget;                // --receive-xmodem FILE, --receive-ymodem DIR
    bool overwrite = false;                   // received files may replace existing ones
    bool keepPartial = false;                 // a failed receive keeps what came of its file
    unsigned int blockSize = 1024;            // --block-size: 1024 or 128
    unsigned long long maxSize = 64ULL << 20; // --max-size: the most one received file may hold
    int charDelayMs = 0;                      // --char-delay: a pause after each byte sent
    int lineDelayMs = 0;                      // --line-delay: a pause after each line feed sent
    // The script, in the order given; the transfers' options are among its steps when
    // there is one, and run on their own (transfer, sendFiles, receiveTarget) otherwise.
    std::vector<CStepOption> steps;
    std::map<std::string, std::string> values; // --set NAME=VALUE, for every script
    bool exitAfterScript = false;              // a session on a terminal ends with its script
    // --listen, --listen-raw: the port shared over the network ([ADDRESS:]PORT); empty: not.
    std::string listen;
    bool listenRaw = false;
    unsigned int listenClients = 4;
};

// Parses argv into options (glibc's getopt_long: --baud=9600, -b9600, bundled short
// options, unambiguous abbreviations and "--" all work); on a mistake returns false with
// a one-line message in error.
bool ParseOptions(int argc, char** argv, COptions& options, std::string& error);

const char* Usage();

} // namespace sercat

#endif // SERCAT_OPTIONS_H
