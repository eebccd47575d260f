// SPDX-License-Identifier: MIT
#include "TransmitterWait.h"

#include "Timing.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <pthread.h>
#include <termios.h>

namespace
{

// What the waiting thread and the one that started it share.
struct CDrainWait
{
    int m_fd;
    pthread_mutex_t m_mutex;
    pthread_cond_t m_ended;
    bool m_bEnded;
};

// The waiting thread: tcdrain, restarted after a signal, with cancellation allowed only
// inside it. tcdrain is a cancellation point, and the driver's wait ends on the signal
// that a cancellation sends, as on any other.
void* drainBody(void* arg)
{
    CDrainWait& wait = *static_cast<CDrainWait*>(arg);
    int previous = 0;
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &previous);
    while (tcdrain(wait.m_fd) != 0 && errno == EINTR)
    {
    }
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous);
    pthread_mutex_lock(&wait.m_mutex);
    wait.m_bEnded = true;
    pthread_cond_signal(&wait.m_ended);
    pthread_mutex_unlock(&wait.m_mutex);
    return nullptr;
}

// The monotonic clock's time boundUs from now, as a condition wait's deadline.
struct timespec deadlineAfter(std::int64_t boundUs)
{
    const std::int64_t at = cserialport::MonotonicMicroseconds() + boundUs;
    struct timespec deadline = {};
    deadline.tv_sec = static_cast<time_t>(at / 1000000);
    deadline.tv_nsec = static_cast<long>(at % 1000000) * 1000;
    return deadline;
}

} // namespace

bool cserialport::WaitForTransmitter(int fd, std::int64_t boundUs)
{
    CDrainWait wait = {fd, PTHREAD_MUTEX_INITIALIZER, {}, false};
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&wait.m_ended, &attributes);
    pthread_condattr_destroy(&attributes);

    // The thread starts with every signal blocked: a signal meant for the process is
    // then handled by one of its own threads, never taken by this short-lived one.
    sigset_t all;
    sigset_t callers;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &callers);
    pthread_t thread{};
    const bool started = pthread_create(&thread, nullptr, &drainBody, &wait) == 0;
    pthread_sigmask(SIG_SETMASK, &callers, nullptr);

    bool ended = true;
    if (started)
    {
        const struct timespec deadline = deadlineAfter(boundUs);
        pthread_mutex_lock(&wait.m_mutex);
        while (!wait.m_bEnded && pthread_cond_timedwait(&wait.m_ended, &wait.m_mutex, &deadline) != ETIMEDOUT)
        {
        }
        ended = wait.m_bEnded;
        pthread_mutex_unlock(&wait.m_mutex);
        if (!ended)
            pthread_cancel(thread);
        pthread_join(thread, nullptr);
    }
    pthread_cond_destroy(&wait.m_ended);
    pthread_mutex_destroy(&wait.m_mutex);
    return ended;
}
