// SPDX-License-Identifier: MIT
// sercat's exit statuses.
#ifndef SERCAT_EXITSTATUS_H
#define SERCAT_EXITSTATUS_H

namespace sercat
{

// Exit statuses; --help, the manual page and docs/sercat.md list them.
enum eExit
{
    eExitOk = 0,
    eExitFailure = 1,    // standard input or output failed, output that could not be sent, or no
                         // pseudo-terminal for --loopback
    eExitUsage = 2,      // unknown option, missing or malformed value, unknown parity word
    eExitBadSpeed = 3,   // a speed the port does not support
    eExitCannotOpen = 4, // the device cannot be opened, is no terminal, or another program holds it
    eExitPortGone = 5,   // the device went away during the session (without --reconnect)
    eExitTransfer = 6,   // a file transfer (--xmodem, --ymodem, --receive-*) failed or was cancelled
    eExitScript = 7      // a script's step failed (no match in its time, a failure text, a transfer)
};

} // namespace sercat

#endif // SERCAT_EXITSTATUS_H
