// SPDX-License-Identifier: MIT
#include "view/Terminal.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <initializer_list>
#include <pthread.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace sercat
{

namespace
{

// One terminal per process: what is restored, and raw mode to come back to after a stop.
// Atomics, not volatile sig_atomic_t: the signal thread and the fault handlers share
// them with the main thread (the atomics are lock-free, and safe in a handler).
int s_fd = -1;
struct termios s_saved;
struct termios s_raw;
std::atomic<int> s_bRaw{0};
// While a transfer runs, SIGINT, SIGTERM and SIGHUP cancel it instead of ending sercat
// at once (the far end is told, and a partial file is dealt with); a second one ends it
// as usual.
std::atomic<bool> s_bHoldInterrupts{false};
std::atomic<bool> s_bInterrupted{false};

void restoreSaved()
{
    if (s_bRaw.exchange(0) != 0)
        tcsetattr(s_fd, TCSAFLUSH, &s_saved);
}

void setHandler(int signal, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

// A fault (a crash, abort()): the terminal back, then the default action, which the
// faulting instruction (or abort() itself) meets again once the handler returns.
void onFault(int signal)
{
    restoreSaved();
    setHandler(signal, SIG_DFL);
}

// The signals whose default action ends the process and that come from outside (kill,
// a timer, a hang-up). SIGPIPE is ignored (sercat sees the failed writes), and SIGURG is
// sercat's own input signal, ignored by default.
sigset_t outsideSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal :
         {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO})
        sigaddset(&set, signal);
#ifdef SIGSTKFLT
    sigaddset(&set, SIGSTKFLT);
#endif
#ifdef SIGPWR
    sigaddset(&set, SIGPWR);
#endif
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        sigaddset(&set, signal);
    sigaddset(&set, SIGTSTP);
    sigaddset(&set, SIGCONT);
    return set;
}

// Sends the signal to this thread with its default action, unblocked: it ends or stops
// the process before the call returns.
void takeDefaultAction(int signal)
{
    setHandler(signal, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    pthread_kill(pthread_self(), signal);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    pthread_sigmask(SIG_BLOCK, &one, nullptr); // still here: a stop, and SIGCONT came
}

// Raw mode again after a stop, unless the terminal already has it (the SIGCONT that
// follows sercat's own return from SIGTSTP). Nothing is flushed: what was typed after the
// shell's fg, or right after the first return, is for the device.
bool takeRawBack()
{
    struct termios now = {};
    if (tcgetattr(s_fd, &now) == 0 && now.c_iflag == s_raw.c_iflag && now.c_oflag == s_raw.c_oflag &&
        now.c_cflag == s_raw.c_cflag && now.c_lflag == s_raw.c_lflag && now.c_cc[VMIN] == s_raw.c_cc[VMIN] &&
        now.c_cc[VTIME] == s_raw.c_cc[VTIME])
        return true;
    return tcsetattr(s_fd, TCSANOW, &s_raw) == 0;
}

// The signal thread: every signal from outside comes here, none interrupts another
// thread. An ending signal gives the terminal back and then ends the process as it would
// have; SIGTSTP gives it back while stopped, and raw mode returns on SIGCONT (also after
// SIGSTOP, which cannot be caught: whoever used the terminal meanwhile may have left it
// cooked).
void watchSignals(sigset_t set)
{
    bool stoppedRaw = false;
    for (;;)
    {
        int signal = 0;
        if (sigwait(&set, &signal) != 0)
            continue;
        if (signal == SIGCONT || signal == SIGTSTP)
        {
            if (signal == SIGTSTP)
            {
                stoppedRaw = s_bRaw != 0 || stoppedRaw;
                restoreSaved();
                takeDefaultAction(SIGTSTP); // the kernel withholds it from an orphaned group
            }
            if ((stoppedRaw || s_bRaw != 0) && takeRawBack())
                s_bRaw = 1;
            stoppedRaw = false;
            continue;
        }
        if ((signal == SIGINT || signal == SIGTERM || signal == SIGHUP) && s_bHoldInterrupts &&
            !s_bInterrupted.exchange(true))
            continue;
        restoreSaved();
        takeDefaultAction(signal);
    }
}

} // namespace

void CRawTerminal::WatchSignals()
{
    const sigset_t set = outsideSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(watchSignals, set).detach();
    for (int signal : {SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS})
        setHandler(signal, onFault);
}

void CRawTerminal::HoldInterrupts(bool hold)
{
    s_bInterrupted = false;
    s_bHoldInterrupts = hold;
}

bool CRawTerminal::Interrupted()
{
    return s_bInterrupted;
}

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
