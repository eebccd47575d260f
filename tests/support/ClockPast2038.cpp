// SPDX-License-Identifier: MIT
// A preloaded library that moves a 32-bit program's wall clock past 2038, answering as
// glibc does then: the calls of a 32-bit time_t (clock_gettime, gettimeofday, time) fail
// with EOVERFLOW for the real-time clock, and those of a 64-bit one (__clock_gettime64,
// __gettimeofday64, __time64) give the time as if the clock had read
// CLOCK_PAST_2038_START (seconds since 1970; 2040-01-01 00:00:00 UTC when unset) at the
// first call. Other clocks run as they are.
// Built for 32-bit glibc targets only; compiled with their 32-bit time_t, so that the
// names below are the 32-bit calls (declared noexcept, as glibc's headers do).
#undef _TIME_BITS
#undef _FILE_OFFSET_BITS

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <dlfcn.h>
#include <sys/time.h>
#include <time.h>

namespace
{

// Room for glibc's struct __timespec64 or __timeval64 (16 bytes), which begin with a
// 64-bit tv_sec on either byte order; only that is changed, the rest is passed through as
// the real call wrote it.
struct Timespec64
{
    std::int64_t seconds;
    std::int64_t rest;
};

using ClockGettime64 = int (*)(clockid_t, void*);
using Gettimeofday64 = int (*)(void*, void*);

ClockGettime64 realClockGettime64()
{
    static const auto call = reinterpret_cast<ClockGettime64>(dlsym(RTLD_NEXT, "__clock_gettime64"));
    return call;
}

bool isRealTime(clockid_t clock)
{
    return clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE;
}

// Seconds to add to the real time, fixed at the first call.
std::int64_t offset()
{
    static const std::int64_t value = [] {
        std::int64_t start = 2208988800; // 2040-01-01 00:00:00 UTC
        if (const char* given = std::getenv("CLOCK_PAST_2038_START"))
            start = std::strtoll(given, nullptr, 10);
        Timespec64 now = {};
        if (realClockGettime64() == nullptr || realClockGettime64()(CLOCK_REALTIME, &now) != 0)
            return std::int64_t{0};
        return start - now.seconds;
    }();
    return value;
}

int overflow()
{
    errno = EOVERFLOW;
    return -1;
}

} // namespace

extern "C"
{

    int clock_gettime(clockid_t clock, struct timespec* now) noexcept
    {
        if (isRealTime(clock))
            return overflow();
        static const auto real =
            reinterpret_cast<int (*)(clockid_t, struct timespec*)>(dlsym(RTLD_NEXT, "clock_gettime"));
        return real(clock, now);
    }

    int gettimeofday(struct timeval*, void*) noexcept
    {
        return overflow();
    }

    time_t time(time_t*) noexcept
    {
        return static_cast<time_t>(overflow());
    }

    int __clock_gettime64(clockid_t clock, void* now)
    {
        const int result = realClockGettime64()(clock, now);
        if (result == 0 && isRealTime(clock))
            static_cast<Timespec64*>(now)->seconds += offset();
        return result;
    }

    int __gettimeofday64(void* now, void* zone)
    {
        static const auto real = reinterpret_cast<Gettimeofday64>(dlsym(RTLD_NEXT, "__gettimeofday64"));
        const int result = real(now, zone);
        if (result == 0 && now != nullptr)
            static_cast<Timespec64*>(now)->seconds += offset();
        return result;
    }

    std::int64_t __time64(std::int64_t* now)
    {
        Timespec64 clock = {};
        if (__clock_gettime64(CLOCK_REALTIME, &clock) != 0)
            return -1;
        if (now != nullptr)
            *now = clock.seconds;
        return clock.seconds;
    }
}
