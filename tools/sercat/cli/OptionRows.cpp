// SPDX-License-Identifier: MIT
#include "cli/OptionRows.h"

#include "script/Steps.h"
#include "script/Values.h"
#include "serial/Speeds.h"
#include "share/Server.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <utility>

namespace sercat
{

// Builds the table of command-line options and holds the setters behind its rows, which store a
// value in COptions or return false with a message in the error string. OptionRows makes the table
// on its first call and hands out the same one afterwards. Plain switches name the COptions member
// they set, while the script's steps are turned into rows by addSteps, once for the transfers and
// once for the rest. Step setters append to options.steps instead of filling a field, so the steps
// keep the order in which they were given.
std::string Dashed(const COptionRow& row)
{
    return std::string("--") + row.name;
}

namespace
{

// Takes a whole decimal number within low and high, both included. The value is written even when
// the number is refused, so callers pass a local and copy it only on success.
bool parseNumber(const char* text, long low, long high, long& value)
{
    if (text == nullptr || *text == '\0')
        return false;
    char* end = nullptr;
    // Cleared first because strtol sets errno on overflow but does not reset it on success.
    errno = 0;
    value = std::strtol(text, &end, 10);
    // The end must be the end of the text: "12x" stops at the x and is refused.
    return errno == 0 && *end == '\0' && value >= low && value <= high;
}

// A time in milliseconds of at least `low`; false with the message otherwise.
bool parseMilliseconds(const char* text, long low, int& value, std::string& error)
{
    long number = 0;
    // The INT_MAX bound lets the cast below keep the value unchanged.
    if (!parseNumber(text, low, INT_MAX, number))
    {
        error = std::string("not a time in milliseconds: '") + text + "'";
        return false;
    }
    value = static_cast<int>(number);
    return true;
}

// Case is ignored, and the setting stays as it was when the word is neither.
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

// Only the text of the error message; the names that parseMap accepts are in kMaps, so a new
// conversion has to be added to both.
const char kMapNames[] = "in-lf-crlf, in-cr-lf, in-ignore-cr, out-cr-crlf, out-lf-crlf, out-del-bs or out-bs-del";

// A comma-separated list of conversions.
bool parseMap(const char* text, COptions& options, std::string& error)
{
    std::string list = text;
    std::size_t at = 0;
    // The loop also runs with the position at the very end, so an empty list or a trailing comma
    // yields an empty word: "in-cr-lf," gives "in-cr-lf", then "", which is refused as unknown.
    while (at <= list.size())
    {
        std::size_t comma = list.find(',', at);
        const std::string word = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        struct CMap
        {
            const char* name;
            // A pointer to the member, so that one loop can set whichever flag the word names.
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
            // Conversions named before the unknown word have already been switched on by now; the
            // caller has to go by the false result.
            error = "unknown conversion '" + word + "': use " + kMapNames;
            return false;
        }
        // Flags are only ever set here, so a repeated word changes nothing and a second --map adds
        // to the first.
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
    // The cases are control codes, a letter's place in the alphabet: H is 8, the backspace, and Q
    // is 0x11. Null means that the letter is free to use.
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
    std::string list;
    for (const cserialport::CSpeed& speed : cserialport::kSpeeds)
        if (speed.m_bPortSpeed)
            list += (list.empty() ? "" : " ") + std::to_string(speed.m_uBitsPerSecond);
    return list;
}

// A transfer: a step of the script when there is one, the whole run otherwise (then
// checked by applyTransfers).
bool setTransfer(const COptionRow& row, const char* value, COptions& options, std::string& error)
{
    // An empty value is refused here, before it can become a step with an empty file name.
    if (*value == '\0')
    {
        error = "option " + Dashed(row) + " needs a value";
        return false;
    }
    // The value goes into the step's list and its string stays empty; setStep does the opposite.
    // Code that reads a step has to look in the place its kind uses.
    options.steps.push_back(CStepOption{row.name, std::string(), {value}});
    return true;
}

// A step of the script with a value (expect, send, ...; script for a file).
bool setStep(const COptionRow& row, const char* value, COptions& options, std::string&)
{
    // The value is stored unchecked, even when empty, and this setter cannot fail.
    options.steps.push_back(CStepOption{row.name, value, {}});
    return true;
}

bool setOnOff(const COptionRow& row, const char* value, eLineSetting& setting, std::string& error)
{
    if (parseOnOff(value, setting))
        return true;
    error = Dashed(row) + " takes on or off, not '" + value + "'";
    return false;
}

bool setBaud(const COptionRow&, const char* value, COptions& options, std::string& error)
{
    long number = 0;
    // The second test matters where long is wider than unsigned int: 4294967296 fits the long but
    // would become 0 in the cast below. A speed of 0 passes this check, which is about range only.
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
    // A zero letter stands for a word that is not a parity, and the framing is then left alone.
    const char letter = ParityLetter(value);
    if (letter == 0)
    {
        error = std::string("unknown parity '") + value + "': use none, even, odd, mark or space (or n, e, o, m, s)";
        return false;
    }
    options.framing.parity = letter;
    // Records that the user chose the framing, which the values alone cannot tell when the choice
    // equals the default. Only the parity letter changes here; the other framing fields keep what
    // they had.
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
    if (ParseFlow(value, options.flow))
        return true;
    error = std::string("--flow takes none, rts or xon, not '") + value + "'";
    return false;
}

bool setLog(const COptionRow&, const char* value, COptions& options, std::string& error)
{
    if (*value == '\0')
    {
        error = "option --log needs a value";
        return false;
    }
    options.logFile = value;
    return true;
}

// Takes one character in either case and stores the control code it makes with Ctrl. A longer or
// empty value fails the length test.
bool setEscape(const COptionRow&, const char* value, COptions& options, std::string& error)
{
    // A letter means Ctrl-letter, as picocom's -e; ']' keeps the usual Ctrl-].
    if (std::strlen(value) != 1 || !(std::isalpha(static_cast<unsigned char>(*value)) || *value == ']'))
    {
        error = std::string("--escape takes a letter (for Ctrl-letter), not '") + value + "'";
        return false;
    }
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF. The ']' comes back unchanged.
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(*value)));
    // The codes from '@' (0x40) up map to the control codes from 0: 'a' becomes 'A', 0x41, and
    // gives 1 for Ctrl-A, while ']' is 0x5d and gives 0x1d.
    options.escape = static_cast<char>(upper - '@');
    // Tested on the finished code, so 'm' and 'M' both give 13 and are refused as Enter. The code
    // is already in options by then, and only the false result marks it as unusable.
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
    // The range alone would let 500 through, so the two sizes are compared as well.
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
    // The first character must be a digit because strtoull skips leading spaces and accepts a
    // minus sign: "-1" would come back as the largest value. This test also catches an empty
    // value, and errno catches a number too large for the type.
    if (*value < '0' || *value > '9' || *end != '\0' || errno != 0 || size == 0)
    {
        error = std::string("--max-size takes a number of bytes, not '") + value + "'";
        return false;
    }
    options.maxSize = size;
    return true;
}

// The script's steps as options: the transfers' in the transfer options, the others among
// the script's. A step that takes files takes them as a transfer does.
void addSteps(std::vector<COptionRow>& rows, bool transfers)
{
    for (std::size_t i = 0; i < script::kStepWordCount; ++i)
    {
        const script::CStepWord& step = script::kStepWords[i];
        const bool transfer = step.transfer != eTransferNone;
        // Each step lands in exactly one of the two passes, and a step not marked as an option
        // gets no row at all, so it does not become a command-line option.
        if (transfer != transfers || !step.option)
            continue;
        // The setter depends on whether the step takes files, the part of the help on whether it
        // is a transfer. The two are separate, so a step that takes files can still be listed
        // among the script's.
        const bool files = step.value == script::eValueFile || step.value == script::eValueFiles;
        // The '\0' means that a step has no one-letter form.
        rows.emplace_back(step.name, '\0', step.argument, transfer ? ePartTransfer : ePartScript, step.help,
                          files ? setTransfer : setStep);
    }
}

} // namespace

// sercat's options, in the order --help lists them within each of its parts. The steps
// of a script are options too, made from the script's table of steps.
const std::vector<COptionRow>& OptionRows()
{
    using Row = const COptionRow&;
    using Error = std::string&;
    // Built by a function run once, at the first call, since the speeds in the help text and the
    // step rows are put together at run time. The initialisation of a local static is thread-safe.
    static const std::vector<COptionRow> rows = [] {
        std::vector<COptionRow> made = {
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
                 // Writes the same field as --flow, so when both are given the one applied last
                 // decides.
                 options.flow = eFlowRtsCts;
                 return true;
             }},
            {"dtr", 0, "on|off", ePartSession, "set DTR at the start",
             [](Row row, const char* value, COptions& options, Error error) {
                 return setOnOff(row, value, options.dtr, error);
             }},
            {"rts", 0, "on|off", ePartSession, "set RTS at the start (not with --rtscts)",
             [](Row row, const char* value, COptions& options, Error error) {
                 return setOnOff(row, value, options.rts, error);
             }},
            {"hex", 'x', ePartSession,
             "show received bytes as a hex dump with offsets; a partial\nline shows after a short pause",
             &COptions::hex},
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
             "wait for the device at the start, and when it goes away,\nwait for it to come back and go on; piped "
             "input "
             "waits",
             &COptions::reconnect},
            {"wait", 0, ePartSession, "wait for the device at the start", &COptions::wait},
            {"no-lock", 0, ePartSession,
             "do not take the device's lock (flock), which keeps other\nprograms that lock it (sercat, picocom, tio) "
             "off "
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
                 // Zero is allowed here, while --exit-after starts at 1.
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
             "pause MS milliseconds after each byte sent (a device\nwithout flow control), for piped input and Ctrl-] "
             "f",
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
        };
        // Placed between the two lists so that the transfer steps come before --block-size and the
        // other transfer settings in the help. Moving this call changes the order shown there.
        addSteps(made, true);
        made.insert(
            made.end(),
            {
                {"block-size", 0, "N", ePartTransfer, "1024 (default) or 128: the data blocks sent", setBlockSize},
                {"overwrite", 0, ePartTransfer, "received files may replace existing ones", &COptions::overwrite},
                {"keep-partial", 0, ePartTransfer,
                 "keep what came of a file whose receiving failed\n(it is removed otherwise)", &COptions::keepPartial},
                {"max-size", 0, "N", ePartTransfer,
                 "refuse or cut off a received file larger than N bytes\n(default 67108864)", setMaxSize},
                {"listen", 0, "[ADDR:]PORT", ePartShare,
                 "share the port by RFC 2217 (telnet with COM-PORT-OPTION,\npySerial's rfc2217://) on PORT of ADDR "
                 "(default\n"
                 "127.0.0.1; 0.0.0.0 or [::] only when given)",
                 [](Row, const char* value, COptions& options, Error error) {
                     // Used only to check the address and get the message; the parsed result is
                     // dropped and options keep the text as given.
                     share::CListenSetup setup;
                     options.listen = value;
                     // Both listen options write the address and this flag together, so the one
                     // applied last decides the two of them and no mixture is left.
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
                     // Both ends count: 1 and 64 are accepted, 0 and 65 refused.
                     if (!parseNumber(value, 1, 64, number))
                     {
                         error = std::string("--listen-clients takes 1 to 64, not '") + value + "'";
                         return false;
                     }
                     options.listenClients = static_cast<unsigned int>(number);
                     return true;
                 }},
                {"script", 0, "FILE", ePartScript, "the steps in FILE, one a line (# starts a comment)", setStep},
                {"set", 0, "NAME=VALUE", ePartScript,
                 "a value for every script (@{NAME} in a step's text or\nfiles), as it is: no escapes",
                 [](Row, const char* value, COptions& options, Error error) {
                     const std::string text = value;
                     // The first '=' divides name and value, so "cmd=a=b" sets cmd to "a=b", and
                     // "cmd=" sets it to an empty text.
                     const std::size_t equals = text.find('=');
                     const std::string name = text.substr(0, equals);
                     // A missing '=' has to be caught before the value is cut out: adding 1 to
                     // npos gives 0, and the whole text would become the value.
                     if (equals == std::string::npos || !script::ValidValueName(name))
                     {
                         error = "--set takes NAME=VALUE (a name of letters, digits, _ and -), not '" + text + "'";
                         return false;
                     }
                     // A name given again replaces its earlier value.
                     options.values[name] = text.substr(equals + 1);
                     return true;
                 }},
            });
        // The second pass adds the steps that are not transfers, after --script and --set and
        // before --exit-after-script.
        addSteps(made, false);
        made.insert(made.end(), {
                                    {"exit-after-script", 0, ePartScript,
                                     "on a terminal, end when the script ends (the session\ngoes on otherwise); "
                                     "without one sercat always does",
                                     &COptions::exitAfterScript},
                                });
        return made;
    }();
    // Refers to the static table, so callers may keep the reference or pointers to rows; the table
    // is const and does not change after it is built.
    return rows;
}

} // namespace sercat
