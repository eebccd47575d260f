// SPDX-License-Identifier: MIT
#include "TimeStamp.h"

#include <cstdio>
#include <ctime>

namespace sercat
{

// Splits the time into whole seconds, which localtime_r turns into local clock fields, and a
// millisecond rest: 1500 ms after the epoch gives second 1 and ".500".
std::string LocalTimeStamp(std::chrono::system_clock::time_point when)
{
    using namespace std::chrono;
    const long long ms = duration_cast<milliseconds>(when.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    struct tm local = {};
    localtime_r(&seconds, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(ms % 1000));
    return text;
}

} // namespace sercat
