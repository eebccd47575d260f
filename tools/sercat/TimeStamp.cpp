// SPDX-License-Identifier: MIT
#include "TimeStamp.h"

#include <cstdio>
#include <ctime>

namespace sercat
{

std::string LocalTimeStamp()
{
    struct timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local = {};
    localtime_r(&now.tv_sec, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03ld", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<long>(now.tv_nsec / 1000000));
    return text;
}

} // namespace sercat
