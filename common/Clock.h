// SPDX-License-Identifier: MIT
// The clock of the tests and the benchmark: steady, so that setting the time of day
// moves no measurement.
#ifndef CSERIALPORT_COMMON_CLOCK_H
#define CSERIALPORT_COMMON_CLOCK_H

#include <chrono>

namespace common
{

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace common

#endif // CSERIALPORT_COMMON_CLOCK_H
