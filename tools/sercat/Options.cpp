// SPDX-License-Identifier: MIT
#include "Options.h"

#include "serial/Speeds.h"
#include "share/Server.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <strings.h>
#include <utility>
#include <vector>

namespace sercat
{

namespace
{

// Accepts text only when strtol used it up to its end and the number lies within low and high,
// both included. "12x" fails because end stops at the x. The value is written even when the answer
// is false, so a caller must not use it before checking the result.
bool parseNumber(const char* text, long low, long high, long& value)
{
    // Empty text needs its own test: strtol would give 0 with end at the terminator, and "" would
    // pass as the number 0.
    if (text == nullptr || *text == '\0')
        return false;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old error would
    // otherwise refuse a good number.
    errno = 0;
    value = std::strtol(text, &end, 10);
    return errno == 0 && *end == '\0' && value >= low && value <= high;
}

// A time in milliseconds of at least `low`; false with the message otherwise.
bool parseMilliseconds(const char* text, long low, int& value, std::string& error)
{
    // The number is read as a long and bounded by INT_MAX, so the cast to int below loses nothing.
    // On failure the caller's value stays as it was, which keeps the default.
    long number = 0;
    if (!parseNumber(text, low, INT_MAX, number))
    {
        error = std::string("not a time in milliseconds: '") + text + "'";
        return false;
    }
    value = static_cast<int>(number);
    return true;
}

// Takes the two words in any case. The setting is left untouched when the text is neither, and the
// message is up to setOnOff, which knows the option's name.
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

// Shown only in parseMap's error message. The names are matched against kMaps there, so a new
// conversion has to be added in both places.
const char kMapNames[] = "in-lf-crlf, in-cr-lf, in-ignore-cr, out-cr-crlf, out-lf-crlf, out-del-bs or out-bs-del";

// A comma-separated list of conversions.
bool parseMap(const char* text, COptions& options, std::string& error)
{
    std::string list = text;
    std::size_t at = 0;
    // The test is <= so that an empty last word is still looked at: "in-cr-lf," leaves at equal to
    // the size, substr gives "", and the list is refused as an unknown conversion. An empty list
    // fails in the same way.
    while (at <= list.size())
    {
        std::size_t comma = list.find(',', at);
        const std::string word = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        // Pairs a name with the member it sets, so one loop serves all the conversions instead of
        // a chain of comparisons.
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
        // Flags are only set here, not cleared. A word given twice changes nothing, and a second
        // --map adds to the first. Words before an unknown one have already taken effect when the
        // list is refused.
        options.*(found->flag) = true;
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }
    return true;
}

// The keys whose byte a Ctrl-letter is, when the keyboard or the terminal itself sends or
// takes it; such a letter as the escape key would turn an ordinary key into a command
// (with Ctrl-M, Enter ends the session).
const char* terminalKey(char control)
{
    // The argument is the control code, not the letter: H is 72, less 64 gives 8, the backspace.
    // Null means the letter is free to be the escape key.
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

// "300 1200 ... 115200": the speeds the port opens at, for the help text.
std::string portSpeeds()
{
    // Reads the speed table, so the help follows it. Speeds without m_bPortSpeed are left out
    // here; setBaud does not consult the table and takes them too.
    std::string list;
    for (const cserialport::CSpeed& speed : cserialport::kSpeeds)
        if (speed.m_bPortSpeed)
            list += (list.empty() ? "" : " ") + std::to_string(speed.m_uBitsPerSecond);
    return list;
}

// Chooses the section of the help a row is printed in. It has no effect on parsing.
enum ePart
{
    ePartSession,  // "Options:"
    ePartTransfer, // "File transfers, instead of a session"
    ePartScript,   // "Scripts"
    ePartShare     // "Sharing the port"
};

// Declared ahead because Setter takes a row and the row in turn holds a Setter.
struct COptionRow;
// Takes an option's value (empty for one that takes none) into the options; false with
// the message otherwise.
using Setter = bool (*)(const COptionRow& row, const char* value, COptions& options, std::string& error);

// One option: its names, its value, its help and what it sets. The getopt table, --help
// (and so the manual page) come from these rows.
struct COptionRow
{
    // For options handled by a function. Those that take no value but are more than a flag, such
    // as --rtscts or --break, come here too, with a null argument; their setter is then called
    // with an empty value.
    COptionRow(const char* name, char letter, const char* argument, ePart part, std::string help, Setter set)
        : name(name), letter(letter), argument(argument), part(part), help(std::move(help)), set(set)
    {
    }
    // An option that takes no value and sets one flag.
    COptionRow(const char* name, char letter, ePart part, std::string help, bool COptions::*flag, bool to = true)
        : name(name), letter(letter), argument(nullptr), part(part), help(std::move(help)), flag(flag), to(to)
    {
    }

    const char* name;     // the long name
    char letter;          // the short one; 0 for none
    const char* argument; // the value's name in the help; nullptr when it takes none
    ePart part;
    // Its lines in the help, each after the first at the text's column; one that starts
    // with a line feed starts below the names.
    std::string help;
    // Each constructor fills one of set and flag and leaves the other null. ParseOptions tests
    // flag first and calls set without a check when flag is null, so a row with neither would
    // crash.
    Setter set = nullptr;
    bool COptions::*flag = nullptr;
    bool to = true;
};

std::string dashed(const COptionRow& row)
{
    return std::string("--") + row.name;
}

// A transfer: a step of the script when there is one, the whole run otherwise (then
// checked by applyTransfers).
bool setTransfer(const COptionRow& row, const char* value, COptions& options, std::string& error)
{
    // getopt_long is satisfied with "--ymodem=", which has a value of no characters, so the empty
    // file name has to be caught here.
    if (*value == '\0')
    {
        error = "option " + dashed(row) + " needs a value";
        return false;
    }
    // The file goes into the step's list of files and its text stays empty. setStep does the
    // reverse, and applyTransfers reads only the files.
    options.steps.push_back(CStepOption{row.name, std::string(), {value}});
    return true;
}

// Doubles as the test for a transfer: eTransferNone means the step is one that only a script can
// have, such as expect or sleep. The names must match those in the rows, since setTransfer and
// setStep copy them from there.
eTransferMode transferMode(const std::string& step)
{
    return step == "xmodem"           ? eSendXmodem
           : step == "ymodem"         ? eSendYmodem
           : step == "receive-xmodem" ? eReceiveXmodem
           : step == "receive-ymodem" ? eReceiveYmodem
                                      : eTransferNone;
}

// Without a script the transfers' options make one transfer instead of a session.
bool applyTransfers(COptions& options, std::string& error)
{
    // One step that is not a transfer makes the whole list a script. "--ymodem a --expect ok" is a
    // script of two steps, while "--ymodem a" alone is a plain transfer. For a script the steps
    // stay as they are and options.transfer keeps eTransferNone.
    bool script = false;
    for (const CStepOption& step : options.steps)
        script = script || transferMode(step.step) == eTransferNone;
    if (script)
        return true;
    for (const CStepOption& step : options.steps)
    {
        const eTransferMode mode = transferMode(step.step);
        const std::string name = "--" + step.step;
        // options.transfer holds the mode of the steps already taken. With --xmodem a --ymodem b
        // the second pass finds eSendXmodem against eSendYmodem and refuses. With --xmodem a
        // --xmodem b the modes agree, so the next test refuses the second file. Only YMODEM may
        // repeat, because its files form one batch.
        if (options.transfer != eTransferNone && options.transfer != mode)
            error = "one kind of transfer at a time: " + name + " with another";
        else if ((options.transfer == mode || step.files.size() > 1) && mode != eSendYmodem)
            error = name + " takes one file";
        // The error text itself is the sign of failure, so it must be empty when this function is
        // called.
        if (!error.empty())
            return false;
        options.transfer = mode;
        // Files are appended in the order of the options: --ymodem a --ymodem b gives sendFiles a,
        // b. A receiving mode has a single target, and the checks above have made sure there is
        // just one.
        if (mode == eSendXmodem || mode == eSendYmodem)
            options.sendFiles.insert(options.sendFiles.end(), step.files.begin(), step.files.end());
        else
            options.receiveTarget = step.files.front();
    }
    // The transfer now lives in options.transfer and its files. Clearing the steps is what tells
    // conflicts() that there is no script; left in place, they would satisfy --exit-after-script.
    options.steps.clear();
    return true;
}

// A step of the script with a value (expect, send, ...; script for a file).
bool setStep(const COptionRow& row, const char* value, COptions& options, std::string&)
{
    // The text is kept as given, even when empty, and is not checked at this point. Steps that
    // take no value arrive with "".
    options.steps.push_back(CStepOption{row.name, value, {}});
    return true;
}

// Shared by --dtr and --rts: the caller passes the setting to change, and the row supplies the
// name for the message.
bool setOnOff(const COptionRow& row, const char* value, eLineSetting& setting, std::string& error)
{
    if (parseOnOff(value, setting))
        return true;
    error = dashed(row) + " takes on or off, not '" + value + "'";
    return false;
}

bool setBaud(const COptionRow&, const char* value, COptions& options, std::string& error)
{
    long number = 0;
    // The second test matters where long is wider than int: 4294967296 fits a 64-bit long but
    // would become 0 in a 32-bit unsigned int. Zero and odd speeds pass here, as only the form and
    // size of the number are checked.
    if (!parseNumber(value, 0, LONG_MAX, number) || static_cast<unsigned long>(number) > UINT_MAX)
    {
        error = std::string("not a speed: '") + value + "'";
        return false;
    }
    options.baud = static_cast<unsigned int>(number);
    return true;
}

bool setParity(const COptionRow&, const char* value, COptions& options, std::string& error)
{
    // ParityLetter answers 0 for a word it does not know. Otherwise only the parity is replaced,
    // so data and stop bits from an earlier --framing stay.
    const char letter = ParityLetter(value);
    if (letter == 0)
    {
        error = std::string("unknown parity '") + value + "': use none, even, odd, mark or space (or n, e, o, m, s)";
        return false;
    }
    options.framing.parity = letter;
    // Records that the user chose a framing, which the values alone cannot show: an explicit 8N1
    // equals the default.
    options.framingGiven = true;
    return true;
}

bool setFraming(const COptionRow&, const char* value, COptions& options, std::string& error)
{
    if (!ParseFraming(value, options.framing))
    {
        error = std::string("--framing takes data bits (5-8), a parity (N, E, O, M, S) and stop bits (1, 2) as in "
                            "8N1 or 7E1, not '") +
                value + "'";
        return false;
    }
    options.framingGiven = true;
    return true;
}

bool setFlow(const COptionRow&, const char* value, COptions& options, std::string& error)
{
    // The result goes straight into options.flow, the same field --rtscts sets, so the later of
    // the two options wins.
    if (ParseFlow(value, options.flow))
        return true;
    error = std::string("--flow takes none, rts or xon, not '") + value + "'";
    return false;
}

bool setLog(const COptionRow&, const char* value, COptions& options, std::string& error)
{
    // An empty logFile stands for no log, as conflicts() reads it, so "--log=" must be refused
    // rather than stored.
    if (*value == '\0')
    {
        error = "option --log needs a value";
        return false;
    }
    options.logFile = value;
    return true;
}

bool setEscape(const COptionRow&, const char* value, COptions& options, std::string& error)
{
    // A letter means Ctrl-letter, as picocom's -e; ']' keeps the usual Ctrl-].
    if (std::strlen(value) != 1 || !(std::isalpha(static_cast<unsigned char>(*value)) || *value == ']'))
    {
        error = std::string("--escape takes a letter (for Ctrl-letter), not '") + value + "'";
        return false;
    }
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(*value)));
    // '@' is 64, one below 'A', so subtracting it gives the control code: a becomes 'A', 65, and
    // then 1. toupper leaves ']' alone, and 93 - 64 is 29, the code of Ctrl-].
    options.escape = static_cast<char>(upper - '@');
    // The key is looked up after the conversion because terminalKey works on control codes. For i
    // the code is 73 - 64 = 9, the Tab key, so the letter is refused.
    if (const char* key = terminalKey(options.escape))
    {
        error = std::string("--escape ") + value + ": Ctrl-" + upper + " is " + key + "; choose another letter";
        return false;
    }
    return true;
}

bool setBlockSize(const COptionRow&, const char* value, COptions& options, std::string& error)
{
    long number = 0;
    // The range alone is not enough: 512 lies within it and is stopped by the second test.
    if (!parseNumber(value, 128, 1024, number) || (number != 128 && number != 1024))
    {
        error = std::string("--block-size takes 128 or 1024, not '") + value + "'";
        return false;
    }
    options.blockSize = static_cast<unsigned int>(number);
    return true;
}

bool setMaxSize(const COptionRow&, const char* value, COptions& options, std::string& error)
{
    char* end = nullptr;
    errno = 0;
    const unsigned long long size = std::strtoull(value, &end, 10);
    // The first character must be a digit because strtoull also takes blanks and signs: "-1" would
    // come back as the largest unsigned value with no error. A number too large sets errno, and 0
    // is refused as a limit.
    if (*value < '0' || *value > '9' || *end != '\0' || errno != 0 || size == 0)
    {
        error = std::string("--max-size takes a number of bytes, not '") + value + "'";
        return false;
    }
    options.maxSize = size;
    return true;
}

// sercat's options, in the order --help lists them.
const std::vector<COptionRow>& optionRows()
{
    using Row = const COptionRow&;
    using Error = std::string&;
    // Built once and never changed, so the pointers to rows that rowOf hands out stay valid. A
    // row's index is also its code in longOptions, which is made from the same vector, so rows can
    // be moved or added without renumbering. Short letters must be unique, since rowOf returns the
    // first match.
    static const std::vector<COptionRow> rows = {
        {"baud", 'b', "N", ePartSession,
         "speed in bits/s (default 115200): the port sets\n" + portSpeeds() +
             ";\nany other (921600, 1500000, 250000) is tried on the\ndevice itself",
         setBaud},
        {"parity", 'p', "WORD", ePartSession,
         "none, even, odd, mark or space, in any case, or its first\nletter (default none)", setParity},
        {"framing", 0, "FORMAT", ePartSession,
         "data bits (5-8), parity (N, E, O, M, S) and stop bits\n(1, 2) at once: 8N1 (default), 7E1, 8N2, ...",
         setFraming},
        {"flow", 0, "KIND", ePartSession,
         "flow control: none (default), rts (RTS/CTS, by hardware)\nor xon (XON/XOFF, by the driver both ways)",
         setFlow},
        {"rtscts", 0, nullptr, ePartSession, "the same as --flow rts",
         [](Row, const char*, COptions& options, Error) {
             // Sets an enumeration value rather than a bool, so it cannot be a flag row.
             options.flow = eFlowRtsCts;
             return true;
         }},
        {"dtr", 0, "on|off", ePartSession, "set DTR at the start",
         [](Row row, const char* value, COptions& options, Error error) {
             return setOnOff(row, value, options.dtr, error);
         }},
        {"rts", 0, "on|off", ePartSession, "set RTS at the start (not with --rtscts)",
         [](Row row, const char* value, COptions& options, Error error) {
             // Anything but the untouched eLineKeep later clashes with RTS/CTS flow control in
             // conflicts(), whichever of the two options came first.
             return setOnOff(row, value, options.rts, error);
         }},
        {"hex", 'x', ePartSession,
         "show received bytes as a hex dump with offsets; a partial\nline shows after a short pause", &COptions::hex},
        {"timestamp", 0, ePartSession, "start each received line with the local time\n(HH:MM:SS.mmm)",
         &COptions::timestamp},
        {"log", 0, "FILE", ePartSession, "also append what is received to FILE, as it came", setLog},
        {"log-timestamps", 0, ePartSession,
         "start each line in the log with the local time, as\n--timestamp does on the screen (with --log)",
         &COptions::logTimestamps},
        {"echo", 0, ePartSession, "show what is sent, too (local echo)", &COptions::echo},
        {"map", 0, "LIST", ePartSession,
         "conversions, comma-separated: in-lf-crlf (received LF\nshown as CR LF), in-cr-lf (received CR shown as "
         "LF),\nin-ignore-cr (received CR not shown), out-cr-crlf (sent\nCR as CR LF), out-lf-crlf (sent LF as CR "
         "LF),\nout-del-bs (sent DEL as BS), out-bs-del (sent BS as DEL)",
         [](Row, const char* value, COptions& options, Error error) { return parseMap(value, options, error); }},
        {"reconnect", 0, ePartSession,
         "wait for the device at the start, and when it goes away,\nwait for it to come back and go on; piped input "
         "waits",
         &COptions::reconnect},
        {"wait", 0, ePartSession, "wait for the device at the start", &COptions::wait},
        {"no-lock", 0, ePartSession,
         "do not take the device's lock (flock), which keeps other\nprograms that lock it (sercat, picocom, tio) off "
         "it",
         &COptions::lock, false},
        {"escape", 0, "KEY", ePartSession,
         "the escape key is Ctrl-KEY, KEY a letter (default Ctrl-]);\nnot h, i, j, m (Backspace, Tab, line feed, "
         "Enter), q or\ns (XON, XOFF)",
         setEscape},
        {"idle", 0, "MS", ePartSession,
         "once standard input has ended and all of it was sent,\nexit when nothing has arrived for MS "
         "milliseconds\n(default 500)",
         [](Row, const char* value, COptions& options, Error error) {
             // Zero is allowed here, meaning no waiting for more input, whereas --exit-after
             // starts at 1.
             return parseMilliseconds(value, 0, options.idleMs, error);
         }},
        {"exit-after", 0, "MS", ePartSession, "\nend after MS milliseconds without traffic either way",
         [](Row, const char* value, COptions& options, Error error) {
             return parseMilliseconds(value, 1, options.exitAfterMs, error);
         }},
        {"status", 0, ePartSession,
         "print the modem lines (CTS, DSR, DCD, RI, DTR, RTS) and\nwhether input is pending, then exit",
         &COptions::status},
        {"list", 0, ePartSession,
         "list this machine's serial devices: name, driver and\nthe names in /dev/serial/by-id, then exit",
         &COptions::list},
        {"loopback", 0, ePartSession, "no hardware: a pseudo-terminal with an echo peer", &COptions::loopback},
        {"char-delay", 0, "MS", ePartSession,
         "pause MS milliseconds after each byte sent (a device\nwithout flow control), for piped input and Ctrl-] f",
         [](Row, const char* value, COptions& options, Error error) {
             return parseMilliseconds(value, 0, options.charDelayMs, error);
         }},
        {"line-delay", 0, "MS", ePartSession, "pause MS milliseconds after each line feed sent",
         [](Row, const char* value, COptions& options, Error error) {
             return parseMilliseconds(value, 0, options.lineDelayMs, error);
         }},
        {"verbose", 'v', ePartSession, "the library's progress lines on standard error", &COptions::verbose},
        {"quiet", 0, ePartSession,
         "none of sercat's own notices and progress lines: only\nthe device's bytes, and why sercat failed",
         &COptions::quiet},
        {"help", 'h', ePartSession, "this text", &COptions::help},
        {"version", 0, ePartSession, "the version", &COptions::version},
        {"xmodem", 0, "FILE", ePartTransfer,
         "send FILE by XMODEM (the receiver's NAK or C chooses\nthe checksum or CRC-16 with 1 KiB blocks)",
         setTransfer},
        {"ymodem", 0, "FILE", ePartTransfer,
         "send FILE by YMODEM, with its name and size; more files\nafter DEVICE, or more --ymodem, make one batch",
         setTransfer},
        {"block-size", 0, "N", ePartTransfer, "1024 (default) or 128: the data blocks sent", setBlockSize},
        {"receive-xmodem", 0, "FILE", ePartTransfer, "receive one file by XMODEM into FILE", setTransfer},
        {"receive-ymodem", 0, "DIR", ePartTransfer,
         "receive a YMODEM batch into DIR, each file under the\nlast part of the name it is sent with", setTransfer},
        {"overwrite", 0, ePartTransfer, "received files may replace existing ones", &COptions::overwrite},
        {"keep-partial", 0, ePartTransfer, "keep what came of a file whose receiving failed\n(it is removed otherwise)",
         &COptions::keepPartial},
        {"max-size", 0, "N", ePartTransfer, "refuse or cut off a received file larger than N bytes\n(default 67108864)",
         setMaxSize},
        {"listen", 0, "[ADDR:]PORT", ePartShare,
         "share the port by RFC 2217 (telnet with COM-PORT-OPTION,\npySerial's rfc2217://) on PORT of ADDR (default\n"
         "127.0.0.1; 0.0.0.0 or [::] only when given)",
         [](Row, const char* value, COptions& options, Error error) {
             // The parsed setup is thrown away: the call is made for its verdict and message, so
             // that a bad address is refused while the options are read. What is kept is the text.
             // --listen and --listen-raw write the same two fields, so the last one given decides
             // both address and protocol.
             share::CListenSetup setup;
             options.listen = value;
             options.listenRaw = false;
             return share::ParseListenAddress(value, setup, error);
         }},
        {"listen-raw", 0, "[ADDR:]PORT", ePartShare, "the same as plain TCP: the bytes as they are",
         [](Row, const char* value, COptions& options, Error error) {
             share::CListenSetup setup;
             options.listen = value;
             options.listenRaw = true;
             return share::ParseListenAddress(value, setup, error);
         }},
        {"listen-clients", 0, "N", ePartShare, "at most N clients at once (default 4); the first writes",
         [](Row, const char* value, COptions& options, Error error) {
             long number = 0;
             // The bound of 64 also makes the cast below lossless. On refusal the default number
             // of clients is left alone.
             if (!parseNumber(value, 1, 64, number))
             {
                 error = std::string("--listen-clients takes 1 to 64, not '") + value + "'";
                 return false;
             }
             options.listenClients = static_cast<unsigned int>(number);
             return true;
         }},
        {"script", 0, "FILE", ePartScript, "the steps in FILE, one a line (# starts a comment)", setStep},
        {"expect", 0, "TEXT", ePartScript, "wait for TEXT in what came since the last match", setStep},
        {"expect-re", 0, "REGEX", ePartScript, "the same for a POSIX extended regular expression", setStep},
        {"send", 0, "TEXT", ePartScript, "send TEXT (at the pace of --char-delay, --line-delay)", setStep},
        {"send-echoed", 0, "TEXT", ePartScript,
         "send TEXT a byte at a time, each after the echo of the\none before (a device that drops typed bytes)",
         setStep},
        {"sleep", 0, "MS", ePartScript, "wait MS milliseconds", setStep},
        {"timeout", 0, "SECONDS", ePartScript,
         "the time-out of the steps that follow (default 10): of\nan expect, an echo, output held by flow control",
         setStep},
        {"fail-on", 0, "TEXT", ePartScript, "TEXT fails the expect steps that follow when it comes\nfirst", setStep},
        {"fail-on-re", 0, "REGEX", ePartScript, "the same for a regular expression", setStep},
        {"fail-on-none", 0, nullptr, ePartScript, "the failure texts given so far no longer count", setStep},
        {"break", 0, nullptr, ePartScript, "send a real break (tcsendbreak)", setStep},
        {"dtr-pulse", 0, nullptr, ePartScript, "drop DTR for 250 ms", setStep},
        {"exit", 0, "N", ePartScript, "end the script with exit status N", setStep},
        {"exit-after-script", 0, ePartScript,
         "on a terminal, end when the script ends (the session\ngoes on otherwise); without one sercat always does",
         &COptions::exitAfterScript},
    };
    return rows;
}

// getopt_long's view of the rows: each option's value is 256 + its row.
constexpr int kFirstRow = 256;

const std::vector<struct option>& longOptions()
{
    static const std::vector<struct option> table = [] {
        std::vector<struct option> made;
        const std::vector<COptionRow>& rows = optionRows();
        // Row 0, --baud, gets 256, --parity 257 and --framing 258. A long option thus returns its
        // row's code even when it has a short letter, and rowOf leads both spellings to the same
        // row.
        for (std::size_t i = 0; i < rows.size(); ++i)
            made.push_back({rows[i].name, rows[i].argument != nullptr ? required_argument : no_argument, nullptr,
                            kFirstRow + static_cast<int>(i)});
        // getopt_long takes no length and stops at this row of zeros; without it the search would
        // run past the table.
        made.push_back({nullptr, 0, nullptr, 0});
        return made;
    }();
    return table;
}

// ":b:p:xvh": the short options, missing values reported as ':'.
const std::string& shortOptions()
{
    static const std::string text = [] {
        // The leading colon makes getopt_long return ':' instead of '?' when a value is missing,
        // which is how refusal() tells the two cases apart.
        std::string made = ":";
        for (const COptionRow& row : optionRows())
            if (row.letter != 0)
                made += std::string(1, row.letter) + (row.argument != nullptr ? ":" : "");
        return made;
    }();
    return text;
}

// The row of what getopt_long returned (a letter, or 256 + a row); null for none.
const COptionRow* rowOf(int value)
{
    // Codes from 256 up are turned back into an index, with a check against the number of rows.
    // Smaller ones are searched for among the letters. ':' and '?' belong to no row, so they give
    // null, and ParseOptions takes that as a refusal.
    const std::vector<COptionRow>& rows = optionRows();
    if (value >= kFirstRow && value < kFirstRow + static_cast<int>(rows.size()))
        return &rows[static_cast<std::size_t>(value - kFirstRow)];
    // A letter of 0 means the row has no short name and must not match a value of 0.
    for (const COptionRow& row : rows)
        if (row.letter != 0 && row.letter == value)
            return &row;
    return nullptr;
}

// What getopt_long refused in a long option: "--NAME" or "--NAME=VALUE", NAME perhaps
// abbreviated; empty when the option is sound (the fault was a short option after it).
std::string longOptionError(const std::string& arg)
{
    const std::size_t equals = arg.find('=');
    // The argument must begin with "--". For "--hex=1" the '=' is at 5, so 3 characters from
    // position 2 give "hex".
    const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    std::vector<const COptionRow*> matches;
    for (const COptionRow& row : optionRows())
    {
        // An exact name wins over abbreviations, as it does in getopt_long: --expect is also the
        // start of --expect-re but is not ambiguous. The assign drops prefix matches collected
        // from earlier rows.
        if (name == row.name)
        {
            matches.assign(1, &row);
            break;
        }
        // Compares only as many characters as were typed, so "li" matches list, line-delay, listen
        // and the other listen options.
        if (std::strncmp(row.name, name.c_str(), name.size()) == 0)
            matches.push_back(&row);
    }
    if (matches.size() > 1)
    {
        std::vector<std::string> names;
        names.reserve(matches.size());
        for (const COptionRow* row : matches)
            names.push_back(dashed(*row));
        // The matches come in the order of the help; sorting gives the message a plain
        // alphabetical list.
        std::sort(names.begin(), names.end());
        std::string list;
        for (const std::string& each : names)
            list += (list.empty() ? "" : ", ") + each;
        return "option '--" + name + "' is ambiguous (" + list + ")";
    }
    // With a single match the name was fine, so the remaining fault of a long option is a value it
    // does not take, as in --hex=1. A missing value does not come here: refusal() handles it
    // earlier.
    if (matches.size() == 1 && matches[0]->argument == nullptr && equals != std::string::npos)
        return "option '" + dashed(*matches[0]) + "' takes no value";
    return matches.empty() ? "unknown option '--" + name + "'" : "";
}

// The help's lines for the options of one part: the names, then the text at column 22.
std::string optionHelp(ePart part)
{
    const std::string indent(22, ' ');
    std::string text;
    for (const COptionRow& row : optionRows())
    {
        if (row.part != part)
            continue;
        std::string names = std::string("  ") + (row.letter != 0 ? std::string("-") + row.letter + ", " : "    ") +
                            dashed(row) + (row.argument != nullptr ? std::string(" ") + row.argument : "");
        // A copy, because a leading line feed may be erased from it while the row stays constant.
        std::string help = row.help;
        // "      --exit-after MS" is 21 characters, which would leave one blank before the text;
        // the line feed at the start of its help moves the text below instead. "
        // --receive-xmodem FILE" has 27 and cannot fit, so its names get a line of their own
        // without being asked.
        if (names.size() >= indent.size() || help[0] == '\n')
        {
            text += names + "\n";
            names = indent;
            if (help[0] == '\n')
                help.erase(0, 1);
        }
        // Only pads, never cuts: names of 22 characters or more were written out above and
        // replaced by the indent. "  -b, --baud N" has 14 characters and gets 8 blanks.
        names.resize(indent.size(), ' ');
        std::size_t from = 0;
        // The loop has no condition because the last line has no line feed after it: it must still
        // be written when find returns npos. The oversized length given to substr is then cut to
        // what is left.
        for (std::size_t end = help.find('\n');; end = help.find('\n', from))
        {
            // from is 0 only for the first line, which carries the names; later ones get the
            // indent.
            text += (from == 0 ? names : indent) + help.substr(from, end - from) + "\n";
            if (end == std::string::npos)
                break;
            from = end + 1;
        }
    }
    return text;
}

} // namespace

const char* Usage()
{
    // Static, so the pointer returned stays valid until the program ends and the text is put
    // together only once. The option lists come from the rows, but the keys, exit statuses and
    // examples are written out here and have to be changed by hand along with the code they
    // describe.
    static const std::string text =
        "Usage: sercat [options] DEVICE\n"
        "  or:  sercat [options] --loopback\n"
        "  or:  sercat --list\n"
        "Copies standard input to the serial port DEVICE and what the port receives to\n"
        "standard output. DEVICE is a name in /dev (ttyUSB0) or a path (/dev/ttyUSB0,\n"
        "/tmp/ttyV0, ./ttyBOARD from the working directory). Like the library it runs\n"
        "on, sercat creates /dev/ttyS4 and /dev/ttyS5 (with mknod, as root) when they\n"
        "are missing.\n"
        "\n"
        "Options:\n" +
        optionHelp(ePartSession) +
        "\n"
        "File transfers, instead of a session (the receiver or sender on the device\n"
        "already waiting; progress on standard error when it is a terminal):\n" +
        optionHelp(ePartTransfer) +
        "\n"
        "A received file is whole, or the transfer fails (status 6, with the reason)\n"
        "and the file is removed, unless --keep-partial: a YMODEM file that ends\n"
        "short of the size it announced fails. A received name is reduced to its\n"
        "last part; one that is then empty, . or .., or holds a control character\n"
        "(C0, DEL or C1, as a byte or in UTF-8), is refused. A batch's files all go\n"
        "into the directory DIR named when the first came. Each wait has a fixed\n"
        "end, however much the device sends meanwhile.\n"
        "\n"
        "Scripts: steps run in the order given, against the bytes as the device sent\n"
        "them (before --map and --hex); the screen and --log show the run as usual.\n"
        "Every step is checked before the device is opened. With a script, the\n"
        "transfer options above are steps too (--ymodem FILE loads a file where it\n"
        "stands). Without a terminal on standard input sercat runs the script, does\n"
        "not read standard input, and ends with the script's status.\n" +
        optionHelp(ePartScript) +
        "\n"
        "A script file has one step a line, the option's name without its dashes\n"
        "(expect \"=> \", ymodem FILE...). TEXT takes the escapes \\r \\n \\t \\e\n"
        "\\\\ \\\" and \\xNN; in a file, quotes keep the blanks at its ends.\n"
        "\n"
        "Sharing the port: one client writes (the first; when it leaves, the next\n"
        "oldest), the others watch; each gets every byte the device sends, and one\n"
        "that stops reading is let go past 1 MiB queued. An RFC 2217 client may set\n"
        "the speed, framing, flow control, break, DTR and RTS, and purge; nothing\n"
        "else. Without a terminal sercat serves until a signal ends it (-v logs the\n"
        "clients).\n" +
        optionHelp(ePartShare) +
        "\n"
        "On a terminal sercat works interactively (raw mode).\n"
        "\n"
        "Keys after the escape key Ctrl-]:\n"
        "  q         quit\n"
        "  b         send a break\n"
        "  p         pulse DTR: off for 250 ms (resets many boards)\n"
        "  d         toggle DTR\n"
        "  r         toggle RTS\n"
        "  s         show the line's settings and the modem lines\n"
        "  x, y      send a file by XMODEM, YMODEM (asks for its name)\n"
        "  X, Y      receive a file by XMODEM (asks for its name), YMODEM (into\n"
        "            the current directory)\n"
        "  f         send a file as it is, at the pace --char-delay and\n"
        "            --line-delay set\n"
        "  R         run a script file (asks for its name)\n"
        "  B         set the speed (asks for it)\n"
        "  P         set the framing: 8N1, 7E1, 8N2, ... (asks for it)\n"
        "  F         flow control: none, RTS/CTS, XON/XOFF in turn\n"
        "  l         start the log (--log's file, or asks for one), or stop it\n"
        "  t         time stamps on or off\n"
        "  e         local echo on or off\n"
        "  v         hex view on or off\n"
        "            (the port stays open: DTR and RTS do not move, and nothing\n"
        "            received is lost; the changes last across --reconnect)\n"
        "            (Ctrl-] or Ctrl-C cancels a transfer, a file being sent or\n"
        "            a script)\n"
        "  h         list these commands\n"
        "  Ctrl-]    send one Ctrl-] (the escape key itself)\n"
        "\n"
        "Exit status:\n"
        "  0  done\n"
        "  1  standard input or output failed, or output could not be sent\n"
        "  2  bad usage: unknown option, bad value, unknown parity word, a bad\n"
        "     script step or a script file that cannot be read\n"
        "  3  the speed, framing or flow control is not supported\n"
        "  4  the device cannot be opened, is no terminal, or is in use by another\n"
        "     program\n"
        "  5  the device went away during the session (without --reconnect)\n"
        "  6  a file transfer failed or was cancelled\n"
        "  7  a script's step failed: no match in its time-out, a --fail-on text\n"
        "     came, a transfer step failed, or the user stopped it\n"
        "\n"
        "Examples:\n"
        "  sercat -b 115200 ttyUSB0\n"
        "            a console on /dev/ttyUSB0; Ctrl-] q quits\n"
        "  sercat --framing 7E1 --flow xon --log console.log ttyS1\n"
        "            an older device's console, logged\n"
        "  sercat --reconnect --timestamp /dev/serial/by-id/usb-FTDI_...-port0\n"
        "            an adapter that comes and goes, each line stamped\n"
        "  echo version | sercat --quiet --idle 1000 ttyUSB0\n"
        "            one command, and only what the device answers\n"
        "  sercat --ymodem u-boot.img ttyUSB0\n"
        "            a file to U-Boot's loady, already waiting\n"
        "  sercat --expect \"autoboot\" --send \" \" --expect \"=> \" --send \"loady\\r\" \\\n"
        "         --ymodem u-boot.img --expect \"=> \" ttyUSB0\n"
        "            the same from power-on, as a script\n";
    return text.c_str();
}

namespace
{

// A refused option's message, from what getopt_long returned.
std::string refusal(int option, char** argv)
{
    // Here optopt is either a short letter or, for a long option, its code from longOptions, and
    // rowOf understands both. So -b and --baud without a value give the same message, with the
    // long name.
    if (option == ':')
    {
        const COptionRow* row = rowOf(optopt);
        return "option " + (row != nullptr ? dashed(*row) : std::string("-") + static_cast<char>(optopt)) +
               " needs a value";
    }
    // In a bundle ("-Zx") getopt has not moved past the element yet: the one before it
    // may be a sound long option.
    std::string error;
    // After a refused long option, optind has moved on, so the element before it is the one at
    // fault. With "--hex -Zx" that element is --hex instead; longOptionError finds nothing wrong
    // with it and returns "", and the letter Z is reported below.
    if (std::strncmp(argv[optind - 1], "--", 2) == 0)
        error = longOptionError(argv[optind - 1]);
    // The range keeps the message to short letters: optopt is 0 for an unknown long option, and
    // 256 or more for one that was given a value it does not take.
    if (error.empty() && optopt > 0 && optopt < 256)
        error = "unknown option '-" + std::string(1, static_cast<char>(optopt)) + "'";
    else if (error.empty())
        error = std::string("unknown option '") + argv[optind - 1] + "'";
    return error;
}

// What the options say together, once all are read.
std::string conflicts(const COptions& options)
{
    // The checks run in this order and the first that applies is reported. An empty string means
    // the options agree.
    if (options.device.empty() && !options.loopback)
        return "no device given";
    if (options.loopback && !options.device.empty())
        return "--loopback takes no device";
    // Tests the flow control itself, so --flow rts is refused with --rts just as --rtscts is.
    if (options.flow == eFlowRtsCts && options.rts != eLineKeep)
        return "--rts cannot be used with --rtscts: flow control drives RTS";
    // transfer is set only for a run without a script, so transfer steps inside a script may be
    // used with --loopback.
    if (options.transfer != eTransferNone && (options.status || options.loopback))
        return "a file transfer takes a device, and no --status or --loopback";
    // By now applyTransfers has emptied the steps of a plain transfer, so what remains is a
    // script.
    if (!options.steps.empty() && options.status)
        return "a script takes no --status";
    if (!options.listen.empty() && (options.status || options.transfer != eTransferNone))
        return "--listen shares a session: no --status or file transfer with it";
    if (options.logTimestamps && options.logFile.empty())
        return "--log-timestamps needs --log";
    if (options.quiet && options.verbose)
        return "--quiet and --verbose say opposite things";
    if (options.exitAfterScript && options.steps.empty())
        return "--exit-after-script needs a script (--script, --expect, --send, ...)";
    return std::string();
}

} // namespace

// Reads the options first, then the operands, then settles transfers, and checks the combination
// last, as each stage uses what the one before it stored. The error must be empty on entry,
// because the result is taken from it. On failure, options may be partly filled in and should not
// be used.
bool ParseOptions(int argc, char** argv, COptions& options, std::string& error)
{
    opterr = 0; // the messages are ours
    optind = 0; // a fresh scan (glibc), also when called again
    for (int option = 0;
         (option = getopt_long(argc, argv, shortOptions().c_str(), longOptions().data(), nullptr)) != -1;)
    {
        // Null covers both kinds of failure, ':' and '?'. refusal() must run before any other
        // getopt call, since it reads optopt and optind.
        const COptionRow* row = rowOf(option);
        if (row == nullptr)
        {
            error = refusal(option, argv);
            return false;
        }
        // A flag row is stored directly. Setters are given "" rather than a null pointer when
        // there is no value, so they can read the first character and build messages without a
        // test.
        if (row->flag != nullptr)
            options.*(row->flag) = row->to;
        else if (!row->set(*row, optarg != nullptr ? optarg : "", options, error))
            return false;
    }
    // glibc's getopt_long moves operands behind the options as it scans, so those left from optind
    // on are the operands, wherever they stood on the command line.
    for (int i = optind; i < argc; ++i)
    {
        // The search runs backwards to find the last ymodem step. The first operand is always the
        // device: "--ymodem a ttyUSB0 b c" gives the device ttyUSB0 and the files a, b, c. This
        // works on steps, so it has to come before applyTransfers, which may clear them.
        const auto ymodem = std::find_if(options.steps.rbegin(), options.steps.rend(),
                                         [](const CStepOption& step) { return step.step == "ymodem"; });
        if (options.device.empty())
            options.device = argv[i];
        else if (ymodem != options.steps.rend())
            ymodem->files.push_back(argv[i]); // sercat DEVICE --ymodem FILE FILE...
        else
        {
            error = "more than one device: '" + options.device + "' and '" + argv[i] + "'";
            return false;
        }
    }
    // Must come before conflicts(), which relies on transfer and steps having been sorted out.
    if (!applyTransfers(options, error))
        return false;
    // These three need no device, so the checks on the combination are skipped. A bad value, an
    // unknown option or two kinds of transfer has already been refused above, even with --help.
    if (!options.help && !options.version && !options.list)
        error = conflicts(options);
    return error.empty();
}

} // namespace sercat
