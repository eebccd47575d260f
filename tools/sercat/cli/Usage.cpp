// SPDX-License-Identifier: MIT
// --help: the options' lines from their table, around the texts of each part.
#include "cli/OptionRows.h"

#include <string>

namespace sercat
{

namespace
{

// The help's lines for the options of one part: the names, then the text at column 22.
std::string optionHelp(ePart part)
{
    // Column 22 is set here alone: the padding, the width test and the continuation lines all take
    // it from this string.
    const std::string indent(22, ' ');
    std::string text;
    // Rows come out in the table's order, so moving a row there moves its line in the help. A part
    // with no rows gives an empty string.
    for (const COptionRow& row : OptionRows())
    {
        if (row.part != part)
            continue;
        // Without a letter, four blanks stand where "-x, " would, so the long names line up. The
        // parentheses are needed, since + binds tighter than ?:, and each piece starts from a
        // std::string so that + joins text instead of moving a pointer. A row with no letter, a
        // Dashed name of "--log" and the argument "FILE" gives 2 + 4 + 5 + 5 = 16 characters.
        std::string names = std::string("  ") + (row.letter != 0 ? std::string("-") + row.letter + ", " : "    ") +
                            Dashed(row) + (row.argument != nullptr ? std::string(" ") + row.argument : "");
        // A copy, because a leading line feed may be cut off below. row.help must not be null, but
        // it may be empty: help[0] is then the terminating zero, and the names are printed with
        // blanks after them.
        std::string help = row.help;
        // Names of 22 characters or more would touch the text or run into it, so they get a line
        // of their own; 21 still leave one blank. A help text that starts with a line feed asks
        // for the same layout, however short its names are.
        if (names.size() >= indent.size() || help[0] == '\n')
        {
            text += names + "\n";
            // The names are already out, so the first line of the text now starts with blanks like
            // the others.
            names = indent;
            // The line feed was only the request for that layout; left in, it would print a line
            // of nothing but blanks.
            if (help[0] == '\n')
                help.erase(0, 1);
        }
        // This only ever pads: names are shorter than 22 here, or are the indent itself. The 16
        // characters of the example above get 6 blanks.
        names.resize(indent.size(), ' ');
        std::size_t from = 0;
        // The loop has no condition of its own because the last piece, which has no line feed
        // after it, must be written too. For "one\ntwo", end is 3 and "one" goes out, from becomes
        // 4, the next find returns npos, "two" goes out and the break ends it.
        for (std::size_t end = help.find('\n');; end = help.find('\n', from))
        {
            // from is 0 only for the first piece, which goes beside the names; later pieces get
            // the indent. When end is npos the count is far too large, and substr cuts it to what
            // is left. A text ending in a line feed adds a last line of blanks, as from then
            // equals the size, which substr allows.
            text += (from == 0 ? names : indent) + help.substr(from, end - from) + "\n";
            if (end == std::string::npos)
                break;
            from = end + 1;
        }
    }
    return text;
}

} // namespace

// Builds the whole help once, on the first call, and returns the same pointer each time. The
// caller must not free it.
const char* Usage()
{
    // Adjacent literals are joined before + applies, so this is a chain of text blocks with four
    // optionHelp results between them: session, transfer, script and share. A row of any other
    // part would not be shown. Option lines follow the table, but the keys, exit statuses,
    // defaults and limits in the literals are plain text, to be changed by hand along with the
    // code they describe. A doubled backslash prints as one, so "\\r" shows the user \r.
    static const std::string text =
        "Usage: sercat [options] DEVICE\n"
        "  or:  sercat [options] --loopback\n"
        "  or:  sercat --list\n"
        "Copies standard input to the serial port DEVICE and what the port receives to\n"
        "standard output. DEVICE is a name in /dev (ttyUSB0) or a path (/dev/ttyUSB0,\n"
        "/tmp/ttyV0, ./ttyBOARD from the working directory). Like the library it runs\n"
        "on, sercat creates /dev/ttyS4 and /dev/ttyS5 (with mknod, as root) when they\n"
        "are missing.\n"
        "DEVICE may also be a port another machine shares (ser2net, a device server,\n"
        "sercat --listen), as pySerial names it: rfc2217://HOST:PORT (telnet with RFC\n"
        "2217: the line's settings, break, DTR and RTS reach the far port) or\n"
        "socket://HOST:PORT (the bytes alone); an IPv6 address as [ADDR]:PORT. After\n"
        "a '?': timeout=S, how long the server's answers are waited for (default 3),\n"
        "and ign_set_control, its answers to DTR, RTS, break and flow control not\n"
        "waited for.\n"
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
        "not read standard input, and ends with the script's status; on a terminal\n"
        "the session goes on after it, and quitting exits with the last script's.\n" +
        optionHelp(ePartScript) +
        "\n"
        "A script file has one step a line, the option's name without its dashes\n"
        "(expect \"=> \", ymodem FILE...). TEXT takes the escapes \\r \\n \\t \\e\n"
        "\\\\ \\\" \\@ and \\xNN; in a file, quotes keep the blanks at its ends.\n"
        "Values: @{NAME} in a TEXT, REGEX or file name is the value NAME (from\n"
        "--set, a step \"set NAME TEXT\" in a file, or --capture), as it is (a\n"
        "REGEX matches it as text); @{NAME:crc32}, @{NAME:size} and @{NAME:hexsize}\n"
        "are the CRC-32 (as U-Boot's crc32 prints it) and size of the file NAME\n"
        "names; \\@ is an @. An unknown NAME is refused before the device opens.\n"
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
        "     program; a remote port's server cannot be reached or does not agree\n"
        "  5  the device went away during the session, or its server did (without\n"
        "     --reconnect)\n"
        "  6  a file transfer failed or was cancelled\n"
        "  7  a script's step failed: no match in its time-out, a --fail-on text\n"
        "     came, a transfer step failed, or the user stopped it (on a terminal:\n"
        "     the session's status once it ends, unless a later script passed)\n"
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
        "            the same from power-on, as a script\n"
        "  sercat --reconnect rfc2217://farm-7:3001\n"
        "            a board's console on a ser2net of the farm, every key working\n";
    // The pointer stays good after the return because the string is static and const; one from a
    // local string would dangle.
    return text.c_str();
}

} // namespace sercat
