// SPDX-License-Identifier: MIT
#include "Options.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <strings.h>

namespace sercat
{

const char kSpeeds[] = "300 1200 2400 4800 9600 19200 38400 57600 115200";

namespace
{

bool parseNumber(const char* text, long low, long high, long& value)
{
    if (text == nullptr || *text == '\0')
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text, &end, 10);
    return errno == 0 && *end == '\0' && value >= low && value <= high;
}

bool parseOnOff(const char* text, eLineSetting& setting)
{
    if (strcasecmp(text, "on") == 0)
        setting = eLineOn;
    else if (strcasecmp(text, "off") == 0)
        setting = eLineOff;
    else
        return false;
    return true;
}

// A comma-separated list of conversions.
bool parseMap(const char* text, COptions& options, std::string& error)
{
    std::string list = text;
    std::size_t at = 0;
    while (at <= list.size())
    {
        std::size_t comma = list.find(',', at);
        const std::string word = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        if (word == "in-lf-crlf")
            options.mapInLfToCrLf = true;
        else if (word == "out-cr-crlf")
            options.mapOutCrToCrLf = true;
        else if (word == "out-lf-crlf")
            options.mapOutLfToCrLf = true;
        else
        {
            error = "unknown conversion '" + word + "': use in-lf-crlf, out-cr-crlf or out-lf-crlf";
            return false;
        }
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }
    return true;
}

enum eLongOnly
{
    eOptRtscts = 256,
    eOptIdle,
    eOptStatus,
    eOptLoopback,
    eOptVersion,
    eOptDtr,
    eOptRts,
    eOptTimestamp,
    eOptLog,
    eOptEcho,
    eOptMap,
    eOptReconnect
};

const struct option kLongOptions[] = {{"baud", required_argument, nullptr, 'b'},
                                      {"parity", required_argument, nullptr, 'p'},
                                      {"rtscts", no_argument, nullptr, eOptRtscts},
                                      {"hex", no_argument, nullptr, 'x'},
                                      {"idle", required_argument, nullptr, eOptIdle},
                                      {"status", no_argument, nullptr, eOptStatus},
                                      {"loopback", no_argument, nullptr, eOptLoopback},
                                      {"verbose", no_argument, nullptr, 'v'},
                                      {"help", no_argument, nullptr, 'h'},
                                      {"version", no_argument, nullptr, eOptVersion},
                                      {"dtr", required_argument, nullptr, eOptDtr},
                                      {"rts", required_argument, nullptr, eOptRts},
                                      {"timestamp", no_argument, nullptr, eOptTimestamp},
                                      {"log", required_argument, nullptr, eOptLog},
                                      {"echo", no_argument, nullptr, eOptEcho},
                                      {"map", required_argument, nullptr, eOptMap},
                                      {"reconnect", no_argument, nullptr, eOptReconnect},
                                      {nullptr, 0, nullptr, 0}};

// The name an option is known by in messages: its long name.
std::string optionName(int value)
{
    for (const struct option* o = kLongOptions; o->name != nullptr; ++o)
        if (o->val == value)
            return std::string("--") + o->name;
    return std::string("-") + static_cast<char>(value);
}

} // namespace

const char* Usage()
{
    return "usage: sercat [options] DEVICE\n"
           "       sercat [options] --loopback\n"
           "Copies standard input to the serial port DEVICE and what the port receives to\n"
           "standard output. DEVICE is a path under /dev or a name there (ttyS4).\n"
           "\n"
           "Options:\n"
           "  -b, --baud N        speed in bits/s (default 115200): one of\n"
           "                      300 1200 2400 4800 9600 19200 38400 57600 115200\n"
           "  -p, --parity WORD   none, even or odd, in any case (default none);\n"
           "                      8 data bits, 1 stop bit\n"
           "      --rtscts        hardware (RTS/CTS) flow control\n"
           "      --dtr on|off    set DTR at the start\n"
           "      --rts on|off    set RTS at the start (not with --rtscts)\n"
           "  -x, --hex           show received bytes as a hex dump with offsets; a partial\n"
           "                      line shows after a short pause\n"
           "      --timestamp     start each received line with the local time\n"
           "                      (HH:MM:SS.mmm)\n"
           "      --log FILE      also append what is received to FILE, as it came\n"
           "      --echo          show what is sent, too (local echo)\n"
           "      --map LIST      conversions, comma-separated: in-lf-crlf (received LF\n"
           "                      shown as CR LF), out-cr-crlf (sent CR as CR LF),\n"
           "                      out-lf-crlf (sent LF as CR LF)\n"
           "      --reconnect     when the device goes away, wait for it to come back and\n"
           "                      go on\n"
           "      --idle MS       once standard input has ended, exit when nothing has\n"
           "                      arrived for MS milliseconds (default 500)\n"
           "      --status        print the modem lines (CTS, DSR, DCD, RI, DTR, RTS) and\n"
           "                      whether input is pending, then exit\n"
           "      --loopback      no hardware: a pseudo-terminal with an echo peer\n"
           "  -v, --verbose       the library's progress lines on standard error\n"
           "  -h, --help          this text\n"
           "      --version       the version\n"
           "\n"
           "On a terminal sercat works interactively (raw mode).\n"
           "\n"
           "Keys after the escape key Ctrl-]:\n"
           "  q         quit\n"
           "  d         toggle DTR\n"
           "  r         toggle RTS\n"
           "  s         show the modem lines\n"
           "  h         list these commands\n"
           "  Ctrl-]    send one Ctrl-]\n"
           "\n"
           "Exit status:\n"
           "  0  done\n"
           "  1  standard input or output failed\n"
           "  2  bad usage: unknown option, bad value, unknown parity word\n"
           "  3  the speed is not supported\n"
           "  4  the device cannot be opened, or is no character device\n"
           "  5  the device went away during the session (without --reconnect)\n";
}

bool ParseOptions(int argc, char** argv, COptions& options, std::string& error)
{
    opterr = 0; // the messages are ours
    optind = 0; // a fresh scan (glibc), also when called again
    long number = 0;
    for (;;)
    {
        int index = -1;
        const int option = getopt_long(argc, argv, ":b:p:xvh", kLongOptions, &index);
        if (option == -1)
            break;
        switch (option)
        {
        case 'b':
            if (!parseNumber(optarg, 0, LONG_MAX, number) || static_cast<unsigned long>(number) > UINT_MAX)
            {
                error = std::string("not a speed: '") + optarg + "'";
                return false;
            }
            options.baud = static_cast<unsigned int>(number);
            break;
        case 'p':
            if (strcasecmp(optarg, "none") == 0)
                options.parity = e8N1;
            else if (strcasecmp(optarg, "even") == 0)
                options.parity = e8E1;
            else if (strcasecmp(optarg, "odd") == 0)
                options.parity = e8O1;
            else
            {
                error = std::string("unknown parity '") + optarg + "': use none, even or odd";
                return false;
            }
            break;
        case eOptIdle:
            if (!parseNumber(optarg, 0, INT_MAX, number))
            {
                error = std::string("not a time in milliseconds: '") + optarg + "'";
                return false;
            }
            options.idleMs = static_cast<int>(number);
            break;
        case eOptDtr:
        case eOptRts:
            if (!parseOnOff(optarg, option == eOptDtr ? options.dtr : options.rts))
            {
                error = optionName(option) + " takes on or off, not '" + optarg + "'";
                return false;
            }
            break;
        case eOptMap:
            if (!parseMap(optarg, options, error))
                return false;
            break;
        case eOptLog: options.logFile = optarg; break;
        case eOptRtscts: options.rtscts = true; break;
        case 'x': options.hex = true; break;
        case eOptStatus: options.status = true; break;
        case eOptLoopback: options.loopback = true; break;
        case 'v': options.verbose = true; break;
        case 'h': options.help = true; break;
        case eOptVersion: options.version = true; break;
        case eOptTimestamp: options.timestamp = true; break;
        case eOptEcho: options.echo = true; break;
        case eOptReconnect: options.reconnect = true; break;
        case ':': error = "option " + optionName(optopt) + " needs a value"; return false;
        default: // '?'
            if (optopt != 0)
                error = "unknown option '-" + std::string(1, static_cast<char>(optopt)) + "'";
            else
                error = std::string("unknown option '") + argv[optind - 1] + "'";
            return false;
        }
    }
    for (int i = optind; i < argc; ++i)
    {
        if (options.device.empty())
            options.device = argv[i];
        else
        {
            error = "more than one device: '" + options.device + "' and '" + argv[i] + "'";
            return false;
        }
    }
    if (options.help || options.version)
        return true;
    if (options.device.empty() && !options.loopback)
        error = "no device given";
    else if (options.loopback && !options.device.empty())
        error = "--loopback takes no device";
    else if (options.rtscts && options.rts != eLineKeep)
        error = "--rts cannot be used with --rtscts: flow control drives RTS";
    return error.empty();
}

} // namespace sercat
