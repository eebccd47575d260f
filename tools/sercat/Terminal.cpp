// SPDX-License-Identifier: MIT
#include "Terminal.h"

#include <csignal>
#include <cstdlib>
#include <initializer_list>
#include <termios.h>
#include <unistd.h>

namespace sercat
{

namespace
{

// One terminal per process: what the signal handlers restore.
int s_fd = -1;
struct termios s_saved;
volatile sig_atomic_t s_raw = 0;

void restoreSaved()
{
    if (s_raw)
    {
        tcsetattr(s_fd, TCSAFLUSH, &s_saved);
        s_raw = 0;
    }
}

// Restores the terminal, then dies of the same signal.
void onSignal(int signal)
{
    restoreSaved();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

} // namespace

bool CRawTerminal::Enter(int fd)
{
    if (tcgetattr(fd, &s_saved) != 0)
        return false;
    s_fd = fd;
    static bool registered = false;
    if (!registered)
    {
        registered = true;
        std::atexit(restoreSaved);
        for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
            std::signal(signal, onSignal);
    }
    struct termios raw = s_saved;
    cfmakeraw(&raw);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSAFLUSH, &raw) != 0)
        return false;
    s_raw = 1;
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
