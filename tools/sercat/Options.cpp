// SPDX-License-Identifier: MIT
#include "Options.h"

#include "serial/Speeds.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <strings.h>
#include <vector>

namespace sercat
{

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

// A time in milliseconds of at least `low`; false with the message otherwise.
bool parseMilliseconds(const char* text, long low, int& value, std::string& error)
{
    long number = 0;
    if (!parseNumber(text, low, INT_MAX, number))
    {
        error = std::string("not a time in milliseconds: '") + text + "'";
        return false;
    }
    value = static_cast<int>(number);
    return true;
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

const char kMapNames[] = "in-lf-crlf, in-cr-lf, in-ignore-cr, out-cr-crlf, out-lf-crlf, out-del-bs or out-bs-del";

// A comma-separated list of conversions.
bool parseMap(const char* text, COptions& options, std::string& error)
{
    std::string list = text;
    std::size_t at = 0;
    while (at <= list.size())
    {
        std::size_t comma = list.find(',', at);
        const std::string word = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        struct CMap
        {
            const char* name;
            bool COptions::*flag;
        };
        static const CMap kMaps[] = {
            {"in-lf-crlf", &COptions::mapInLfToCrLf},   {"in-cr-lf", &COptions::mapInCrToLf},
            {"in-ignore-cr", &COptions::mapInIgnoreCr}, {"out-cr-crlf", &COptions::mapOutCrToCrLf},
            {"out-lf-crlf", &COptions::mapOutLfToCrLf}, {"out-del-bs", &COptions::mapOutDelToBs},
            {"out-bs-del", &COptions::mapOutBsToDel}};
        const CMap* found = nullptr;
        for (const CMap& map : kMaps)
            if (word == map.name)
                found = &map;
        if (found == nullptr)
        {
            error = "unknown conversion '" + word + "': use " + kMapNames;
            return false;
        }
        options.*(found->flag) = true;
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
    eOptReconnect,
    eOptWait,
    eOptNoLock,
    eOptEscape,
    eOptExitAfter,
    eOptList,
    eOptLogTimestamps,
    eOptXmodem,
    eOptYmodem,
    eOptReceiveXmodem,
    eOptReceiveYmodem,
    eOptOverwrite,
    eOptBlockSize,
    eOptMaxSize,
    eOptCharDelay,
    eOptLineDelay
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
                                      {"wait", no_argument, nullptr, eOptWait},
                                      {"no-lock", no_argument, nullptr, eOptNoLock},
                                      {"escape", required_argument, nullptr, eOptEscape},
                                      {"exit-after", required_argument, nullptr, eOptExitAfter},
                                      {"list", no_argument, nullptr, eOptList},
                                      {"log-timestamps", no_argument, nullptr, eOptLogTimestamps},
                                      {"xmodem", required_argument, nullptr, eOptXmodem},
                                      {"ymodem", required_argument, nullptr, eOptYmodem},
                                      {"receive-xmodem", required_argument, nullptr, eOptReceiveXmodem},
                                      {"receive-ymodem", required_argument, nullptr, eOptReceiveYmodem},
                                      {"overwrite", no_argument, nullptr, eOptOverwrite},
                                      {"block-size", required_argument, nullptr, eOptBlockSize},
                                      {"max-size", required_argument, nullptr, eOptMaxSize},
                                      {"char-delay", required_argument, nullptr, eOptCharDelay},
                                      {"line-delay", required_argument, nullptr, eOptLineDelay},
                                      {nullptr, 0, nullptr, 0}};

// The keys whose byte a Ctrl-letter is, when the keyboard or the terminal itself sends or
// takes it; such a letter as the escape key would turn an ordinary key into a command
// (with Ctrl-M, Enter ends the session).
const char* terminalKey(char control)
{
    switch (control)
    {
    case '\b': return "the Backspace key";
    case '\t': return "the Tab key";
    case '\n': return "the line feed (Ctrl-Enter, and Enter on some terminals)";
    case '\r': return "the Enter key";
    case 0x11: return "XON, which terminals and consoles take for flow control";
    case 0x13: return "XOFF, which terminals and consoles take for flow control";
    default: return nullptr;
    }
}

// The name an option is known by in messages: its long name.
std::string optionName(int value)
{
    for (const struct option* o = kLongOptions; o->name != nullptr; ++o)
        if (o->val == value)
            return std::string("--") + o->name;
    return std::string("-") + static_cast<char>(value);
}

// What getopt_long refused in a long option: "--NAME" or "--NAME=VALUE", NAME perhaps
// abbreviated; empty when the option is sound (the fault was a short option after it).
std::string longOptionError(const std::string& arg)
{
    const std::size_t equals = arg.find('=');
    const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    std::vector<const struct option*> matches;
    for (const struct option* o = kLongOptions; o->name != nullptr; ++o)
    {
        if (name == o->name)
        {
            matches.assign(1, o);
            break;
        }
        if (std::strncmp(o->name, name.c_str(), name.size()) == 0)
            matches.push_back(o);
    }
    if (matches.size() > 1)
    {
        std::vector<std::string> names;
        names.reserve(matches.size());
        for (const struct option* o : matches)
            names.push_back(std::string("--") + o->name);
        std::sort(names.begin(), names.end());
        std::string list;
        for (const std::string& each : names)
            list += (list.empty() ? "" : ", ") + each;
        return "option '--" + name + "' is ambiguous (" + list + ")";
    }
    if (matches.size() == 1 && matches[0]->has_arg == no_argument && equals != std::string::npos)
        return std::string("option '--") + matches[0]->name + "' takes no value";
    return matches.empty() ? "unknown option '--" + name + "'" : "";
}

} // namespace

namespace
{

// "300 1200 ... 115200": the speeds the port opens at, for the help text.
std::string portSpeeds()
{
    std::string list;
    for (const cserialport::CSpeed& speed : cserialport::kSpeeds)
        if (speed.m_bPortSpeed)
            list += (list.empty() ? "" : " ") + std::to_string(speed.m_uBitsPerSecond);
    return list;
}

} // namespace

const char* Usage()
{
    static const std::string text = std::string() +
                                    "usage: sercat [options] DEVICE\n"
                                    "       sercat [options] --loopback\n"
                                    "       sercat --list\n"
                                    "Copies standard input to the serial port DEVICE and what the port receives to\n"
                                    "standard output. DEVICE is a name in /dev (ttyUSB0) or a path (/dev/ttyUSB0,\n"
                                    "/tmp/ttyV0). Like the library it runs on, sercat creates /dev/ttyS4 and\n"
                                    "/dev/ttyS5 (with mknod, as root) when they are missing.\n"
                                    "\n"
                                    "Options:\n"
                                    "  -b, --baud N        speed in bits/s (default 115200): the port sets\n"
                                    "                      " +
                                    portSpeeds() + ";\n" +
                                    "                      any other (921600, 1500000, 250000) is tried on the\n"
                                    "                      device itself\n"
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
                                    "      --log-timestamps\n"
                                    "                      start each line in the log with the local time, as\n"
                                    "                      --timestamp does on the screen\n"
                                    "      --echo          show what is sent, too (local echo)\n"
                                    "      --map LIST      conversions, comma-separated: in-lf-crlf (received LF\n"
                                    "                      shown as CR LF), in-cr-lf (received CR shown as LF),\n"
                                    "                      in-ignore-cr (received CR not shown), out-cr-crlf (sent\n"
                                    "                      CR as CR LF), out-lf-crlf (sent LF as CR LF),\n"
                                    "                      out-del-bs (sent DEL as BS), out-bs-del (sent BS as DEL)\n"
                                    "      --reconnect     wait for the device at the start, and when it goes away,\n"
                                    "                      wait for it to come back and go on; piped input waits\n"
                                    "      --wait          wait for the device at the start\n"
                                    "      --no-lock       do not take the device's lock (flock), which keeps other\n"
                                    "                      programs that lock it (sercat, picocom, tio) off it\n"
                                    "      --escape KEY    the escape key is Ctrl-KEY, KEY a letter (default Ctrl-]);\n"
                                    "                      not h, i, j, m (Backspace, Tab, line feed, Enter), q or\n"
                                    "                      s (XON, XOFF)\n"
                                    "      --idle MS       once standard input has ended and all of it was sent,\n"
                                    "                      exit when nothing has arrived for MS milliseconds\n"
                                    "                      (default 500)\n"
                                    "      --exit-after MS\n"
                                    "                      end after MS milliseconds without traffic either way\n"
                                    "      --status        print the modem lines (CTS, DSR, DCD, RI, DTR, RTS) and\n"
                                    "                      whether input is pending, then exit\n"
                                    "      --list          list this machine's serial devices: name, driver and\n"
                                    "                      the names in /dev/serial/by-id, then exit\n"
                                    "      --loopback      no hardware: a pseudo-terminal with an echo peer\n"
                                    "      --char-delay MS pause MS milliseconds after each byte sent (a device\n"
                                    "                      without flow control), for piped input and Ctrl-] f\n"
                                    "      --line-delay MS pause MS milliseconds after each line feed sent\n"
                                    "  -v, --verbose       the library's progress lines on standard error\n"
                                    "  -h, --help          this text\n"
                                    "      --version       the version\n"
                                    "\n"
                                    "File transfers, instead of a session (the receiver or sender on the device\n"
                                    "already waiting; progress on standard error when it is a terminal):\n"
                                    "      --xmodem FILE   send FILE by XMODEM (the receiver's NAK or C chooses\n"
                                    "                      the checksum or CRC-16 with 1 KiB blocks)\n"
                                    "      --ymodem FILE   send FILE by YMODEM, with its name and size; more files\n"
                                    "                      after DEVICE, or more --ymodem, make one batch\n"
                                    "      --block-size N  1024 (default) or 128: the data blocks sent\n"
                                    "      --receive-xmodem FILE\n"
                                    "                      receive one file by XMODEM into FILE\n"
                                    "      --receive-ymodem DIR\n"
                                    "                      receive a YMODEM batch into DIR, each file under the\n"
                                    "                      last part of the name it is sent with\n"
                                    "      --overwrite     received files may replace existing ones\n"
                                    "      --max-size N    refuse or cut off a received file larger than N bytes\n"
                                    "                      (default 67108864)\n"
                                    "\n"
                                    "On a terminal sercat works interactively (raw mode).\n"
                                    "\n"
                                    "Keys after the escape key Ctrl-]:\n"
                                    "  q         quit\n"
                                    "  b         send a break\n"
                                    "  p         pulse DTR: off for 250 ms (resets many boards)\n"
                                    "  d         toggle DTR\n"
                                    "  r         toggle RTS\n"
                                    "  s         show the modem lines\n"
                                    "  x, y      send a file by XMODEM, YMODEM (asks for its name)\n"
                                    "  X, Y      receive a file by XMODEM (asks for its name), YMODEM (into\n"
                                    "            the current directory)\n"
                                    "  f         send a file as it is, at the pace --char-delay and\n"
                                    "            --line-delay set\n"
                                    "            (Ctrl-] or Ctrl-C cancels a transfer or a file being sent)\n"
                                    "  h         list these commands\n"
                                    "  Ctrl-]    send one Ctrl-] (the escape key itself)\n"
                                    "\n"
                                    "Exit status:\n"
                                    "  0  done\n"
                                    "  1  standard input or output failed, or output could not be sent\n"
                                    "  2  bad usage: unknown option, bad value, unknown parity word\n"
                                    "  3  the speed is not supported\n"
                                    "  4  the device cannot be opened, is no terminal, or is in use by another\n"
                                    "     program\n"
                                    "  5  the device went away during the session (without --reconnect)\n"
                                    "  6  a file transfer failed or was cancelled\n";
    return text.c_str();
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
            if (!parseMilliseconds(optarg, 0, options.idleMs, error))
                return false;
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
        case eOptLog:
            if (*optarg == '\0')
            {
                error = "option --log needs a value";
                return false;
            }
            options.logFile = optarg;
            break;
        case eOptExitAfter:
            if (!parseMilliseconds(optarg, 1, options.exitAfterMs, error))
                return false;
            break;
        case eOptEscape:
            // A letter means Ctrl-letter, as picocom's -e; ']' keeps the usual Ctrl-].
            if (std::strlen(optarg) != 1 || !(std::isalpha(static_cast<unsigned char>(*optarg)) || *optarg == ']'))
            {
                error = std::string("--escape takes a letter (for Ctrl-letter), not '") + optarg + "'";
                return false;
            }
            options.escape = static_cast<char>(std::toupper(static_cast<unsigned char>(*optarg)) - '@');
            if (const char* key = terminalKey(options.escape))
            {
                error = std::string("--escape ") + optarg + ": Ctrl-" +
                        static_cast<char>(std::toupper(static_cast<unsigned char>(*optarg))) + " is " + key +
                        "; choose another letter";
                return false;
            }
            break;
        case eOptXmodem:
        case eOptYmodem:
        case eOptReceiveXmodem:
        case eOptReceiveYmodem:
        {
            const eTransferMode mode = option == eOptXmodem          ? eSendXmodem
                                       : option == eOptYmodem        ? eSendYmodem
                                       : option == eOptReceiveXmodem ? eReceiveXmodem
                                                                     : eReceiveYmodem;
            if (*optarg == '\0')
            {
                error = "option " + optionName(option) + " needs a value";
                return false;
            }
            if (options.transfer != eTransferNone && options.transfer != mode)
            {
                error = "one kind of transfer at a time: " + optionName(option) + " with another";
                return false;
            }
            if (options.transfer == mode && mode != eSendYmodem)
            {
                error = optionName(option) + " takes one file";
                return false;
            }
            options.transfer = mode;
            if (mode == eSendXmodem || mode == eSendYmodem)
                options.sendFiles.push_back(optarg);
            else
                options.receiveTarget = optarg;
            break;
        }
        case eOptBlockSize:
            if (!parseNumber(optarg, 128, 1024, number) || (number != 128 && number != 1024))
            {
                error = std::string("--block-size takes 128 or 1024, not '") + optarg + "'";
                return false;
            }
            options.blockSize = static_cast<unsigned int>(number);
            break;
        case eOptMaxSize:
        {
            char* end = nullptr;
            errno = 0;
            const unsigned long long size = std::strtoull(optarg, &end, 10);
            if (*optarg < '0' || *optarg > '9' || *end != '\0' || errno != 0 || size == 0)
            {
                error = std::string("--max-size takes a number of bytes, not '") + optarg + "'";
                return false;
            }
            options.maxSize = size;
            break;
        }
        case eOptCharDelay:
        case eOptLineDelay:
            if (!parseMilliseconds(optarg, 0, option == eOptCharDelay ? options.charDelayMs : options.lineDelayMs,
                                   error))
                return false;
            break;
        case eOptOverwrite: options.overwrite = true; break;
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
        case eOptWait: options.wait = true; break;
        case eOptNoLock: options.lock = false; break;
        case eOptList: options.list = true; break;
        case eOptLogTimestamps: options.logTimestamps = true; break;
        case ':': error = "option " + optionName(optopt) + " needs a value"; return false;
        default: // '?'
            // In a bundle ("-Zx") getopt has not moved past the element yet: the one before
            // it may be a sound long option.
            if (std::strncmp(argv[optind - 1], "--", 2) == 0)
                error = longOptionError(argv[optind - 1]);
            if (error.empty() && optopt > 0 && optopt < 256)
                error = "unknown option '-" + std::string(1, static_cast<char>(optopt)) + "'";
            else if (error.empty())
                error = std::string("unknown option '") + argv[optind - 1] + "'";
            return false;
        }
    }
    for (int i = optind; i < argc; ++i)
    {
        if (options.device.empty())
            options.device = argv[i];
        else if (options.transfer == eSendYmodem)
            options.sendFiles.push_back(argv[i]); // sercat DEVICE --ymodem FILE FILE...
        else
        {
            error = "more than one device: '" + options.device + "' and '" + argv[i] + "'";
            return false;
        }
    }
    if (options.help || options.version || options.list)
        return true;
    if (options.device.empty() && !options.loopback)
        error = "no device given";
    else if (options.loopback && !options.device.empty())
        error = "--loopback takes no device";
    else if (options.rtscts && options.rts != eLineKeep)
        error = "--rts cannot be used with --rtscts: flow control drives RTS";
    else if (options.transfer != eTransferNone && (options.status || options.loopback))
        error = "a file transfer takes a device, and no --status or --loopback";
    return error.empty();
}

} // namespace sercat
