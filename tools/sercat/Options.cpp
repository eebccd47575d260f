#include "Options.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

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

} // namespace

const char* Usage()
{
    return "usage: sercat [options] DEVICE\n"
           "       sercat [options] --loopback\n"
           "Copies standard input to the serial port DEVICE and what the port receives to\n"
           "standard output. DEVICE is a path under /dev or a name there (ttyS4).\n"
           "\n"
           "  -b, --baud N        speed in bits/s (default 115200)\n"
           "  -p, --parity WORD   none, even or odd (default none); 8 data bits, 1 stop bit\n"
           "      --rtscts        hardware (RTS/CTS) flow control\n"
           "  -x, --hex           show received bytes as a hex dump with offsets\n"
           "      --idle MS       once standard input has ended, exit when nothing has\n"
           "                      arrived for MS milliseconds (default 500)\n"
           "      --status        print the CTS and RI lines and whether input is pending\n"
           "      --loopback      no hardware: a pseudo-terminal with an echo peer\n"
           "  -v                  the library's progress lines on standard error\n"
           "  -h, --help          this text\n"
           "      --version       the version\n"
           "\n"
           "On a terminal sercat works interactively (raw mode); Ctrl-] ends the session.\n"
           "\n"
           "Exit status:\n"
           "  0  done\n"
           "  1  standard input or output failed\n"
           "  2  bad usage: unknown option, bad value, unknown parity word\n"
           "  3  the speed is not supported\n"
           "  4  the device cannot be opened\n"
           "  5  the device went away during the session\n";
}

bool ParseOptions(int argc, char** argv, COptions& options, std::string& error)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc)
            {
                error = std::string("option ") + name + " needs a value";
                return nullptr;
            }
            return argv[++i];
        };
        long number = 0;
        if (arg == "-b" || arg == "--baud")
        {
            const char* text = value("--baud");
            if (text == nullptr)
                return false;
            if (!parseNumber(text, 0, LONG_MAX, number) || static_cast<unsigned long>(number) > UINT_MAX)
            {
                error = std::string("not a speed: '") + text + "'";
                return false;
            }
            options.baud = static_cast<unsigned int>(number);
        }
        else if (arg == "-p" || arg == "--parity")
        {
            const char* text = value("--parity");
            if (text == nullptr)
                return false;
            const std::string word = text;
            if (word == "none")
                options.parity = e8N1;
            else if (word == "even")
                options.parity = e8E1;
            else if (word == "odd")
                options.parity = e8O1;
            else
            {
                error = "unknown parity '" + word + "': use none, even or odd";
                return false;
            }
        }
        else if (arg == "--idle")
        {
            const char* text = value("--idle");
            if (text == nullptr)
                return false;
            if (!parseNumber(text, 0, INT_MAX, number))
            {
                error = std::string("not a time in milliseconds: '") + text + "'";
                return false;
            }
            options.idleMs = static_cast<int>(number);
        }
        else if (arg == "--rtscts")
            options.rtscts = true;
        else if (arg == "-x" || arg == "--hex")
            options.hex = true;
        else if (arg == "--status")
            options.status = true;
        else if (arg == "--loopback")
            options.loopback = true;
        else if (arg == "-v" || arg == "--verbose")
            options.verbose = true;
        else if (arg == "-h" || arg == "--help")
            options.help = true;
        else if (arg == "--version")
            options.version = true;
        else if (arg.size() > 1 && arg[0] == '-')
        {
            error = "unknown option '" + arg + "'";
            return false;
        }
        else if (options.device.empty())
            options.device = arg;
        else
        {
            error = "more than one device: '" + options.device + "' and '" + arg + "'";
            return false;
        }
    }
    if (!options.help && !options.version && options.device.empty() && !options.loopback)
    {
        error = "no device given";
        return false;
    }
    if (options.loopback && !options.device.empty())
    {
        error = "--loopback takes no device";
        return false;
    }
    return true;
}

} // namespace sercat
