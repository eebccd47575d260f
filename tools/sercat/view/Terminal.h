// SPDX-License-Identifier: MIT
// Raw mode for an interactive terminal on standard input, restored on every way out:
// normal return, exit(), the signals that end the program, and given back while it is
// stopped.
#ifndef SERCAT_TERMINAL_H
#define SERCAT_TERMINAL_H

namespace sercat
{

class CRawTerminal
{
public:
    CRawTerminal() = default;
    ~CRawTerminal();
    CRawTerminal(const CRawTerminal&) = delete;
    CRawTerminal& operator=(const CRawTerminal&) = delete;

    // Blocks the signals that come from outside in every thread and starts the thread that
    // takes them; called first thing in main, before any other thread starts.
    static void WatchSignals();

    // While held, the first SIGINT, SIGTERM or SIGHUP is only noted, for Interrupted(): a
    // transfer then cancels itself and tells the far end.
    static void HoldInterrupts(bool hold);
    static bool Interrupted();

    // Puts fd into raw mode; false when it is no terminal.
    bool Enter(int fd);
    void Restore();
};

} // namespace sercat

#endif // SERCAT_TERMINAL_H
