// SPDX-License-Identifier: MIT
// The local time at the start of a line, for --timestamp and --log-timestamps.
#ifndef SERCAT_TIMESTAMP_H
#define SERCAT_TIMESTAMP_H

#include <chrono>
#include <string>

namespace sercat
{

// The wall clock, read with clock_gettime and so with this build's time_t, which is 64
// bits on every target: on a 32-bit one, std::chrono::system_clock::now() may come from a
// libstdc++ built with a 32-bit time_t, whose clock fails from 2038 on.
std::chrono::system_clock::time_point WallClockNow();

// "HH:MM:SS.mmm", the local time at `when`, for any time (before 1970 too); the time of
// day in UTC where the local time cannot be had.
std::string LocalTimeStamp(std::chrono::system_clock::time_point when);
inline std::string LocalTimeStamp()
{
    return LocalTimeStamp(WallClockNow());
}

} // namespace sercat

#endif // SERCAT_TIMESTAMP_H
