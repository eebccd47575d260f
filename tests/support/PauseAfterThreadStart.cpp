// SPDX-License-Identifier: MIT
// A preloaded library that pauses the thread that starts another, right after the start,
// for THREAD_START_PAUSE_MS milliseconds: the new thread runs ahead of what its starter
// does next, as it may on a loaded machine. Unset or 0, it adds nothing.
#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <pthread.h>
#include <time.h>

namespace
{

using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

long pauseMs()
{
    const char* text = std::getenv("THREAD_START_PAUSE_MS");
    return text != nullptr ? std::strtol(text, nullptr, 10) : 0;
}

} // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*body)(void*), void* arg)
{
    static const auto real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    if (real == nullptr)
        return EAGAIN;
    const int result = real(thread, attr, body, arg);
    static const long ms = pauseMs();
    if (result == 0 && ms > 0)
    {
        struct timespec left = {ms / 1000, (ms % 1000) * 1000000L};
        while (nanosleep(&left, &left) != 0 && errno == EINTR)
        {
        }
    }
    return result;
}
