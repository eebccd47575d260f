// SPDX-License-Identifier: MIT
// The local time at the start of a line, for --timestamp and --log-timestamps.
#ifndef SERCAT_TIMESTAMP_H
#define SERCAT_TIMESTAMP_H

#include <chrono>
#include <string>

namespace sercat
{

// "HH:MM:SS.mmm", the local time at `when`.
std::string LocalTimeStamp(std::chrono::system_clock::time_point when);
inline std::string LocalTimeStamp()
{
    return LocalTimeStamp(std::chrono::system_clock::now());
}

} // namespace sercat

#endif // SERCAT_TIMESTAMP_H
