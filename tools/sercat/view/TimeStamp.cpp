// SPDX-License-Identifier: MIT
#include "view/TimeStamp.h"

#include <cstdio>
#include <ctime>

namespace sercat
{

// Takes the wall clock as a time point and formats such a point as a time of day with
// milliseconds, keeping no state between calls.
std::chrono::system_clock::time_point WallClockNow()
{
    struct timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    const std::chrono::nanoseconds since = std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(since));
}

std::string LocalTimeStamp(std::chrono::system_clock::time_point when)
{
    using namespace std::chrono;
    // Whole seconds rounded down, so that the milliseconds are never negative.
    const long long ms = duration_cast<milliseconds>(when.time_since_epoch()).count();
    long long seconds = ms / 1000;
    long long fraction = ms % 1000;
    if (fraction < 0)
    {
        // Division truncates toward zero, so -1 ms gives second 0 and fraction -1; borrowing one
        // second turns that into second -1 and .999.
        fraction += 1000;
        --seconds;
    }
    int hour = 0, minute = 0, second = 0;
    struct tm local = {};
    const std::time_t asTime = static_cast<std::time_t>(seconds);
    // The cast back shows whether time_t could hold the value; localtime_r gives null when the
    // year does not fit.
    if (static_cast<long long>(asTime) == seconds && localtime_r(&asTime, &local) != nullptr)
    {
        hour = local.tm_hour;
        minute = local.tm_min;
        second = local.tm_sec;
    }
    else
    {
        // The second modulo brings times before 1970 into 0..86399: -1 becomes 86399, shown as
        // 23:59:59.
        const long long day = ((seconds % 86400) + 86400) % 86400;
        hour = static_cast<int>(day / 3600);
        minute = static_cast<int>(day / 60 % 60);
        second = static_cast<int>(day % 60);
    }
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", hour, minute, second, static_cast<int>(fraction));
    return text;
}

} // namespace sercat
