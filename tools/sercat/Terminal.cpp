// SPDX-License-Identifier: MIT
#include "Terminal.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <initializer_list>
#include <termios.h>
#include <unistd.h>

namespace sercat
{

namespace
{

// One terminal per process: what the signal handlers restore, and raw mode to come back
// to after a stop.
int s_fd = -1;
struct termios s_saved;
struct termios s_raw;
// Atomics, not volatile sig_atomic_t: the handlers run on whichever thread the signal
// finds, so they share these with the other threads (the atomics are lock-free, and safe
// in a handler).
std::atomic<int> s_bRaw{0};

void restoreSaved()
{
    if (s_bRaw)
    {
        tcsetattr(s_fd, TCSAFLUSH, &s_saved);
        s_bRaw = 0;
    }
}

void setHandler(int signal, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

// Restores the terminal, then ends as the signal would have: it is blocked while this
// runs, and taken with its default action once the handler returns (a fault comes again
// from the same instruction).
void onEndingSignal(int signal)
{
    restoreSaved();
    setHandler(signal, SIG_DFL);
    std::raise(signal);
}

// Ctrl-Z from a shell on another terminal, or kill -TSTP: the terminal as it was while
// stopped. The stop itself is the signal's default action, raised again here and taken
// once the handler returns; onContinue puts the handler back and raw mode with it.
std::atomic<int> s_bStopped{0};

void onStop(int)
{
    s_bStopped = s_bRaw.load();
    restoreSaved();
    setHandler(SIGTSTP, SIG_DFL);
    std::raise(SIGTSTP);
}

// Also after SIGSTOP, which cannot be caught: whoever used the terminal meanwhile may
// have left it cooked.
void onContinue(int)
{
    setHandler(SIGTSTP, onStop);
    if (s_bStopped || s_bRaw)
    {
        if (tcsetattr(s_fd, TCSAFLUSH, &s_raw) == 0)
            s_bRaw = 1;
        s_bStopped = 0;
    }
}

// The signals whose default action ends the process. SIGPIPE is ignored (sercat sees
// the failed writes), and SIGURG is sercat's own input signal, ignored by default.
void handleEndingSignals()
{
    for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGUSR1, SIGUSR2,
                       SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGSYS})
        setHandler(signal, onEndingSignal);
#ifdef SIGSTKFLT
    setHandler(SIGSTKFLT, onEndingSignal);
#endif
#ifdef SIGPWR
    setHandler(SIGPWR, onEndingSignal);
#endif
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        setHandler(signal, onEndingSignal);
    setHandler(SIGTSTP, onStop);
    setHandler(SIGCONT, onContinue);
}

} // namespace

bool CRawTerminal::Enter(int fd)
{
    if (tcgetattr(fd, &s_saved) != 0)
        return false;
    s_fd = fd;
    s_raw = s_saved;
    cfmakeraw(&s_raw);
    s_raw.c_cc[VMIN] = 1;
    s_raw.c_cc[VTIME] = 0;
    static bool registered = false;
    if (!registered)
    {
        registered = true;
        std::atexit(restoreSaved);
        handleEndingSignals();
    }
    if (tcsetattr(fd, TCSAFLUSH, &s_raw) != 0)
        return false;
    s_bRaw = 1;
    return true;
}

void CRawTerminal::Restore()
{
    restoreSaved();
}

CRawTerminal::~CRawTerminal()
{
    Restore();
}

} // namespace sercat
