// SPDX-License-Identifier: MIT
#include "io/InputSignal.h"

#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace sercat
{

namespace
{

constexpr int kInputSignal = SIGURG;

// The handler does nothing: its being there makes the wait return.
void onInputSignal(int)
{
}

} // namespace

void BlockInputSignal()
{
    struct sigaction action = {};
    action.sa_handler = onInputSignal;
    sigemptyset(&action.sa_mask);
    sigaction(kInputSignal, &action, nullptr);
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, kInputSignal);
    pthread_sigmask(SIG_BLOCK, &block, nullptr);
}

bool SignalOnInput(int fd)
{
    // The signal is chosen before O_ASYNC turns it on: the terminal layer first sends it
    // to the device's foreground process group, if it has one, until the owner is set.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETSIG, kInputSignal) != 0 || ::fcntl(fd, F_SETFL, flags | O_ASYNC) != 0)
        return false;
    struct f_owner_ex owner = {F_OWNER_TID, static_cast<pid_t>(::syscall(SYS_gettid))};
    return ::fcntl(fd, F_SETOWN_EX, &owner) == 0;
}

int WaitForInput(struct pollfd* waits, nfds_t count, int timeoutMs)
{
    sigset_t during;
    pthread_sigmask(SIG_SETMASK, nullptr, &during);
    sigdelset(&during, kInputSignal);
    struct timespec timeout = {timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
    // Called through its address: glibc 2.36's fortified ppoll (bits/poll2.h) calls the
    // ppoll of a 32-bit time_t whatever _TIME_BITS says, which on a 32-bit target reads
    // the 64-bit timeout as another (1 ns for 1 s on big-endian MIPS). The address is the
    // call of this build's time_t (__ppoll64 there).
    static int (*volatile const call)(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*) = ::ppoll;
    return call(waits, count, timeoutMs < 0 ? nullptr : &timeout, &during);
}

} // namespace sercat
